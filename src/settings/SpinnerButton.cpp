#include "settings/SpinnerButton.h"

#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace quillora {

namespace {
constexpr int SpinnerSize = 14;
}

SpinnerButton::SpinnerButton(const QString &text, QWidget *parent) : QPushButton(text, parent), m_timer(new QTimer(this))
{
    setIconSize(QSize(SpinnerSize, SpinnerSize));
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        drawFrame();
    });
}

void SpinnerButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        m_angle = 0;
        drawFrame();
        m_timer->start();
    } else {
        m_timer->stop();
        setIcon(QIcon());
    }
}

void SpinnerButton::drawFrame()
{
    const qreal ratio = devicePixelRatioF();
    QPixmap frame(QSize(SpinnerSize, SpinnerSize) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::ButtonText), 2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // A three-quarter arc that turns a step per frame.
    painter.drawArc(QRectF(2, 2, SpinnerSize - 4, SpinnerSize - 4), -m_angle * 16, 270 * 16);
    painter.end();
    setIcon(QIcon(frame));
}

} // namespace quillora
