/*
 * Draws a blurred, tinted copy of a shape as its shadow. paint keeps two images: the blurred mask
 * of the shape moved to the origin, rebuilt only when the shape's form or the device pixel ratio
 * changes, and a tinted copy of that mask, rebuilt when the colour changes or the mask was
 * rebuilt. The blur is three rounds of a horizontal then a vertical boxPass over a premultiplied
 * image.
 */
#include "app/floating/DropShadow.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace quillora {

namespace {
// One box-filter pass along rows (`horizontal`) or columns of a premultiplied image.
void boxPass(QImage &image, int radius, bool horizontal)
{
    const int width = image.width();
    const int height = image.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    // Each output pixel averages this many inputs: radius 3 gives 7.
    const int window = 2 * radius + 1;
    // The line is copied first, since the sums must read the old pixels while the line is written
    // over in place.
    std::vector<QRgb> line(length);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> QRgb & {
            return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(l))[i]
                              : reinterpret_cast<QRgb *>(image.scanLine(i))[l];
        };
        for (int i = 0; i < length; ++i)
            line[i] = at(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            // Pixels past either end count as zero while the divisor stays the full window, so the
            // blur fades out at the edges.
            if (i < 0 || i >= length)
                return;
            const QRgb p = line[i];
            sum[0] += sign * qAlpha(p);
            sum[1] += sign * qRed(p);
            sum[2] += sign * qGreen(p);
            sum[3] += sign * qBlue(p);
        };
        // Preloads indices -radius-1 to radius-1; the first step adds radius and drops -radius-1,
        // leaving -radius to radius summed for pixel 0.
        for (int i = -radius - 1; i < radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            add(i + radius, 1);
            add(i - radius - 1, -1);
            at(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
        }
    }
}
} // namespace

DropShadow::DropShadow(qreal radius, QPointF offset) : m_radius(radius), m_offset(offset) {}

void DropShadow::paint(QPainter &painter, const QPainterPath &shape, const QColor &color)
{
    // Nothing to draw; both cached images are left as they were.
    if (shape.isEmpty() || color.alpha() == 0)
        return;
    // The mask is built in device pixels, so a painter at ratio 2 gets a mask twice the size.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QRectF bounds = shape.boundingRect();
    const QPainterPath local = shape.translated(-bounds.topLeft());
    if (m_mask.isNull() || local != m_shape || !qFuzzyCompare(m_mask.devicePixelRatioF(), scale)) {
        const qreal sigma = m_radius / 2 * scale;
        // Three box passes of this size come close to the Gaussian.
        const int box = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
        m_margin = 3 * box + 1;
        m_shape = local;
        // The margin on each side leaves room for the blur to spread past the shape, plus two
        // pixels for rounding of the scaled size.
        const QSize size((bounds.size() * scale).toSize() + QSize(2 * m_margin + 2, 2 * m_margin + 2));
        m_mask = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_mask.fill(Qt::transparent);
        {
            QPainter draw(&m_mask);
            draw.setRenderHint(QPainter::Antialiasing);
            draw.translate(m_margin, m_margin);
            draw.scale(scale, scale);
            draw.fillPath(local, Qt::black);
        }
        for (int pass = 0; pass < 3; ++pass) {
            boxPass(m_mask, box, true);
            boxPass(m_mask, box, false);
        }
        m_mask.setDevicePixelRatio(scale);
        // Clearing the tinted copy forces a retint of the new mask below.
        m_tinted = QImage();
    }
    if (m_tinted.isNull() || color != m_tint) {
        m_tint = color;
        m_tinted = m_mask;
        QPainter tint(&m_tinted);
        // SourceIn keeps the mask's alpha and replaces its colour with the tint.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRectF(QPointF(), m_tinted.deviceIndependentSize()), color);
    }
    // The margin is in device pixels, so it is divided by the scale to move back into the
    // painter's coordinates.
    painter.drawImage(bounds.topLeft() + m_offset - QPointF(m_margin, m_margin) / scale, m_tinted);
}

} // namespace quillora
