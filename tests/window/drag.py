#!/usr/bin/python3
"""A file manager's part in a drag: a small GTK window at the screen's top
left corner that offers one path as a dragged file (text/uri-list, the form
file managers use), for xdotool to drag onto the installer's window.

usage: drag.py PATH   (runs until killed; prints "ready" once shown)

Needs Debian's python3-gi and gir1.2-gtk-3.0 (hence /usr/bin/python3).
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

uri = GLib.filename_to_uri(sys.argv[1], None)

window = Gtk.Window(title="drag source")
window.set_default_size(120, 120)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="carpeta"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
box.drag_source_add_uri_targets()


def on_get(_widget, _context, data, _info, _time):
    data.set_uris([uri])


box.connect("drag-data-get", on_get)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
Gtk.main()
