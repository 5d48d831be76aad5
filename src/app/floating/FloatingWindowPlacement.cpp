/*
 * Picks where a floating window goes: screenFor chooses the screen by overlap with a frame, and
 * centred and aboveBottom give the top-left corner within an area of that screen.
 */
#include "app/floating/FloatingWindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillora::FloatingWindowPlacement {

QScreen *screenFor(const QRect &frame)
{
    QScreen *best = nullptr;
    qint64 bestArea = 0;
    if (!frame.isEmpty()) {
        for (QScreen *screen : QGuiApplication::screens()) {
            const QRect shared = screen->geometry().intersected(frame);
            const qint64 area = qint64(shared.width()) * shared.height();
            // Strictly greater: on a tie the earlier screen in the list wins, and a screen with no
            // overlap is never chosen.
            if (area > bestArea) {
                best = screen;
                bestArea = area;
            }
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

QPoint centred(const QRect &area, const QSize &size)
{
    // Integer halves; a window wider than the area gets a negative offset, width 100 against 120
    // giving x - 10.
    return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2};
}

QPoint aboveBottom(const QRect &area, const QSize &size, int gap)
{
    return {area.x() + (area.width() - size.width()) / 2, area.y() + area.height() - gap - size.height()};
}

} // namespace quillora::FloatingWindowPlacement
