/*
 * Draws the processing spinner. Dot positions come from the running clock, and dot opacities come
 * from the stored rotation, so appear() and disappear() only start or clear the clock and set that
 * rotation.
 */
#include "app/indicator/SpinnerDotsView.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace quillora {

qreal SpinnerDotsView::dotOpacity(int index, qreal rotation)
{
    // Example: dot 2 at rotation 360 gives fmod(450, 360) = 90, then 90 / 360 × 0.7 + 0.3 = 0.475;
    // dot 0 gets 0.3.
    return std::fmod(index * Step + rotation, 360.0) / 360.0 * 0.7 + 0.3;
}

QPointF SpinnerDotsView::dotCentre(int index, qreal ringAngle)
{
    const qreal radians = (index * Step + ringAngle) * std::numbers::pi / 180.0;
    // Angle 0 points straight up; x comes from sin and y from minus cos, so growing angles move
    // clockwise on a y-down screen. At 90 degrees the dot sits at (20, 0).
    return QPointF(Radius * std::sin(radians), -Radius * std::cos(radians));
}

SpinnerDotsView::SpinnerDotsView(int dotCount) : m_dotCount(dotCount) {}

void SpinnerDotsView::appear()
{
    m_rotation = 360;
    m_clock.start();
}

void SpinnerDotsView::disappear()
{
    m_rotation = 0;
    m_clock.invalidate();
}

qreal SpinnerDotsView::ringAngle() const
{
    // Linear, one turn a second, repeating.
    return m_clock.isValid() ? double(m_clock.elapsed() % 1000) * 0.36 : 0.0;
}

void SpinnerDotsView::paint(QPainter &painter, QPointF centre) const
{
    const qreal angle = ringAngle();
    painter.save();
    // Each dot's opacity is multiplied by the painter's current opacity, so a fading card fades
    // the ring with it; restore() puts back the pen, brush and opacity.
    const qreal opacity = painter.opacity();
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_dotCount; ++i) {
        painter.setOpacity(opacity * dotOpacity(i, m_rotation));
        painter.setBrush(Qt::white);
        painter.drawEllipse(centre + dotCentre(i, angle), DotSize / 2, DotSize / 2);
    }
    painter.restore();
}

} // namespace quillora
