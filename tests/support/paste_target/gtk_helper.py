#!/usr/bin/env python3
# A GTK 3 application for the paste tests, driven by lines on standard input.
#   gtk_helper.py target   one focused text entry; prints "ready <window id>" once it is on
#                          screen; "text" prints the entry's text as hex UTF-8, "clear" empties it,
#                          "fullscreen" makes the window full-screen ("fullscreen" once it is)
#   gtk_helper.py owner    owns selections as a GTK application does; "own <clipboard|primary>
#                          <hex>" takes one with that UTF-8 text ("owned"); "dump <clipboard|primary>"
#                          prints the selection's text as GTK reads it ("text <hex>", "none")
# Both end with their input.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401


def reply(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def selection(name):
    return Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY if name == "primary" else Gdk.SELECTION_CLIPBOARD)


def main():
    mode = sys.argv[1]
    entry = None
    if mode == "target":
        window = Gtk.Window(title="gtk paste target")
        entry = Gtk.Entry()
        window.add(entry)
        window.set_default_size(480, 40)

        def mapped(*_):
            entry.grab_focus()
            reply("ready %d" % window.get_window().get_xid())
            return False

        window.connect("map-event", mapped)

        def state_changed(_, event):
            if (event.changed_mask & Gdk.WindowState.FULLSCREEN) and (
                    event.new_window_state & Gdk.WindowState.FULLSCREEN):
                reply("fullscreen")
            return False

        window.connect("window-state-event", state_changed)
        window.show_all()

    def handle(line):
        words = line.split()
        if not words:
            return
        if words[0] == "text" and entry is not None:
            reply("text " + entry.get_text().encode("utf-8").hex())
        elif words[0] == "fullscreen" and entry is not None:
            entry.get_toplevel().fullscreen()
        elif words[0] == "clear" and entry is not None:
            entry.set_text("")
            reply("cleared")
        elif words[0] == "own":
            selection(words[1]).set_text(bytes.fromhex(words[2]).decode("utf-8"), -1)
            reply("owned")
        elif words[0] == "dump":
            text = selection(words[1]).wait_for_text()
            reply("none" if text is None else "text " + text.encode("utf-8").hex())

    def readable(source, condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        handle(line.strip())
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, readable)
    Gtk.main()


if __name__ == "__main__":
    main()
