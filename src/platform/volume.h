#pragma once
// What an operation asks of a folder's volume before it writes anything: the
// room left there, and whether the folder takes a new file at all.

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace platform {

struct VolumeSpace {
    // Bytes the current user may still write there (quotas and space kept
    // for the system already taken off).
    std::uint64_t available = 0;
    // The allocation unit: a file takes a whole number of these. Never 0.
    std::uint64_t block = 4096;
    // Equal for two folders on the same volume, different otherwise.
    std::uint64_t volume = 0;
};

// The volume holding the existing folder `folder`.
// POSIX: statvfs (f_bavail × f_frsize, f_frsize) and the folder's st_dev.
// Win32: GetDiskFreeSpaceExW (bytes free to the caller), the cluster size of
// the volume's root (GetVolumePathNameW, GetDiskFreeSpaceW), and the volume
// serial number of the folder opened with FILE_FLAG_BACKUP_SEMANTICS.
Result<VolumeSpace> volume_space(const std::string& folder);

// Whether `folder` accepts a new file: one is created there exclusively under
// a fresh name (`name_prefix`, random hexadecimal digits, ".probe") and
// removed at once; the error is the creation's. A creation
// refused for want of room (ENOSPC, EDQUOT; ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL)
// counts as accepted: the folder takes files, and the room is the caller's
// next question.
// POSIX: O_CREAT | O_EXCL | O_NOFOLLOW, then unlink; a process killed between
// the two leaves an empty "<name_prefix>*.probe" behind.
// Win32: CREATE_NEW with FILE_FLAG_DELETE_ON_CLOSE, so the system removes it
// even when the process dies with it open.
Result<void> try_new_file(const std::string& folder, const std::string& name_prefix);

}  // namespace platform
