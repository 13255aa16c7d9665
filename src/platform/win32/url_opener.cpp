// Assumptions about ShellExecuteW, and what breaks if one is wrong:
// - With the verb "open" and an address whose scheme a program registered
//   under HKEY_CLASSES_ROOT (Steam registers "steam"), it starts that
//   program with the address and returns a value above 32; 32 or less is
//   an error code of its own (SE_ERR_*), and GetLastError then holds the
//   system's error. Without a registered handler it fails with
//   SE_ERR_NOASSOC, and the player is told that Steam could not be reached.
// - It may use COM for the shell's associations, so the calling thread is
//   in a single-threaded apartment for the call (one it is already in is
//   kept).
#include "platform/url_opener.h"

#include <shellapi.h>
#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/com.h"
#include "platform/win32/wide.h"

namespace platform {

Result<std::string> open_url(const std::string& url) {
    win32::ComApartment apartment;
    static_cast<void>(apartment.enter());
    const std::wstring wide = win32::to_wide(url);
    ::SetLastError(ERROR_SUCCESS);
    const auto code = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code > 32) return std::string("ShellExecuteW");
    const DWORD error = ::GetLastError();
    if (error != ERROR_SUCCESS)
        return fail("ShellExecuteW: " + os_error_text(static_cast<int>(error)));
    return fail("ShellExecuteW: error " + std::to_string(code));
}

}  // namespace platform
