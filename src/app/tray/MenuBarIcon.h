#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

class QPainter;
class QPalette;

namespace quillora {

class RecordingState;

// The tray icon that tells the dictation state at a glance: a speech bubble with three bars
// cut out while idle, taller bars while recording, three dots while processing, a warning
// triangle on error. Drawn in code, in points of a square 18 points wide, y growing down.
inline constexpr qreal menuBarIconWidth = 18;

// Draws the icon of `state` for an image `width` points wide, filled with `color`; the
// cut-outs are erased to transparent. Without an active painter nothing is drawn and the
// answer is false.
bool drawMenuBarIcon(QPainter *painter, const RecordingState &state, qreal width, const QColor &color);

// The icon at one scale: `devicePixelRatio` pixels a point.
QImage menuBarIconImage(const RecordingState &state, const QColor &color, qreal devicePixelRatio);

// Panels do not tint tray icons: the colour is the one that stands out on a panel drawn
// with `palette`.
QColor menuBarIconColor(const QPalette &palette);

// The icon at 1x and 2x in the palette's colour.
QIcon menuBarIcon(const RecordingState &state, const QPalette &palette);

} // namespace quillora
