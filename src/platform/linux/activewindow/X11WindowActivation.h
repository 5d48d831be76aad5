#pragma once

#include "platform/WindowActivation.h"

typedef struct _XDisplay Display;

namespace quillora {

// Asks the window manager for the focus with a _NET_ACTIVE_WINDOW message marked as coming
// from a pager (source 2, a request the user made) and carrying the server's current time,
// which focus-stealing prevention accepts; without a window manager it sets the input focus
// itself. Works on a connection of its own.
class X11WindowActivation final : public WindowActivation {
public:
    X11WindowActivation();
    ~X11WindowActivation() override;

    bool activate(quint64 window) override;

private:
    unsigned long serverTime();

    Display *m_display = nullptr;
    // An unmapped window of our own, whose property changes tell the server's time.
    unsigned long m_clock = 0;
};

} // namespace quillora
