#!/usr/bin/env python3
# A GTK text entry on Wayland for the paste tests, driven by lines on standard input.
#   wayland_entry.py 3|4   one entry in a window of GTK 3 or GTK 4 on the Wayland display;
#                          prints "ready" once its window is active (has the keyboard focus);
#                          "text" prints the entry's text as hex UTF-8; ends with its input.
import os
import sys

import gi

VERSION = sys.argv[1]
gi.require_version("Gtk", VERSION + ".0")
from gi.repository import GLib, Gtk  # noqa: E402


def reply(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    loop = GLib.MainLoop()
    window = Gtk.Window(title="gtk %s paste target" % VERSION)
    entry = Gtk.Entry()
    announced = [False]

    def active_changed(*_):
        if window.is_active() and not announced[0]:
            announced[0] = True
            entry.grab_focus()
            reply("ready")

    window.connect("notify::is-active", active_changed)
    if VERSION == "4":
        window.set_child(entry)
        window.connect("close-request", lambda *_: loop.quit() or False)
        window.present()
    else:
        window.add(entry)
        window.connect("destroy", lambda *_: loop.quit())
        window.show_all()

    def readable(source, condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        if line.strip() == "text":
            reply("text " + entry.get_text().encode("utf-8").hex())
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, readable)
    loop.run()
    os._exit(0)


if __name__ == "__main__":
    main()
