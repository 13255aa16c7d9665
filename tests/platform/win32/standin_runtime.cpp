// A stand-in for the WebView2 runtime's DLL, registered by webview_test as
// the installed runtime in its own Wine prefix. It has the runtime's one
// export and does what HM2_STANDIN_MODE says:
//   "return-failure"  the export itself returns E_FAIL;
//   "report-failure"  the export calls the completion handler with
//                     E_ACCESSDENIED and no environment (as the runtime does
//                     when the data folder cannot be used);
//   "drive"           it works as the runtime would for one page, and plays
//                     the page's part from a script (see Driver below);
//   "drive-script-failure"
//                     the same, but the bridge script cannot be added (its
//                     completion handler is told E_FAIL);
//   "never-complete"  the export keeps the completion handler and never
//                     calls it (a runtime that hangs).
// Whatever the mode, the export logs the path of the DLL it runs from, and
// the DLL logs when it is unloaded and whether the process was ending then.
// It implements the host's own declarations (webview2.h), so that a table
// written here from Microsoft's published vtable layouts checks what the
// host calls through, at compile time and again on the built objects. Every
// slot the host has no reason to call is a stub that logs the call and
// returns E_NOTIMPL, so a host that calls a wrong slot is caught instead of
// jumping to garbage.
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/webview2.h"

namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Text and the log.

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

std::wstring environment_variable(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

bool mode_is(const wchar_t* wanted) {
    return environment_variable(L"HM2_STANDIN_MODE") == wanted;
}

// A string handed to the host, which frees it with CoTaskMemFree.
LPWSTR task_string(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
    out[text.size()] = L'\0';
    return out;
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// HRESULTs go into the log as unsigned numbers (S_OK is 0).
std::uint32_t code(HRESULT hr) {
    return static_cast<std::uint32_t>(hr);
}

// One JSON object per line in the file HM2_STANDIN_LOG names, appended and
// closed at once so that nothing is lost when the process ends abruptly.
// The watchdog writes too, hence the lock.
void record(const json& event) {
    static std::mutex lock;
    const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const std::scoped_lock hold(lock);
    const std::wstring path = environment_variable(L"HM2_STANDIN_LOG");
    if (path.empty()) return;
    const HANDLE file =
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
}

void record_error(const std::string& what) {
    record({{"event", "error"}, {"what", what}});
}

// A slot the host has no reason to call.
HRESULT unexpected(const char* interface_name, int slot) {
    record({{"event", "unexpected_call"}, {"interface", interface_name}, {"slot", slot}});
    return E_NOTIMPL;
}

}  // namespace

namespace {

using namespace platform::webview2;

// The IIDs the host asks for, as published, against the host's.
constexpr bool same_iid(const IID& a, const IID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
static_assert(
    same_iid(kIidEnvironmentCompleted,
             IID{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}}));
static_assert(
    same_iid(kIidControllerCompleted,
             IID{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}}));
static_assert(
    same_iid(kIidAddScriptCompleted,
             IID{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}}));
static_assert(
    same_iid(kIidWebMessageReceived,
             IID{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}}));
static_assert(
    same_iid(kIidWebResourceRequested,
             IID{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}}));
static_assert(
    same_iid(kIidProcessFailed,
             IID{0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}}));
static_assert(
    same_iid(kIidNavigationStarting,
             IID{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}}));
static_assert(
    same_iid(kIidNewWindowRequested,
             IID{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}}));
static_assert(
    same_iid(kIidController2,
             IID{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}}));
static_assert(
    same_iid(kIidSettings3,
             IID{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}}));

// The interfaces' own IIDs, which only the runtime answers for.
constexpr IID kIidEnvironment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr IID kIidController = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr IID kIidWebView = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr IID kIidSettings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
constexpr IID kIidMessageArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
constexpr IID kIidResourceArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
constexpr IID kIidRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
constexpr IID kIidNavigationArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
constexpr IID kIidNewWindowArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};

// The slot a virtual member function occupies, read from the member pointer
// (GCC's representation: 1 + the byte offset into the vtable).
template <class Member>
int slot_of(Member member) {
    static_assert(sizeof(Member) == 2 * sizeof(void*));
    struct {
        std::uintptr_t function;
        std::ptrdiff_t adjustment;
    } raw;
    std::memcpy(&raw, &member, sizeof(raw));
    if ((raw.function & 1) == 0) return -1;
    return static_cast<int>((raw.function - 1) / sizeof(void*));
}

// Each method the host declares, with its slot in Microsoft's published
// layout (IUnknown's QueryInterface, AddRef and Release are 0 to 2).
#define STANDIN_PUBLISHED_SLOTS(X)                                           \
    X(IEnvironmentCompleted, Invoke, 3)                                      \
    X(IControllerCompleted, Invoke, 3)                                       \
    X(IAddScriptCompleted, Invoke, 3)                                        \
    X(IWebMessageReceived, Invoke, 3)                                        \
    X(IWebResourceRequested, Invoke, 3)                                      \
    X(IProcessFailed, Invoke, 3)                                             \
    X(INavigationStarting, Invoke, 3)                                        \
    X(INewWindowRequested, Invoke, 3)                                        \
    X(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3)                  \
    X(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8)               \
    X(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3)                  \
    X(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6)              \
    X(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3)         \
    X(ICoreWebView2Environment, CreateCoreWebView2Controller, 3)             \
    X(ICoreWebView2Environment, CreateWebResourceResponse, 4)                \
    X(ICoreWebView2Controller, put_IsVisible, 4)                             \
    X(ICoreWebView2Controller, put_Bounds, 6)                                \
    X(ICoreWebView2Controller, MoveFocus, 12)                                \
    X(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23)        \
    X(ICoreWebView2Controller, Close, 24)                                    \
    X(ICoreWebView2Controller, get_CoreWebView2, 25)                         \
    X(ICoreWebView2Controller2, put_DefaultBackgroundColor, 27)              \
    X(ICoreWebView2Settings, put_IsScriptEnabled, 4)                         \
    X(ICoreWebView2Settings, put_IsWebMessageEnabled, 6)                     \
    X(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8)          \
    X(ICoreWebView2Settings, put_IsStatusBarEnabled, 10)                     \
    X(ICoreWebView2Settings, put_AreDevToolsEnabled, 12)                     \
    X(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14)          \
    X(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16)                  \
    X(ICoreWebView2Settings, put_IsZoomControlEnabled, 18)                   \
    X(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20)              \
    X(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled, 24)      \
    X(ICoreWebView2, get_Settings, 3)                                        \
    X(ICoreWebView2, Navigate, 5)                                            \
    X(ICoreWebView2, add_NavigationStarting, 7)                              \
    X(ICoreWebView2, remove_NavigationStarting, 8)                           \
    X(ICoreWebView2, Reload, 31)                                             \
    X(ICoreWebView2, add_NewWindowRequested, 44)                             \
    X(ICoreWebView2, remove_NewWindowRequested, 45)                          \
    X(ICoreWebView2, add_ProcessFailed, 25)                                  \
    X(ICoreWebView2, remove_ProcessFailed, 26)                               \
    X(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27)                \
    X(ICoreWebView2, PostWebMessageAsJson, 32)                               \
    X(ICoreWebView2, add_WebMessageReceived, 34)                             \
    X(ICoreWebView2, remove_WebMessageReceived, 35)                          \
    X(ICoreWebView2, add_WebResourceRequested, 55)                           \
    X(ICoreWebView2, remove_WebResourceRequested, 56)                        \
    X(ICoreWebView2, AddWebResourceRequestedFilter, 57)                      \
    X(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3)               \
    X(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4)     \
    X(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5) \
    X(ICoreWebView2WebResourceRequest, get_Uri, 3)                           \
    X(ICoreWebView2WebResourceRequest, get_Method, 5)                        \
    X(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3)            \
    X(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5)

// At compile time: the host's slot numbers, which its header has checked
// against the order of its declarations, are the published ones, and no
// method the host declares is left out of the table.
#define STANDIN_STATIC_CHECK(type, member, n) \
    static_assert(type::Slot::member == n, #type "::" #member " is not in slot " #n);
STANDIN_PUBLISHED_SLOTS(STANDIN_STATIC_CHECK)
#undef STANDIN_STATIC_CHECK
#define STANDIN_COUNT(type, member, n) +1
static_assert(0 STANDIN_PUBLISHED_SLOTS(STANDIN_COUNT) == kDeclaredMethods,
              "a method the host declares is missing from the published slots");
#undef STANDIN_COUNT

// At run time, on the vtables GCC built: each member's slot read from its
// member pointer.
void check_slots() {
    struct Check {
        const char* member;
        int slot;
        int expected;
    };
#define STANDIN_CHECK(type, member, n) {#type "::" #member, slot_of(&type::member), n},
    const Check checks[] = {STANDIN_PUBLISHED_SLOTS(STANDIN_CHECK)};
#undef STANDIN_CHECK
    for (const Check& c : checks)
        if (c.slot != c.expected)
            record({{"event", "slot_mismatch"},
                    {"member", c.member},
                    {"slot", c.slot},
                    {"expected", c.expected}});
    record({{"event", "slots_checked"}, {"count", std::size(checks)}});
}

// Stubs for the slots of an interface's list that the host has no reason to
// call; each logs the call under the implementing class's kName.
#define STANDIN_STUB(n)                               \
    HRESULT STDMETHODCALLTYPE unused_##n() override { \
        return unexpected(kName, n);                  \
    }
#define STANDIN_NO_STUB(n, name, params)
#define STANDIN_STUBS(SLOTS) SLOTS(STANDIN_STUB, STANDIN_NO_STUB)

// ---------------------------------------------------------------------------
// Objects.

// An owned reference; copying takes another.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : p_(adopted) {}
    Ref(const Ref& other) : p_(other.p_) {
        if (p_ != nullptr) p_->AddRef();
    }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_ != nullptr) p_->Release();
    }
    static Ref share(T* p) {
        if (p != nullptr) p->AddRef();
        return Ref(p);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // A new reference for an out parameter.
    template <class U>
    HRESULT give(U** out) const {
        if (out == nullptr) return E_POINTER;
        if (p_ != nullptr) p_->AddRef();
        *out = p_;
        return p_ != nullptr ? S_OK : E_FAIL;
    }

private:
    T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> make(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));  // its count starts at 1
}

// A handler of the host's, asked for its own interface as the runtime asks.
template <class Handler>
Ref<Handler> ask(IUnknown* handler, const IID& iid, const char* what) {
    if (handler == nullptr) return {};
    void* out = nullptr;
    if (FAILED(handler->QueryInterface(iid, &out)) || out == nullptr) {
        record_error(std::string("the host's ") + what + " does not answer for its interface");
        return {};
    }
    return Ref<Handler>(static_cast<Handler*>(out));
}

// Every object of the stand-in that is still alive; the host must have let
// go of all of them when it releases the environment.
std::atomic<int> g_alive{0};

// Reference counting and QueryInterface for one interface and its bases.
// Everything runs on the host's main thread.
template <class Interface>
class Object : public Interface {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID& iid : iids_) known = known || IsEqualIID(riid, iid);
        if (!known) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }

    // The slots just past the interface's last, before the destructor's: a
    // host that called one would otherwise run the destructor.
    virtual HRESULT STDMETHODCALLTYPE past_end_0() { return past_end(0); }
    virtual HRESULT STDMETHODCALLTYPE past_end_1() { return past_end(1); }
    virtual HRESULT STDMETHODCALLTYPE past_end_2() { return past_end(2); }

protected:
    explicit Object(std::initializer_list<IID> iids) : iids_(iids) { ++g_alive; }
    virtual ~Object() { --g_alive; }

private:
    static HRESULT past_end(int n) {
        return unexpected("past the end of the interface", Interface::Slot::end + n);
    }
    std::vector<IID> iids_;
    ULONG count_ = 1;
};

class WebView;

// ---------------------------------------------------------------------------
// Whether the host's window answers while the host works: from a thread of
// its own (the host's is busy answering the page), WM_NULL is sent to the
// window with a limit of 100 ms, again every 20 ms, until stopped. A window
// whose thread runs an operation instead of its message loop lets every
// probe in that time run out.
class Prober {
public:
    static constexpr UINT kLimitMs = 100;
    static constexpr DWORD kEveryMs = 20;

    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;
    Prober() = default;
    ~Prober() { stop(); }

    bool running() const { return thread_ != nullptr; }

    void start(HWND window) {
        window_ = window;
        count_ = 0;
        unanswered_ = 0;
        slowest_ms_ = 0;
        stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = ::CreateThread(nullptr, 0, &Prober::main, this, 0, nullptr);
        if (thread_ == nullptr) record_error("the prober cannot be started");
    }

    // Stops the probes and says how they went. Called on the window's own
    // thread, which goes on answering the probe in flight while it waits.
    json stop() {
        if (thread_ == nullptr) return json();
        ::SetEvent(stop_);
        while (::MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE) ==
               WAIT_OBJECT_0 + 1) {
            MSG message;
            ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        ::CloseHandle(std::exchange(thread_, nullptr));
        ::CloseHandle(std::exchange(stop_, nullptr));
        return {{"count", count_}, {"unanswered", unanswered_}, {"slowest_ms", slowest_ms_}};
    }

private:
    static DWORD WINAPI main(void* self) {
        static_cast<Prober*>(self)->run();
        return 0;
    }
    void run() {
        LARGE_INTEGER frequency;
        ::QueryPerformanceFrequency(&frequency);
        do {
            LARGE_INTEGER before;
            LARGE_INTEGER after;
            DWORD_PTR result = 0;
            ::QueryPerformanceCounter(&before);
            const LRESULT answered =
                ::SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, kLimitMs, &result);
            ::QueryPerformanceCounter(&after);
            const double ms = static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 /
                              static_cast<double>(frequency.QuadPart);
            ++count_;
            if (answered == 0) ++unanswered_;
            if (ms > slowest_ms_) slowest_ms_ = ms;
        } while (::WaitForSingleObject(stop_, kEveryMs) == WAIT_TIMEOUT);
    }

    HWND window_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE stop_ = nullptr;
    // Written by the prober's thread, read once it has ended.
    int count_ = 0;
    int unanswered_ = 0;
    double slowest_ms_ = 0;
};

// ---------------------------------------------------------------------------
// Drive mode.
//
// HM2_STANDIN_LOG names a file that gets one JSON object per line ("event"
// says what) for each thing the host does, and HM2_STANDIN_SCRIPT a file of
// lines, each a JSON object, played in order once the page is served:
//   {"request": URI}   the page asks for URI; the host's response is logged
//                      (status, reason, headers, and the body in hex); with
//                      "broken", the request cannot be read (get_Uri fails);
//   {"text": T} or {"json": V}, with "source" and "quiet" if needed
//                      the page posts the string T, or the value V, from
//                      "source" (the page's own address by default); the next
//                      line waits for the host's answer, or 300 ms when
//                      "quiet" says none is due (a late answer is logged all
//                      the same). With "probe", the host's window is probed
//                      (Prober) from the post to the answer; with
//                      "close_during", the window is asked to close (WM_CLOSE)
//                      when the first event of the host's work reaches the
//                      page, and whether the window still exists is logged
//                      with the answer;
//                      With "fail_during": KIND, the web view reports that
//                      one of its processes ended (as "fail_process" below)
//                      when the first event of the host's work reaches the
//                      page;
//   {"window": true}   the host window's size, style, title, icon and
//                      background are logged ("window"), as at the end;
//   {"navigate_to": URI}  the page would go to URI (a link, a script, a file
//                      or folder dropped on the window): NavigationStarting
//                      is asked and whether it was cancelled logged
//                      ("navigation_starting"); a navigation not cancelled
//                      leaves the page ("page_left", and the bridge is gone);
//   {"new_window": URI}  the page asks for a new window: NewWindowRequested
//                      is asked and whether it was handled logged;
//   {"switch_away": true}  another window of this thread is activated, then
//                      the host's again (as Alt+Tab away and back);
//   {"minimize": true}  the host's window is minimised, then restored;
//   {"fail_process": KIND}  see fail_process.
// The host's own navigations (Navigate, Reload) go through
// NavigationStarting as well: one it cancels is an error.
// What the host posts to the page is logged as "posted" for an answer (an
// object with "id") and as "page_event" for an event ({"event": ...}).
// Then it logs the host window's size, style, title, icon and background
// (unless a line did) and closes it with WM_CLOSE; a host that closes its
// window by itself ends the script there. Like the runtime's, every
// callback reaches the host from the thread's message loop, here through a
// message-only window of the stand-in's own. A watchdog closes the host's
// window after 100 s and ends the process 5 s later, so that a fault never
// hangs the test.
class Driver {
public:
    HRESULT start(bool, int runtime_type, PCWSTR data_folder, IUnknown* options,
                  IEnvironmentCompleted* handler);
    HRESULT create_controller(HWND parent, IControllerCompleted* handler);
    void navigated(const std::wstring& uri);
    void reloaded();
    void script_added(Ref<IAddScriptCompleted> done);
    void posted(const std::wstring& json_text);
    void closed();
    void environment_released();

    void run_task();
    void timer(UINT_PTR id);
    HWND host() const { return host_.load(); }
    HANDLE stop() const { return stop_; }

    void post(std::function<void()> task) {
        tasks_.push_back(std::move(task));
        ::PostMessageW(messages_, kRunTask, 0, 0);
    }

    // To the message-only window: run the next task; the wait for an answer.
    static constexpr UINT kRunTask = WM_APP + 1;
    static constexpr UINT_PTR kWaitTimer = 1;
    static constexpr UINT_PTR kScriptTimer = 2;

private:
    // An install under Wine lasts seconds: each decoder run starts a process.
    static constexpr UINT kAnswerWaitMs = 60000;
    static constexpr UINT kQuietWaitMs = 300;
    // The runtime adds a document-start script asynchronously: its completion
    // comes later than the call, and until then a new document lacks it.
    static constexpr UINT kScriptDelayMs = 150;

    bool open_window();
    void start_watchdog();
    void load_script();
    void play_next();
    void request(const std::wstring& uri, const char* why, bool broken = false);
    void send(const json& line);
    void fail_process(int kind);
    json report_failure(int kind);
    bool navigation_allowed(const std::wstring& uri, const char* why);
    void new_window(const std::wstring& uri);
    void switch_away_and_back();
    void minimize_and_restore();
    void then_next_quietly();
    void finish();
    void log_window();

    HWND messages_ = nullptr;
    std::deque<std::function<void()>> tasks_;
    std::atomic<HWND> host_{nullptr};
    HANDLE stop_ = nullptr;
    bool started_ = false;
    bool closed_ = false;
    bool script_fails_ = false;             // "drive-script-failure"
    Ref<IAddScriptCompleted> script_done_;  // until its completion is delivered
    bool script_in_place_ = false;          // documents made from now on have it
    Ref<WebView> view_;                     // while the controller is open
    std::vector<json> script_;
    std::size_t next_ = 0;
    int step_ = -1;           // the script line being played
    int posted_ = 0;          // answers posted during it
    bool waiting_ = false;    // for an answer to it
    bool close_due_ = false;  // WM_CLOSE at its first event
    int fail_due_ = -1;       // a process failure of this kind at its first event
    bool window_logged_ = false;
    ULONGLONG sent_at_ = 0;  // when it was posted (GetTickCount64)
    Prober prober_;          // while it runs, when it asked for probes
};

Driver& driver();

constexpr const wchar_t* kPageAddress = L"http://hollowmere2-parche.example/index.html";

// A response made by CreateWebResourceResponse. Only these may be put into
// a request's event arguments.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    static constexpr const char* kName = "ICoreWebView2WebResourceResponse";
    STANDIN_STUBS(HM2_WEBVIEW2_WEB_RESOURCE_RESPONSE)

    Response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
        : Object({}),
          content_(Ref<IStream>::share(content)),
          status_(status),
          reason_(reason != nullptr ? reason : L""),
          headers_(headers != nullptr ? headers : L"") {
        made().insert(this);
    }
    ~Response() override { made().erase(this); }
    static Response* ours(ICoreWebView2WebResourceResponse* p) {
        return made().contains(p) ? static_cast<Response*>(p) : nullptr;
    }

    // What the runtime would send to the page, the body read to its end.
    json describe() const {
        json out = {{"status", status_}, {"reason", utf8(reason_)}, {"headers", utf8(headers_)}};
        if (!content_) {
            out["body"] = nullptr;
            return out;
        }
        std::string body;
        char buffer[16384];
        for (;;) {
            ULONG got = 0;
            const HRESULT hr = content_->Read(buffer, sizeof(buffer), &got);
            if (FAILED(hr)) {
                out["read_error"] = code(hr);
                break;
            }
            body.append(buffer, got);
            if (got == 0 || hr == S_FALSE) break;
        }
        out["body"] = hex(body);
        return out;
    }

private:
    static std::set<ICoreWebView2WebResourceResponse*>& made() {
        static std::set<ICoreWebView2WebResourceResponse*> all;
        return all;
    }
    Ref<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    static constexpr const char* kName = "ICoreWebView2WebResourceRequest";
    STANDIN_STUBS(HM2_WEBVIEW2_WEB_RESOURCE_REQUEST)

    Request(std::wstring uri, bool broken)
        : Object({kIidRequest}), uri_(std::move(uri)), broken_(broken) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        if (broken_) return E_FAIL;
        return give(out, uri_);
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return give(out, L"GET"); }

private:
    static HRESULT give(LPWSTR* out, std::wstring_view text) {
        if (out == nullptr) return E_POINTER;
        *out = task_string(text);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    std::wstring uri_;
    bool broken_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    static constexpr const char* kName = "ICoreWebView2WebResourceRequestedEventArgs";
    STANDIN_STUBS(HM2_WEBVIEW2_WEB_RESOURCE_REQUESTED_ARGS)

    ResourceArgs(std::wstring uri, bool broken)
        : Object({kIidResourceArgs}), request_(make<Request>(std::move(uri), broken)) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        return request_.give(out);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        Response* mine = Response::ours(response);
        if (response != nullptr && mine == nullptr) {
            record_error("put_Response got an object the environment did not make");
            return E_INVALIDARG;
        }
        response_ = Ref<Response>::share(mine);
        return S_OK;
    }
    Response* response() const { return response_.get(); }

private:
    Ref<Request> request_;
    Ref<Response> response_;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    static constexpr const char* kName = "ICoreWebView2WebMessageReceivedEventArgs";
    STANDIN_STUBS(HM2_WEBVIEW2_WEB_MESSAGE_RECEIVED_ARGS)

    MessageArgs(std::wstring source, std::wstring json_text, std::optional<std::wstring> text)
        : Object({kIidMessageArgs}),
          source_(std::move(source)),
          json_(std::move(json_text)),
          text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(out, source_); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        return give(out, json_);
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        if (text_) return give(out, *text_);
        if (out != nullptr) *out = nullptr;
        return E_INVALIDARG;  // what the runtime says when the message is not a string
    }

private:
    static HRESULT give(LPWSTR* out, std::wstring_view text) {
        if (out == nullptr) return E_POINTER;
        *out = task_string(text);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    std::wstring source_;
    std::wstring json_;
    std::optional<std::wstring> text_;
};

class Settings final : public Object<ICoreWebView2Settings3> {
public:
    static constexpr const char* kName = "ICoreWebView2Settings3";
    STANDIN_STUBS(HM2_WEBVIEW2_SETTINGS)
    STANDIN_STUBS(HM2_WEBVIEW2_SETTINGS3)

    Settings() : Object({kIidSettings, kIidSettings3}) {}
#define STANDIN_SETTING(name)                                   \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override { \
        return put(#name, value);                               \
    }
    STANDIN_SETTING(IsScriptEnabled);
    STANDIN_SETTING(IsWebMessageEnabled);
    STANDIN_SETTING(AreDefaultScriptDialogsEnabled);
    STANDIN_SETTING(IsStatusBarEnabled);
    STANDIN_SETTING(AreDevToolsEnabled);
    STANDIN_SETTING(AreDefaultContextMenusEnabled);
    STANDIN_SETTING(AreHostObjectsAllowed);
    STANDIN_SETTING(IsZoomControlEnabled);
    STANDIN_SETTING(IsBuiltInErrorPageEnabled);
    STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled);
#undef STANDIN_SETTING

private:
    static HRESULT put(const char* name, BOOL value) {
        record({{"event", "setting"}, {"name", name}, {"value", value != FALSE}});
        return S_OK;
    }
};

// '*' stands for any run of characters, as in the runtime's filters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::wstring_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    static constexpr const char* kName = "ICoreWebView2ProcessFailedEventArgs";
    STANDIN_STUBS(HM2_WEBVIEW2_PROCESS_FAILED_ARGS)

    explicit ProcessFailedArgs(int kind) : Object({}), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* out) override {
        if (out == nullptr) return E_POINTER;
        *out = kind_;
        return S_OK;
    }

private:
    int kind_;
};

// A navigation about to start, which the host may cancel.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    static constexpr const char* kName = "ICoreWebView2NavigationStartingEventArgs";
    STANDIN_STUBS(HM2_WEBVIEW2_NAVIGATION_STARTING_ARGS)

    explicit NavigationArgs(std::wstring uri)
        : Object({kIidNavigationArgs}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        if (out == nullptr) return E_POINTER;
        *out = task_string(uri_);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancelled_ = cancel != FALSE;
        return S_OK;
    }
    bool cancelled() const { return cancelled_; }

private:
    std::wstring uri_;
    bool cancelled_ = false;
};

// A new window the page asks for; unhandled, the runtime would open one.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    static constexpr const char* kName = "ICoreWebView2NewWindowRequestedEventArgs";
    STANDIN_STUBS(HM2_WEBVIEW2_NEW_WINDOW_REQUESTED_ARGS)

    explicit NewWindowArgs(std::wstring uri) : Object({kIidNewWindowArgs}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        if (out == nullptr) return E_POINTER;
        *out = task_string(uri_);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    bool handled() const { return handled_; }

private:
    std::wstring uri_;
    bool handled_ = false;
};

class WebView final : public Object<ICoreWebView2> {
public:
    static constexpr const char* kName = "ICoreWebView2";
    STANDIN_STUBS(HM2_WEBVIEW2_WEBVIEW)

    WebView() : Object({kIidWebView}), settings_(make<Settings>()) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        return settings_.give(out);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (uri == nullptr) return E_INVALIDARG;
        record({{"event", "navigate"}, {"uri", utf8(uri)}});
        driver().navigated(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IAddScriptCompleted* handler) override {
        if (script == nullptr) return E_INVALIDARG;
        record({{"event", "add_script"}, {"script", utf8(script)}});
        auto done = ask<IAddScriptCompleted>(handler, kIidAddScriptCompleted, "script handler");
        if (done) driver().script_added(std::move(done));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        record({{"event", "reload"}});
        driver().reloaded();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(INavigationStarting* handler,
                                                     EventToken* token) override {
        if (token == nullptr) return E_POINTER;
        navigation_handler_ =
            ask<INavigationStarting>(handler, kIidNavigationStarting, "NavigationStarting handler");
        if (!navigation_handler_) return E_INVALIDARG;
        token->value = kNavigationToken;
        record({{"event", "add_NavigationStarting"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken token) override {
        return remove("NavigationStarting", token, kNavigationToken, navigation_handler_);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(INewWindowRequested* handler,
                                                     EventToken* token) override {
        if (token == nullptr) return E_POINTER;
        new_window_handler_ =
            ask<INewWindowRequested>(handler, kIidNewWindowRequested, "NewWindowRequested handler");
        if (!new_window_handler_) return E_INVALIDARG;
        token->value = kNewWindowToken;
        record({{"event", "add_NewWindowRequested"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken token) override {
        return remove("NewWindowRequested", token, kNewWindowToken, new_window_handler_);
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json_text) override {
        if (json_text == nullptr) return E_INVALIDARG;
        driver().posted(json_text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IWebMessageReceived* handler,
                                                     EventToken* token) override {
        if (token == nullptr) return E_POINTER;
        message_handler_ =
            ask<IWebMessageReceived>(handler, kIidWebMessageReceived, "WebMessageReceived handler");
        if (!message_handler_) return E_INVALIDARG;
        token->value = kMessageToken;
        record({{"event", "add_WebMessageReceived"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken token) override {
        return remove("WebMessageReceived", token, kMessageToken, message_handler_);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken token) override {
        return remove("WebResourceRequested", token, kResourceToken, resource_handler_);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(IProcessFailed* handler,
                                                EventToken* token) override {
        if (token == nullptr) return E_POINTER;
        failure_handler_ = ask<IProcessFailed>(handler, kIidProcessFailed, "ProcessFailed handler");
        if (!failure_handler_) return E_INVALIDARG;
        token->value = kFailureToken;
        record({{"event", "add_ProcessFailed"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken token) override {
        return remove("ProcessFailed", token, kFailureToken, failure_handler_);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IWebResourceRequested* handler,
                                                       EventToken* token) override {
        if (token == nullptr) return E_POINTER;
        resource_handler_ = ask<IWebResourceRequested>(handler, kIidWebResourceRequested,
                                                       "WebResourceRequested handler");
        if (!resource_handler_) return E_INVALIDARG;
        token->value = kResourceToken;
        record({{"event", "add_WebResourceRequested"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
        if (uri == nullptr) return E_INVALIDARG;
        record({{"event", "add_filter"}, {"uri", utf8(uri)}, {"context", context}});
        filters_.emplace_back(uri);
        return S_OK;
    }

    bool filtered(std::wstring_view uri) const {
        for (const auto& filter : filters_)
            if (matches(filter, uri)) return true;
        return false;
    }
    const Ref<IWebMessageReceived>& message_handler() const { return message_handler_; }
    const Ref<IWebResourceRequested>& resource_handler() const { return resource_handler_; }
    const Ref<IProcessFailed>& failure_handler() const { return failure_handler_; }
    const Ref<INavigationStarting>& navigation_handler() const { return navigation_handler_; }
    const Ref<INewWindowRequested>& new_window_handler() const { return new_window_handler_; }
    void drop_handlers() {
        message_handler_ = {};
        resource_handler_ = {};
        failure_handler_ = {};
        navigation_handler_ = {};
        new_window_handler_ = {};
    }

private:
    // Distinct tokens, so that a handler removed with another's token shows.
    static constexpr std::int64_t kMessageToken = 0x1001;
    static constexpr std::int64_t kResourceToken = 0x1002;
    static constexpr std::int64_t kFailureToken = 0x1003;
    static constexpr std::int64_t kNavigationToken = 0x1004;
    static constexpr std::int64_t kNewWindowToken = 0x1005;

    template <class Handler>
    static HRESULT remove(const char* name, EventToken token, std::int64_t expected,
                          Ref<Handler>& handler) {
        record({{"event", std::string("remove_") + name},
                {"token", token.value},
                {"matches", token.value == expected && static_cast<bool>(handler)}});
        if (token.value != expected) return E_INVALIDARG;
        handler = {};
        return S_OK;
    }

    Ref<Settings> settings_;
    Ref<IWebMessageReceived> message_handler_;
    Ref<IWebResourceRequested> resource_handler_;
    Ref<IProcessFailed> failure_handler_;
    Ref<INavigationStarting> navigation_handler_;
    Ref<INewWindowRequested> new_window_handler_;
    std::vector<std::wstring> filters_;
};

class Controller final : public Object<ICoreWebView2Controller2> {
public:
    static constexpr const char* kName = "ICoreWebView2Controller2";
    STANDIN_STUBS(HM2_WEBVIEW2_CONTROLLER)
    STANDIN_STUBS(HM2_WEBVIEW2_CONTROLLER2)

    Controller() : Object({kIidController, kIidController2}), view_(make<WebView>()) {}
    const Ref<WebView>& view() const { return view_; }

    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        record({{"event", "put_IsVisible"}, {"value", visible != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        record({{"event", "put_Bounds"},
                {"rect", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
        const HWND host = driver().host();
        record({{"event", "MoveFocus"},
                {"reason", reason},
                {"window_visible", ::IsWindowVisible(host) != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        record({{"event", "NotifyParentWindowPositionChanged"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) override {
        record({{"event", "put_DefaultBackgroundColor"},
                {"argb", {colour.a, colour.r, colour.g, colour.b}}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        record({{"event", "close"}});
        driver().closed();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        return view_.give(out);
    }

private:
    Ref<WebView> view_;
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    static constexpr const char* kName = "ICoreWebView2Environment";
    STANDIN_STUBS(HM2_WEBVIEW2_ENVIRONMENT)

    Environment() : Object({kIidEnvironment}) {}
    ~Environment() override { driver().environment_released(); }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                           IControllerCompleted* handler) override {
        return driver().create_controller(parent, handler);
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override {
        if (out == nullptr) return E_POINTER;
        *out = new Response(content, status, reason, headers);
        return S_OK;
    }
};

Driver& driver() {
    static Driver instance;
    return instance;
}

LRESULT CALLBACK message_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == Driver::kRunTask) {
        driver().run_task();
        return 0;
    }
    if (message == WM_TIMER) {
        driver().timer(wparam);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

constexpr const wchar_t* kMessageClass = L"hm2-standin-runtime.messages";
constexpr DWORD kGiveUpMs = 100000;
constexpr DWORD kEndMs = 5000;

HMODULE this_module(bool keep_loaded) {
    HMODULE module = nullptr;
    DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (!keep_loaded) flags |= GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    ::GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&message_procedure), &module);
    return module;
}

// The watchdog keeps the DLL loaded until it is done with it.
DWORD WINAPI watchdog(void* module) {
    const HANDLE stop = driver().stop();
    if (::WaitForSingleObject(stop, kGiveUpMs) == WAIT_TIMEOUT) {
        record({{"event", "timeout"}});
        if (const HWND host = driver().host(); host != nullptr)
            ::PostMessageW(host, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(stop, kEndMs) == WAIT_TIMEOUT) {
            record({{"event", "terminated"}});
            ::TerminateProcess(::GetCurrentProcess(), 124);
        }
    }
    ::FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

HRESULT Driver::start(bool first, int runtime_type, PCWSTR data_folder, IUnknown* options,
                      IEnvironmentCompleted* handler) {
    record({{"event", "create_environment"},
            {"first", first},
            {"runtime_type", runtime_type},
            {"user_data_folder", data_folder != nullptr ? json(utf8(data_folder)) : json()},
            {"options", options != nullptr}});
    if (started_) {
        record_error("a second environment was asked for");
        return E_UNEXPECTED;
    }
    started_ = true;
    // A DLL of the runtime's own folder, loaded later by its bare name, as
    // the runtime's DLL loads its siblings: the host must have let the
    // search reach that folder.
    const HMODULE sibling = ::LoadLibraryExW(L"hm2-standin-sibling.dll", nullptr, 0);
    record({{"event", "sibling_loaded"},
            {"loaded", sibling != nullptr},
            {"error", sibling != nullptr ? 0u : static_cast<unsigned>(::GetLastError())}});
    script_fails_ = mode_is(L"drive-script-failure");
    check_slots();
    load_script();
    auto done =
        ask<IEnvironmentCompleted>(handler, kIidEnvironmentCompleted, "environment handler");
    if (!done) return E_INVALIDARG;
    if (!open_window()) return E_FAIL;
    start_watchdog();
    post([done] {
        auto environment = make<Environment>();
        const HRESULT hr = done->Invoke(S_OK, environment.get());
        record({{"event", "environment_delivered"}, {"returned", code(hr)}});
    });
    return S_OK;
}

bool Driver::open_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &message_procedure;
    window_class.hInstance = this_module(false);
    window_class.lpszClassName = kMessageClass;
    ::RegisterClassExW(&window_class);
    messages_ = ::CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
    if (messages_ == nullptr) record_error("the message-only window cannot be made");
    return messages_ != nullptr;
}

void Driver::start_watchdog() {
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HMODULE module = this_module(true);
    const HANDLE thread = ::CreateThread(nullptr, 0, &watchdog, module, 0, nullptr);
    if (thread != nullptr) {
        ::CloseHandle(thread);
    } else {
        record_error("the watchdog cannot be started");
        ::FreeLibrary(module);
    }
}

void Driver::load_script() {
    const std::wstring path = environment_variable(L"HM2_STANDIN_SCRIPT");
    if (path.empty()) return;
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        record_error("the script cannot be opened");
        return;
    }
    std::string text;
    char buffer[16384];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(file);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json parsed = json::parse(line, nullptr, false);
        if (parsed.is_object())
            script_.push_back(std::move(parsed));
        else
            record_error("a script line is not a JSON object: " + line);
    }
}

HRESULT Driver::create_controller(HWND parent, IControllerCompleted* handler) {
    record({{"event", "create_controller"},
            {"is_window", ::IsWindow(parent) != FALSE},
            {"visible", ::IsWindowVisible(parent) != FALSE}});
    auto done = ask<IControllerCompleted>(handler, kIidControllerCompleted, "controller handler");
    if (!done || ::IsWindow(parent) == FALSE) return E_INVALIDARG;
    host_ = parent;
    post([this, done] {
        auto controller = make<Controller>();
        view_ = controller->view();
        const HRESULT hr = done->Invoke(S_OK, controller.get());
        record({{"event", "controller_delivered"}, {"returned", code(hr)}});
    });
    return S_OK;
}

void Driver::script_added(Ref<IAddScriptCompleted> done) {
    if (script_done_) record_error("a second bridge script was added");
    script_done_ = std::move(done);
    ::SetTimer(messages_, kScriptTimer, kScriptDelayMs, nullptr);
}

bool Driver::navigation_allowed(const std::wstring& uri, const char* why) {
    const Ref<INavigationStarting> handler =
        view_ ? view_->navigation_handler() : Ref<INavigationStarting>();
    bool cancelled = false;
    json event = {
        {"event", "navigation_starting"}, {"why", why}, {"step", step_}, {"uri", utf8(uri)}};
    if (handler) {
        auto args = make<NavigationArgs>(uri);
        event["returned"] = code(handler->Invoke(view_.get(), args.get()));
        cancelled = args->cancelled();
    }
    event["handled"] = static_cast<bool>(handler);
    event["cancelled"] = cancelled;
    record(event);
    return !cancelled;
}

void Driver::navigated(const std::wstring& uri) {
    // The document is made now: with the script only if it is in place.
    // The page is asked for, then it plays its part, which it cannot do
    // without the bridge.
    const bool bridged = script_in_place_;
    post([this, uri, bridged] {
        if (closed_) return;
        if (!navigation_allowed(uri, "navigate")) {
            record_error("the host cancelled the navigation to its own page");
            finish();
            return;
        }
        request(uri, "navigation");
        if (!bridged) {
            record_error("the page was loaded without the bridge script");
            finish();
            return;
        }
        play_next();
    });
}

// Reload: the page is asked for again, in a new render process, with the
// bridge script, which stays in place; the script goes on as it was.
void Driver::reloaded() {
    post([this] {
        if (closed_) return;
        if (!navigation_allowed(kPageAddress, "reload")) {
            record_error("the host cancelled the reload of its own page");
            return;
        }
        request(kPageAddress, "reload");
    });
}

void Driver::new_window(const std::wstring& uri) {
    const Ref<INewWindowRequested> handler =
        view_ ? view_->new_window_handler() : Ref<INewWindowRequested>();
    json event = {{"event", "new_window"}, {"step", step_}, {"uri", utf8(uri)}};
    bool handled = false;
    if (handler) {
        auto args = make<NewWindowArgs>(uri);
        event["returned"] = code(handler->Invoke(view_.get(), args.get()));
        handled = args->handled();
    }
    event["handled"] = handled;
    record(event);
}

// Another window of this thread becomes the active one, then the host's
// again, as a player's Alt+Tab away and back would.
void Driver::switch_away_and_back() {
    const HWND other =
        ::CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                          200, 100, nullptr, nullptr, nullptr, nullptr);
    ::SetActiveWindow(other);
    record({{"event", "switched_away"},
            {"step", step_},
            {"active_is_host", ::GetActiveWindow() == host()}});
    ::SetActiveWindow(host());
    record({{"event", "switched_back"},
            {"step", step_},
            {"active_is_host", ::GetActiveWindow() == host()}});
    if (other != nullptr) ::DestroyWindow(other);
}

void Driver::minimize_and_restore() {
    record({{"event", "minimizing"}, {"step", step_}});
    ::ShowWindow(host(), SW_MINIMIZE);
    record({{"event", "restoring"}, {"step", step_}});
    ::ShowWindow(host(), SW_RESTORE);
    record({{"event", "restored"}, {"step", step_}});
}

// The next line once the host's reaction, which comes through its message
// loop, has had its time (as after a quiet call).
void Driver::then_next_quietly() {
    ::SetTimer(messages_, kWaitTimer, kQuietWaitMs, nullptr);
}

void Driver::request(const std::wstring& uri, const char* why, bool broken) {
    json event = {{"event", "request"}, {"why", why}, {"step", step_}, {"uri", utf8(uri)}};
    const bool filtered = view_ && view_->filtered(uri);
    event["filtered"] = filtered;
    const Ref<IWebResourceRequested> handler =
        view_ ? view_->resource_handler() : Ref<IWebResourceRequested>();
    if (filtered && handler) {
        auto args = make<ResourceArgs>(uri, broken);
        event["returned"] = code(handler->Invoke(view_.get(), args.get()));
        event["response"] = args->response() != nullptr ? args->response()->describe() : json();
    }
    record(event);
}

void Driver::play_next() {
    if (closed_) return;
    if (next_ >= script_.size()) {
        finish();
        return;
    }
    step_ = static_cast<int>(next_++);
    posted_ = 0;
    const json& line = script_[next_ - 1];
    if (line.value("window", false)) {
        log_window();
        post([this] { play_next(); });
        return;
    }
    if (const auto uri = line.find("request"); uri != line.end() && uri->is_string()) {
        request(wide(uri->get<std::string>()), "script", line.value("broken", false));
        post([this] { play_next(); });
        return;
    }
    if (const auto kind = line.find("fail_process"); kind != line.end() && kind->is_number()) {
        fail_process(kind->get<int>());
        return;
    }
    if (const auto uri = line.find("navigate_to"); uri != line.end() && uri->is_string()) {
        if (navigation_allowed(wide(uri->get<std::string>()), "script")) {
            // The page is gone, and its bridge with it.
            record({{"event", "page_left"}, {"step", step_}});
            if (view_) view_->drop_handlers();
        }
        then_next_quietly();
        return;
    }
    if (const auto uri = line.find("new_window"); uri != line.end() && uri->is_string()) {
        new_window(wide(uri->get<std::string>()));
        then_next_quietly();
        return;
    }
    if (line.value("switch_away", false)) {
        switch_away_and_back();
        then_next_quietly();
        return;
    }
    if (line.value("minimize", false)) {
        minimize_and_restore();
        then_next_quietly();
        return;
    }
    send(line);
}

void Driver::send(const json& line) {
    const Ref<IWebMessageReceived> handler =
        view_ ? view_->message_handler() : Ref<IWebMessageReceived>();
    if (!handler) {
        record_error("there is no WebMessageReceived handler");
        post([this] { play_next(); });
        return;
    }
    const auto source = line.find("source");
    const auto text = line.find("text");
    const auto value = line.find("json");
    std::optional<std::wstring> as_string;
    std::wstring as_json;
    if (text != line.end() && text->is_string()) {
        as_string = wide(text->get<std::string>());
        as_json = wide(text->dump());
    } else if (value != line.end()) {
        as_json = wide(value->dump());
    }
    auto args = make<MessageArgs>(source != line.end() && source->is_string()
                                      ? wide(source->get<std::string>())
                                      : std::wstring(kPageAddress),
                                  as_json, as_string);
    close_due_ = line.value("close_during", false);
    fail_due_ = line.value("fail_during", -1);
    sent_at_ = ::GetTickCount64();
    if (line.value("probe", false)) prober_.start(host());
    const HRESULT hr = handler->Invoke(view_.get(), args.get());
    record({{"event", "message"}, {"step", step_}, {"returned", code(hr)}});
    if (closed_) return;
    const bool quiet = line.value("quiet", false);
    if (!quiet && posted_ > 0) {
        post([this] { play_next(); });
        return;
    }
    waiting_ = !quiet;
    ::SetTimer(messages_, kWaitTimer, quiet ? kQuietWaitMs : kAnswerWaitMs, nullptr);
}

void Driver::posted(const std::wstring& json_text) {
    const std::string text = utf8(json_text);
    const json message = json::parse(text, nullptr, false);
    if (message.is_object() && message.contains("event")) {
        record({{"event", "page_event"}, {"step", step_}, {"json", text}});
        if (close_due_) {
            close_due_ = false;
            record({{"event", "close_requested"}, {"step", step_}});
            ::PostMessageW(host(), WM_CLOSE, 0, 0);
        }
        if (fail_due_ >= 0) {
            // Not from inside the host's PostWebMessageAsJson: from the loop.
            post([this, kind = std::exchange(fail_due_, -1)] {
                if (!closed_) record(report_failure(kind));
            });
        }
        return;
    }
    json answer = {{"event", "posted"},
                   {"step", step_},
                   {"json", text},
                   {"elapsed_ms", ::GetTickCount64() - sent_at_},
                   {"window_visible", ::IsWindowVisible(host()) != FALSE}};
    if (prober_.running()) answer["probes"] = prober_.stop();
    record(answer);
    ++posted_;
    if (!waiting_) return;
    waiting_ = false;
    ::KillTimer(messages_, kWaitTimer);
    post([this] { play_next(); });
}

void Driver::timer(UINT_PTR id) {
    if (id == kScriptTimer) {
        ::KillTimer(messages_, kScriptTimer);
        const Ref<IAddScriptCompleted> done = std::exchange(script_done_, {});
        if (!done || closed_) return;
        script_in_place_ = !script_fails_;
        if (script_in_place_) record({{"event", "script_in_place"}});
        const HRESULT hr = done->Invoke(script_fails_ ? E_FAIL : S_OK,
                                        script_fails_ ? nullptr : L"standin-script-1");
        record({{"event", "add_script_completed"}, {"returned", code(hr)}});
        return;
    }
    if (id != kWaitTimer) return;
    ::KillTimer(messages_, kWaitTimer);
    if (waiting_) record({{"event", "no_answer"}, {"step", step_}});
    waiting_ = false;
    play_next();
}

// {"fail_process": kind}: the runtime reports that a process of the web view
// ended (or hangs); then the script goes on, unless the host closed.
void Driver::fail_process(int kind) {
    const Ref<IProcessFailed> handler = view_ ? view_->failure_handler() : Ref<IProcessFailed>();
    if (!handler) {
        record_error("there is no ProcessFailed handler");
        post([this] { play_next(); });
        return;
    }
    record(report_failure(kind));
    // The host's reaction comes through its message loop; the next line
    // waits for it as for a quiet call.
    then_next_quietly();
}

json Driver::report_failure(int kind) {
    const Ref<IProcessFailed> handler = view_ ? view_->failure_handler() : Ref<IProcessFailed>();
    if (!handler) return {{"event", "error"}, {"what", "there is no ProcessFailed handler"}};
    auto args = make<ProcessFailedArgs>(kind);
    const HRESULT hr = handler->Invoke(view_.get(), args.get());
    return {{"event", "process_failed"},
            {"step", step_},
            {"kind", kind},
            {"returned", code(hr)},
            {"window_exists", ::IsWindow(host()) != FALSE}};
}

// What the player sees of the host's window (once), then the close box.
void Driver::finish() {
    if (!window_logged_) log_window();
    record({{"event", "closing"}});
    ::PostMessageW(host(), WM_CLOSE, 0, 0);
}

void Driver::log_window() {
    window_logged_ = true;
    const HWND window = host();
    // Moved as a player would drag it: the web view must be told.
    {
        RECT before{};
        ::GetWindowRect(window, &before);
        record({{"event", "moving"}});
        ::SetWindowPos(window, nullptr, before.left + 8, before.top + 8, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::SetWindowPos(window, nullptr, before.left, before.top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT client{};
    RECT outer{};
    ::GetClientRect(window, &client);
    ::GetWindowRect(window, &outer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    int small_icon = 0;  // the small icon's width, 0 for none
    const auto icon = reinterpret_cast<HICON>(::GetClassLongPtrW(window, GCLP_HICONSM));
    ICONINFO info{};
    if (icon != nullptr && ::GetIconInfo(icon, &info)) {
        BITMAP bitmap{};
        if (info.hbmColor != nullptr && ::GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap) != 0)
            small_icon = bitmap.bmWidth;
        if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
        if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
    }
    // The colour the window paints before the web view does: its class brush.
    json background;
    LOGBRUSH brush{};
    if (const auto handle =
            reinterpret_cast<HBRUSH>(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
        handle != nullptr && ::GetObjectW(handle, sizeof(brush), &brush) == sizeof(brush) &&
        brush.lbStyle == BS_SOLID)
        background = {GetRValue(brush.lbColor), GetGValue(brush.lbColor), GetBValue(brush.lbColor)};
    const RECT& work = monitor.rcWork;
    record({{"event", "window"},
            {"background", background},
            {"dpi", ::GetDpiForWindow(window)},
            {"client", {client.right - client.left, client.bottom - client.top}},
            {"outer", {outer.left, outer.top, outer.right, outer.bottom}},
            {"work_area", {work.left, work.top, work.right, work.bottom}},
            {"style", static_cast<std::uint32_t>(::GetWindowLongPtrW(window, GWL_STYLE))},
            {"title", utf8(title)},
            {"small_icon", small_icon},
            {"visible", ::IsWindowVisible(window) != FALSE}});
}

void Driver::closed() {
    if (prober_.running())
        record({{"event", "probes_cut"}, {"step", step_}, {"probes", prober_.stop()}});
    closed_ = true;
    waiting_ = false;
    ::KillTimer(messages_, kWaitTimer);
    ::KillTimer(messages_, kScriptTimer);
    script_done_ = {};
    tasks_.clear();
    if (view_) view_->drop_handlers();
    view_ = {};
}

void Driver::environment_released() {
    // Itself is the one object still counted.
    record({{"event", "environment_released"}, {"others_alive", g_alive.load() - 1}});
    closed();
    if (messages_ != nullptr) ::DestroyWindow(std::exchange(messages_, nullptr));
    ::UnregisterClassW(kMessageClass, this_module(false));
    ::SetEvent(stop_);
}

void Driver::run_task() {
    if (tasks_.empty()) return;
    const std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
}

// This DLL's own path.
std::string module_path() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD n =
        ::GetModuleFileNameW(this_module(false), path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return utf8(path);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool first, int runtime_type, PCWSTR data_folder,
                                                IUnknown* options, IEnvironmentCompleted* handler) {
    record({{"event", "loaded_from"}, {"path", module_path()}});
    if (mode_is(L"drive") || mode_is(L"drive-script-failure"))
        return driver().start(first, runtime_type, data_folder, options, handler);
    record({{"event", "create_environment"},
            {"mode", utf8(environment_variable(L"HM2_STANDIN_MODE"))},
            {"runtime_type", runtime_type}});
    if (mode_is(L"return-failure") || handler == nullptr) return E_FAIL;
    if (mode_is(L"never-complete")) {
        handler->AddRef();  // kept, and never called
        return S_OK;
    }
    handler->AddRef();
    handler->Invoke(E_ACCESSDENIED, nullptr);
    handler->Release();
    return S_OK;
}

// The runtime's DLL has this export; a host that asks it is about to unload
// the DLL, which it must not do (the runtime's threads may still run).
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    const int alive = g_alive.load();
    record({{"event", "can_unload_now"}, {"alive", alive}});
    return alive == 0 ? S_OK : S_FALSE;
}

// Unloaded while the process goes on (reserved is null) or as it ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH)
        record({{"event", "unloaded"}, {"process_ending", reserved != nullptr}});
    return TRUE;
}
