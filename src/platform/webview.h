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
//
// Threads. A Webview belongs to the thread that creates it, the UI thread
// (the main thread), which runs its event loop; the web view may be touched
// on that thread alone. So:
// - create(), run(), set_close_guard() and the destructor: the UI thread.
// - The bridge handler and the close guard are called on the UI thread,
//   from the event loop (Win32: also from the messages create() dispatches
//   while it waits for the runtime, so a call may come before create()
//   returns). The handler returns at once; the answer comes later, from any
//   thread, through the reply, so the window keeps painting and answering
//   while a call is worked on elsewhere.
// - BridgeReply and EventPoster: any thread, at any time, also after the
//   window or the Webview is gone (they then do nothing). Both carry what
//   they need; neither touches the Webview object.
// - post_event() and close(): any thread, as long as the Webview exists
//   (its destructor has not begun): the thread that ends its life waits
//   for the others first.
// A Webview is neither copied nor moved: other threads post through it.
//
// POSIX: WebKitGTK 4.1 on GTK 3 (X11 or Wayland). The page comes from a
// custom URI scheme named after the program ("<program_name>://main/"),
// registered as secure; the web context is ephemeral, so nothing of the web
// view is written to disk. The program name (g_set_prgname) is what
// desktops match against the installed .desktop entry and its icon.
// Replies, events and close() reach the GTK main context as idle sources
// that own their data; events reach the page as a script run in it.
// Win32: WebView2, the runtime found in the order Microsoft's loader uses
// (the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names when that is set;
// otherwise the runtime installed per machine, then per user) and loaded by
// the program itself; it stays loaded until the process ends. The page is
// served under "http://<program_name>.example/", a name reserved never to
// resolve, so no server can answer for the page's origin, and only once the bridge
// script is in place; its data folder is kept under the user's local
// application data. The bridge's messages travel as JSON text with an id
// ({"id","cmd","args"} out, {"id","ok","value"|"error"} back); events share
// that channel as {"event": <object>}. Replies, events and close() from
// other threads reach the window as messages posted to it.
// When create() fails because of the runtime (missing, without its entry
// point, refusing or never making the environment, ending before the page
// was shown), its error carries a notice for the player in Spanish, with
// where to get the runtime, and the shell goes on without the web view. For
// any other failure, when the process has no standard error, a message box
// in Spanish says so.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform {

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
    // The program's name in lower case ASCII letters, digits and hyphens, a
    // letter first: the desktop entry, the window class and the page's
    // origin (see above).
    std::string program_name;
    // Shown by desktops that name the application, and as the title of a
    // message box the shell shows by itself.
    std::string application_name;
    // Reverse-domain identifier ("com.example.app"). Win32: names
    // the web view's data folder under the user's local application data.
    std::string application_id;
    WindowDescription window;
    std::vector<PageAsset> assets;
    std::string start_path;     // the asset the window opens with
    std::string bridge_global;  // the page's global object, a plain identifier
};

// A call's answer: may be called from any thread, exactly once; the backend
// hands it to the page on the thread the web view requires (GTK main context
// on Linux, a message posted to the window on Windows). Calling it after the
// window is gone does nothing.
using BridgeReply = std::function<void(Result<std::string>)>;
// Delivers the JSON text of an object to the page's listeners, in the order
// posted, as Webview::post_event does. Any thread, any time; once the window
// is gone it does nothing.
using EventPoster = std::function<void(std::string event_json)>;
// Runs on the UI thread for each call from the page and must return at once:
// the work goes to a worker and the answer comes later through `reply`.
// `message_json` is {"cmd":..., "args":...} as JSON text; the answer is the
// reply JSON, or the rejection text. `events` reaches the same page, for the
// worker to report on the call while it runs.
using BridgeHandler =
    std::function<void(std::string_view message_json, BridgeReply reply, EventPoster events)>;

// Why create() failed.
struct WebviewError {
    WebviewError(std::string why) : text(std::move(why)) {}  // NOLINT: from fail()
    WebviewError(std::string why, std::string for_player)
        : text(std::move(why)), notice(std::move(for_player)) {}

    std::string text;  // for standard error
    // Win32: the web view's runtime is at fault (see above); what the player
    // is told, in Spanish, before the shell goes on without the web view.
    // Empty for any other failure, and always on POSIX, where a missing
    // library is known before (web_view_library in platform/dialogs.h).
    std::string notice;
};

class Webview {
public:
    // Creates the window, shows it and starts loading the start page. Fails
    // with a text saying why when the window or the web view cannot be made
    // (for instance when no display can be opened); it never ends the process.
    // Only one Webview may exist in a process, on the main thread.
    static std::expected<std::unique_ptr<Webview>, WebviewError> create(const WebviewSetup& setup,
                                                                        BridgeHandler handler);

    // Runs the event loop until the window is closed. A page whose content
    // process ended by itself (a crash) is loaded again (set_page_reloaded);
    // run() fails, after closing the window, when the web view cannot go on:
    // its browser process ended (Win32), or the page's process ended again
    // and again. On the UI thread.
    Result<void> run();

    // Closes the window without asking the close guard, once the event
    // being handled (a bridge call, say) is done; run() then returns. Any
    // thread while the Webview exists; nothing once the window is gone.
    void close();

    // Delivers `event_json` (the JSON text of an object) to the page's
    // listeners, in the order posted. Any thread while the Webview exists;
    // after the window is gone it does nothing.
    void post_event(std::string event_json);

    // Asked on the UI thread when the user asks to close the window; when it
    // returns false the window stays open. Unset: closing always works.
    // close() is not asked. On the UI thread.
    void set_close_guard(std::function<bool()> may_close);

    // Called on the UI thread with the local path of a file or folder
    // dropped on the window, or of a "file:" address the page was about to
    // leave for. Nothing but the shell's own page is ever shown: every other
    // navigation and every new window is refused. Win32: the web view turns
    // a drop into a navigation to the file's address, which is refused.
    // POSIX: the window takes a dragged file itself, before the web view
    // (which would type its address into a text field). Unset: a drop is
    // ignored.
    void set_drop_handler(std::function<void(std::string path)> dropped);

    // Called on the UI thread when the page's content process ended by
    // itself and the page is being loaded afresh (its script starts over).
    // Answers to the calls of the page that is gone go nowhere; events
    // posted from now on reach the new page once it has loaded.
    void set_page_reloaded(std::function<void()> reloaded);

    Webview(const Webview&) = delete;
    Webview& operator=(const Webview&) = delete;
    ~Webview();

    struct Impl;

private:
    explicit Webview(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
