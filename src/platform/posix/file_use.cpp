#include "platform/file_use.h"

namespace platform {

// Nothing on POSIX keeps another process from renaming over or unlinking a
// file it has open (advisory locks bind only programs that ask for them).
FileUse file_use(const std::string&) {
    return {};
}

}  // namespace platform
