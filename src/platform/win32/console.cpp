/*
 * Writes bytes to the standard handles through one shared loop, and shows a message box when there
 * is no standard error handle.
 */
#include "platform/console.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// False means there is no usable handle, which callers can tell apart from a failed write.
Result<bool> write_handle(DWORD which, std::string_view bytes) {
    HANDLE h = ::GetStdHandle(which);
    // A GUI-subsystem program started from a console or by double-click has
    // no standard handles unless its parent redirected them.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so a larger size must be split: 3 GiB takes at least three
        // rounds.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_INVALID_HANDLE) return false;
            return fail(os_error_text(static_cast<int>(e)));
        }
        // A write may take fewer bytes than asked; the rest goes out next round.
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

Result<bool> write_standard_output(std::string_view bytes) {
    return write_handle(STD_OUTPUT_HANDLE, bytes);
}

void write_standard_error(std::string_view bytes) {
    static_cast<void>(write_handle(STD_ERROR_HANDLE, bytes));
}

void tell_player_without_console(std::string_view title, std::string_view text, bool error) {
    // Even a redirected standard error suppresses the box.
    const HANDLE standard_error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (standard_error != nullptr && standard_error != INVALID_HANDLE_VALUE) return;
    ::MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(),
                  MB_OK | MB_SETFOREGROUND | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace platform
