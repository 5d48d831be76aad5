#pragma once

#include "platform/KeySynthesizer.h"

struct _XDisplay;

namespace quillora {

// The paste chord for whatever window has the keyboard focus in a Wayland session. A native
// Wayland window gets Shift+Insert, which pastes in GTK, Qt and terminals alike (the text is
// put in both selections for it). An XWayland window gets the chord its class pastes with,
// as on X11: only there can the class be known.
class XWaylandFocusChord final {
public:
    XWaylandFocusChord() = default;
    ~XWaylandFocusChord();
    XWaylandFocusChord(const XWaylandFocusChord &) = delete;
    XWaylandFocusChord &operator=(const XWaylandFocusChord &) = delete;

    // A connection of its own to the X server Qt talks to (the compositor's XWayland), made
    // on the first call.
    void connect();
    PasteChord chord();

private:
    _XDisplay *m_xwayland = nullptr; // to see which X window has the focus, when one does
};

} // namespace quillora
