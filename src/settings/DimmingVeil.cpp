/*
 * Dims a widget by painting a child layer of the window colour over it, with alpha of one minus
 * the chosen opacity; an event filter on the covered widget keeps the layer sized to it and on
 * top.
 */
#include "settings/DimmingVeil.h"

#include <QEvent>
#include <QPainter>

namespace quillora {

DimmingVeil::DimmingVeil(QWidget *covered) : QWidget(covered)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    covered->installEventFilter(this);
    setGeometry(covered->rect());
    hide();
}

void DimmingVeil::setOpacity(qreal opacity)
{
    m_opacity = qBound(0.0, opacity, 1.0);
    // At 1.0 the layer would paint fully transparent, so it is hidden instead; 0.4, for example,
    // shows it with alpha 0.6.
    setVisible(m_opacity < 1.0);
    raise();
    update();
}

bool DimmingVeil::eventFilter(QObject *watched, QEvent *event)
{
    // Stays over the whole widget and above the children added after it.
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void DimmingVeil::paintEvent(QPaintEvent *)
{
    QColor veil = palette().color(QPalette::Window);
    veil.setAlphaF(float(1.0 - m_opacity));
    QPainter painter(this);
    painter.fillRect(rect(), veil);
}

} // namespace quillora
