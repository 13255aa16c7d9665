#pragma once
// The desktop web-view shell: one native window showing a page served from
// the executable, with a bridge through which the page's script calls the
// program and gets a reply or a rejection.
//
// The page's side of the bridge: before any script of the page runs, the
// shell defines the global object named by `WebviewSetup::bridge_global`
// with two functions. `invoke(command, args)` returns a Promise: the shell
// hands the program each call as the JSON text of the object
// {"cmd": command, "args": args}, as JSON.stringify makes it ("args" left out
// when it is undefined; a value JSON cannot hold rejects the call) and
// settles the Promise from the handler's reply: resolved with the value of
// the reply JSON, or rejected with an Error whose message is the error text.
// `listen(callback)` adds a callback that the shell calls with each event
// object the program posts (post_event), in the order posted; the callbacks
// are kept in a list private to the injected script.
// The handler runs on the thread that runs the event loop (the main thread)
// and returns at once; the answer comes later, from any thread, through the
// reply, so the window keeps painting and answering while a call is worked
// on elsewhere.
//
// POSIX: WebKitGTK 4.1 on GTK 3 (X11 or Wayland). The page comes from a
// custom URI scheme registered as secure; the web context is ephemeral, so
// nothing of the web view is written to disk. The program name (g_set_prgname)
// is what desktops match against the installed .desktop entry and its icon.
// Replies and events from other threads reach the GTK main context as idle
// sources that own their data; events reach the page as a script run in it.
// Win32: WebView2, the installed runtime found through the registry and
// loaded by the program itself. The page is served under
// "http://hollowmere2-parche.localhost/"; its data folder is kept under the
// user's local application data. The bridge's messages travel as JSON text
// with an id ({"id","cmd","args"} out, {"id","ok","value"|"error"} back);
// events share that channel as {"event": <object>}. Replies and events from
// other threads reach the window as messages posted to it.
// When create() fails and the process has no standard error, a message box
// in Spanish says so and where to get the runtime.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// True when `name` can stand as a plain JavaScript identifier, which the
// injected bridge script uses as the global's name; both backends refuse any
// other name before they put it into script text.
inline bool is_bridge_global_name(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// A backend's bridge script with each "NAME" in it replaced by `name`, which
// is_bridge_global_name has accepted.
inline std::string bridge_script_for(std::string_view script, const std::string& name) {
    std::string filled(script);
    for (std::size_t at = filled.find("NAME"); at != std::string::npos;
         at = filled.find("NAME", at + name.size()))
        filled.replace(at, 4, name);
    return filled;
}

struct WindowDescription {
    std::string title;
    int width = 800;  // content area, logical pixels
    int height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool centred = false;
    // The window icon: icon_size × icon_size pixels, RGBA with 8 bits per
    // channel, not premultiplied, rows top to bottom (4 × size² bytes).
    // Empty for none. Must stay valid while the window exists.
    std::span<const std::byte> icon_rgba;
    int icon_size = 0;
    bool developer_tools = false;
    // Shown until the page paints, as 0xRRGGBB.
    std::uint32_t background_rgb = 0xFFFFFF;
};

// One file the shell serves to the page; the bytes stay valid while the
// window exists (the executable's own image, in this program).
struct PageAsset {
    std::string path;  // absolute, "/index.html"
    std::string mime_type;
    std::span<const std::byte> bytes;
};

struct WebviewSetup {
    std::string program_name;      // "hollowmere2-parche": desktop entry and window class
    std::string application_name;  // shown by desktops that name the application
    // Reverse-domain identifier ("com.hollowmere2esp.patcher"). Win32: names
    // the web view's data folder under the user's local application data.
    std::string application_id;
    WindowDescription window;
    std::vector<PageAsset> assets;
    std::string start_path;     // the asset the window opens with
    std::string bridge_global;  // the page's global object, e.g. "hollowmere2Parche"
};

// A call's answer: may be called from any thread, exactly once; the backend
// hands it to the page on the thread the web view requires (GTK main context
// on Linux, a message posted to the window on Windows). Calling it after the
// window is gone does nothing.
using BridgeReply = std::function<void(Result<std::string>)>;
// Runs on the UI thread for each call from the page and must return at once:
// the work goes to a worker and the answer comes later through `reply`.
// `message_json` is {"cmd":..., "args":...} as JSON text; the answer is the
// reply JSON, or the rejection text.
using BridgeHandler = std::function<void(std::string_view message_json, BridgeReply reply)>;

class Webview {
public:
    // Creates the window, shows it and starts loading the start page. Fails
    // with a text saying why when the window or the web view cannot be made
    // (for instance when no display can be opened); it never ends the process.
    // Only one Webview may exist in a process, on the main thread.
    static Result<Webview> create(const WebviewSetup& setup, BridgeHandler handler);

    // Runs the event loop until the user closes the window. Fails when the
    // web view's content process ended by itself (a crash), after closing
    // the window.
    Result<void> run();

    // Closes the window as the user would, once the event being handled
    // (a bridge call, say) is done; run() then returns.
    void close();

    // Delivers `event_json` (the JSON text of an object) to the page's
    // listeners, in the order posted. Safe from any thread while the Webview
    // exists; after the window is gone it does nothing.
    void post_event(std::string event_json);

    // Asked on the UI thread when the user asks to close the window; when it
    // returns false the window stays open. Unset: closing always works.
    // close() is not asked.
    void set_close_guard(std::function<bool()> may_close);

    Webview(Webview&&) noexcept;
    Webview& operator=(Webview&&) noexcept;
    ~Webview();

    struct Impl;

private:
    explicit Webview(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
