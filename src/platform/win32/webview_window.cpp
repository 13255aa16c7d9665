// Assumptions about Windows, and what breaks if one is wrong:
// - The process is per-monitor DPI aware (PerMonitorV2, from the manifest):
//   sizes are logical pixels scaled by GetDpiForWindow, and WM_DPICHANGED
//   carries the rectangle to move to. Without the manifest Windows scales
//   the window itself, blurred, and the sizes are still right.
// - PostMessageW may be called from any thread, and messages posted to one
//   window arrive in the order they were posted.
// - CreateIconIndirect copies both bitmaps it is given.
#include "platform/win32/webview_window.h"

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

// Messages of the window's own. kDeliver's lParam names a text for the page
// held by the window's Mailbox; kCloseNow closes without asking the guard.
constexpr UINT kDeliver = WM_APP + 1;
constexpr UINT kCloseNow = WM_APP + 2;

using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiFree>;

// The screen's device context, released when the owner goes.
class ScreenDc {
public:
    ScreenDc() : dc_(::GetDC(nullptr)) {}
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    ~ScreenDc() {
        if (dc_ != nullptr) ::ReleaseDC(nullptr, dc_);
    }
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// A window icon from RGBA rows (top to bottom): a 32-bit top-down DIB, whose
// bytes are BGRA, and a mask that the alpha channel overrides.
HICON make_icon(std::span<const std::byte> rgba, int size) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = size;
    header.bV5Height = -size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    UniqueBitmap colour;
    {
        const ScreenDc screen;
        colour.reset(::CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO*>(&header),
                                        DIB_RGB_COLORS, &bits, nullptr, 0));
    }
    if (!colour || bits == nullptr) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i + 0] = static_cast<std::uint8_t>(rgba[i + 2]);
        out[i + 1] = static_cast<std::uint8_t>(rgba[i + 1]);
        out[i + 2] = static_cast<std::uint8_t>(rgba[i + 0]);
        out[i + 3] = static_cast<std::uint8_t>(rgba[i + 3]);
    }
    UniqueBitmap mask(::CreateBitmap(size, size, 1, 1, nullptr));
    if (!mask) return nullptr;
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour.get();
    info.hbmMask = mask.get();
    return ::CreateIconIndirect(&info);
}

// The outer size for a content area of width × height logical pixels at the
// window's DPI, centred on the work area of the window's monitor.
void place_window(HWND hwnd, const WindowDescription& description, DWORD style) {
    const UINT dpi = ::GetDpiForWindow(hwnd);
    RECT outer{0, 0, ::MulDiv(description.width, static_cast<int>(dpi), 96),
               ::MulDiv(description.height, static_cast<int>(dpi), 96)};
    ::AdjustWindowRectExForDpi(&outer, style, FALSE, 0, dpi);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (description.centred &&
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        const RECT& work = monitor.rcWork;
        x = work.left + (work.right - work.left - width) / 2;
        y = work.top + (work.bottom - work.top - height) / 2;
    }
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (x == CW_USEDEFAULT) flags |= SWP_NOMOVE;
    ::SetWindowPos(hwnd, nullptr, x, y, width, height, flags);
}

}  // namespace

void Mailbox::open(HWND window) {
    const std::lock_guard lock(mutex_);
    window_ = window;
}

void Mailbox::close() {
    std::unordered_map<LPARAM, std::unique_ptr<std::wstring>> left;
    {
        const std::lock_guard lock(mutex_);
        window_ = nullptr;
        left.swap(posted_);
    }
}

bool Mailbox::post(std::wstring text) {
    auto owned = std::make_unique<std::wstring>(std::move(text));
    const auto key = reinterpret_cast<LPARAM>(owned.get());
    const std::lock_guard lock(mutex_);
    if (window_ == nullptr) return false;
    posted_.emplace(key, std::move(owned));
    if (::PostMessageW(window_, kDeliver, 0, key)) return true;
    posted_.erase(key);
    return false;
}

bool Mailbox::post_close() {
    const std::lock_guard lock(mutex_);
    return window_ != nullptr && ::PostMessageW(window_, kCloseNow, 0, 0);
}

std::unique_ptr<std::wstring> Mailbox::take(LPARAM key) {
    const std::lock_guard lock(mutex_);
    const auto found = posted_.find(key);
    if (found == posted_.end()) return nullptr;
    auto text = std::move(found->second);
    posted_.erase(found);
    return text;
}

NativeWindow::~NativeWindow() {
    destroy();
    if (!class_name_.empty()) ::UnregisterClassW(class_name_.c_str(), ::GetModuleHandleW(nullptr));
}

Result<void> NativeWindow::create(const std::string& class_name,
                                  const WindowDescription& description, WindowEvents& events) {
    events_ = &events;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!description.icon_rgba.empty()) {
        icon_.reset(make_icon(description.icon_rgba, description.icon_size));
        if (!icon_) return fail("the window icon cannot be made: " + last_os_error_text());
    }
    const COLORREF ground =
        RGB((description.background_rgb >> 16) & 0xFF, (description.background_rgb >> 8) & 0xFF,
            description.background_rgb & 0xFF);
    background_.reset(::CreateSolidBrush(ground));
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &NativeWindow::procedure;
    window_class.hInstance = instance;
    window_class.hIcon = icon_.get();
    window_class.hIconSm = icon_.get();
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = background_.get();
    const std::wstring name = to_wide(class_name);
    window_class.lpszClassName = name.c_str();
    if (::RegisterClassExW(&window_class) == 0)
        return fail("the window class cannot be registered: " + last_os_error_text());
    class_name_ = name;

    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!description.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!description.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    window_ = ::CreateWindowExW(0, class_name_.c_str(), to_wide(description.title).c_str(), style,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                nullptr, instance, this);
    if (window_ == nullptr) return fail("the window cannot be created: " + last_os_error_text());
    mailbox_->open(window_);
    place_window(window_, description, style);
    return {};
}

void NativeWindow::show() {
    if (window_ == nullptr) return;
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
}

void NativeWindow::destroy() {
    if (window_ != nullptr) ::DestroyWindow(window_);  // WM_DESTROY forgets it
}

LRESULT CALLBACK NativeWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<NativeWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr || message == WM_NCCREATE)
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    if (self->window_ == nullptr) self->window_ = hwnd;  // messages before CreateWindowExW returns
    return self->handle_message(message, wparam, lparam);
}

LRESULT NativeWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND hwnd = window_;
    switch (message) {
        case WM_SIZE:
            // A minimised window's web view is told it is hidden, so that it
            // stops painting and throttles its timers; restored, it shows.
            if (wparam == SIZE_MINIMIZED) {
                events_->shown(false);
                return 0;
            }
            if (wparam == SIZE_RESTORED) events_->shown(true);
            events_->resized();
            return 0;
        case WM_ACTIVATE:
            // DefWindowProc gives the keyboard to this window itself on every
            // activation (Alt+Tab, a click on the title bar): the web view,
            // a child window, takes it back so that keys reach the page.
            if (LOWORD(wparam) != WA_INACTIVE) {
                const LRESULT result = ::DefWindowProcW(hwnd, message, wparam, lparam);
                events_->activated();
                return result;
            }
            break;
        case WM_MOVE:
            events_->moved();
            return 0;
        case WM_DPICHANGED: {
            // Windows suggests the rectangle that keeps the logical size.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case kDeliver:
            // On the window's thread, as the web view requires.
            if (const auto text = mailbox_->take(lparam)) events_->deliver(*text);
            return 0;
        case WM_CLOSE:
            // The user asks (the close box, Alt+F4, the taskbar): the owner
            // may keep the window. If it cannot answer, the window closes.
            try {
                if (!events_->may_close()) return 0;
            } catch (...) {
            }
            break;  // DefWindowProc destroys the window
        case kCloseNow:
            ::DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            // What is still on its way to the page goes nowhere.
            mailbox_->close();
            events_->destroying();
            window_ = nullptr;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace platform::win32
