/*
 * Draws the card that appears after a translation is copied, with a check mark, the message and a
 * paste hint. The constructor makes it a frameless, always-on-top tool window of fixed size that
 * takes neither focus nor input. paintEvent then draws everything in one pass: the card, the mark,
 * and two lines of text beside it. The message is fixed at construction, and the hint comes from
 * the static pasteHint().
 */
#include "app/translation/TranslationToast.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace quillora {

TranslationToast::TranslationToast(const QString &message, QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
                          | Qt::WindowDoesNotAcceptFocus),
      m_message(message)
{
    setObjectName(QStringLiteral("translationToast"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Needed so the area outside the rounded corners stays transparent instead of showing a window
    // background.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Fixed at toastSize because the manager uses that same size to place the toast above the
    // screen's bottom edge.
    setFixedSize(toastSize);
}

void TranslationToast::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel border on pixel centres, so antialiasing does not clip
    // it at the widget edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 12, 12);
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0, QColor(0, 0, 0, 102));
    fill.setColorAt(1, QColor(0, 0, 0, 153));
    // The material under the gradient: a dark translucent base, so the card reads on any
    // background (and on a desktop without a compositor).
    painter.fillPath(shape, QColor(40, 40, 40, 200));
    painter.fillPath(shape, fill);
    painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
    painter.drawPath(shape);

    // The check mark: a green disc with a white tick.
    const qreal diameter = 20;
    // The disc is vertically centred: with a height of 60 its top is (60 - 20) / 2 = 20.
    const QRectF disc(16, (height() - diameter) / 2, diameter, diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(52, 199, 89));
    painter.drawEllipse(disc);
    QPainterPath tick;
    // Tick points are fractions of the diameter. At 20 the tick runs through (5.4, 10.4), (8.8,
    // 13.8) and (14.8, 6.8) relative to the disc.
    tick.moveTo(disc.left() + diameter * 0.27, disc.top() + diameter * 0.52);
    tick.lineTo(disc.left() + diameter * 0.44, disc.top() + diameter * 0.69);
    tick.lineTo(disc.left() + diameter * 0.74, disc.top() + diameter * 0.34);
    painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);

    // The message over the paste hint, 2 apart, beside the mark.
    QFont messageFont = font();
    messageFont.setPixelSize(13);
    messageFont.setWeight(QFont::Medium);
    QFont hintFont = font();
    hintFont.setPixelSize(11);
    const QFontMetricsF messageMetrics(messageFont);
    const QFontMetricsF hintMetrics(hintFont);
    const qreal left = disc.right() + 12;
    // left is 16 + 20 + 12 = 48, so on the 320-wide card the text gets 320 - 48 - 16 = 256.
    const qreal textWidth = width() - left - 16;
    const qreal blockHeight = messageMetrics.height() + 2 + hintMetrics.height();
    const qreal top = (height() - blockHeight) / 2;
    painter.setPen(Qt::white);
    painter.setFont(messageFont);
    // A long message is cut with an ellipsis to fit textWidth. The hint below is drawn unelided.
    painter.drawText(QRectF(left, top, textWidth, messageMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     messageMetrics.elidedText(m_message, Qt::ElideRight, textWidth));
    painter.setPen(QColor(255, 255, 255, 204));
    painter.setFont(hintFont);
    painter.drawText(QRectF(left, top + messageMetrics.height() + 2, textWidth, hintMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, pasteHint());
}

} // namespace quillora
