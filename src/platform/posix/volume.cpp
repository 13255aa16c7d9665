// Assumptions about the system, and what breaks if one is wrong:
// - statvfs's f_bavail counts the blocks an unprivileged user may still
//   take; root may write into the reserved blocks as well, so for root the
//   room is understated, never overstated.
// - f_frsize is the unit in which blocks are counted and files allocated
//   (tmpfs: the page; ext4: the block). Metadata blocks are not counted; the
//   caller's margin covers them.
#include "platform/volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {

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

Result<void> try_new_file(const std::string& folder, const std::string& name_prefix) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "%08x%08x.probe", random(), random());
        const std::string path = join_path(folder, name_prefix + name);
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

}  // namespace platform
