#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace quillora {

// A soft shadow cast by a shape: the shape in a colour, blurred over `radius` (a Gaussian
// of deviation radius / 2) and moved by `offset`. The blur of the last shape is kept, so a
// shape that keeps its form is blurred once whatever its place and colour.
class DropShadow final {
public:
    DropShadow(qreal radius, QPointF offset);

    // Draws the shadow of `shape` (in the painter's coordinates) under where the shape goes.
    void paint(QPainter &painter, const QPainterPath &shape, const QColor &color);

private:
    qreal m_radius;
    QPointF m_offset;
    int m_margin = 0;
    QPainterPath m_shape; // moved to the origin
    QImage m_mask;        // the blurred shape, opaque black
    QImage m_tinted;      // the mask in m_tint
    QColor m_tint;
};

} // namespace quillora
