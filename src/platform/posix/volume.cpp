// Assumptions about the system, and what breaks if one is wrong:
// - statvfs's f_bavail counts the blocks an unprivileged user may still
//   take; root may write into the reserved blocks as well, so for root the
//   room is understated, never overstated.
// - f_frsize is the unit in which blocks are counted and files allocated
//   (tmpfs: the page; ext4: the block). Metadata blocks are not counted; the
//   caller's margin covers them.
// - link(2) on FAT32 and exFAT fails (EPERM); some network file systems
//   refuse it with another code. Any refusal of the probe means copies.
// - /sys/dev/block/MAJOR:MINOR exists for a file system on a block device
//   and leads to the device's folder; btrfs, overlay, tmpfs and network file
//   systems have device numbers with no such folder, and are then "not
//   known" (read one file at a time).
#include "platform/volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {

namespace {

// A probe's name in `folder`: `prefix`, 16 random hexadecimal digits,
// `suffix`.
std::string probe_name(const std::string& folder, std::string_view prefix,
                       std::string_view suffix) {
    std::random_device random;
    char middle[20];
    std::snprintf(middle, sizeof middle, "%08x%08x", random(), random());
    return join_path(folder, std::string(prefix) + middle + std::string(suffix));
}

}  // namespace

Result<VolumeSpace> volume_space(const std::string& folder) {
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) != 0) return fail(last_os_error_text());
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return fail(last_os_error_text());
    VolumeSpace space;
    const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    space.available = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
    if (unit != 0) space.block = unit;
    space.volume = static_cast<std::uint64_t>(st.st_dev);
    return space;
}

Result<void> try_new_file(const std::string& folder, std::string_view prefix,
                          std::string_view suffix) {
#ifdef O_TMPFILE
    {
        posix::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (fd) return {};
        if (errno == ENOSPC || errno == EDQUOT) return {};
        // Only a file system without unnamed files goes on to a named probe;
        // any other refusal is the folder's answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(last_os_error_text());
    }
#endif
    for (int attempt = 0;; ++attempt) {
        const std::string path = probe_name(folder, prefix, suffix);
        posix::UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST && attempt < 8) continue;
            // A full disk (or quota) refuses even an empty file on some file
            // systems; the folder takes files, the room is checked next.
            if (errno == ENOSPC || errno == EDQUOT) return {};
            return fail(last_os_error_text());
        }
        fd.reset();
        static_cast<void>(::unlink(path.c_str()));
        return {};
    }
}

Result<bool> makes_links(const std::string& folder, std::string_view prefix,
                         std::string_view suffix) {
    std::string path;
    for (int attempt = 0;; ++attempt) {
        path = probe_name(folder, prefix, suffix);
        posix::UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) break;
        if (errno == EEXIST && attempt < 8) continue;
        return fail(last_os_error_text());
    }
    bool linked = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string second = probe_name(folder, prefix, suffix);
        if (::link(path.c_str(), second.c_str()) == 0) {
            // A link counts only when both names are one file: CIFS mounted
            // with noserverino and some FUSE file systems take the link and
            // then give the second name an identity of its own, where a
            // backup made as a link could never be checked to be the
            // original; there backups are copies.
            const auto first_id = file_id(path);
            const auto second_id = file_id(second);
            linked = first_id && second_id && *first_id == *second_id;
            static_cast<void>(::unlink(second.c_str()));
            break;
        }
        if (errno != EEXIST) break;
    }
    static_cast<void>(::unlink(path.c_str()));
    return linked;
}

Result<bool> seeks_slowly(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(last_os_error_text());
    // /sys/dev/block/MAJOR:MINOR is the device's folder; a partition's
    // queue is its disk's, one folder up.
    const std::string device = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                               std::to_string(minor(st.st_dev));
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        const auto flag = read_file(device + queue, 4096);
        if (flag && !flag->empty()) return flag->front() == '1';
    }
    return fail(os_error_text(ENODEV));
}

Result<bool> runs_programs(const std::string& folder) {
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) != 0) return fail(last_os_error_text());
    return (vfs.f_flag & ST_NOEXEC) == 0;
}

}  // namespace platform
