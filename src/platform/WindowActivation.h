#pragma once

#include <QtGlobal>

namespace quillora {

// Gives the keyboard focus to a top-level window, as the user's own click on it would: a
// plain request from an application in the background may be refused by the window
// manager's focus-stealing prevention.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;
    // `window` is a native window id (an X window). False when the request could not be
    // sent; the window manager answers asynchronously.
    virtual bool activate(quint64 window) = 0;
};

} // namespace quillora
