// The GTK side of the window shell: the toplevel and the main thread's mailbox.
//
// Assumptions about GTK 3, and what breaks if one is wrong:
// - gtk_init_check() returns FALSE, without ending the process, when no
//   display can be opened. If it aborted instead, window mode without a
//   display would die by a signal instead of exiting with 101.
// - A GTK 3 window that is not resizable takes its child's size request and
//   ignores its default size, and a web view requests no size of its own, so
//   the content size is given to the web view as its size request. Without
//   it the window would shrink to a few pixels.
// - Before the web view has painted, what shows is the GTK window's own
//   theme background (a light grey in Adwaita); a style provider with the
//   page's ground colour on the window covers that first frame.
// - Under Wayland a window cannot place itself (centring is then the
//   compositor's choice), and the window icon comes from the .desktop entry
//   that matches the program name set with g_set_prgname().
// - A window that is not resizable carries fixed size hints (minimum equal
//   to maximum), from which window managers take away maximizing. GTK 3 has
//   no separate "not maximizable" switch for a resizable window.
#include "platform/posix/webview_window.h"

#include <cstdio>
#include <utility>

namespace platform::posix {

void Mailbox::open(Webview::Impl* impl) {
    std::lock_guard lock(mutex_);
    impl_ = impl;
}

void Mailbox::close() {
    std::deque<Task> left;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        impl_ = nullptr;
        if (source_ != 0) g_source_remove(std::exchange(source_, 0));
        left.swap(tasks_);
    }
    for (auto& task : left) task(nullptr);
}

void Mailbox::post(Task task) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    tasks_.push_back(std::move(task));
    if (source_ == 0)
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Mailbox::run, this, nullptr);
}

gboolean Mailbox::run(gpointer data) {
    auto* box = static_cast<Mailbox*>(data);
    std::deque<Task> tasks;
    Webview::Impl* impl = nullptr;
    {
        std::lock_guard lock(box->mutex_);
        box->source_ = 0;
        tasks.swap(box->tasks_);
        impl = box->impl_;
    }
    for (auto& task : tasks) task(impl);
    return G_SOURCE_REMOVE;
}

GtkWidget* make_window(const WindowDescription& description, GtkWidget* view) {
    gtk_widget_set_size_request(view, description.width, description.height);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
            reinterpret_cast<const guchar*>(description.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE,
            8, description.icon_size, description.icon_size, 4 * description.icon_size, nullptr,
            nullptr));
        gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_grab_focus(view);
    return window;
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

}  // namespace platform::posix
