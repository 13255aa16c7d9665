// Assumptions about the system, and what breaks if one is wrong:
// - rename(2) replaces its target atomically on one file system; the install
//   relies on it to put a backup or a decoded file in place whole.
// - copy_file_range(2) may be missing (ENOSYS), refuse a pair of file systems
//   (EXDEV, EINVAL, EOPNOTSUPP) or copy nothing on some pseudo file systems;
//   every such case falls back to read/write; a copy that still ends short
//   of the source's size is reported as failed.
// - O_NONBLOCK makes open(2) of a FIFO return at once (no writer needed) and
//   of a device return without waiting for it; fstat then tells what it is.
//   A regular file ignores the flag, which is cleared before reading anyway.
// - O_NOFOLLOW with O_CREAT|O_EXCL refuses a link at the final component;
//   a link in a folder above it is followed, as the game folder may well be
//   reached through one.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/files_common.h"
#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {

using posix::UniqueFd;

char path_separator() {
    return '/';
}

bool paths_ignore_case() {
    return false;
}

std::string native_relative_path(std::string_view manifest_path) {
    std::string out(manifest_path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string executable_name(std::string_view stem) {
    return std::string(stem);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

Result<std::uint64_t> file_size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(last_os_error_text());
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// What a path that is not a regular file is, for the error that refuses it.
std::string not_regular_text(mode_t mode) {
    if (S_ISFIFO(mode)) return "es una tubería con nombre (FIFO), no un archivo normal";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "es un dispositivo, no un archivo normal";
    if (S_ISSOCK(mode)) return "es un socket, no un archivo normal";
    return "no es un archivo normal";
}

Result<void> check_regular(mode_t mode) {
    if (S_ISREG(mode)) return {};
    // A folder gets the system's own answer, as Windows gives one at the open.
    if (S_ISDIR(mode)) return fail(os_error_text(EISDIR));
    return fail(not_regular_text(mode));
}

// `path` opened for reading when it leads to a regular file, its status in
// `st`. Anything else is refused without waiting: the status is looked at
// before the open (so a device is not even opened), and again on the open
// descriptor (what was opened is what counts, should the path have changed).
Result<UniqueFd> open_regular(const std::string& path, struct stat& st) {
    if (::stat(path.c_str(), &st) != 0) return fail(last_os_error_text());
    if (auto r = check_regular(st.st_mode); !r) return fail(r.error());
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(last_os_error_text());
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
    if (auto r = check_regular(st.st_mode); !r) return fail(r.error());
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(last_os_error_text());
    return fd;
}

// A new file at `path`: what stood there removed (a link itself, not what it
// leads to), then created exclusively without following a link.
Result<UniqueFd> create_fresh(const std::string& path, mode_t mode) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd) return fail(last_os_error_text());
    return fd;
}

Result<void> write_all(int fd, const std::byte* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Copies from the current offsets of both files to the end of `in`, adding
// what it copied to `copied`.
Result<void> copy_by_read_write(int in, int out, std::uint64_t& copied) {
    static constexpr std::size_t kBuffer = 1 << 20;
    std::unique_ptr<std::byte[]> buffer(new std::byte[kBuffer]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kBuffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (n == 0) return {};
        if (auto w = write_all(out, buffer.get(), static_cast<std::size_t>(n)); !w) return w;
        copied += static_cast<std::uint64_t>(n);
    }
}

// The copy itself, into the new file `out`.
Result<void> copy_into(int in, const struct stat& st, UniqueFd& out) {
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t copied = 0;
    while (copied < size) {
        const ssize_t n = ::copy_file_range(in, nullptr, out.get(), nullptr,
                                            static_cast<std::size_t>(size - copied), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EPERM)
                break;
            return fail(last_os_error_text());
        }
        if (n == 0) break;  // the file shrank, or a file system that reports nothing
        copied += static_cast<std::uint64_t>(n);
    }
    // Read/write goes on from where copy_file_range stopped (where it could
    // not start, from the beginning) to the end of the source as it is now,
    // so that a source that has grown is copied whole too.
    if (auto r = copy_by_read_write(in, out.get(), copied); !r) return r;
    if (copied < size) return fail(short_copy_text(copied, size));
    if (out.close() != 0) return fail(last_os_error_text());
    return {};
}

}  // namespace

Result<void> copy_file(const std::string& from, const std::string& to) {
    struct stat st;
    auto in = open_regular(from, st);
    if (!in) return fail(in.error());
    auto out = create_fresh(to, st.st_mode & 0777);
    if (!out) return fail(out.error());
    auto r = copy_into(in->get(), st, *out);
    if (!r) {
        out->reset();
        static_cast<void>(::unlink(to.c_str()));
    }
    return r;
}

}  // namespace platform

namespace platform {

Result<void> rename_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
    return {};
}

Result<void> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
    return {};
}

Result<void> link_file(const std::string& existing, const std::string& to) {
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return fail(last_os_error_text());
    return {};
}

Result<void> create_directories(const std::string& path) {
    if (path.empty()) return fail(os_error_text(ENOENT));
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty() || partial == "/") continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(last_os_error_text());
    }
    if (!is_directory(path)) return fail(os_error_text(ENOTDIR));
    return {};
}

Result<void> copy_permissions(const std::string& from, const std::string& to) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return fail(last_os_error_text());
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return fail(last_os_error_text());
    return {};
}

bool is_executable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

Result<std::vector<std::string>> list_folder(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return fail(last_os_error_text());
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return fail(last_os_error_text());
    return names;
}

Result<void> flush_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(last_os_error_text());
    if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
    return {};
}

Result<void> flush_folder(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(last_os_error_text());
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(last_os_error_text());
    return {};
}

std::string temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') return dir;
    return "/tmp";
}

Result<void> ensure_private_directory(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto r = create_directories(path.substr(0, slash)); !r)
            return fail(path + ": " + r.error());
    }
    // The folder is named: it comes from TMPDIR, which the user may not
    // know points somewhere unusable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(path + ": " + last_os_error_text());
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(path + ": " + last_os_error_text());
    // What is wrong, then what the user can do about it: remove what is
    // theirs; ask for what is another's to be removed, or use another
    // temporary folder.
    const bool mine = st.st_uid == ::geteuid();
    const bool folder = S_ISDIR(st.st_mode);
    const std::string advice =
        mine ? std::string(folder ? ": bórrala" : ": bórralo") + " y vuelve a intentarlo."
             : std::string(": pide a su dueño o al administrador que ") + (folder ? "la" : "lo") +
                   " borre, o elige otra carpeta temporal con la variable TMPDIR.";
    if (S_ISLNK(st.st_mode))
        return fail(path +
                    (mine ? " es un enlace, no una carpeta"
                          : " es un enlace de otro usuario, no una carpeta") +
                    advice);
    if (!folder)
        return fail(
            path + (mine ? " no es una carpeta" : " no es una carpeta y pertenece a otro usuario") +
            advice);
    if (!mine) return fail(path + " pertenece a otro usuario" + advice);
    if ((st.st_mode & 077) != 0) return fail(path + " es accesible para otros usuarios" + advice);
    return {};
}

namespace {

Result<FileId> id_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

struct InputFile::Handle {
    posix::UniqueFd fd;
    std::uint64_t size = 0;
};

void InputFile::HandleDelete::operator()(Handle* handle) const noexcept {
    delete handle;
}

Result<InputFile> InputFile::open(const std::string& path) {
    struct stat st;
    auto fd = open_regular(path, st);
    if (!fd) return fail(fd.error());
    return InputFile(std::unique_ptr<Handle, HandleDelete>(
        new Handle{std::move(*fd), static_cast<std::uint64_t>(st.st_size)}));
}

std::uint64_t InputFile::size_at_open() const {
    return handle_->size;
}

Result<std::size_t> InputFile::read(std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t n = ::read(handle_->fd.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(last_os_error_text());
    }
}

Result<FileId> InputFile::id() const {
    return id_of(handle_->fd.get());
}

struct OutputFile::Handle {
    posix::UniqueFd fd;
};

void OutputFile::HandleDelete::operator()(Handle* handle) const noexcept {
    delete handle;
}

Result<OutputFile> OutputFile::create(const std::string& path, bool executable) {
    auto fd = create_fresh(path, executable ? 0700 : 0666);
    if (!fd) return fail(fd.error());
    // The umask may have taken the owner's bits away; a staged program must
    // run all the same.
    if (executable && ::fchmod(fd->get(), 0700) != 0) return fail(last_os_error_text());
    return OutputFile(std::unique_ptr<Handle, HandleDelete>(new Handle{std::move(*fd)}));
}

Result<void> OutputFile::write(std::span<const std::byte> bytes) {
    return write_all(handle_->fd.get(), bytes.data(), bytes.size());
}

void OutputFile::start_writeback() {
#ifdef SYNC_FILE_RANGE_WRITE
    static_cast<void>(::sync_file_range(handle_->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
#endif
}

Result<void> OutputFile::close() {
    if (handle_->fd.close() != 0) return fail(last_os_error_text());
    return {};
}

Result<FileId> OutputFile::id() const {
    return id_of(handle_->fd.get());
}

Result<FileId> file_id(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error_text());
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::string> absolute_path(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::string here(4096, '\0');
    while (::getcwd(here.data(), here.size()) == nullptr) {
        if (errno != ERANGE) return fail(last_os_error_text());
        here.resize(here.size() * 2);
    }
    here.resize(std::char_traits<char>::length(here.c_str()));
    return join_path(here, path);
}

std::string per_user_name(std::string_view stem) {
    return std::string(stem) + "-" + std::to_string(::geteuid());
}

}  // namespace platform
