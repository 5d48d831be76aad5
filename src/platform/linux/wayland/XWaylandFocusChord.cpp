/*
 * Keeps a second X connection, opened lazily from the display string of Qt's own X connection, and
 * asks it for the focused window's paste chord, falling back to Shift+Insert.
 */
#include "platform/linux/wayland/XWaylandFocusChord.h"

#include "platform/linux/x11/PasteChordForWindowClass.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace quillora {

XWaylandFocusChord::~XWaylandFocusChord()
{
    if (m_xwayland)
        XCloseDisplay(m_xwayland);
}

void XWaylandFocusChord::connect()
{
    if (m_xwayland)
        return;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Nothing opens when Qt runs without an X connection, so chord() answers Shift+Insert until a
    // connection exists.
    if (x11 && x11->display())
        m_xwayland = XOpenDisplay(XDisplayString(x11->display()));
}

PasteChord XWaylandFocusChord::chord()
{
    // While a native window has the focus, XWayland's focus is on no window.
    if (m_xwayland) {
        if (const std::optional<PasteChord> chord = pasteChordForFocusedWindow(m_xwayland))
            return *chord;
    }
    return PasteChord::ShiftInsert;
}

} // namespace quillora
