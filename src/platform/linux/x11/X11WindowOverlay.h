#pragma once

#include "platform/WindowOverlay.h"

namespace quillora {

// The EWMH way: the notification window type (a layer above full-screen windows where the
// window manager has one), _NET_WM_DESKTOP 0xFFFFFFFF with the sticky and above states, and
// the focused window's full-screen state read from _NET_ACTIVE_WINDOW. In a Wayland session
// (XWayland) the window is also made override-redirect: the compositor then neither focuses it
// nor stacks it below its own windows.
class X11WindowOverlay final : public WindowOverlay {
public:
    std::optional<quint64> prepare(QWindow &window) override;
};

} // namespace quillora
