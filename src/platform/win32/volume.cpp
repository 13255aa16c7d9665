// Assumptions about the system, and what breaks if one is wrong:
// - GetDiskFreeSpaceExW's "free bytes available to the caller" already takes
//   the user's disk quota into account; without it a quota would be missed
//   and an install could still stop half-way.
// - The cluster size of the volume's root is the allocation unit of every
//   file on it. NTFS keeps very small files inside their directory record,
//   so counting whole clusters only overstates what they take.
// - FILE_FLAG_DELETE_ON_CLOSE removes the probe even when the process is
//   ended while it is open, so no probe is ever left beside the game files.
#include "platform/volume.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::to_wide;
using win32::UniqueHandle;

Result<VolumeSpace> volume_space(const std::string& folder) {
    const std::wstring wide = to_wide(folder);
    // A share (\\server\share) is named by GetDiskFreeSpaceExW only with a
    // trailing backslash; a local folder takes one as well.
    std::wstring with_separator = wide;
    if (!with_separator.empty() && with_separator.back() != L'\\' && with_separator.back() != L'/')
        with_separator += L'\\';
    ULARGE_INTEGER available, total, free;
    if (!::GetDiskFreeSpaceExW(with_separator.c_str(), &available, &total, &free))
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

Result<void> try_new_file(const std::string& folder, const std::string& name_prefix) {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    for (unsigned attempt = 0;; ++attempt) {
        wchar_t name[40];
        ::swprintf(name, 40, L"%08lx%08lx%02x.probe",
                   static_cast<unsigned long>(::GetCurrentProcessId()),
                   static_cast<unsigned long>(now.LowPart), attempt);
        const std::wstring path = to_wide(join_path(folder, name_prefix)) + name;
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

}  // namespace platform
