// Assumptions, and what breaks if one is wrong:
// - A clipboard opened without a window gets no owner, and SetClipboardData
//   may then fail (as Microsoft documents), so a message-only window owns it
//   for the copy. Data given with SetClipboardData (not rendered on demand)
//   stays on the clipboard after its owner is destroyed.
// - Another program may hold the clipboard open for a moment: opening it is
//   tried a few times, 20 ms apart, before the copy fails.
#include <windows.h>

#include <cstring>

#include "platform/clipboard.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

struct WindowOwner {
    HWND window = nullptr;
    ~WindowOwner() {
        if (window != nullptr) ::DestroyWindow(window);
    }
};

struct ClipboardOpen {
    ~ClipboardOpen() { ::CloseClipboard(); }
};

struct GlobalOwner {
    HGLOBAL memory = nullptr;
    ~GlobalOwner() {
        if (memory != nullptr) ::GlobalFree(memory);
    }
};

}  // namespace

Result<void> copy_to_clipboard(const std::string& text) {
    const std::wstring wide = win32::to_wide(text);
    WindowOwner owner;
    owner.window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
    if (owner.window == nullptr) return fail(last_os_error_text());
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        opened = ::OpenClipboard(owner.window) != 0;
        if (!opened) ::Sleep(20);
    }
    if (!opened) return fail(last_os_error_text());
    const ClipboardOpen open;
    if (!::EmptyClipboard()) return fail(last_os_error_text());
    GlobalOwner data;
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    data.memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (data.memory == nullptr) return fail(last_os_error_text());
    void* place = ::GlobalLock(data.memory);
    if (place == nullptr) return fail(last_os_error_text());
    std::memcpy(place, wide.c_str(), bytes);
    ::GlobalUnlock(data.memory);
    if (::SetClipboardData(CF_UNICODETEXT, data.memory) == nullptr)
        return fail(last_os_error_text());
    data.memory = nullptr;  // the clipboard owns it now
    return {};
}

}  // namespace platform
