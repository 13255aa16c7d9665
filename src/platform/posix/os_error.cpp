// Assumptions about the system, and what breaks if one is wrong:
// - newlocale with "" takes the user's locale from the environment as
//   setlocale would (LC_ALL, then LC_MESSAGES, then LANG), and strerror_l
//   translates through the C library's own message catalogue for that
//   locale. Where the locale or its catalogue is not installed the text is
//   the C library's English, which is what the installer showed before.
// - The message category's texts come in the codeset of the locale's
//   character category, which is set to UTF-8 here whatever the user's is:
//   the core's text is UTF-8 everywhere.
// - The process's own locale (setlocale) is never changed: other code reads
//   and writes numbers and JSON through it.
#include "platform/os_error.h"

#include <locale.h>
#include <string.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The user's message language with a UTF-8 character set, made once and
// kept for the life of the process; nullptr when it cannot be made.
locale_t user_messages() {
    static const locale_t made = [] {
        locale_t base = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (base == static_cast<locale_t>(nullptr)) return static_cast<locale_t>(nullptr);
        const locale_t both = ::newlocale(LC_MESSAGES_MASK, "", base);
        if (both == static_cast<locale_t>(nullptr)) ::freelocale(base);
        return both;
    }();
    return made;
}

}  // namespace

std::string os_error_text(int code) {
    const locale_t messages = user_messages();
    const char* text = messages != static_cast<locale_t>(nullptr) ? ::strerror_l(code, messages)
                                                                  : std::strerror(code);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

}  // namespace platform
