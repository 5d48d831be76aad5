#include "platform/linux/wayland/WaylandKeySynthesizer.h"

#include "platform/linux/x11/PasteChordForWindowClass.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace quillora {

WaylandKeySynthesizer::WaylandKeySynthesizer(std::shared_ptr<WaylandSeat> seat) : m_seat(std::move(seat))
{
}

WaylandKeySynthesizer::~WaylandKeySynthesizer()
{
    if (m_xwayland)
        XCloseDisplay(m_xwayland);
}

bool WaylandKeySynthesizer::createEventSource()
{
    if (!m_xwayland) {
        // The X server Qt talks to is the compositor's XWayland.
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 && x11->display())
            m_xwayland = XOpenDisplay(XDisplayString(x11->display()));
    }
    return m_seat->capabilities().virtualKeyboard;
}

PasteChord WaylandKeySynthesizer::pasteChordForFocus()
{
    // While a native window has the focus, XWayland's focus is on no window.
    if (m_xwayland) {
        if (const std::optional<PasteChord> chord = pasteChordForFocusedWindow(m_xwayland))
            return *chord;
    }
    return PasteChord::ShiftInsert;
}

void WaylandKeySynthesizer::postPasteKey(bool down, PasteChord chord)
{
    m_seat->sendChord(chord, down);
}

} // namespace quillora
