#pragma once

#include <QList>

// After Qt: Xlib's macros clash with Qt names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillora::test {

// A list of windows the window manager keeps on the root window (_NET_CLIENT_LIST, or
// _NET_CLIENT_LIST_STACKING, bottom first), as it last wrote it.
inline QList<Window> rootWindowList(Display *display, const char *property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    QList<Window> windows;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &count, &remaining, &data)
            == Success
        && type == XA_WINDOW && data) {
        const auto *values = reinterpret_cast<const Window *>(data);
        windows = QList<Window>(values, values + count);
    }
    if (data)
        XFree(data);
    return windows;
}

} // namespace quillora::test
