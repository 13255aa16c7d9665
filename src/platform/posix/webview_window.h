#pragma once
// The GTK window that holds the web view: its title, size, place, icon and
// first colour; and the mailbox through which replies and events reach the
// main thread from any thread.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/posix/webview_runtime.h"
#include "platform/webview.h"

namespace platform::posix {

// What other threads hand to the main thread: replies and events, run in
// the order posted by one idle source at a time. A task is called with the
// window's state, or with null when the window's state is going away, to
// release what it holds (on the main thread either way).
class Mailbox {
public:
    using Task = std::function<void(Webview::Impl*)>;

    // Main thread: tasks run from now on are given `impl`.
    void open(Webview::Impl* impl);
    // Main thread: later posts are dropped; each task still waiting is
    // called with null.
    void close();
    // Queues `task` for the main thread; from any thread.
    void post(Task task);

private:
    static gboolean run(gpointer data);

    std::mutex mutex_;
    std::deque<Task> tasks_;
    guint source_ = 0;  // the pending idle source, 0 when none
    bool open_ = true;
    Webview::Impl* impl_ = nullptr;  // read on the main thread only
};

// Makes the toplevel window as described, holding `view` (which takes the
// content size as its size request), with the focus on the view. Not shown
// yet. The icon's pixels are read in place and must outlive the window.
GtkWidget* make_window(const WindowDescription& description, GtkWidget* view);

// Why gtk_init_check() found no display, from DISPLAY and WAYLAND_DISPLAY.
std::string no_display_text();

}  // namespace platform::posix
