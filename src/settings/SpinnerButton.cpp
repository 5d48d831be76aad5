#include "settings/SpinnerButton.h"

#include "settings/SettingsStyle.h"

#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace quillora {

namespace {
constexpr int SpinnerSize = 14;
}

SpinnerButton::SpinnerButton(const QString &text, QWidget *parent) : PaddedButton(text, parent), m_timer(new QTimer(this))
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
        // An icon reads at 3:1 on the fill as drawn: the text colour does on an enabled
        // button; a disabled one's fill is the ordinary one, and its text is faded on purpose.
        const QPalette &colors = palette();
        m_enabledColor = colors.color(QPalette::Active, QPalette::ButtonText);
        m_disabledColor = colors.color(QPalette::Disabled, QPalette::ButtonText);
        for (const QColor &fill : SettingsStyle::drawnButtonFill(this, colors, true))
            m_enabledColor = SettingsStyle::withContrast(m_enabledColor, fill, SettingsStyle::IconContrast);
        for (const QColor &fill : SettingsStyle::drawnButtonFill(this, colors, false))
            m_disabledColor = SettingsStyle::withContrast(m_disabledColor, fill, SettingsStyle::IconContrast);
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
    const auto frame = [&](const QColor &color) {
        QPixmap pixmap(QSize(SpinnerSize, SpinnerSize) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        // A three-quarter arc that turns a step per frame.
        painter.drawArc(QRectF(2, 2, SpinnerSize - 4, SpinnerSize - 4), -m_angle * 16, 270 * 16);
        return pixmap;
    };
    QIcon icon;
    icon.addPixmap(frame(m_enabledColor), QIcon::Normal);
    icon.addPixmap(frame(m_disabledColor), QIcon::Disabled);
    setIcon(icon);
}

} // namespace quillora
