#pragma once
// The WebView2 COM interfaces as far as the host uses them, and the IIDs it
// asks for, declared without the SDK.
//
// Each interface's slots are listed once, in vtable order, counting
// IUnknown's three methods as 0 to 2: UNUSED(n) is a slot the host never
// calls (a placeholder `unused_<n>` that keeps the later slots in place),
// METHOD(n, name, (parameters)) one it calls; every method returns HRESULT.
// From the list come the declarations and `Slot`, which names each method's
// number (`ICoreWebView2::Slot::Navigate`) and is checked at compile time to
// count up by one from the end of the base interface in declaration order.
// GCC gives a class of pure virtual functions with single inheritance the
// COM vtable's layout, one slot per function in declaration order after the
// base's, so the number beside a method is the slot it is called through.
// The lists stay defined so that a test can implement the interfaces.
//
// The interfaces are not in an anonymous namespace: there GCC would know
// every class derived from them, find none for those only the runtime
// implements, and at -O2 compile each call through them as unreachable.
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace platform::webview2 {

// The first slot after an interface's own: IUnknown ends at 3.
template <class Interface>
constexpr int slot_end = Interface::Slot::end;
template <>
constexpr inline int slot_end<IUnknown> = 3;

// True when `slots` (ended by -1) counts up by one from `first`.
template <std::size_t N>
constexpr bool counts_up(const int (&slots)[N], int first) {
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (slots[i] != first + static_cast<int>(i)) return false;
    return slots[N - 1] == -1;
}

#define HM2_WEBVIEW2_DECLARE_UNUSED(n) virtual HRESULT STDMETHODCALLTYPE unused_##n() = 0;
#define HM2_WEBVIEW2_DECLARE_METHOD(n, name, params) \
    virtual HRESULT STDMETHODCALLTYPE name params = 0;
#define HM2_WEBVIEW2_NUMBER_UNUSED(n) n,
#define HM2_WEBVIEW2_NUMBER_METHOD(n, name, params) n,
#define HM2_WEBVIEW2_NAME_UNUSED(n)
#define HM2_WEBVIEW2_NAME_METHOD(n, name, params) name = n,
#define HM2_WEBVIEW2_COUNT_UNUSED(n)
#define HM2_WEBVIEW2_COUNT_METHOD(n, name, params) +1

// The body of an interface deriving from `Base`, from its slot list.
#define HM2_WEBVIEW2_INTERFACE_BODY(Base, SLOTS)                                      \
    SLOTS(HM2_WEBVIEW2_DECLARE_UNUSED, HM2_WEBVIEW2_DECLARE_METHOD)                   \
    struct Slot {                                                                     \
        enum : int { SLOTS(HM2_WEBVIEW2_NAME_UNUSED, HM2_WEBVIEW2_NAME_METHOD) };     \
        static constexpr int listed[] = {                                             \
            SLOTS(HM2_WEBVIEW2_NUMBER_UNUSED, HM2_WEBVIEW2_NUMBER_METHOD) - 1};       \
        static constexpr int first = slot_end<Base>;                                  \
        static constexpr int end = first + static_cast<int>(std::size(listed)) - 1;   \
        static constexpr int methods =                                                \
            0 SLOTS(HM2_WEBVIEW2_COUNT_UNUSED, HM2_WEBVIEW2_COUNT_METHOD);            \
        static_assert(counts_up(listed, first), "a slot is missing or out of order"); \
    };

struct EventToken {
    std::int64_t value;
};

// COREWEBVIEW2_COLOR: four bytes, passed by value in a register.
struct Color {
    BYTE a;
    BYTE r;
    BYTE g;
    BYTE b;
};

struct ICoreWebView2;
struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2Settings;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;

// The host's handlers, which the runtime calls: Invoke alone.
#define HM2_WEBVIEW2_ENVIRONMENT_COMPLETED(UNUSED, METHOD) \
    METHOD(3, Invoke, (HRESULT result, ICoreWebView2Environment * created))
#define HM2_WEBVIEW2_CONTROLLER_COMPLETED(UNUSED, METHOD) \
    METHOD(3, Invoke, (HRESULT result, ICoreWebView2Controller * created))
#define HM2_WEBVIEW2_ADD_SCRIPT_COMPLETED(UNUSED, METHOD) \
    METHOD(3, Invoke, (HRESULT result, LPCWSTR id))
#define HM2_WEBVIEW2_WEB_MESSAGE_RECEIVED(UNUSED, METHOD) \
    METHOD(3, Invoke, (ICoreWebView2 * sender, ICoreWebView2WebMessageReceivedEventArgs * args))
#define HM2_WEBVIEW2_WEB_RESOURCE_REQUESTED(UNUSED, METHOD) \
    METHOD(3, Invoke, (ICoreWebView2 * sender, ICoreWebView2WebResourceRequestedEventArgs * args))
#define HM2_WEBVIEW2_PROCESS_FAILED(UNUSED, METHOD) \
    METHOD(3, Invoke, (ICoreWebView2 * sender, ICoreWebView2ProcessFailedEventArgs * args))
#define HM2_WEBVIEW2_NAVIGATION_STARTING(UNUSED, METHOD) \
    METHOD(3, Invoke, (ICoreWebView2 * sender, ICoreWebView2NavigationStartingEventArgs * args))
#define HM2_WEBVIEW2_NEW_WINDOW_REQUESTED(UNUSED, METHOD) \
    METHOD(3, Invoke, (ICoreWebView2 * sender, ICoreWebView2NewWindowRequestedEventArgs * args))

struct IEnvironmentCompleted : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_ENVIRONMENT_COMPLETED)
};
struct IControllerCompleted : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_CONTROLLER_COMPLETED)
};
struct IAddScriptCompleted : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_ADD_SCRIPT_COMPLETED)
};
struct IWebMessageReceived : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_WEB_MESSAGE_RECEIVED)
};
struct IWebResourceRequested : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_WEB_RESOURCE_REQUESTED)
};
struct IProcessFailed : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_PROCESS_FAILED)
};
struct INavigationStarting : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_NAVIGATION_STARTING)
};
struct INewWindowRequested : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_NEW_WINDOW_REQUESTED)
};

// A response the environment made; the host only hands it back.
#define HM2_WEBVIEW2_WEB_RESOURCE_RESPONSE(UNUSED, METHOD)
struct ICoreWebView2WebResourceResponse : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_WEB_RESOURCE_RESPONSE)
};

#define HM2_WEBVIEW2_ENVIRONMENT(UNUSED, METHOD)                                           \
    METHOD(3, CreateCoreWebView2Controller, (HWND parent, IControllerCompleted * handler)) \
    METHOD(4, CreateWebResourceResponse,                                                   \
           (IStream * content, int status, LPCWSTR reason, LPCWSTR headers,                \
            ICoreWebView2WebResourceResponse** response))
struct ICoreWebView2Environment : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_ENVIRONMENT)
};

// clang-format off
#define HM2_WEBVIEW2_CONTROLLER(UNUSED, METHOD)                          \
    UNUSED(3) /* get_IsVisible */                                        \
    METHOD(4, put_IsVisible, (BOOL visible))                             \
    UNUSED(5) /* get_Bounds */                                           \
    METHOD(6, put_Bounds, (RECT bounds))                                 \
    UNUSED(7) UNUSED(8) UNUSED(9) UNUSED(10) UNUSED(11)                  \
    METHOD(12, MoveFocus, (int reason))                                  \
    UNUSED(13) UNUSED(14) UNUSED(15) UNUSED(16) UNUSED(17) UNUSED(18)    \
    UNUSED(19) UNUSED(20) UNUSED(21) UNUSED(22)                          \
    METHOD(23, NotifyParentWindowPositionChanged, ())                    \
    METHOD(24, Close, ())                                                \
    METHOD(25, get_CoreWebView2, (ICoreWebView2** view))
// clang-format on
struct ICoreWebView2Controller : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_CONTROLLER)
};

// The colour under the page, shown before anything has loaded (runtimes
// from 2021 on).
#define HM2_WEBVIEW2_CONTROLLER2(UNUSED, METHOD) \
    UNUSED(26) /* get_DefaultBackgroundColor */  \
    METHOD(27, put_DefaultBackgroundColor, (Color colour))
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    HM2_WEBVIEW2_INTERFACE_BODY(ICoreWebView2Controller, HM2_WEBVIEW2_CONTROLLER2)
};

// clang-format off
#define HM2_WEBVIEW2_SETTINGS(UNUSED, METHOD)                                \
    UNUSED(3) METHOD(4, put_IsScriptEnabled, (BOOL value))                   \
    UNUSED(5) METHOD(6, put_IsWebMessageEnabled, (BOOL value))               \
    UNUSED(7) METHOD(8, put_AreDefaultScriptDialogsEnabled, (BOOL value))    \
    UNUSED(9) METHOD(10, put_IsStatusBarEnabled, (BOOL value))               \
    UNUSED(11) METHOD(12, put_AreDevToolsEnabled, (BOOL value))              \
    UNUSED(13) METHOD(14, put_AreDefaultContextMenusEnabled, (BOOL value))   \
    UNUSED(15) METHOD(16, put_AreHostObjectsAllowed, (BOOL value))           \
    UNUSED(17) METHOD(18, put_IsZoomControlEnabled, (BOOL value))            \
    UNUSED(19) METHOD(20, put_IsBuiltInErrorPageEnabled, (BOOL value))
// clang-format on
struct ICoreWebView2Settings : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_SETTINGS)
};

// ICoreWebView2Settings2 adds slots 21 and 22 (the user agent).
// clang-format off
#define HM2_WEBVIEW2_SETTINGS3(UNUSED, METHOD) \
    UNUSED(21) UNUSED(22) UNUSED(23)           \
    METHOD(24, put_AreBrowserAcceleratorKeysEnabled, (BOOL value))
// clang-format on
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
    HM2_WEBVIEW2_INTERFACE_BODY(ICoreWebView2Settings, HM2_WEBVIEW2_SETTINGS3)
};

// clang-format off
#define HM2_WEBVIEW2_WEBVIEW(UNUSED, METHOD)                                                 \
    METHOD(3, get_Settings, (ICoreWebView2Settings** settings))                              \
    UNUSED(4) /* get_Source */                                                               \
    METHOD(5, Navigate, (LPCWSTR uri))                                                       \
    UNUSED(6) /* NavigateToString */                                                         \
    METHOD(7, add_NavigationStarting, (INavigationStarting* handler, EventToken* token))     \
    METHOD(8, remove_NavigationStarting, (EventToken token))                                 \
    UNUSED(9) UNUSED(10) UNUSED(11) UNUSED(12) UNUSED(13)                                    \
    UNUSED(14) UNUSED(15) UNUSED(16) UNUSED(17) UNUSED(18) UNUSED(19) UNUSED(20) UNUSED(21)  \
    UNUSED(22) UNUSED(23) UNUSED(24)                                                         \
    METHOD(25, add_ProcessFailed, (IProcessFailed* handler, EventToken* token))              \
    METHOD(26, remove_ProcessFailed, (EventToken token))                                     \
    METHOD(27, AddScriptToExecuteOnDocumentCreated,                                          \
           (LPCWSTR script, IAddScriptCompleted* handler))                                   \
    UNUSED(28) UNUSED(29) UNUSED(30)                                                         \
    METHOD(31, Reload, ())                                                                   \
    METHOD(32, PostWebMessageAsJson, (LPCWSTR json))                                         \
    UNUSED(33) /* PostWebMessageAsString */                                                  \
    METHOD(34, add_WebMessageReceived, (IWebMessageReceived* handler, EventToken* token))    \
    METHOD(35, remove_WebMessageReceived, (EventToken token))                                \
    UNUSED(36) UNUSED(37) UNUSED(38) UNUSED(39) UNUSED(40) UNUSED(41) UNUSED(42)             \
    UNUSED(43)                                                                               \
    METHOD(44, add_NewWindowRequested, (INewWindowRequested* handler, EventToken* token))    \
    METHOD(45, remove_NewWindowRequested, (EventToken token))                                \
    UNUSED(46) UNUSED(47) UNUSED(48) UNUSED(49) UNUSED(50)                                   \
    UNUSED(51) UNUSED(52) UNUSED(53) UNUSED(54)                                              \
    METHOD(55, add_WebResourceRequested, (IWebResourceRequested* handler, EventToken* token)) \
    METHOD(56, remove_WebResourceRequested, (EventToken token))                              \
    METHOD(57, AddWebResourceRequestedFilter, (LPCWSTR uri, int context))
// clang-format on
struct ICoreWebView2 : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_WEBVIEW)
};

#define HM2_WEBVIEW2_WEB_MESSAGE_RECEIVED_ARGS(UNUSED, METHOD) \
    METHOD(3, get_Source, (LPWSTR * source))                   \
    METHOD(4, get_WebMessageAsJson, (LPWSTR * json))           \
    METHOD(5, TryGetWebMessageAsString, (LPWSTR * text))
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_WEB_MESSAGE_RECEIVED_ARGS)
};

// COREWEBVIEW2_PROCESS_FAILED_KIND: 0 the browser process exited, 1 the
// page's render process exited; other kinds (an unresponsive page, a frame's
// or a helper's process) leave the page and its bridge in place.
#define HM2_WEBVIEW2_PROCESS_FAILED_ARGS(UNUSED, METHOD) \
    METHOD(3, get_ProcessFailedKind, (int* kind))
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_PROCESS_FAILED_ARGS)
};
inline constexpr int kBrowserProcessExited = 0;
inline constexpr int kRenderProcessExited = 1;

// A navigation about to start: its address, and the host's refusal.
#define HM2_WEBVIEW2_NAVIGATION_STARTING_ARGS(UNUSED, METHOD) \
    METHOD(3, get_Uri, (LPWSTR * uri))                        \
    UNUSED(4) /* get_IsUserInitiated */                       \
    UNUSED(5) /* get_IsRedirected */                          \
    UNUSED(6) /* get_RequestHeaders */                        \
    UNUSED(7) /* get_Cancel */                                \
    METHOD(8, put_Cancel, (BOOL cancel))
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_NAVIGATION_STARTING_ARGS)
};

// A window the page asks for (a link with a target, window.open): handled
// without a new web view, no window opens.
#define HM2_WEBVIEW2_NEW_WINDOW_REQUESTED_ARGS(UNUSED, METHOD) \
    METHOD(3, get_Uri, (LPWSTR * uri))                         \
    UNUSED(4) /* put_NewWindow */                              \
    UNUSED(5) /* get_NewWindow */                              \
    METHOD(6, put_Handled, (BOOL handled))
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_NEW_WINDOW_REQUESTED_ARGS)
};

#define HM2_WEBVIEW2_WEB_RESOURCE_REQUEST(UNUSED, METHOD) \
    METHOD(3, get_Uri, (LPWSTR * uri))                    \
    UNUSED(4)                                             \
    METHOD(5, get_Method, (LPWSTR * method))
struct ICoreWebView2WebResourceRequest : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_WEB_RESOURCE_REQUEST)
};

#define HM2_WEBVIEW2_WEB_RESOURCE_REQUESTED_ARGS(UNUSED, METHOD)         \
    METHOD(3, get_Request, (ICoreWebView2WebResourceRequest * *request)) \
    UNUSED(4) /* get_Response */                                         \
    METHOD(5, put_Response, (ICoreWebView2WebResourceResponse * response))
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    HM2_WEBVIEW2_INTERFACE_BODY(IUnknown, HM2_WEBVIEW2_WEB_RESOURCE_REQUESTED_ARGS)
};

// Every method declared above, for a test that checks each against the
// published layout.
inline constexpr int kDeclaredMethods =
    IEnvironmentCompleted::Slot::methods + IControllerCompleted::Slot::methods +
    IAddScriptCompleted::Slot::methods + IWebMessageReceived::Slot::methods +
    IWebResourceRequested::Slot::methods + IProcessFailed::Slot::methods +
    INavigationStarting::Slot::methods + INewWindowRequested::Slot::methods +
    ICoreWebView2NavigationStartingEventArgs::Slot::methods +
    ICoreWebView2NewWindowRequestedEventArgs::Slot::methods +
    ICoreWebView2ProcessFailedEventArgs::Slot::methods +
    ICoreWebView2WebResourceResponse::Slot::methods + ICoreWebView2Environment::Slot::methods +
    ICoreWebView2Controller::Slot::methods + ICoreWebView2Controller2::Slot::methods +
    ICoreWebView2Settings::Slot::methods + ICoreWebView2Settings3::Slot::methods +
    ICoreWebView2::Slot::methods + ICoreWebView2WebMessageReceivedEventArgs::Slot::methods +
    ICoreWebView2WebResourceRequest::Slot::methods +
    ICoreWebView2WebResourceRequestedEventArgs::Slot::methods;

// The IIDs the host answers for or asks for, from the runtime's metadata.
inline constexpr IID kIidEnvironmentCompleted = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr IID kIidControllerCompleted = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr IID kIidAddScriptCompleted = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr IID kIidWebMessageReceived = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr IID kIidWebResourceRequested = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr IID kIidProcessFailed = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr IID kIidNavigationStarting = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr IID kIidNewWindowRequested = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr IID kIidController2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr IID kIidSettings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

}  // namespace platform::webview2
