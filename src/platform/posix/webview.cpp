// The window shell on WebKitGTK (GTK 3): the web view, the page it is served
// and the calls and events between the page and the program.
//
// Assumptions about GTK 3 and WebKitGTK, and what breaks if one is wrong:
// - GLib's sources may be added from any thread (g_idle_add_full wakes the
//   main context up); everything that touches GTK or WebKit runs on the
//   main thread, inside such a source. Replies and events share one queue,
//   so the page sees them in the order they were posted: a script evaluated
//   in the page and a message reply travel to the web process over the
//   same connection, in order.
// - A toplevel's "delete-event" (the window manager's close, Alt+F4)
//   returning TRUE keeps the window; returning FALSE lets GTK destroy it.
// - Custom URI scheme requests are served on the main thread, and a memory
//   input stream over the executable's image needs no copy and no free.
// - A handler connected to a GtkWidget's "drag-motion" or "drag-drop" that
//   returns TRUE keeps the widget's own (WebKit's) from running, and one
//   that stops "drag-data-received" keeps WebKit from taking data it did not
//   ask for. If WebKit ran first, a file dropped on the text field would be
//   typed into it as its address (seen with WebKitGTK 2.50, which ignores a
//   file dropped anywhere else). A WebKit that turns a drop into a
//   navigation to the file's "file:" address is caught by "decide-policy".
// - After "web-process-terminated" the web view starts a new content
//   process for the next load; the user content manager's scripts and
//   message handlers carry over to it.
#include "platform/webview.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/webview_bridge.h"
#include "platform/posix/webview_runtime.h"
#include "platform/posix/webview_window.h"
#include "platform/webview_common.h"

namespace platform {
namespace {

using posix::Mailbox;
using posix::PendingReply;

// The page is served under a custom scheme named after the program:
// "<program name>://main/index.html".
std::string origin_of(const WebviewSetup& setup) {
    return setup.program_name + "://main";
}

}  // namespace

struct Webview::Impl {
    WebviewSetup setup;
    BridgeHandler handler;
    std::function<bool()> may_close;
    std::function<void(std::string)> dropped;
    std::function<void()> reloaded;
    int reloads = 0;             // pages loaded again after their process ended
    bool awaiting_drop = false;  // the data of a drop the window took is asked for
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
        mailbox->close();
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

// Hands `event_json` to the page's listeners; from any thread.
void post_event_to(const std::shared_ptr<Mailbox>& box, std::string event_json) {
    box->post([event = std::move(event_json)](Webview::Impl* impl) {
        if (impl == nullptr || impl->view == nullptr) return;
        const std::string script =
            posix::event_script(impl->setup.bridge_global, impl->token, event);
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(impl->view), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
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
        box->post([pending, result = std::move(result)](Impl* impl) {
            posix::answer_reply(*pending, result, impl != nullptr && impl->view != nullptr);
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

// Hands the local path of the first "file:" address in `uri` to the drop
// handler.
void take_dropped_uri(Impl* impl, const char* uri) {
    if (uri == nullptr || !std::string_view(uri).starts_with("file:") || !impl->dropped) return;
    // g_filename_from_uri undoes the percent escapes and refuses a "file:"
    // address of another host.
    const GCharPtr path{g_filename_from_uri(uri, nullptr, nullptr)};
    if (!path) return;
    try {
        impl->dropped(path.get());
    } catch (...) {
        // Nothing may unwind through GTK's C frames; the drop is lost.
    }
}

// Only the shell's own page is shown: a link, a dropped file or a script
// cannot take the window elsewhere or open another one. A file or folder
// dropped on the window arrives as a navigation to its "file:" address,
// which is refused and handed to the drop handler as a local path.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* impl = static_cast<Impl*>(data);
    std::string dropped;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view target = uri != nullptr ? uri : "";
        const std::string origin = origin_of(impl->setup);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            target.substr(0, origin.size()) == origin &&
            (target.size() == origin.size() || target[origin.size()] == '/'))
            return FALSE;
        if (target.starts_with("file:")) dropped = target;
    }
    webkit_policy_decision_ignore(decision);
    take_dropped_uri(impl, dropped.empty() ? nullptr : dropped.c_str());
    return TRUE;
}

// Files and folders dragged from a file manager come as "text/uri-list".
// The window takes such a drag itself, wherever it is dropped (the text
// field included), before the web view's own handlers see it: WebKitGTK
// would type the address into the field, and ignore it elsewhere.
bool offers_uris(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
         target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
    return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!offers_uris(context)) return FALSE;  // the web view's own
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
    if (!offers_uris(context)) return FALSE;
    static_cast<Impl*>(data)->awaiting_drop = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                  GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!std::exchange(impl->awaiting_drop, false)) return;  // the web view's own
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gchar** uris = gtk_selection_data_get_uris(selection);
    const std::string first = uris != nullptr && uris[0] != nullptr ? uris[0] : "";
    g_strfreev(uris);
    gtk_drag_finish(context, !first.empty(), FALSE, time);
    take_dropped_uri(impl, first.c_str());
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;  // no context menu at all
}

// The page's process ended: WebKit starts a new one for the next load, so
// the page is loaded again and starts over; the program's work goes on.
// A page whose process keeps ending is given up after a few tries.
constexpr int kMaxReloads = 3;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->reloads < kMaxReloads) {
        ++impl->reloads;
        if (impl->reloaded) {
            try {
                impl->reloaded();
            } catch (...) {
                // The page loads again all the same.
            }
        }
        const std::string uri = origin_of(impl->setup) + impl->setup.start_path;
        webkit_web_view_load_uri(view, uri.c_str());
        return;
    }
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

}  // namespace

Webview::Webview(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Webview::~Webview() = default;

std::expected<std::unique_ptr<Webview>, WebviewError> Webview::create(const WebviewSetup& setup,
                                                                      BridgeHandler handler) {
    if (auto checked = check_webview_setup(setup); !checked) return fail(checked.error());
    const auto& description = setup.window;
    if (auto loaded = load_window_functions(); !loaded) return fail(loaded.error());

    // Before GTK starts: the window class and the desktop entry follow it.
    if (!setup.program_name.empty()) g_set_prgname(setup.program_name.c_str());
    if (!setup.application_name.empty()) g_set_application_name(setup.application_name.c_str());
    // WebKitGTK 2.42 and later draw through DMA-BUF buffers, which on
    // NVIDIA's driver and some Wayland setups give a blank window without
    // any failure the installer could see (WebKit bug 261874). The page is
    // drawn the older way unless the player's environment already says
    // otherwise; the web process inherits the variable.
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (!gtk_init_check(nullptr, nullptr)) return fail(posix::no_display_text());

    auto impl = std::make_unique<Impl>();
    impl->setup = setup;
    impl->handler = std::move(handler);
    impl->token = posix::event_token();
    impl->mailbox->open(impl.get());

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
    WebKitUserScript* script =
        webkit_user_script_new(posix::webkit_bridge_script(name, impl->token).c_str(),
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), impl.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), impl.get());
    g_signal_connect(view, "drag-motion", G_CALLBACK(&on_drag_motion), impl.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drag_drop), impl.get());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_drag_data), impl.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated),
                     impl.get());
    impl->view = view;

    GtkWidget* window = posix::make_window(description, view);
    impl->window = window;
    g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), impl.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), impl.get());

    const std::string uri = origin_of(impl->setup) + impl->setup.start_path;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(window);
    // The keyboard goes to the page from the start: typing reaches the
    // field the page focuses without a click first.
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(view);
    return std::unique_ptr<Webview>(new Webview(std::move(impl)));
}

void Webview::close() {
    impl_->mailbox->post([](Impl* impl) {
        if (impl != nullptr) impl->close_window();
    });
}

void Webview::post_event(std::string event_json) {
    post_event_to(impl_->mailbox, std::move(event_json));
}

void Webview::set_close_guard(std::function<bool()> may_close) {
    impl_->may_close = std::move(may_close);
}

void Webview::set_drop_handler(std::function<void(std::string path)> dropped) {
    impl_->dropped = std::move(dropped);
}

void Webview::set_page_reloaded(std::function<void()> reloaded) {
    impl_->reloaded = std::move(reloaded);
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
