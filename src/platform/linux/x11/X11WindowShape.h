#pragma once

#include "platform/WindowShape.h"

namespace quillora {

// The X Shape extension on the application's own X connection: the input shape always, the
// bounding shape as well unless a compositing manager holds the _NET_WM_CM_Sn selection and
// no window manager frame holds the window.
class X11WindowShape final : public WindowShape {
public:
    void setOpaqueRegion(QWindow &window, const QRegion &region) override;
};

} // namespace quillora
