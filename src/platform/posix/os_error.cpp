#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string os_error_text(int code) {
    // strerror's text is in the C locale, which the installer never changes.
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

}  // namespace platform
