#pragma once
// An operating-system error as text: the system's own description of the
// error, in the user's language and without its trailing line break, then
// " (os error N)" with the code in decimal.
//
// POSIX: the description is strerror_l's in the language of the user's
// LC_MESSAGES (English where that language is not installed), the code an
// errno value; the process's own locale is left alone.
// Win32: the description is FormatMessageW's, the code a GetLastError value.

#include <string>

namespace platform {

std::string os_error_text(int code);

// The text of the calling thread's last error (errno, or GetLastError()).
std::string last_os_error_text();

}  // namespace platform
