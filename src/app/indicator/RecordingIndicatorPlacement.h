#pragma once

#include <QList>
#include <QRect>

#include <optional>

namespace quillora {

// Where the recording indicator goes: horizontally centred, a fixed distance above the
// bottom of the screen area that panels leave free, on the screen that holds the focused
// window, else on the primary screen.
class RecordingIndicatorPlacement final {
public:
    static constexpr int BottomDistance = 80;

    // A screen as the desktop describes it, in Qt's (scaled) coordinates.
    struct Screen {
        QRect geometry;
        QRect availableGeometry;
        qreal devicePixelRatio = 1;
    };

    // The screen that shows the most of `focusedWindow` (given in the desktop's device
    // pixels); `primary` when no screen shows any of it or there is no focused window.
    static int screenFor(const QList<Screen> &screens, int primary, const std::optional<QRect> &focusedWindow);
    // The window's frame of `size` in `available`: centred across, its bottom edge
    // BottomDistance above the area's bottom edge (y grows downwards).
    static QRect frame(const QRect &available, QSize size);
};

} // namespace quillora
