// The window shell on WebView2, without its SDK: the few COM interfaces the
// host uses are declared here, and the installed runtime is found and loaded
// by the program itself.
//
// Assumptions about Windows and WebView2, and what breaks if one is wrong:
// - The runtime's versioned folder is the string value EBWebView under
//   Software\Microsoft\EdgeUpdate\ClientState\{F3017226-...} (32-bit view),
//   per user first, then per machine. If the updater moved it, the runtime
//   counts as missing and window mode ends with 101.
// - <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll exports
//   CreateWebViewEnvironmentWithOptionsInternal with the signature declared
//   below. It is not a documented entry point: a runtime that changes it is
//   detected only when the export is missing; a changed signature would crash.
// - The vtable slots below are those of the published interfaces, which
//   Microsoft never reorders (new members go into new interfaces). GCC lays
//   out a class of pure virtual functions with single inheritance like the
//   COM vtable, and on x64 there is one calling convention, so a RECT passed
//   by value travels as the Microsoft ABI says (a pointer to a copy).
// - The runtime calls every completion handler and event handler on the
//   thread that created the environment, from that thread's message loop,
//   which must be a single-threaded apartment, and the web view may only be
//   called on that thread. So create() pumps messages until the controller
//   exists, and answers and events given on other threads come back as
//   messages posted to the window (PostMessageW from any thread; messages
//   posted to one window arrive in the order they were posted), which its
//   thread hands to the page with PostWebMessageAsJson. The page receives
//   those in the order they were sent.
// - ICoreWebView2Controller2 (runtimes from 1.0.774, early 2021) sets the
//   colour shown before the page paints. A runtime without it shows white
//   for a moment; nothing else changes.
// - The process is per-monitor DPI aware (PerMonitorV2, from the manifest):
//   sizes are logical pixels scaled by GetDpiForWindow, and WM_DPICHANGED
//   carries the rectangle to move to. Without the manifest Windows scales
//   the window itself, blurred, and the sizes are still right.
// - SHCreateMemStream copies the bytes it is given, so the stream does not
//   depend on the page's bytes once the response is made.
#include "platform/webview.h"

#include <objidl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <unknwn.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform {

// ---------------------------------------------------------------------------
// COM interfaces, as far as the host uses them. A slot the host never calls
// is a placeholder that only keeps the later slots in place.
//
// They are not in the anonymous namespace: there GCC would know every class
// derived from them, find none for those only the runtime implements, and at
// -O2 compile each call through them as unreachable (a call to nowhere).
namespace webview2 {

#define HM2_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused_##n() = 0

struct EventToken {
    std::int64_t value;
};

struct ICoreWebView2;
struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;

struct IEnvironmentCompleted : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) = 0;
};
struct IControllerCompleted : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Controller*) = 0;
};
struct IAddScriptCompleted : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT, LPCWSTR) = 0;
};
struct IWebMessageReceived : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                             ICoreWebView2WebMessageReceivedEventArgs*) = 0;
};
struct IWebResourceRequested : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                             ICoreWebView2WebResourceRequestedEventArgs*) = 0;
};

struct ICoreWebView2WebResourceResponse : IUnknown {};

struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND, IControllerCompleted*) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream*, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    HM2_SLOT(3);                                                // get_IsVisible
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) = 0;  // 4
    HM2_SLOT(5);                                                // get_Bounds
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT) = 0;     // 6
    HM2_SLOT(7);
    HM2_SLOT(8);
    HM2_SLOT(9);
    HM2_SLOT(10);
    HM2_SLOT(11);
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;  // 12
    HM2_SLOT(13);
    HM2_SLOT(14);
    HM2_SLOT(15);
    HM2_SLOT(16);
    HM2_SLOT(17);
    HM2_SLOT(18);
    HM2_SLOT(19);
    HM2_SLOT(20);
    HM2_SLOT(21);
    HM2_SLOT(22);
    HM2_SLOT(23);
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                 // 24
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;  // 25
};

// COREWEBVIEW2_COLOR: four bytes, passed by value in a register.
struct Color {
    BYTE a;
    BYTE r;
    BYTE g;
    BYTE b;
};

// The colour under the page, shown before anything has loaded (runtimes
// from 2021 on).
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    HM2_SLOT(26);                                                           // get_DefaultBackgroundColor
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color) = 0;  // 27
};

struct ICoreWebView2Settings : IUnknown {
    HM2_SLOT(3);
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;  // 4
    HM2_SLOT(5);
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;  // 6
    HM2_SLOT(7);
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;  // 8
    HM2_SLOT(9);
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;  // 10
    HM2_SLOT(11);
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;  // 12
    HM2_SLOT(13);
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;  // 14
    HM2_SLOT(15);
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;  // 16
    HM2_SLOT(17);
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;  // 18
    HM2_SLOT(19);
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) = 0;  // 20
};

// ICoreWebView2Settings2 adds slots 21 and 22 (the user agent).
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
    HM2_SLOT(21);
    HM2_SLOT(22);
    HM2_SLOT(23);
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL) = 0;  // 24
};

struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) = 0;  // 3
    HM2_SLOT(4);
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) = 0;  // 5
    HM2_SLOT(6);
    HM2_SLOT(7);
    HM2_SLOT(8);
    HM2_SLOT(9);
    HM2_SLOT(10);
    HM2_SLOT(11);
    HM2_SLOT(12);
    HM2_SLOT(13);
    HM2_SLOT(14);
    HM2_SLOT(15);
    HM2_SLOT(16);
    HM2_SLOT(17);
    HM2_SLOT(18);
    HM2_SLOT(19);
    HM2_SLOT(20);
    HM2_SLOT(21);
    HM2_SLOT(22);
    HM2_SLOT(23);
    HM2_SLOT(24);
    HM2_SLOT(25);
    HM2_SLOT(26);
    virtual HRESULT STDMETHODCALLTYPE
    AddScriptToExecuteOnDocumentCreated(LPCWSTR, IAddScriptCompleted*) = 0;  // 27
    HM2_SLOT(28);
    HM2_SLOT(29);
    HM2_SLOT(30);
    HM2_SLOT(31);
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) = 0;  // 32
    HM2_SLOT(33);
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IWebMessageReceived*,
                                                             EventToken*) = 0;  // 34
    HM2_SLOT(35);
    HM2_SLOT(36);
    HM2_SLOT(37);
    HM2_SLOT(38);
    HM2_SLOT(39);
    HM2_SLOT(40);
    HM2_SLOT(41);
    HM2_SLOT(42);
    HM2_SLOT(43);
    HM2_SLOT(44);
    HM2_SLOT(45);
    HM2_SLOT(46);
    HM2_SLOT(47);
    HM2_SLOT(48);
    HM2_SLOT(49);
    HM2_SLOT(50);
    HM2_SLOT(51);
    HM2_SLOT(52);
    HM2_SLOT(53);
    HM2_SLOT(54);
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IWebResourceRequested*,
                                                               EventToken*) = 0;  // 55
    HM2_SLOT(56);
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                    int context) = 0;  // 57
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) = 0;                // 3
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) = 0;      // 4
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) = 0;  // 5
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) = 0;  // 3
    HM2_SLOT(4);
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR*) = 0;  // 5
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest**) = 0;  // 3
    HM2_SLOT(4);
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse*) = 0;  // 5
};

#undef HM2_SLOT

}  // namespace webview2

namespace {

using namespace webview2;

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d} and the rest, from the runtime's metadata.
constexpr IID kIidEnvironmentCompleted = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr IID kIidControllerCompleted = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr IID kIidAddScriptCompleted = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
constexpr IID kIidWebMessageReceived = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
constexpr IID kIidWebResourceRequested = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
constexpr IID kIidController2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
constexpr IID kIidSettings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(bool, int runtime_type,
                                                        PCWSTR user_data_folder, IUnknown* options,
                                                        IEnvironmentCompleted* handler);

// ---------------------------------------------------------------------------
// Owners.

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) reset(std::exchange(o.p_, nullptr));
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    // Takes a new reference of its own to a pointer the runtime lends.
    static ComPtr borrow(T* p) {
        ComPtr owner;
        if (p != nullptr) p->AddRef();
        owner.p_ = p;
        return owner;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        reset();
        return &p_;
    }
    void reset(T* p = nullptr) {
        if (p_ != nullptr) p_->Release();
        p_ = p;
    }

private:
    T* p_ = nullptr;
};

// A string the runtime allocated for the caller.
class CoTaskString {
public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { ::CoTaskMemFree(p_); }
    LPWSTR* put() {
        ::CoTaskMemFree(std::exchange(p_, nullptr));
        return &p_;
    }
    std::wstring_view view() const { return p_ != nullptr ? std::wstring_view(p_) : L""; }

private:
    LPWSTR p_ = nullptr;
};

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    HKEY get() const { return key_; }
    HKEY* put() { return &key_; }

private:
    HKEY key_ = nullptr;
};

struct ModuleFree {
    void operator()(HMODULE m) const { ::FreeLibrary(m); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;
struct IconFree {
    void operator()(HICON i) const { ::DestroyIcon(i); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconFree>;
struct GdiFree {
    void operator()(HGDIOBJ o) const { ::DeleteObject(o); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiFree>;
using UniqueBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiFree>;

// The apartment of the calling thread, left when the owner goes.
class ComApartment {
public:
    HRESULT enter() {
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        entered_ = SUCCEEDED(hr);  // S_FALSE too: it must be balanced
        return hr;
    }
    ComApartment() = default;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (entered_) ::CoUninitialize();
    }

private:
    bool entered_ = false;
};

// A handler object the runtime holds and calls: one interface, reference
// counted, forwarding Invoke to a function. Nothing may unwind into the
// runtime's frames, so an exception becomes E_FAIL.
template <class Interface, class... Args>
class Callback final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;
    static ComPtr<Interface> make(const IID& iid, Function fn) {
        ComPtr<Interface> owner;
        *owner.put() = new Callback(iid, std::move(fn));  // count starts at 1
        return owner;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown)) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return fn_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    Callback(const IID& iid, Function fn) : iid_(iid), fn_(std::move(fn)) {}
    IID iid_;
    Function fn_;
    std::atomic<ULONG> count_{1};
};

// ---------------------------------------------------------------------------

constexpr const wchar_t* kOrigin = L"http://hollowmere2-parche.localhost";
constexpr const wchar_t* kRuntimeClientState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kRuntimeDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr const char* kRuntimeDownload = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

std::string hresult_text(HRESULT hr) {
    return os_error_text(static_cast<int>(hr));
}

// The page-side bridge (see webview.h), with NAME for the global's name. The
// call travels as the JSON text of {id, cmd, args}, made by JSON.stringify as
// on the other platform (so a value JSON cannot hold rejects the call there);
// the host answers {id, ok, value} or {id, ok, error} as a message, and sends
// each event as {event: object} on the same channel, so the page sees answers
// and events in the order the host posted them. The listeners are called in
// the order they were added; one that throws does not keep the event from
// the others (its error is thrown again on its own, for the console). The
// objects it needs are taken at document start, before the page's own
// script could replace them, and the global cannot be replaced or changed.
constexpr std::string_view kBridgeScript = R"js((function () {
  'use strict';
  var webview = window.chrome.webview;
  var post = webview.postMessage.bind(webview);
  var stringify = JSON.stringify;
  var owns = Object.prototype.hasOwnProperty;
  var pending = new Map();
  var listeners = [];
  var next = 1;
  function deliver(event) {
    listeners.slice().forEach(function (callback) {
      try {
        callback(event);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }
  webview.addEventListener('message', function (message) {
    var data = message.data;
    if (!data || typeof data !== 'object') return;
    if (owns.call(data, 'event')) {
      deliver(data.event);
      return;
    }
    if (!pending.has(data.id)) return;
    var settle = pending.get(data.id);
    pending.delete(data.id);
    if (data.ok) settle.resolve(data.value);
    else settle.reject(new Error(String(data.error)));
  });
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      var text = stringify({ id: id, cmd: String(command), args: args });
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(text);
      } catch (error) {
        pending.delete(id);
        throw error;
      }
    });
  }
  function listen(callback) {
    if (typeof callback !== 'function') throw new TypeError('listen() needs a function');
    listeners.push(callback);
  }
  Object.defineProperty(window, 'NAME', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: false, configurable: false, writable: false
  });
})();
)js";

std::string bridge_script(const std::string& name) {
    return bridge_script_for(kBridgeScript, name);
}

// Why create() failed: the runtime is missing, or something else.
struct Failure {
    bool runtime_missing = false;
    std::string text;
};

Result<std::wstring> runtime_folder() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        RegistryKey key;
        if (::RegOpenKeyExW(root, kRuntimeClientState, 0, KEY_READ | KEY_WOW64_32KEY, key.put()) !=
            ERROR_SUCCESS)
            continue;
        DWORD type = 0;
        DWORD bytes = 0;
        if (::RegQueryValueExW(key.get(), L"EBWebView", nullptr, &type, nullptr, &bytes) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ) || bytes < sizeof(wchar_t))
            continue;
        std::wstring folder(bytes / sizeof(wchar_t), L'\0');
        if (::RegQueryValueExW(key.get(), L"EBWebView", nullptr, &type,
                               reinterpret_cast<BYTE*>(folder.data()), &bytes) != ERROR_SUCCESS)
            continue;
        folder.resize(bytes / sizeof(wchar_t));
        while (!folder.empty() && folder.back() == L'\0') folder.pop_back();
        while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
        if (!folder.empty()) return folder;
    }
    return fail("the WebView2 runtime is not installed (no EBWebView folder registered)");
}

Result<std::wstring> user_data_folder(const std::string& application_id) {
    PWSTR base = nullptr;
    const HRESULT hr =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
    std::wstring folder = SUCCEEDED(hr) && base != nullptr ? std::wstring(base) : std::wstring();
    ::CoTaskMemFree(base);
    if (FAILED(hr))
        return fail("the user's local application data folder is unknown: " + hresult_text(hr));
    folder += L'\\';
    folder += win32::to_wide(application_id);
    return folder;
}

// A window icon from RGBA rows (top to bottom): a 32-bit top-down DIB, whose
// bytes are BGRA, and a mask that the alpha channel overrides.
UniqueIcon make_icon(std::span<const std::byte> rgba, int size) {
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
    HDC screen = ::GetDC(nullptr);
    UniqueBitmap colour(::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                           DIB_RGB_COLORS, &bits, nullptr, 0));
    ::ReleaseDC(nullptr, screen);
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
    info.hbmColor = static_cast<HBITMAP>(colour.get());
    info.hbmMask = static_cast<HBITMAP>(mask.get());
    return UniqueIcon(::CreateIconIndirect(&info));  // copies both bitmaps
}

// A player who double-clicked has no standard error: tell them in a box.
void tell_player(const Failure& failure) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) return;
    std::string text;
    if (failure.runtime_missing)
        text =
            "No se puede abrir la ventana del instalador: falta el runtime de Microsoft "
            "Edge WebView2.\n\nDescárgalo e instálalo desde la página de Microsoft:\n";
    else
        text =
            "No se puede abrir la ventana del instalador: el runtime de Microsoft Edge "
            "WebView2 no se pudo iniciar.\n\nSi no está instalado, o para repararlo, "
            "descárgalo desde la página de Microsoft:\n";
    text += kRuntimeDownload;
    text += "\n\nDetalle: " + failure.text;
    ::MessageBoxW(nullptr, win32::to_wide(text).c_str(), L"HOLLOWMERE2 Parche ES",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

constexpr const wchar_t* kWindowClass = L"hollowmere2-parche.window";

// Messages of the window's own. kDeliver's lParam names a text for the page
// held by the window's Mailbox; kCloseNow closes without asking the guard.
constexpr UINT kDeliver = WM_APP + 1;
constexpr UINT kCloseNow = WM_APP + 2;

// Texts for the page (answers and events, as the JSON the page receives),
// handed from any thread to the window's thread. Each text goes on the heap
// and is posted to the window as a kDeliver message naming it; the window
// takes it back from here when the message arrives. The mailbox keeps every
// text posted and not yet taken, so that one whose message never arrives
// (the window went first) is freed when the window goes, and a kDeliver
// message that some other program made up names nothing here and is
// ignored. Messages posted to one window from one thread arrive in the
// order posted; the lock orders posts from different threads.
class Mailbox {
public:
    // Opens the mailbox for `window`; posts before that fail.
    void open(HWND window) {
        const std::lock_guard lock(mutex_);
        window_ = window;
    }

    // Frees what was posted and not taken; later posts fail. On the
    // window's thread, when the window goes.
    void close() {
        std::unordered_map<LPARAM, std::unique_ptr<std::wstring>> left;
        {
            const std::lock_guard lock(mutex_);
            window_ = nullptr;
            left.swap(posted_);
        }
    }

    // Any thread. False, with the text freed, when the window is gone or
    // the post failed.
    bool post(std::wstring text) {
        auto owned = std::make_unique<std::wstring>(std::move(text));
        const auto key = reinterpret_cast<LPARAM>(owned.get());
        const std::lock_guard lock(mutex_);
        if (window_ == nullptr) return false;
        posted_.emplace(key, std::move(owned));
        if (::PostMessageW(window_, kDeliver, 0, key)) return true;
        posted_.erase(key);
        return false;
    }

    // The text a kDeliver message names, now the caller's; null for one
    // that is not (or no longer) here.
    std::unique_ptr<std::wstring> take(LPARAM key) {
        const std::lock_guard lock(mutex_);
        const auto found = posted_.find(key);
        if (found == posted_.end()) return nullptr;
        auto text = std::move(found->second);
        posted_.erase(found);
        return text;
    }

private:
    std::mutex mutex_;
    HWND window_ = nullptr;
    std::unordered_map<LPARAM, std::unique_ptr<std::wstring>> posted_;
};

// What the page receives for a call's answer: {"id","ok","value"|"error"}.
std::wstring answer_json(const nlohmann::json& id, const Result<std::string>& result) {
    nlohmann::json reply = {{"id", id}};
    if (result) {
        nlohmann::json value = nlohmann::json::parse(*result, nullptr, false);
        if (value.is_discarded()) {
            reply["ok"] = false;
            reply["error"] = "la respuesta no es JSON válido";
        } else {
            reply["ok"] = true;
            reply["value"] = std::move(value);
        }
    } else {
        reply["ok"] = false;
        reply["error"] = result.error();
    }
    return win32::to_wide(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

struct Webview::Impl {
    WebviewSetup setup;
    BridgeHandler handler;

    // Declared in the order they are made; torn down in reverse by ~Impl.
    ComApartment apartment;
    UniqueModule runtime;
    UniqueIcon icon;
    UniqueBrush background;
    bool class_registered = false;
    HWND window = nullptr;  // owned: destroyed in ~Impl unless the user closed it
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;

    // Creation is asynchronous; create() waits for one of these.
    bool ready = false;
    std::optional<std::string> creation_error;

    // Answers and events on their way to the page; shared with the replies
    // handed out, which may outlive the window.
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    std::function<bool()> may_close;

    ~Impl() {
        mailbox->close();
        if (controller) controller->Close();
        view.reset();
        controller.reset();
        environment.reset();
        if (window != nullptr) ::DestroyWindow(std::exchange(window, nullptr));
        if (class_registered) ::UnregisterClassW(kWindowClass, ::GetModuleHandleW(nullptr));
    }

    const PageAsset* find_asset(std::string_view path) const {
        for (const auto& asset : setup.assets)
            if (asset.path == path) return &asset;
        return nullptr;
    }

    void fit_view() {
        if (!controller || window == nullptr) return;
        RECT client{};
        ::GetClientRect(window, &client);
        controller->put_Bounds(client);
    }

    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* created);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* created);
    HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
};

namespace {

using Impl = Webview::Impl;

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* impl = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_SIZE:
            if (impl != nullptr) impl->fit_view();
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
            if (impl != nullptr) {
                const auto text = impl->mailbox->take(lparam);
                if (text && impl->view) impl->view->PostWebMessageAsJson(text->c_str());
            }
            return 0;
        case WM_CLOSE:
            // The user asks (the close box, Alt+F4, the taskbar): the guard
            // may keep the window. Without one, or if it fails, it closes.
            if (impl != nullptr && impl->may_close) {
                bool may_close = true;
                try {
                    may_close = impl->may_close();
                } catch (...) {
                }
                if (!may_close) return 0;
            }
            break;  // DefWindowProc destroys the window
        case kCloseNow:
            ::DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            if (impl != nullptr) {
                // What is still on its way to the page goes nowhere.
                impl->mailbox->close();
                // The controller's window is a child of this one: close it first.
                if (impl->controller) impl->controller->Close();
                impl->view.reset();
                impl->controller.reset();
                impl->window = nullptr;
            }
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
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

HRESULT Impl::on_environment(HRESULT result, ICoreWebView2Environment* created) {
    if (FAILED(result) || created == nullptr) {
        creation_error = "the WebView2 environment could not be created: " +
                         hresult_text(FAILED(result) ? result : E_POINTER);
        return S_OK;
    }
    environment = ComPtr<ICoreWebView2Environment>::borrow(created);
    return S_OK;
}

HRESULT Impl::on_controller(HRESULT result, ICoreWebView2Controller* created) {
    if (FAILED(result) || created == nullptr) {
        creation_error = "the WebView2 controller could not be created: " +
                         hresult_text(FAILED(result) ? result : E_POINTER);
        return S_OK;
    }
    controller = ComPtr<ICoreWebView2Controller>::borrow(created);
    // Before anything loads the web view shows the page's ground colour, as
    // the window's own background does, instead of white.
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller->QueryInterface(kIidController2,
                                             reinterpret_cast<void**>(controller2.put()))) &&
        controller2) {
        const std::uint32_t rgb = setup.window.background_rgb;
        controller2->put_DefaultBackgroundColor(Color{0xFF, static_cast<BYTE>(rgb >> 16),
                                                      static_cast<BYTE>(rgb >> 8),
                                                      static_cast<BYTE>(rgb)});
    }
    HRESULT hr = controller->get_CoreWebView2(view.put());
    if (FAILED(hr) || !view) {
        creation_error = "the web view of the WebView2 controller is missing: " +
                         hresult_text(FAILED(hr) ? hr : E_POINTER);
        return S_OK;
    }

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
        settings->put_IsScriptEnabled(TRUE);
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(setup.window.developer_tools ? TRUE : FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        ComPtr<ICoreWebView2Settings3> settings3;
        if (SUCCEEDED(settings->QueryInterface(kIidSettings3,
                                               reinterpret_cast<void**>(settings3.put()))) &&
            settings3)
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }

    // The injected object must exist before the page's script: the script is
    // registered before the first navigation, which the runtime orders after it.
    auto added = Callback<IAddScriptCompleted, HRESULT, LPCWSTR>::make(
        kIidAddScriptCompleted, [](HRESULT, LPCWSTR) { return S_OK; });
    hr = view->AddScriptToExecuteOnDocumentCreated(
        win32::to_wide(bridge_script(setup.bridge_global)).c_str(), added.get());
    if (FAILED(hr)) {
        creation_error = "the bridge script could not be added: " + hresult_text(hr);
        return S_OK;
    }

    EventToken token{};
    auto message =
        Callback<IWebMessageReceived, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::
            make(kIidWebMessageReceived,
                 [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                     return on_message(args);
                 });
    hr = view->add_WebMessageReceived(message.get(), &token);
    if (FAILED(hr)) {
        creation_error = "the page's messages cannot be received: " + hresult_text(hr);
        return S_OK;
    }

    const std::wstring filter = std::wstring(kOrigin) + L"/*";
    hr = view->AddWebResourceRequestedFilter(filter.c_str(), 0 /* every kind of resource */);
    auto resource = Callback<IWebResourceRequested, ICoreWebView2*,
                             ICoreWebView2WebResourceRequestedEventArgs*>::
        make(kIidWebResourceRequested,
             [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                 return on_resource(args);
             });
    if (SUCCEEDED(hr)) hr = view->add_WebResourceRequested(resource.get(), &token);
    if (FAILED(hr)) {
        creation_error = "the page cannot be served to the web view: " + hresult_text(hr);
        return S_OK;
    }

    fit_view();
    controller->put_IsVisible(TRUE);
    hr = view->Navigate((std::wstring(kOrigin) + win32::to_wide(setup.start_path)).c_str());
    if (FAILED(hr)) {
        creation_error = "the page could not be opened: " + hresult_text(hr);
        return S_OK;
    }
    controller->MoveFocus(0 /* programmatic */);
    ready = true;
    return S_OK;
}

HRESULT Impl::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (args == nullptr || !environment) return E_INVALIDARG;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskString uri;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())))
        return E_FAIL;
    std::wstring_view path = uri.view();
    const std::wstring_view origin = kOrigin;
    if (path.substr(0, origin.size()) != origin) return S_OK;  // not ours: the runtime decides
    path.remove_prefix(origin.size());
    if (const auto end = path.find_first_of(L"?#"); end != std::wstring_view::npos)
        path = path.substr(0, end);
    const PageAsset* asset = find_asset(win32::from_wide(path.empty() ? L"/" : path));

    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (asset == nullptr) {
        environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    } else {
        ComPtr<IStream> stream;
        stream.reset(::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                         static_cast<UINT>(asset->bytes.size())));
        if (!stream) return E_OUTOFMEMORY;
        const std::wstring headers = L"Content-Type: " + win32::to_wide(asset->mime_type) +
                                     L"; charset=utf-8\r\nCache-Control: no-store";
        environment->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(),
                                               response.put());
    }
    if (!response) return E_FAIL;
    return args->put_Response(response.get());
}

HRESULT Impl::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr) return E_INVALIDARG;
    // Only the shell's own page may call the command table.
    CoTaskString source;
    if (FAILED(args->get_Source(source.put()))) return S_OK;
    const std::wstring_view origin = kOrigin;
    const std::wstring_view from = source.view();
    if (from.substr(0, origin.size()) != origin ||
        (from.size() > origin.size() && from[origin.size()] != L'/'))
        return S_OK;
    CoTaskString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;  // not the bridge's

    // One bridge call: {"id","cmd","args"} in; the answer is posted back
    // later, from whichever thread gives it. The handler gets the text as
    // the page sent it (it reads "cmd" and "args" and bounds the text before
    // it parses it); only the id is taken here, and only a plain one, which
    // is all the injected script makes. (Parsing and freeing a deep value
    // does not recurse; writing it out again would, as deep as it goes.)
    const std::string message = win32::from_wide(text.view());
    const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
    if (!call.is_object()) return S_OK;
    const auto id = call.find("id");
    if (id == call.end() || !id->is_primitive()) return S_OK;  // nobody waits for an answer
    BridgeReply reply = [box = mailbox, id = *id,
                         answered = std::make_shared<std::atomic<bool>>(false)](
                            Result<std::string> result) {
        if (answered->exchange(true)) return;  // only the first answer counts
        try {
            box->post(answer_json(id, result));
        } catch (...) {
            // Out of memory: the answer is lost, the caller's thread goes on.
        }
    };
    try {
        handler(message, reply);
    } catch (const std::exception& e) {
        reply(fail(e.what()));
    } catch (...) {
        reply(fail("error interno del instalador"));
    }
    return S_OK;
}

Webview::Webview(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Webview::Webview(Webview&&) noexcept = default;
Webview& Webview::operator=(Webview&&) noexcept = default;
Webview::~Webview() = default;

namespace {

Result<void> build(const WebviewSetup& setup, BridgeHandler handler, Impl& impl, Failure& failure);

}  // namespace

Result<Webview> Webview::create(const WebviewSetup& setup, BridgeHandler handler) {
    auto impl = std::make_unique<Impl>();
    Failure failure;
    if (build(setup, std::move(handler), *impl, failure)) return Webview(std::move(impl));
    tell_player(failure);
    return fail(failure.text);
}

namespace {

// Dispatches this thread's messages until `done` holds or a creation step
// failed. A WM_QUIT (the window closed meanwhile) is put back for run().
Result<void> pump_until(Impl& impl, const std::function<bool()>& done) {
    MSG message{};
    while (!done() && !impl.creation_error) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) return fail("the message loop failed: " + last_os_error_text());
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return {};
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return {};
}

// Makes the window and its web view in `impl`; fills `failure` when it fails.
Result<void> build(const WebviewSetup& setup, BridgeHandler handler, Impl& state,
                   Failure& failure) {
    Impl* impl = &state;
    auto failed = [&failure](std::string text, bool runtime_missing = false) {
        failure = {runtime_missing, std::move(text)};
        return fail(failure.text);
    };
    if (!is_bridge_global_name(setup.bridge_global))
        return failed("the bridge's global name \"" + setup.bridge_global +
                      "\" is not a JavaScript identifier");
    const auto& description = setup.window;
    if (!description.icon_rgba.empty() &&
        (description.icon_size <= 0 ||
         description.icon_rgba.size() != 4u * static_cast<std::size_t>(description.icon_size) *
                                             static_cast<std::size_t>(description.icon_size)))
        return failed("the window icon's bytes do not match its size");
    impl->setup = setup;
    impl->handler = std::move(handler);

    if (const HRESULT hr = impl->apartment.enter(); FAILED(hr))
        return failed("the main thread cannot be a single-threaded COM apartment: " +
                      hresult_text(hr));

    // The runtime, before any window: without it there is nothing to show.
    const auto folder = runtime_folder();
    if (!folder) return failed(folder.error(), true);
    const std::wstring dll = *folder + kRuntimeDll;
    // The DLLs it needs from its own folder and from System32, nowhere else
    // (not the installer's folder nor the current one).
    impl->runtime.reset(::LoadLibraryExW(
        dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!impl->runtime)
        return failed("the WebView2 runtime could not be loaded from " + win32::from_wide(dll) +
                          ": " + last_os_error_text(),
                      true);
    const auto create_environment = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
        ::GetProcAddress(impl->runtime.get(), "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create_environment == nullptr)
        return failed("the WebView2 runtime in " + win32::from_wide(*folder) +
                      " has no CreateWebViewEnvironmentWithOptionsInternal");
    const auto data_folder =
        user_data_folder(setup.application_id.empty() ? setup.program_name : setup.application_id);
    if (!data_folder) return failed(data_folder.error());

    // The environment first: a runtime that does not start is told before any
    // window appears. It arrives through this thread's message loop.
    auto environment_done =
        Callback<IEnvironmentCompleted, HRESULT, ICoreWebView2Environment*>::make(
            kIidEnvironmentCompleted, [impl](HRESULT hr, ICoreWebView2Environment* e) {
                return impl->on_environment(hr, e);
            });
    if (const HRESULT hr = create_environment(true, 0 /* installed runtime */, data_folder->c_str(),
                                              nullptr, environment_done.get());
        FAILED(hr))
        return failed("the WebView2 environment could not be created: " + hresult_text(hr));
    if (const auto waited = pump_until(*impl, [impl] { return bool(impl->environment); }); !waited)
        return failed(waited.error());
    if (impl->creation_error) return failed(*impl->creation_error);
    if (!impl->environment)  // the thread was asked to quit before it came
        return failed("the WebView2 environment could not be created: the message loop ended");

    // The window, hidden until it has its size and place.
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!description.icon_rgba.empty()) {
        impl->icon = make_icon(description.icon_rgba, description.icon_size);
        if (!impl->icon) return failed("the window icon cannot be made: " + last_os_error_text());
    }
    const COLORREF ground =
        RGB((description.background_rgb >> 16) & 0xFF, (description.background_rgb >> 8) & 0xFF,
            description.background_rgb & 0xFF);
    impl->background.reset(::CreateSolidBrush(ground));
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = impl->icon.get();
    window_class.hIconSm = impl->icon.get();
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = impl->background.get();
    window_class.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&window_class) == 0)
        return failed("the window class cannot be registered: " + last_os_error_text());
    impl->class_registered = true;

    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!description.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!description.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    impl->window = ::CreateWindowExW(0, kWindowClass, win32::to_wide(description.title).c_str(),
                                     style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, nullptr, nullptr, instance, impl);
    if (impl->window == nullptr)
        return failed("the window cannot be created: " + last_os_error_text());
    impl->mailbox->open(impl->window);
    place_window(impl->window, description, style);

    // The controller in the window, through the message loop as well.
    auto controller_done = Callback<IControllerCompleted, HRESULT, ICoreWebView2Controller*>::make(
        kIidControllerCompleted,
        [impl](HRESULT hr, ICoreWebView2Controller* c) { return impl->on_controller(hr, c); });
    if (const HRESULT hr =
            impl->environment->CreateCoreWebView2Controller(impl->window, controller_done.get());
        FAILED(hr))
        return failed("the WebView2 controller could not be created: " + hresult_text(hr));
    if (const auto waited = pump_until(*impl, [impl] { return impl->ready; }); !waited)
        return failed(waited.error());
    if (impl->window == nullptr) return {};  // closed while the web view was being made
    if (impl->creation_error) return failed(*impl->creation_error);

    ::ShowWindow(impl->window, SW_SHOWNORMAL);
    ::UpdateWindow(impl->window);
    impl->fit_view();
    return {};
}

}  // namespace

void Webview::close() {
    // Handled once the current message is done; the guard is not asked.
    if (impl_->window != nullptr) ::PostMessageW(impl_->window, kCloseNow, 0, 0);
}

void Webview::post_event(std::string event_json) {
    // Checked and written anew: the page is sent JSON it can read, or nothing.
    try {
        nlohmann::json event = nlohmann::json::parse(event_json, nullptr, false);
        if (!event.is_object()) return;
        const nlohmann::json message = {{"event", std::move(event)}};
        impl_->mailbox->post(win32::to_wide(
            message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    } catch (...) {
        // Out of memory: the event is lost, the caller's thread goes on.
    }
}

void Webview::set_close_guard(std::function<bool()> may_close) {
    impl_->may_close = std::move(may_close);
}

Result<void> Webview::run() {
    if (impl_->window == nullptr) return {};
    MSG message{};
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return {};
        if (got == -1) return fail("the message loop failed: " + last_os_error_text());
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace platform
