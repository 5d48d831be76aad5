/*
 * Draws a ring of Spokes short lines whose opacity trails behind a moving step. A timer ticking
 * every 80 ms advances m_step modulo the spoke count and asks for a repaint. showEvent starts the
 * timer and hideEvent stops it, so isSpinning reports exactly the turning that visibility allows.
 */
#include "settings/BusySpinner.h"

#include <QPainter>

namespace quillora {

BusySpinner::BusySpinner(QWidget *parent, int size) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The step wraps at Spokes, so the age computed in paintEvent always stays between 0 and
        // Spokes - 1.
        m_step = (m_step + 1) % Spokes;
        update();
    });
    setAccessibleName(QStringLiteral("Busy"));
}

QSize BusySpinner::sizeHint() const
{
    return QSize(m_size, m_size);
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    // One pixel of margin; at the default size 16 the spokes run from radius 3.5 to 7.
    const qreal outer = m_size / 2.0 - 1;
    const qreal inner = outer * 0.5;
    QColor color = palette().color(QPalette::WindowText);
    for (int i = 0; i < Spokes; ++i) {
        // The spoke at the current step is the darkest; the ones behind it fade out.
        const int age = (m_step - i + Spokes) % Spokes;
        // The fade is linear: age 0 is fully opaque, and age 11 ends at alpha 0.25, since 1 - 0.75
        // * 11 / 11 = 0.25.
        color.setAlphaF(1.0 - 0.75 * age / (Spokes - 1));
        // The pen is a ninth of the size but never under 1.5; at size 16 it is about 1.78.
        painter.setPen(QPen(color, qMax(1.5, m_size / 9.0), Qt::SolidLine, Qt::RoundCap));
        // save and restore keep each spoke's rotation from adding onto the next one's.
        painter.save();
        painter.rotate(i * 360.0 / Spokes);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace quillora
