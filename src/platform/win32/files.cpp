// Assumptions about the system, and what breaks if one is wrong:
// - MoveFileExW with MOVEFILE_REPLACE_EXISTING replaces its target in one
//   step on NTFS; the install relies on it to put a backup or a decoded file
//   in place whole.
// - Game files may be open in other programs (Steam, an antivirus), so files
//   are read sharing read, write and delete.
// - CreateFileW with CREATE_NEW fails on any name that exists, a reparse
//   point (symbolic link, junction) included; FILE_FLAG_OPEN_REPARSE_POINT
//   keeps a link from being resolved, so that a dangling link cannot make
//   the create land on its target. DeleteFileW on a file link removes the
//   link itself.
// - GetFileType tells a file on disk (FILE_TYPE_DISK) from a device such as
//   NUL or a console (FILE_TYPE_CHAR) and a pipe (FILE_TYPE_PIPE). Wine
//   opens a Unix FIFO without waiting and calls it a pipe; it shows a Unix
//   symbolic link as what it leads to.
// - Paths stay under MAX_PATH or the system allows long paths; no \\?\ prefix
//   is added, so a path is passed exactly as the user or Steam wrote it.
#include "platform/files.h"

#include <windows.h>

#include "platform/files_common.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::to_wide;
using win32::UniqueHandle;

char path_separator() {
    return '\\';
}

bool paths_ignore_case() {
    return true;
}

std::string native_relative_path(std::string_view manifest_path) {
    return std::string(manifest_path);
}

std::string executable_name(std::string_view stem) {
    return std::string(stem) + ".exe";
}

bool exists(const std::string& path) {
    return ::GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
    const std::wstring wide = to_wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link or junction: ask about what it leads to.
    UniqueHandle h(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !::GetFileInformationByHandle(h.get(), &info)) return false;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_regular_file(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

namespace {

// The identity of the file a path leads to, links followed.
bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    UniqueHandle h(::CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h && ::GetFileInformationByHandle(h.get(), &info);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return file_identity(a, ia) && file_identity(b, ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

Result<std::uint64_t> file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(to_wide(path).c_str(), GetFileExInfoStandard, &data))
        return fail(last_os_error_text());
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace {

// The copy itself, into the new file `out`.
Result<void> copy_into(InputFile& in, OutputFile& out) {
    static constexpr std::size_t kBuffer = 1 << 20;
    const auto buffer = std::make_unique<std::byte[]>(kBuffer);
    std::uint64_t copied = 0;
    for (;;) {
        auto n = in.read({buffer.get(), kBuffer});
        if (!n) return fail(n.error());
        if (*n == 0) break;
        if (auto w = out.write({buffer.get(), *n}); !w) return w;
        copied += *n;
    }
    if (copied < in.size_at_open()) return fail(short_copy_text(copied, in.size_at_open()));
    return out.close();
}

// The system's copy (CopyFileExW, which clones blocks where the volume
// offers it) into a new file at `to`, made exclusively: nothing may stand
// there. True when it made a whole copy of `size` bytes or more, given no
// attribute of the source (a read-only source gives a normal copy, as the
// copy by hand does). False, with nothing left at `to`, otherwise.
bool system_copy(const std::wstring& from, const std::wstring& to, std::uint64_t size) {
    if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr,
                       COPY_FILE_FAIL_IF_EXISTS))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    const bool whole =
        ::SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL) &&
        ::GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &data) &&
        ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) >= size;
    if (!whole) ::DeleteFileW(to.c_str());
    return whole;
}

}  // namespace

Result<void> copy_file(const std::string& from, const std::string& to) {
    // The source is opened once to see that it can be read before anything
    // at `to` is removed, and again only once the new file is made: while a
    // file is open, deleting another of its names (a hard link at `to`) only
    // marks that name for deletion, and it stays, blocking the create, until
    // the last handle to the file goes.
    std::uint64_t size = 0;
    if (auto in = InputFile::open(from); !in) {
        return fail(in.error());
    } else {
        size = in->size_at_open();
    }
    // The system's copy first, into a name where nothing stands (a link
    // there is removed, never followed); where it fails, the copy by hand.
    const std::wstring wide_to = to_wide(to);
    if (::DeleteFileW(wide_to.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        if (system_copy(to_wide(from), wide_to, size)) return {};
    }
    Result<void> r;
    {
        auto out = OutputFile::create(to);
        if (!out) return fail(out.error());
        auto in = InputFile::open(from);
        r = in ? copy_into(*in, *out) : fail(in.error());
    }  // both closed: only then can the copy be deleted
    if (!r) static_cast<void>(::DeleteFileW(to_wide(to).c_str()));
    return r;
}

Result<void> rename_file(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return fail(last_os_error_text());
    return {};
}

Result<void> remove_file(const std::string& path) {
    if (!::DeleteFileW(to_wide(path).c_str())) return fail(last_os_error_text());
    return {};
}

Result<void> link_file(const std::string& existing, const std::string& to) {
    if (!::CreateHardLinkW(to_wide(to).c_str(), to_wide(existing).c_str(), nullptr))
        return fail(last_os_error_text());
    return {};
}

Result<void> create_directories(const std::string& path) {
    if (path.empty()) return fail(os_error_text(ERROR_PATH_NOT_FOUND));
    // Each prefix ending before a separator is tried; the ones that cannot be
    // folders ("C:", "\\server\share") fail harmlessly and the last word
    // belongs to the whole path.
    for (std::size_t pos = path.find_first_of("\\/", 1); pos != std::string::npos;
         pos = path.find_first_of("\\/", pos + 1)) {
        ::CreateDirectoryW(to_wide(path.substr(0, pos)).c_str(), nullptr);
    }
    if (!::CreateDirectoryW(to_wide(path).c_str(), nullptr)) {
        const DWORD e = ::GetLastError();
        if (e != ERROR_ALREADY_EXISTS || !is_directory(path))
            return fail(os_error_text(static_cast<int>(e)));
    }
    return {};
}

Result<void> flush_file(const std::string& path) {
    UniqueHandle h(::CreateFileW(to_wide(path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return fail(last_os_error_text());
    if (!::FlushFileBuffers(h.get())) return fail(last_os_error_text());
    return {};
}

Result<void> flush_folder(const std::string&) {
    return {};
}

Result<void> copy_permissions(const std::string&, const std::string&) {
    return {};
}

bool is_executable(const std::string& path) {
    return is_regular_file(path);
}

Result<std::vector<std::string>> list_folder(const std::string& folder) {
    WIN32_FIND_DATAW data;
    const std::wstring pattern = to_wide(join_path(folder, "*"));
    const HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
    std::vector<std::string> names;
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(win32::from_wide(name));
    } while (::FindNextFileW(find, &data));
    const DWORD e = ::GetLastError();
    ::FindClose(find);
    if (e != ERROR_NO_MORE_FILES) return fail(os_error_text(static_cast<int>(e)));
    return names;
}

std::string temp_directory() {
    using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
    // GetTempPath2W exists from Windows 11 and recent Windows 10 updates only.
    auto get2 = reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n =
        get2 != nullptr ? get2(MAX_PATH + 1, buffer) : ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return {};
    return win32::from_wide(std::wstring_view(buffer, n));
}

Result<void> ensure_private_directory(const std::string& path) {
    static_cast<void>(create_directories(path));
    return {};
}

namespace {

Result<FileId> id_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return fail(last_os_error_text());
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

struct InputFile::Handle {
    UniqueHandle file;
    std::uint64_t size = 0;
};

void InputFile::HandleDelete::operator()(Handle* handle) const noexcept {
    delete handle;
}

Result<InputFile> InputFile::open(const std::string& path) {
    UniqueHandle h(::CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h) return fail(last_os_error_text());
    switch (::GetFileType(h.get())) {
        case FILE_TYPE_DISK:
            break;
        case FILE_TYPE_CHAR:
            return fail("es un dispositivo, no un archivo normal");
        case FILE_TYPE_PIPE:
            return fail("es una tubería, no un archivo normal");
        default:
            return fail("no es un archivo normal");
    }
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h.get(), &size)) return fail(last_os_error_text());
    return InputFile(std::unique_ptr<Handle, HandleDelete>(
        new Handle{std::move(h), static_cast<std::uint64_t>(size.QuadPart)}));
}

std::uint64_t InputFile::size_at_open() const {
    return handle_->size;
}

Result<std::size_t> InputFile::read(std::span<std::byte> buffer) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(handle_->file.get(), buffer.data(), want, &n, nullptr))
        return fail(last_os_error_text());
    return static_cast<std::size_t>(n);
}

Result<FileId> InputFile::id() const {
    return id_of(handle_->file.get());
}

struct OutputFile::Handle {
    UniqueHandle file;
};

void OutputFile::HandleDelete::operator()(Handle* handle) const noexcept {
    delete handle;
}

Result<OutputFile> OutputFile::create(const std::string& path, bool) {
    const std::wstring wide = to_wide(path);
    if (!::DeleteFileW(wide.c_str())) {
        const DWORD e = ::GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
            return fail(os_error_text(static_cast<int>(e)));
    }
    UniqueHandle h(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return fail(last_os_error_text());
    return OutputFile(std::unique_ptr<Handle, HandleDelete>(new Handle{std::move(h)}));
}

Result<void> OutputFile::write(std::span<const std::byte> bytes) {
    const std::byte* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 24));
        if (!::WriteFile(handle_->file.get(), data, chunk, &written, nullptr))
            return fail(last_os_error_text());
        data += written;
        left -= written;
    }
    return {};
}

void OutputFile::start_writeback() {}

Result<void> OutputFile::close() {
    if (!::CloseHandle(handle_->file.release())) return fail(last_os_error_text());
    return {};
}

Result<FileId> OutputFile::id() const {
    return id_of(handle_->file.get());
}

Result<FileId> file_id(const std::string& path) {
    // No access asked for: attributes only, whoever holds the file open.
    UniqueHandle h(::CreateFileW(
        to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return fail(last_os_error_text());
    return id_of(h.get());
}

Result<std::string> absolute_path(const std::string& path) {
    const std::wstring wide = to_wide(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return fail(last_os_error_text());
        if (n < full.size()) {
            full.resize(n);
            return win32::from_wide(full);
        }
        full.resize(n);
    }
}

std::string per_user_name(std::string_view stem) {
    return std::string(stem);
}

}  // namespace platform
