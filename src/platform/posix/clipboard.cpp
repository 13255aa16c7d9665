// Assumptions, and what breaks if one is wrong:
// - The window has loaded GTK 3 (libgtk-3.so.0, through WebKitGTK) and
//   initialised it on this thread; the functions are taken from the loaded
//   library, never loading it anew. Without it the copy fails with a text.
// - gtk_clipboard_set_text copies the text; the clipboard serves it to other
//   programs from GTK's main loop while the window lives, and
//   gtk_clipboard_store hands it to a clipboard manager where the desktop
//   runs one (it returns at once where none runs).
#include <dlfcn.h>
#include <gtk/gtk.h>

#include "platform/clipboard.h"

namespace platform {

Result<void> copy_to_clipboard(const std::string& text) {
    void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (gtk == nullptr) return fail("GTK no está cargado: no hay portapapeles");
    const auto get =
        reinterpret_cast<decltype(&::gtk_clipboard_get)>(::dlsym(gtk, "gtk_clipboard_get"));
    const auto set_text = reinterpret_cast<decltype(&::gtk_clipboard_set_text)>(
        ::dlsym(gtk, "gtk_clipboard_set_text"));
    const auto store =
        reinterpret_cast<decltype(&::gtk_clipboard_store)>(::dlsym(gtk, "gtk_clipboard_store"));
    Result<void> done;
    GtkClipboard* clipboard = get != nullptr ? get(GDK_SELECTION_CLIPBOARD) : nullptr;
    if (clipboard == nullptr || set_text == nullptr) {
        done = fail("GTK no ofrece el portapapeles");
    } else {
        set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        if (store != nullptr) store(clipboard);
    }
    // The window keeps GTK loaded; this only drops the reference taken above.
    ::dlclose(gtk);
    return done;
}

}  // namespace platform
