// Assumptions about the system, and what breaks if one is wrong:
// - rename(2) replaces its target atomically on one file system; the install
//   relies on it to put a backup or a decoded file in place whole.
// - copy_file_range(2) may be missing (ENOSYS), refuse a pair of file systems
//   (EXDEV, EINVAL, EOPNOTSUPP) or copy nothing on some pseudo file systems;
//   every such case falls back to read/write, so a copy is never short.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {

using posix::UniqueFd;

char path_separator() {
    return '/';
}

std::string join_path(std::string_view base, std::string_view rest) {
    std::string out(base);
    if (out.empty() || (out.back() != '/' && out.back() != '\\')) out += '/';
    out += rest;
    return out;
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

Result<std::uint64_t> file_size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(last_os_error_text());
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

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

Result<void> copy_by_read_write(int in, int out) {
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
    }
}

}  // namespace

Result<void> copy_file(const std::string& from, const std::string& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(last_os_error_text());
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return fail(last_os_error_text());
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (!out) return fail(last_os_error_text());

    off_t remaining = st.st_size;
    bool fallback = false;
    while (remaining > 0) {
        const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr,
                                            static_cast<std::size_t>(remaining), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EPERM) {
                fallback = true;
                break;
            }
            return fail(last_os_error_text());
        }
        if (n == 0) {  // the file shrank, or a file system that reports nothing
            fallback = true;
            break;
        }
        remaining -= n;
    }
    if (fallback) {
        // Start over at the current offsets of both files: whatever was copied
        // so far stays, the rest follows by read/write until the end.
        if (auto r = copy_by_read_write(in.get(), out.get()); !r) return r;
    }
    if (out.close() != 0) return fail(last_os_error_text());
    return {};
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

Result<void> write_file(const std::string& path, std::span<const std::byte> bytes,
                        bool executable) {
    const mode_t mode = executable ? 0700 : 0666;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return fail(last_os_error_text());
    if (executable && ::fchmod(fd.get(), 0700) != 0) return fail(last_os_error_text());
    if (auto r = write_all(fd.get(), bytes.data(), bytes.size()); !r) return r;
    if (fd.close() != 0) return fail(last_os_error_text());
    return {};
}

Result<std::string> read_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(last_os_error_text());
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> flush_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(last_os_error_text());
    if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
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
        if (auto r = create_directories(path.substr(0, slash)); !r) return r;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error_text());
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
        return fail(path + (mine ? " es un enlace, no una carpeta" : " es un enlace de otro usuario, no una carpeta") + advice);
    if (!folder)
        return fail(path + (mine ? " no es una carpeta" : " no es una carpeta y pertenece a otro usuario") + advice);
    if (!mine) return fail(path + " pertenece a otro usuario" + advice);
    if ((st.st_mode & 077) != 0) return fail(path + " es accesible para otros usuarios" + advice);
    return {};
}

struct InputFile::Handle {
    posix::UniqueFd fd;
};

InputFile::InputFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

Result<InputFile> InputFile::open(const std::string& path) {
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(last_os_error_text());
    // A folder opens for reading on POSIX; reading it fails with EISDIR, the
    // same answer as Windows gives at the open.
    return InputFile(std::make_unique<Handle>(Handle{std::move(fd)}));
}

Result<std::size_t> InputFile::read(std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t n = ::read(handle_->fd.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(last_os_error_text());
    }
}

struct OutputFile::Handle {
    posix::UniqueFd fd;
};

OutputFile::OutputFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Result<OutputFile> OutputFile::create(const std::string& path) {
    posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(last_os_error_text());
    return OutputFile(std::make_unique<Handle>(Handle{std::move(fd)}));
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

namespace {

Result<FileId> id_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

Result<FileId> OutputFile::id() const {
    return id_of(handle_->fd.get());
}

Result<FileId> InputFile::id() const {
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
