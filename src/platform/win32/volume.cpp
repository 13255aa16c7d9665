// Assumptions about the system, and what breaks if one is wrong:
// - GetDiskFreeSpaceExW's "free bytes available to the caller" already takes
//   the user's disk quota into account; without it a quota would be missed
//   and an install could still stop half-way.
// - The cluster size of the volume's root is the allocation unit of every
//   file on it. NTFS keeps very small files inside their directory record,
//   so counting whole clusters only overstates what they take.
// - FILE_FLAG_DELETE_ON_CLOSE removes the probe even when the process is
//   ended while it is open, so no probe is ever left beside the game files.
//   The probe for hard links cannot use it (it is linked after it is
//   closed): a kill there leaves it, and the next run removes it.
// - CreateHardLinkW fails on a volume without hard links (FAT32, exFAT:
//   ERROR_INVALID_FUNCTION; many network shares: ERROR_NOT_SUPPORTED or
//   ERROR_ACCESS_DENIED); whatever the code, a refused link means copies.
// - A volume opened with no access rights answers
//   IOCTL_STORAGE_QUERY_PROPERTY for StorageDeviceSeekPenaltyProperty
//   (Windows 8 and later) without administrator's rights. A volume that
//   cannot answer (a share, Wine's drives) is "not known" and its files are
//   read one at a time.
#include "platform/volume.h"

#include <windows.h>
#include <winioctl.h>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::from_wide;
using win32::to_wide;
using win32::UniqueHandle;

Result<VolumeSpace> volume_space(const std::string& folder) {
    const std::wstring wide = to_wide(folder);
    ULARGE_INTEGER available, total, free;
    if (!::GetDiskFreeSpaceExW(wide.c_str(), &available, &total, &free))
        return fail(last_os_error_text());
    VolumeSpace space;
    space.available = available.QuadPart;

    wchar_t root[MAX_PATH + 1];
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (::GetVolumePathNameW(wide.c_str(), root, MAX_PATH + 1) &&
        ::GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &clusters) && sectors != 0 &&
        bytes != 0)
        space.block = static_cast<std::uint64_t>(sectors) * bytes;

    UniqueHandle h(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !::GetFileInformationByHandle(h.get(), &info)) return fail(last_os_error_text());
    space.volume = info.dwVolumeSerialNumber;
    return space;
}

Result<void> try_new_file(const std::string& folder, std::string_view prefix,
                          std::string_view suffix) {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    for (unsigned attempt = 0;; ++attempt) {
        wchar_t middle[40];
        ::swprintf(middle, 40, L"%08lx%08lx%02x",
                   static_cast<unsigned long>(::GetCurrentProcessId()),
                   static_cast<unsigned long>(now.LowPart), attempt);
        const std::wstring path =
            to_wide(join_path(folder, std::string(prefix))) + middle + to_wide(std::string(suffix));
        UniqueHandle h(::CreateFileW(
            path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (h) return {};
        const DWORD e = ::GetLastError();
        if ((e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) && attempt < 8) continue;
        // A full disk may refuse even an empty file; the folder takes
        // files, the room is checked next.
        if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) return {};
        return fail(os_error_text(static_cast<int>(e)));
    }
}

Result<bool> makes_links(const std::string& folder, std::string_view prefix,
                         std::string_view suffix) {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    const auto name = [&](unsigned attempt) {
        wchar_t middle[40];
        ::swprintf(middle, 40, L"%08lx%08lx%02x",
                   static_cast<unsigned long>(::GetCurrentProcessId()),
                   static_cast<unsigned long>(now.LowPart), attempt);
        return to_wide(join_path(folder, std::string(prefix))) + middle +
               to_wide(std::string(suffix));
    };
    // A named file, closed before it is linked: a file opened with
    // FILE_FLAG_DELETE_ON_CLOSE would take its new name with it.
    unsigned attempt = 0;
    std::wstring path;
    for (;; ++attempt) {
        path = name(attempt);
        UniqueHandle h(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (h) break;
        const DWORD e = ::GetLastError();
        if ((e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) && attempt < 8) continue;
        return fail(os_error_text(static_cast<int>(e)));
    }
    bool linked = false;
    for (unsigned tries = 0; tries < 8; ++tries) {
        const std::wstring second = name(++attempt);
        if (::CreateHardLinkW(second.c_str(), path.c_str(), nullptr)) {
            // A link counts only when both names are one file (a share may
            // take the link and report another identity for the second
            // name, where a backup made as a link could never be checked to
            // be the original); there backups are copies.
            const auto first_id = file_id(from_wide(path));
            const auto second_id = file_id(from_wide(second));
            linked = first_id && second_id && *first_id == *second_id;
            ::DeleteFileW(second.c_str());
            break;
        }
        const DWORD e = ::GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
    }
    ::DeleteFileW(path.c_str());
    return linked;
}

Result<bool> seeks_slowly(const std::string& path) {
    const std::wstring wide = to_wide(path);
    wchar_t root[MAX_PATH + 1];
    wchar_t volume[MAX_PATH + 1];
    if (!::GetVolumePathNameW(wide.c_str(), root, MAX_PATH + 1) ||
        !::GetVolumeNameForVolumeMountPointW(root, volume, MAX_PATH + 1))
        return fail(last_os_error_text());
    // "\\?\Volume{…}\" names the volume's root folder; without the last
    // backslash it names the volume itself, which is opened for queries
    // only (no access asked, so no administrator's rights needed).
    std::wstring device = volume;
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    UniqueHandle h(::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (!h) return fail(last_os_error_text());
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
    DWORD returned = 0;
    if (!::DeviceIoControl(h.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty,
                           sizeof penalty, &returned, nullptr) ||
        returned < sizeof penalty)
        return fail(last_os_error_text());
    return penalty.IncursSeekPenalty != FALSE;
}

Result<bool> runs_programs(const std::string&) {
    return true;
}

}  // namespace platform
