#pragma once

#include <QRegion>

#include <memory>

class QWindow;

namespace quillora {

// Cuts a borderless window with see-through parts down to the part that is drawn.
class WindowShape {
public:
    virtual ~WindowShape() = default;
    // Only `region` of `window` (its own coordinates) takes pointer input; a click elsewhere
    // reaches whatever lies beneath. Where that needs it (see-through pixels that would show
    // black without a compositing manager, a window manager frame that would take the clicks)
    // the window is also cut to `region` on screen. An empty region leaves nothing that takes
    // input. Called again once the window is on screen, as a window manager may have framed it.
    virtual void setOpaqueRegion(QWindow &window, const QRegion &region) = 0;
};

} // namespace quillora
