#pragma once

#include <QColor>

namespace quillora::SystemColors {

// The desktop-neutral standard colours the floating windows are drawn in.
inline QColor green() { return QColor(52, 199, 89); }
inline QColor blue() { return QColor(0, 122, 255); }
inline QColor orange() { return QColor(255, 149, 0); }
inline QColor red() { return QColor(255, 59, 48); }

// `color` with its opacity multiplied by `opacity`.
inline QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// An sRGB colour from components at the given opacity.
inline QColor rgb(qreal red, qreal green, qreal blue, qreal opacity = 1)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(opacity));
}

} // namespace quillora::SystemColors
