// The window shell on WebView2, without its SDK: the interfaces it uses are
// declared in webview2.h, the runtime is found and loaded by
// webview_runtime.cpp, the native window is webview_window.cpp's and the
// bridge's script and messages are webview_bridge.cpp's.
//
// Assumptions about WebView2, and what breaks if one is wrong:
// - The runtime calls every completion handler and event handler on the
//   thread that created the environment, from that thread's message loop,
//   which must be a single-threaded apartment, and the web view may only be
//   called on that thread. So create() pumps messages until the controller
//   exists, and answers and events given on other threads come back as
//   messages posted to the window (its Mailbox), which its thread hands to
//   the page with PostWebMessageAsJson. The page receives those in the order
//   they were sent.
// - AddScriptToExecuteOnDocumentCreated adds its script asynchronously: a
//   document made before its completion handler runs may lack the script
//   (documented). So the page is navigated to from that handler alone, once
//   its result says the script is in place.
// - An event handler added with a token stays with the web view until it is
//   removed with that token; the handlers hold the host's state, so they
//   are removed before the controller is closed.
// - ProcessFailed with the kind "browser process exited" leaves the window
//   without a web view at all; "render process exited" without its page,
//   which Reload brings back in a new render process (documented). The
//   other kinds (an unresponsive page, which may recover, a frame's or a
//   helper process) leave the page working and are ignored.
// - A file or folder dropped on the web view becomes a navigation to its
//   "file:" address, which NavigationStarting sees and may cancel.
// - DefWindowProc moves the keyboard focus to the host window on every
//   activation; MoveFocus gives it back to the web view (WM_ACTIVATE).
// - The controller must be told when the host window moves
//   (NotifyParentWindowPositionChanged, documented), or its popups and
//   accessibility tools place themselves where the window was.
// - On x64 there is one calling convention, so a RECT passed by value
//   travels as the Microsoft ABI says (a pointer to a copy), and an
//   EventRegistrationToken (eight bytes) travels in a register.
// - ICoreWebView2Controller2 (runtimes from 1.0.774, early 2021) sets the
//   colour shown before the page paints. A runtime without it shows white
//   for a moment; nothing else changes.
// - SHCreateMemStream copies the bytes it is given, so the stream does not
//   depend on the page's bytes once the response is made.
#include "platform/webview.h"

#include <objidl.h>
#include <shlwapi.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os_error.h"
#include "platform/webview_common.h"
#include "platform/win32/com.h"
#include "platform/win32/webview2.h"
#include "platform/win32/webview_bridge.h"
#include "platform/win32/webview_runtime.h"
#include "platform/win32/webview_window.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using namespace webview2;
using win32::answer_json;
using win32::Callback;
using win32::chrome_bridge_script;
using win32::ComPtr;
using win32::CoTaskString;
using win32::hresult_text;

// The page's origin, "http://<program name>.example": ".example" is reserved
// (RFC 2606) and never resolves, as Microsoft's examples of served pages
// use. A name under ".localhost" would resolve to the loopback interface,
// where any local server could answer a request the handler let through
// with the page's origin. The handler answers every request of its filter.
std::wstring origin_of(const WebviewSetup& setup) {
    return L"http://" + win32::to_wide(setup.program_name) + L".example";
}

// Hands an event to the page through the window's mailbox; any thread.
void post_event_to(win32::Mailbox& box, std::string_view event_json) {
    try {
        if (auto message = win32::event_message(event_json)) box.post(std::move(*message));
    } catch (...) {
        // Out of memory: the event is lost, the caller's thread goes on.
    }
}

// The local path a "file:" address names ("file:///C:/Juegos/%C3%B1" is
// C:\Juegos\ñ, "file://servidor/juegos/x" the UNC path
// \\servidor\juegos\x), or nothing for another address. The
// runtime writes a file's address as the browser does: its path's bytes in
// UTF-8, each byte outside the plain ASCII letters percent-escaped.
std::optional<std::string> path_of_file_uri(std::wstring_view wide_uri) {
    const std::string uri = win32::from_wide(wide_uri);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto starts = [&](std::string_view text, std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (lower(text[i]) != prefix[i]) return false;
        return true;
    };
    if (!starts(uri, "file:")) return std::nullopt;
    std::string_view rest = std::string_view(uri).substr(5);
    if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos)
        rest = rest.substr(0, end);
    std::string host;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        host = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (starts(host, "localhost") && host.size() == 9) host.clear();
    }
    std::string path;
    auto hex = [&lower](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = lower(c);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 &&
            hex(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i] == '/' ? '\\' : rest[i];
        }
    }
    if (!host.empty()) return "\\\\" + host + path;
    // "/C:/x" (or the old "/C|/x") is the drive's path C:\x.
    if (path.size() >= 3 && path[0] == '\\' && path[2] == ':') return path.substr(1);
    if (path.size() >= 3 && path[0] == '\\' && path[2] == '|')
        return path.substr(1, 1) + ":" + path.substr(3);
    return path;
}

// An event handler the web view holds, with the token that removes it.
struct Registration {
    webview2::EventToken token{};
    bool added = false;
};

}  // namespace

struct Webview::Impl final : win32::WindowEvents {
    WebviewSetup setup;
    std::wstring origin;
    BridgeHandler handler;

    // Declared in the order they are made; torn down in reverse.
    win32::ComApartment apartment;
    std::optional<win32::WebviewRuntime> runtime;
    win32::NativeWindow window;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;

    Registration on_message_added;
    Registration on_resource_added;
    Registration on_failure_added;
    Registration on_navigation_added;
    Registration on_new_window_added;

    // Creation is asynchronous; create() waits for one of these.
    bool ready = false;
    std::optional<std::string> creation_error;
    // Why the web view is gone while the window ran; run() fails with it.
    std::optional<std::string> failure;
    int reloads = 0;  // pages loaded again after their process ended
    // Counts the pages loaded; shared with the replies handed out.
    std::shared_ptr<std::atomic<std::uint64_t>> pages =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    std::function<bool()> close_guard;
    // False once this object is going: the runtime's completion handlers,
    // which it may call late, hold it and then touch nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::function<void(std::string)> dropped;
    std::function<void()> reloaded;

    ~Impl() {
        *alive = false;
        window.mailbox()->close();
        close_view();
        environment.reset();
        window.destroy();  // while the rest is still here for its messages
    }

    // The controller's window is a child of the host's: closed first, its
    // handlers removed before (they point into this object).
    void close_view() {
        if (view) {
            if (std::exchange(on_message_added.added, false))
                view->remove_WebMessageReceived(on_message_added.token);
            if (std::exchange(on_resource_added.added, false))
                view->remove_WebResourceRequested(on_resource_added.token);
            if (std::exchange(on_failure_added.added, false))
                view->remove_ProcessFailed(on_failure_added.token);
            if (std::exchange(on_navigation_added.added, false))
                view->remove_NavigationStarting(on_navigation_added.token);
            if (std::exchange(on_new_window_added.added, false))
                view->remove_NewWindowRequested(on_new_window_added.token);
        }
        if (controller) controller->Close();
        view.reset();
        controller.reset();
    }

    void fit_view() {
        if (!controller || window.handle() == nullptr) return;
        RECT client{};
        ::GetClientRect(window.handle(), &client);
        controller->put_Bounds(client);
    }

    void resized() override { fit_view(); }
    void shown(bool visible) override {
        if (controller) controller->put_IsVisible(visible ? TRUE : FALSE);
    }
    // The keyboard into the web view, so that keys reach the page.
    void activated() override {
        if (controller && ready) controller->MoveFocus(0 /* programmatic */);
    }
    void moved() override {
        if (controller) controller->NotifyParentWindowPositionChanged();
    }
    void deliver(const std::wstring& text) override {
        if (view) view->PostWebMessageAsJson(text.c_str());
    }
    bool may_close() override { return !close_guard || close_guard(); }
    void destroying() override { close_view(); }

    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* created);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* created);
    HRESULT on_script_added(HRESULT result);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    bool is_own_page(std::wstring_view uri) const {
        return uri.substr(0, origin.size()) == origin &&
               (uri.size() == origin.size() || uri[origin.size()] == L'/');
    }
    void refused(std::wstring_view uri) {
        if (!dropped) return;
        try {
            if (auto path = path_of_file_uri(uri)) dropped(std::move(*path));
        } catch (...) {
            // Nothing may unwind into the runtime; the drop is lost.
        }
    }
};

using Impl = Webview::Impl;

constexpr int kMaxReloads = 3;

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
        controller2->put_DefaultBackgroundColor(webview2::Color{0xFF, static_cast<BYTE>(rgb >> 16),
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

    auto message =
        Callback<IWebMessageReceived, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::
            make(kIidWebMessageReceived,
                 [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                     return on_message(args);
                 });
    hr = view->add_WebMessageReceived(message.get(), &on_message_added.token);
    if (FAILED(hr)) {
        creation_error = "the page's messages cannot be received: " + hresult_text(hr);
        return S_OK;
    }
    on_message_added.added = true;

    const std::wstring filter = origin + L"/*";
    hr = view->AddWebResourceRequestedFilter(filter.c_str(), 0 /* every kind of resource */);
    auto resource = Callback<IWebResourceRequested, ICoreWebView2*,
                             ICoreWebView2WebResourceRequestedEventArgs*>::
        make(kIidWebResourceRequested,
             [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                 return on_resource(args);
             });
    if (SUCCEEDED(hr))
        hr = view->add_WebResourceRequested(resource.get(), &on_resource_added.token);
    if (FAILED(hr)) {
        creation_error = "the page cannot be served to the web view: " + hresult_text(hr);
        return S_OK;
    }
    on_resource_added.added = true;

    auto failed =
        Callback<IProcessFailed, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>::make(
            kIidProcessFailed, [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                return on_process_failed(args);
            });
    hr = view->add_ProcessFailed(failed.get(), &on_failure_added.token);
    if (FAILED(hr)) {
        creation_error = "the web view's failures cannot be watched: " + hresult_text(hr);
        return S_OK;
    }
    on_failure_added.added = true;

    // Nothing but the page served here is ever shown: every other navigation
    // (a dropped file or folder, a link, a script) is cancelled, and no new
    // window opens.
    auto navigation =
        Callback<INavigationStarting, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::
            make(kIidNavigationStarting,
                 [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                     return on_navigation(args);
                 });
    hr = view->add_NavigationStarting(navigation.get(), &on_navigation_added.token);
    if (FAILED(hr)) {
        creation_error = "the web view's navigations cannot be watched: " + hresult_text(hr);
        return S_OK;
    }
    on_navigation_added.added = true;
    auto new_window =
        Callback<INewWindowRequested, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>::
            make(kIidNewWindowRequested,
                 [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                     return on_new_window(args);
                 });
    hr = view->add_NewWindowRequested(new_window.get(), &on_new_window_added.token);
    if (FAILED(hr)) {
        creation_error = "the web view's new windows cannot be refused: " + hresult_text(hr);
        return S_OK;
    }
    on_new_window_added.added = true;

    fit_view();
    controller->put_IsVisible(TRUE);

    // The injected object must exist before the page's script: the page is
    // asked for once the runtime says the script is in place.
    auto added = Callback<IAddScriptCompleted, HRESULT, LPCWSTR>::make(
        kIidAddScriptCompleted, [this, alive = alive](HRESULT result, LPCWSTR) {
            return *alive ? on_script_added(result) : S_OK;
        });
    hr = view->AddScriptToExecuteOnDocumentCreated(
        win32::to_wide(chrome_bridge_script(setup.bridge_global)).c_str(), added.get());
    if (FAILED(hr)) {
        creation_error = "the bridge script could not be added: " + hresult_text(hr);
        return S_OK;
    }
    return S_OK;
}

HRESULT Impl::on_script_added(HRESULT result) {
    if (!view) return S_OK;  // closed meanwhile
    if (FAILED(result)) {
        creation_error = "the bridge script could not be added: " + hresult_text(result);
        return S_OK;
    }
    const HRESULT hr = view->Navigate((origin + win32::to_wide(setup.start_path)).c_str());
    if (FAILED(hr)) {
        creation_error = "the page could not be opened: " + hresult_text(hr);
        return S_OK;
    }
    ready = true;
    return S_OK;
}

HRESULT Impl::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    if (args == nullptr) return E_INVALIDARG;
    CoTaskString uri;
    if (SUCCEEDED(args->get_Uri(uri.put())) && is_own_page(uri.view())) return S_OK;
    args->put_Cancel(TRUE);
    refused(uri.view());
    return S_OK;
}

HRESULT Impl::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (args == nullptr) return E_INVALIDARG;
    // Handled without a web view of its own: no window opens.
    args->put_Handled(TRUE);
    CoTaskString uri;
    if (SUCCEEDED(args->get_Uri(uri.put()))) refused(uri.view());
    return S_OK;
}

HRESULT Impl::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    int kind = -1;
    if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    std::string why;
    if (kind == webview2::kBrowserProcessExited)
        why = "the web view's browser process ended unexpectedly";
    else if (kind == webview2::kRenderProcessExited)
        why = "the web view's content process ended unexpectedly";
    else
        return S_OK;
    // The runtime starts a new render process for the page (documented),
    // and Reload brings the page back; a page whose process keeps ending is
    // given up after a few tries.
    if (kind == webview2::kRenderProcessExited && ready && reloads < kMaxReloads) {
        ++reloads;
        pages->fetch_add(1);
        if (reloaded) {
            try {
                reloaded();
            } catch (...) {
                // The page loads again all the same.
            }
        }
        if (SUCCEEDED(view->Reload())) return S_OK;
    }
    // The window goes once this handler has returned to the runtime.
    if (!ready && !creation_error) creation_error = why;
    if (!failure) failure = std::move(why);
    window.close_later();
    return S_OK;
}

HRESULT Impl::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (args == nullptr || !environment) return E_INVALIDARG;
    // Every request of the filter gets a response, also when this handler
    // fails: one without a response would go on to the network.
    const auto answer_empty = [&](int status, const wchar_t* reason) {
        ComPtr<ICoreWebView2WebResourceResponse> empty;
        if (FAILED(environment->CreateWebResourceResponse(nullptr, status, reason, L"",
                                                          empty.put())) ||
            !empty)
            return E_FAIL;
        return args->put_Response(empty.get());
    };
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskString uri;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())))
        return answer_empty(500, L"Internal Server Error");
    std::wstring_view path = uri.view();
    if (!is_own_page(path)) return answer_empty(404, L"Not Found");
    path.remove_prefix(origin.size());
    if (const auto end = path.find_first_of(L"?#"); end != std::wstring_view::npos)
        path = path.substr(0, end);
    const PageAsset* asset = find_asset(setup.assets, win32::from_wide(path.empty() ? L"/" : path));

    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (asset == nullptr) {
        environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    } else {
        ComPtr<IStream> stream;
        stream.reset(::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                         static_cast<UINT>(asset->bytes.size())));
        if (!stream) return answer_empty(500, L"Internal Server Error");
        const std::wstring headers = L"Content-Type: " + win32::to_wide(asset->mime_type) +
                                     L"; charset=utf-8\r\nCache-Control: no-store";
        environment->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(),
                                               response.put());
    }
    if (!response) return answer_empty(500, L"Internal Server Error");
    return args->put_Response(response.get());
}

HRESULT Impl::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr) return E_INVALIDARG;
    // Only the shell's own page may call the command table.
    CoTaskString source;
    if (FAILED(args->get_Source(source.put()))) return S_OK;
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
    const EventPoster events = [box = window.mailbox()](std::string event_json) {
        post_event_to(*box, event_json);
    };
    // An answer to a page that has been loaded again since would settle the
    // new page's call of the same id: it goes nowhere.
    BridgeReply reply =
        [box = window.mailbox(), id = *id, pages = pages, page = pages->load(),
         answered = std::make_shared<std::atomic<bool>>(false)](Result<std::string> result) {
            if (answered->exchange(true)) return;  // only the first answer counts
            if (pages->load() != page) return;
            try {
                box->post(answer_json(id, result));
            } catch (...) {
                // Out of memory: the answer is lost, the caller's thread goes on.
            }
        };
    try {
        handler(message, reply, events);
    } catch (const std::exception& e) {
        reply(fail(e.what()));
    } catch (...) {
        reply(fail("error interno del instalador"));
    }
    return S_OK;
}

Webview::Webview(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Webview::~Webview() = default;

namespace {

// How long the runtime may take to make the environment and the controller
// together; a runtime that never answers would otherwise leave a process
// with a hidden window that never ends.
constexpr ULONGLONG kCreationDeadlineMs = 30000;

// A timer of the thread (no window): its WM_TIMER wakes the loop below, so
// that the deadline is seen while no other message comes.
class ThreadTimer {
public:
    explicit ThreadTimer(UINT every_ms) : id_(::SetTimer(nullptr, 0, every_ms, nullptr)) {}
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    ~ThreadTimer() {
        if (id_ != 0) ::KillTimer(nullptr, id_);
    }

private:
    UINT_PTR id_;
};

// Dispatches this thread's messages until `done` holds, a creation step
// failed or `deadline` (GetTickCount64) has passed, which fails. A WM_QUIT
// (the window closed meanwhile) is put back for run().
Result<void> pump_until(Impl& impl, const std::function<bool()>& done, ULONGLONG deadline) {
    MSG message{};
    const ThreadTimer wake(250);
    while (!done() && !impl.creation_error) {
        if (::GetTickCount64() > deadline)
            return fail("the WebView2 runtime did not make the web view within " +
                        std::to_string(kCreationDeadlineMs / 1000) + " s");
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
                   win32::WebviewFailure& failure) {
    Impl* impl = &state;
    // Every failure from the runtime's loading on is the runtime's, but for
    // the ones marked here as the program's own.
    auto failed = [&failure](std::string text, bool runtime = true) {
        failure = {false, std::move(text), {}, runtime};
        return fail(failure.text);
    };
    if (auto checked = check_webview_setup(setup); !checked) return failed(checked.error(), false);
    const auto& description = setup.window;
    impl->setup = setup;
    impl->origin = origin_of(setup);
    impl->handler = std::move(handler);

    if (const HRESULT hr = impl->apartment.enter(); FAILED(hr))
        return failed(
            "the main thread cannot be a single-threaded COM apartment: " + hresult_text(hr),
            false);

    // The runtime, before any window: without it there is nothing to show.
    auto runtime = win32::WebviewRuntime::load();
    if (!runtime) {
        failure = std::move(runtime.error());
        return fail(failure.text);
    }
    impl->runtime.emplace(std::move(*runtime));
    const auto data_folder = win32::webview_data_folder(
        setup.application_id.empty() ? setup.program_name : setup.application_id);
    if (!data_folder) return failed(data_folder.error());

    // The environment first: a runtime that does not start is told before any
    // window appears. It arrives through this thread's message loop. The
    // completion handlers may be called after a failure here has ended the
    // window's life (the deadline): they look at `alive` first.
    const ULONGLONG deadline = ::GetTickCount64() + kCreationDeadlineMs;
    auto environment_done =
        Callback<IEnvironmentCompleted, HRESULT, ICoreWebView2Environment*>::make(
            kIidEnvironmentCompleted,
            [impl, alive = impl->alive](HRESULT hr, ICoreWebView2Environment* e) {
                return *alive ? impl->on_environment(hr, e) : S_OK;
            });
    if (const HRESULT hr = impl->runtime->create_environment(*data_folder, environment_done.get());
        FAILED(hr))
        return failed("the WebView2 environment could not be created: " + hresult_text(hr));
    if (const auto waited = pump_until(
            *impl, [impl] { return bool(impl->environment); }, deadline);
        !waited)
        return failed(waited.error());
    if (impl->creation_error) return failed(*impl->creation_error);
    if (!impl->environment)  // the thread was asked to quit before it came
        return failed("the WebView2 environment could not be created: the message loop ended");

    // The window, hidden until it has its size and place.
    if (const auto made = impl->window.create(setup.program_name + ".window", description, *impl);
        !made)
        return failed(made.error(), false);

    // The controller in the window, through the message loop as well.
    auto controller_done = Callback<IControllerCompleted, HRESULT, ICoreWebView2Controller*>::make(
        kIidControllerCompleted,
        [impl, alive = impl->alive](HRESULT hr, ICoreWebView2Controller* c) {
            return *alive ? impl->on_controller(hr, c) : S_OK;
        });
    if (const HRESULT hr = impl->environment->CreateCoreWebView2Controller(impl->window.handle(),
                                                                           controller_done.get());
        FAILED(hr))
        return failed("the WebView2 controller could not be created: " + hresult_text(hr));
    if (const auto waited = pump_until(
            *impl, [impl] { return impl->ready; }, deadline);
        !waited)
        return failed(waited.error());
    if (impl->creation_error) return failed(*impl->creation_error);
    if (impl->window.handle() == nullptr) return {};  // closed while the web view was being made

    impl->window.show();
    impl->fit_view();
    // The keyboard into the web view once the window is shown (a hidden
    // window cannot take it), so that keys reach the page from the start.
    impl->controller->MoveFocus(0 /* programmatic */);
    return {};
}

}  // namespace

std::expected<std::unique_ptr<Webview>, WebviewError> Webview::create(const WebviewSetup& setup,
                                                                      BridgeHandler handler) {
    auto impl = std::make_unique<Impl>();
    win32::WebviewFailure failure;
    if (build(setup, std::move(handler), *impl, failure))
        return std::unique_ptr<Webview>(new Webview(std::move(impl)));
    // The window, when it was made, posted WM_QUIT as it went (for run()):
    // taken back, or it would end at once the next modal loop of this
    // thread, the dialogs that go on without the web view.
    impl.reset();
    MSG quit{};
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    // The runtime's failures go to the shell, which shows the notice in its
    // own dialogs and goes on; the others end the program, and a player
    // without a console is told here.
    if (win32::runtime_at_fault(failure))
        return std::unexpected(WebviewError(failure.text, win32::player_notice(failure)));
    win32::tell_player(failure, setup.application_name);
    return std::unexpected(WebviewError(failure.text));
}

void Webview::close() {
    // Handled once the current message is done; the guard is not asked.
    impl_->window.close_later();
}

void Webview::post_event(std::string event_json) {
    post_event_to(*impl_->window.mailbox(), event_json);
}

void Webview::set_close_guard(std::function<bool()> may_close) {
    impl_->close_guard = std::move(may_close);
}

void Webview::set_drop_handler(std::function<void(std::string path)> dropped) {
    impl_->dropped = std::move(dropped);
}

void Webview::set_page_reloaded(std::function<void()> reloaded) {
    impl_->reloaded = std::move(reloaded);
}

Result<void> Webview::run() {
    if (impl_->window.handle() == nullptr) return {};
    MSG message{};
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            if (impl_->failure) return fail(*impl_->failure);
            return {};
        }
        if (got == -1) return fail("the message loop failed: " + last_os_error_text());
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace platform
