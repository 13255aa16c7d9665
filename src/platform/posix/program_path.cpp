/*
 * Splits PATH at its colons and tests each absolute folder in order, so the earliest match wins.
 */
#include "platform/posix/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::posix {

std::optional<std::string> find_on_path(const std::string& name) {
    const char* value = std::getenv("PATH");
    const std::string path = value != nullptr ? value : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        // Advanced before the skip below, which would otherwise loop forever; for "/bin" start
        // becomes 5, past size 4.
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        // A folder can pass X_OK too, hence S_ISREG; stat follows symbolic links.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace platform::posix
