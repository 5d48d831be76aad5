/*
 * Picks the screen that overlaps the focused window the most, and computes a frame centred across
 * the bottom of a screen's free area.
 */
#include "app/indicator/RecordingIndicatorPlacement.h"

namespace quillora {

int RecordingIndicatorPlacement::screenFor(const QList<Screen> &screens, int primary,
                                           const std::optional<QRect> &focusedWindow)
{
    if (!focusedWindow || focusedWindow->isEmpty())
        return primary;
    int best = primary;
    // Starting at zero means a screen replaces primary only when it shares a non-empty area with
    // the window.
    qint64 bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        // A scaled screen keeps its origin in device pixels and divides only its size.
        const QRect &geometry = screens[i].geometry;
        // Example: geometry (1920, 0, 1280×800) at ratio 2 becomes (1920, 0, 2560×1600) to compare
        // against device pixels.
        const QRect device(geometry.topLeft(), (QSizeF(geometry.size()) * screens[i].devicePixelRatio).toSize());
        const QRect shared = device.intersected(*focusedWindow);
        const qint64 area = qint64(shared.width()) * shared.height();
        // Strictly greater, so on equal overlap the earlier screen in the list wins.
        if (!shared.isEmpty() && area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

QRect RecordingIndicatorPlacement::frame(const QRect &available, QSize size)
{
    // Example: available (0, 25, 1440×875) and size 400×200 give left 520, bottom 25 + 875 − 80 =
    // 820, so a frame at (520, 620).
    const int left = available.x() + (available.width() - size.width()) / 2;
    const int bottom = available.y() + available.height() - BottomDistance;
    return QRect(QPoint(left, bottom - size.height()), size);
}

} // namespace quillora
