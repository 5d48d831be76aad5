#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;

namespace quillora {

// Where the floating windows go: on the screen of the window that has the focus, centred in
// its available area or just above its bottom.
namespace FloatingWindowPlacement {

// The screen that shows most of `frame` (the focused window); without one, the primary screen.
// Null without any screen.
QScreen *screenFor(const QRect &frame);
// Top-left corner that centres a window of `size` in `area`.
QPoint centred(const QRect &area, const QSize &size);
// Top-left corner that centres a window of `size` across `area`, its lower edge `gap` above
// the bottom of `area`.
QPoint aboveBottom(const QRect &area, const QSize &size, int gap);

} // namespace FloatingWindowPlacement

} // namespace quillora
