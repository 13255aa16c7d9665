#pragma once
// What an operation asks of a folder's volume before it writes anything: the
// room left there, and whether the folder takes a new file at all.

#include <cstdint>
#include <string>
#include <string_view>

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

// Whether `folder` accepts a new file: one is created there and removed at
// once; the error is the creation's. A creation refused for want of room
// (ENOSPC, EDQUOT; ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL) counts as
// accepted: the folder takes files, and the room is the caller's next
// question. Where the file needs a name it is `prefix`, a random part and
// `suffix`, created exclusively.
// Linux: an unnamed file (O_TMPFILE), which no kill can leave behind; where
// the file system has no such files, a named one (O_CREAT | O_EXCL |
// O_NOFOLLOW) and unlink, and a kill between the two leaves it.
// Win32: CREATE_NEW with FILE_FLAG_DELETE_ON_CLOSE, so the system removes it
// even when the process dies with it open.
Result<void> try_new_file(const std::string& folder, std::string_view prefix,
                          std::string_view suffix);

// Whether files in `folder` can be given a second name (link_file): a probe
// file is made there, linked under a second name, and both names removed.
// False where the file system refuses the link (FAT32 and exFAT, some
// network shares); the error where the probe cannot be made at all. Both
// names are `prefix`, a random part and `suffix`, created exclusively; a
// kill before they are removed leaves them.
Result<bool> makes_links(const std::string& folder, std::string_view prefix,
                         std::string_view suffix);

// Whether the disk holding `path` seeks slowly (a spinning disk), where two
// files read at once cost more than one after the other. An error where the
// disk cannot be told (a network share, a file system on no one disk).
// Linux: the block device of the path's file system, its whole disk's
// queue/rotational in /sys (a partition's parent; a device-mapper or md
// device answers for itself). Win32: the volume's seek-penalty property
// (IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceSeekPenaltyProperty).
Result<bool> seeks_slowly(const std::string& path);

// Whether programs may be run from files in the existing folder `folder`.
// POSIX: false on a file system mounted noexec (statvfs's ST_NOEXEC).
// Win32: always true.
Result<bool> runs_programs(const std::string& folder);

}  // namespace platform
