// The window shell on WebKitGTK 4.1 (GTK 3).
//
// Assumptions about GTK 3 and WebKitGTK, and what breaks if one is wrong:
// - gtk_init_check() returns FALSE, without ending the process, when no
//   display can be opened. If it aborted instead, window mode without a
//   display would die by a signal instead of exiting with 101.
// - A GTK 3 window that is not resizable takes its child's size request and
//   ignores its default size, and a web view requests no size of its own, so
//   the content size is given to the web view as its size request. Without
//   it the window would shrink to a few pixels.
// - A window that is not resizable carries fixed size hints (minimum equal
//   to maximum), from which window managers take away maximizing. GTK 3 has
//   no separate "not maximizable" switch for a resizable window.
// - Script messages with a reply (WebKitGTK 2.40 and later) arrive on the
//   thread that runs the GTK main loop, one at a time; the reply may be
//   given after the handler has returned, on that same thread, as long as
//   the handler kept a reference to it (and to the JavaScript context its
//   value is made in). The page's Promise is settled by
//   webkit_script_message_reply_return_value / _return_error_message.
// - GLib's sources may be added from any thread (g_idle_add_full wakes the
//   main context up); everything that touches GTK or WebKit runs on the
//   main thread, inside such a source. Replies and events share one queue,
//   so the page sees them in the order they were posted: a script evaluated
//   in the page and a message reply travel to the web process over the
//   same connection, in order.
// - A toplevel's "delete-event" (the window manager's close, Alt+F4)
//   returning TRUE keeps the window; returning FALSE lets GTK destroy it.
// - Before the web view has painted, what shows is the GTK window's own
//   theme background (a light grey in Adwaita); a style provider with the
//   page's ground colour on the window covers that first frame.
// - window.webkit.messageHandlers.NAME exists when user scripts injected at
//   document start run, so the injected script can take it before the page's
//   own script could replace window.webkit.
// - Custom URI scheme requests are served on the main thread, and a memory
//   input stream over the executable's image needs no copy and no free.
// - Under Wayland a window cannot place itself (centring is then the
//   compositor's choice), and the window icon comes from the .desktop entry
//   that matches the program name set with g_set_prgname().
// - libwebkit2gtk-4.1.so.0 brings GTK, GLib and JavaScriptCore in with it,
//   and dlsym on its handle finds their functions as well. A newer WebKitGTK
//   of the same API version keeps every function used here.
#include "platform/webview.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "platform/posix/webkit_library.h"
#include "platform/webview_common.h"

namespace platform {
namespace {

// The page is served under a custom scheme named after the program:
// "<program name>://main/index.html".
std::string origin_of(const WebviewSetup& setup) {
    return setup.program_name + "://main";
}

// The bridge's transport on WebKitGTK (see bridge_script). It keeps the
// message handler it found at document start, so the page cannot redirect
// it by replacing window.webkit. The message travels as its JSON text:
// WebKit's own copy of an object leaves the Promise pending forever when the
// object holds something it cannot copy (a function). Events come in through
// a function the shell calls by evaluating a script in the page; it hands
// them on only with TOKEN, a secret made anew for each window and kept in
// this script alone, so a script of the page that finds the function cannot
// make up events.
constexpr std::string_view kTransport = R"js(  var handler = window.webkit.messageHandlers.NAME;
  function send(call) {
    return handler.postMessage(stringify(call));
  }
  Object.defineProperty(window, '__NAME_deliver', {
    value: function (token, event) {
      if (token === 'TOKEN') deliver(event);
    },
    enumerable: false, configurable: false, writable: false
  });
)js";

// 128 bits from the system's random source, as hexadecimal digits.
std::string event_token() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

std::string webkit_bridge_script(const std::string& name, const std::string& token) {
    std::string transport(kTransport);
    transport.replace(transport.find("TOKEN"), 5, token);
    return bridge_script(transport, name);
}

}  // namespace

// What other threads hand to the main thread: replies and events, run in
// the order posted by one idle source at a time. A task is called with the
// window's state, or with null when the window's state is going away, to
// release what it holds (on the main thread either way).
struct Mailbox {
    using Task = std::function<void(Webview::Impl*)>;
    std::mutex mutex;
    std::deque<Task> tasks;
    guint source = 0;  // the pending idle source, 0 when none
    bool open = true;
    Webview::Impl* impl = nullptr;  // read on the main thread only
};

// A reply the page waits for, kept with the JavaScript context that its
// value is made in. Both are released on the main thread by the task that
// answers; a reply posted after the window's state is gone cannot reach the
// main thread any more and is left as it is (the process is ending).
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    std::atomic<bool> answered{false};
};

struct Webview::Impl {
    WebviewSetup setup;
    BridgeHandler handler;
    std::function<bool()> may_close;
    std::string token;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentManager> content;
    GtkWidget* window = nullptr;  // owned by GTK's list of toplevels until destroyed
    GtkWidget* view = nullptr;    // inside the window; null once the window is gone
    bool in_main_loop = false;
    std::optional<std::string> failure;  // set when the web content process ended

    ~Impl() {
        // Nothing posted from now on is delivered; what waits is released.
        std::deque<Mailbox::Task> left;
        {
            std::lock_guard lock(mailbox->mutex);
            mailbox->open = false;
            mailbox->impl = nullptr;
            if (mailbox->source != 0) g_source_remove(std::exchange(mailbox->source, 0));
            left.swap(mailbox->tasks);
        }
        for (auto& task : left) task(nullptr);
        if (content) g_signal_handlers_disconnect_by_data(content.get(), this);
        if (window != nullptr) {
            g_signal_handlers_disconnect_by_data(window, this);
            gtk_widget_destroy(std::exchange(window, nullptr));
        }
    }

    void close_window() {
        if (window != nullptr) gtk_widget_destroy(window);  // "destroy" ends the loop
    }
};

namespace {

using Impl = Webview::Impl;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* impl = static_cast<const Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageAsset* asset = find_asset(impl->setup.assets, path != nullptr ? path : "");
    if (asset == nullptr) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: not served",
                                    path != nullptr ? path : "(no path)"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The bytes are the executable's own image: no copy, nothing to free.
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    webkit_uri_scheme_request_finish(
        request, stream.get(), static_cast<gint64>(asset->bytes.size()), asset->mime_type.c_str());
}

gboolean run_mailbox(gpointer data) {
    auto* box = static_cast<Mailbox*>(data);
    std::deque<Mailbox::Task> tasks;
    {
        std::lock_guard lock(box->mutex);
        box->source = 0;
        tasks.swap(box->tasks);
    }
    for (auto& task : tasks) task(box->impl);
    return G_SOURCE_REMOVE;
}

// Queues `task` for the main thread; from any thread.
void post(const std::shared_ptr<Mailbox>& box, Mailbox::Task task) {
    std::lock_guard lock(box->mutex);
    if (!box->open) return;
    box->tasks.push_back(std::move(task));
    if (box->source == 0)
        box->source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &run_mailbox, box.get(), nullptr);
}

// Hands `event_json` to the page's listeners; from any thread.
void post_event_to(const std::shared_ptr<Mailbox>& box, std::string event_json) {
    post(box, [event = std::move(event_json)](Impl* impl) {
        if (impl == nullptr || impl->view == nullptr) return;
        const std::string script = "window.__" + impl->setup.bridge_global + "_deliver('" +
                                   impl->token + "', " + event + ");";
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(impl->view), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

// Settles the page's Promise; on the main thread, with the reply's
// references still held. Releases them.
void answer_reply(PendingReply& pending, const Result<std::string>& answer, bool window_alive) {
    WebKitScriptMessageReply* reply = std::exchange(pending.reply, nullptr);
    GObjectPtr<JSCContext> js(std::exchange(pending.js, nullptr));
    if (window_alive) {
        if (!answer) {
            webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
        } else {
            GObjectPtr<JSCValue> value(jsc_value_new_from_json(js.get(), answer->c_str()));
            if (!value || jsc_context_get_exception(js.get()) != nullptr) {
                jsc_context_clear_exception(js.get());
                webkit_script_message_reply_return_error_message(reply,
                                                                 "la respuesta no es JSON válido");
            } else {
                webkit_script_message_reply_return_value(reply, value.get());
            }
        }
    }
    webkit_script_message_reply_unref(reply);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    JSCContext* js = jsc_value_get_context(value);
    // The injected script posts JSON text; anything else a page script
    // posts by itself is turned into JSON here.
    const GCharPtr message(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                      : jsc_value_to_json(value, 0));
    if (!message) {
        jsc_context_clear_exception(js);
        webkit_script_message_reply_return_error_message(
            reply, "el mensaje de la página no se puede convertir a JSON");
        return TRUE;
    }
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = static_cast<JSCContext*>(g_object_ref(js));
    BridgeReply answer = [box = impl->mailbox, pending](Result<std::string> result) {
        if (pending->answered.exchange(true)) return;  // only the first answer counts
        post(box, [pending, result = std::move(result)](Impl* impl) {
            answer_reply(*pending, result, impl != nullptr && impl->view != nullptr);
        });
    };
    try {
        impl->handler(message.get(), answer, [box = impl->mailbox](std::string event_json) {
            post_event_to(box, std::move(event_json));
        });
    } catch (const std::exception& e) {
        // Nothing may unwind through WebKit's C frames.
        answer(fail(e.what()));
    } catch (...) {
        answer(fail("error interno del instalador"));
    }
    return TRUE;
}

// Only the shell's own page is shown: a link, a dropped file or a script
// cannot take the window elsewhere or open another one.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view target = uri != nullptr ? uri : "";
        const std::string origin = origin_of(static_cast<const Impl*>(data)->setup);
        if (target.substr(0, origin.size()) == origin &&
            (target.size() == origin.size() || target[origin.size()] == '/'))
            return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;  // no context menu at all
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->failure = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "the web view's content process exceeded its memory limit"
                        : "the web view's content process ended unexpectedly";
    impl->close_window();
}

// The user asks to close the window: the guard may keep it open.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->may_close) return FALSE;
    try {
        return impl->may_close() ? FALSE : TRUE;
    } catch (...) {
        return FALSE;  // a guard that cannot answer does not keep the window
    }
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    if (impl->in_main_loop) gtk_main_quit();
}

std::string no_display_text() {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const bool no_x11 = x11 == nullptr || *x11 == '\0';
    const bool no_wayland = wayland == nullptr || *wayland == '\0';
    if (no_x11 && no_wayland)
        return "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    std::string text = "the display could not be opened (";
    if (!no_wayland) text += std::string("WAYLAND_DISPLAY=") + wayland + (no_x11 ? "" : ", ");
    if (!no_x11) text += std::string("DISPLAY=") + x11;
    return text + ")";
}

}  // namespace

Webview::Webview(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Webview::~Webview() = default;

Result<std::unique_ptr<Webview>> Webview::create(const WebviewSetup& setup, BridgeHandler handler) {
    if (auto checked = check_webview_setup(setup); !checked) return fail(checked.error());
    const auto& description = setup.window;
    if (auto loaded = load_window_functions(); !loaded) return fail(loaded.error());

    // Before GTK starts: the window class and the desktop entry follow it.
    if (!setup.program_name.empty()) g_set_prgname(setup.program_name.c_str());
    if (!setup.application_name.empty()) g_set_application_name(setup.application_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return fail(no_display_text());

    auto impl = std::make_unique<Impl>();
    impl->setup = setup;
    impl->handler = std::move(handler);
    impl->token = event_token();
    impl->mailbox->impl = impl.get();

    // Ephemeral: no cache, cookies or local storage on disk; the installer
    // writes only into the game folder and its staging folder.
    impl->context.reset(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(impl->context.get(), setup.program_name.c_str(),
                                           &on_scheme_request, impl.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, setup.program_name.c_str());

    impl->content.reset(webkit_user_content_manager_new());
    const std::string& name = impl->setup.bridge_global;
    // A boxed type, not a GObject: the manager takes its own reference.
    WebKitUserScript* script = webkit_user_script_new(
        webkit_bridge_script(name, impl->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->content.get(), script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(impl->content.get(),
                                                                           name.c_str(), nullptr);
    const std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(impl->content.get(), signal.c_str(), G_CALLBACK(&on_script_message),
                     impl.get());

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), description.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);

    GtkWidget* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context.get(), "user-content-manager",
        impl->content.get(), "settings", settings.get(), nullptr));
    GdkRGBA background{((description.background_rgb >> 16) & 0xFF) / 255.0,
                       ((description.background_rgb >> 8) & 0xFF) / 255.0,
                       (description.background_rgb & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    gtk_widget_set_size_request(view, description.width, description.height);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), impl.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), impl.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated),
                     impl.get());

    impl->view = view;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl->window = window;
    g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), impl.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), impl.get());
    // The window's own background, seen before the web view first paints,
    // in the colour the web view shows until the page paints.
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%06x; }",
                  static_cast<unsigned>(description.background_rgb & 0xFFFFFF));
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    if (gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                       GTK_STYLE_PROVIDER(provider.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_window_set_title(GTK_WINDOW(window), description.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), description.width, description.height);
    gtk_window_set_resizable(GTK_WINDOW(window), description.resizable);
    if (description.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (!description.icon_rgba.empty()) {
        // The pixbuf reads the executable's image in place.
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
            reinterpret_cast<const guchar*>(impl->setup.window.icon_rgba.data()),
            GDK_COLORSPACE_RGB, TRUE, 8, description.icon_size, description.icon_size,
            4 * description.icon_size, nullptr, nullptr));
        gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_grab_focus(view);

    const std::string uri = origin_of(impl->setup) + impl->setup.start_path;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(window);
    return std::unique_ptr<Webview>(new Webview(std::move(impl)));
}

void Webview::close() {
    post(impl_->mailbox, [](Impl* impl) {
        if (impl != nullptr) impl->close_window();
    });
}

void Webview::post_event(std::string event_json) {
    post_event_to(impl_->mailbox, std::move(event_json));
}

void Webview::set_close_guard(std::function<bool()> may_close) {
    impl_->may_close = std::move(may_close);
}

Result<void> Webview::run() {
    if (impl_->window == nullptr) return {};
    impl_->in_main_loop = true;
    gtk_main();
    impl_->in_main_loop = false;
    if (impl_->failure) return fail(*impl_->failure);
    return {};
}

}  // namespace platform
