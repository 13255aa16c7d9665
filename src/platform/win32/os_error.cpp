/*
 * Formats a Windows error code as the system's message plus the number, which remains when no
 * message is found.
 */
#include "platform/os_error.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

std::string os_error_text(int code) {
    wchar_t* allocated = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
    // The system allocates the message with LocalAlloc; the pointer stays null on failure.
    const win32::LocalPtr<wchar_t> buffer(allocated);
    std::wstring text;
    if (n != 0 && buffer) text.assign(buffer.get(), n);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return win32::from_wide(text) + " (os error " + std::to_string(code) + ")";
}

// Call it right after the failing call: another API call may overwrite the thread's last error.
std::string last_os_error_text() {
    return os_error_text(static_cast<int>(::GetLastError()));
}

}  // namespace platform
