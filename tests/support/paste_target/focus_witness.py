#!/usr/bin/env python3
# A GTK 4 window on Wayland that says when it has the keyboard focus and when it lost it
# ("active" / "inactive", the first once it is on screen): on a compositor that tells no other
# client which window has the focus, a window started while this one is active has the focus
# once this one says "inactive". Ends with its input.
import os
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    loop = GLib.MainLoop()
    window = Gtk.Window(title="focus witness")
    window.set_child(Gtk.Label(label="focus witness"))
    said = [None]

    def active_changed(*_):
        active = window.is_active()
        if active != said[0]:
            said[0] = active
            sys.stdout.write("active\n" if active else "inactive\n")
            sys.stdout.flush()

    window.connect("notify::is-active", active_changed)
    window.present()

    def readable(source, condition):
        if not source.readline():
            loop.quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, readable)
    loop.run()
    os._exit(0)


if __name__ == "__main__":
    main()
