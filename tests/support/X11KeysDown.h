#pragma once

#include <QList>

// After Qt: Xlib's macros clash with Qt names.
#include <X11/Xlib.h>

namespace quillora::test {

// The keycodes the X server holds down now (its core keyboard state), lowest first.
inline QList<unsigned> keysDown(Display *display)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    QList<unsigned> down;
    for (unsigned keycode = 0; keycode < 256; ++keycode) {
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            down << keycode;
    }
    return down;
}

} // namespace quillora::test
