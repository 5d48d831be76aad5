/*
 * One row of the history list: a disc marking a dictation or a translation, the item's text in at
 * most two lines, a details line with the relative time, the target language of a translation and
 * a fading "Copied" mark, and copy and delete buttons shown while the pointer is over the row. A
 * left click on the row or on the copy button emits copyRequested and shows "Copied"; the call
 * that hides it again is scheduled through the DelayedCall given at construction, a single-shot
 * timer by default. Hovering runs a 0-to-1 animation whose value paintEvent turns into the
 * background tint; each paint also refreshes the time text.
 */
#include "app/history/HistoryItemRow.h"

#include "app/history/HistoryStyle.h"
#include "app/history/TwoLineText.h"
#include "viewmodels/HistoryViewModel.h"
#include "viewmodels/RelativeTime.h"

#include <QApplication>
#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quillora {

namespace {

// In logical pixels; the disc pixmap is made at this size times the device pixel ratio.
constexpr int IconDiameter = 40;
constexpr std::chrono::milliseconds HoverFade{150};
constexpr std::chrono::milliseconds CopiedFade{200};

QLabel *textLabel(const QString &text, int pixels, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Item texts come from dictation and translation: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(HistoryStyle::sized(pixels));
    HistoryStyle::setTextColor(label, color);
    return label;
}

// A small symbol and a text side by side: one of the groups under the main text.
QWidget *detailGroup(HistorySymbols::Symbol symbol, QLabel *text, const QColor &color, QWidget *parent)
{
    auto *group = new QWidget(parent);
    auto *layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(HistorySymbols::label(symbol, 12, color, group), 0, Qt::AlignVCenter);
    text->setParent(group);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    return group;
}

// The symbol in its colour on a faint disc of the same colour.
QPixmap iconDisc(HistorySymbols::Symbol symbol, const QColor &color)
{
    const qreal ratio = qApp->devicePixelRatio();
    // At ratio 1.5 the pixmap is 60 by 60 device pixels, drawn as 40 by 40.
    QPixmap disc(qRound(IconDiameter * ratio), qRound(IconDiameter * ratio));
    disc.setDevicePixelRatio(ratio);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(HistoryStyle::faded(color, 0.1));
    painter.drawEllipse(QRectF(0, 0, IconDiameter, IconDiameter));
    constexpr int SymbolSize = 16;
    // (40 - 16) / 2 puts the symbol 12 in from each side, centred on the disc.
    const qreal offset = (IconDiameter - SymbolSize) / 2.0;
    painter.drawPixmap(QPointF(offset, offset), HistorySymbols::tinted(symbol, SymbolSize, color, ratio));
    return disc;
}

} // namespace

HistoryItemRow::DelayedCall HistoryItemRow::eventLoopDelay()
{
    return [](QObject *context, std::chrono::milliseconds delay, std::function<void()> action) {
        // With the row as context, the action is not run if the row is destroyed before the delay
        // ends.
        QTimer::singleShot(delay, context, std::move(action));
    };
}

HistoryItemRow::HistoryItemRow(HistoryItem item, DelayedCall delayedCall, QWidget *parent)
    : QWidget(parent),
      m_item(std::move(item)),
      m_delayedCall(delayedCall ? std::move(delayedCall) : eventLoopDelay()),
      m_symbol(m_item.wasTranslated ? HistorySymbols::Symbol::Translated : HistorySymbols::Symbol::Dictated),
      m_iconColor(m_item.wasTranslated ? HistoryStyle::blue(palette()) : HistoryStyle::green(palette())),
      m_text(new TwoLineText(this)),
      m_time(textLabel(QString(), 11, HistoryStyle::secondary(palette()), this)),
      m_copied(nullptr),
      m_copiedOpacity(nullptr),
      m_copiedFade(nullptr),
      m_actions(new QWidget(this)),
      m_hoverFade(new QVariantAnimation(this))
{
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("rowIcon"));
    icon->setPixmap(iconDisc(m_symbol, m_iconColor));
    icon->setFixedSize(IconDiameter, IconDiameter);

    m_text->setObjectName(QStringLiteral("rowText"));
    m_text->setFont(HistoryStyle::sized(14));
    m_text->setText(HistoryViewModel::displayedText(m_item));

    // Under the text: the time always, the target language of a translation, and "Copied"
    // for a moment after a copy.
    const QColor secondary = HistoryStyle::secondary(palette());
    m_time->setObjectName(QStringLiteral("rowTime"));
    updateTime();
    auto *details = new QHBoxLayout;
    details->setSpacing(8);
    details->addWidget(detailGroup(HistorySymbols::Symbol::Clock, m_time, secondary, this));
    const QColor blue = HistoryStyle::blue(palette());
    // The language group appears only for a translation that names its target language.
    if (m_item.wasTranslated && m_item.targetLanguage) {
        QLabel *language = textLabel(*m_item.targetLanguage, 11, blue, this);
        language->setObjectName(QStringLiteral("rowLanguage"));
        details->addWidget(detailGroup(HistorySymbols::Symbol::Globe, language, blue, this));
    }
    const QColor green = HistoryStyle::green(palette());
    QLabel *copiedText = textLabel(tr("Copied"), 11, green, this);
    m_copied = detailGroup(HistorySymbols::Symbol::Copied, copiedText, green, this);
    m_copied->setObjectName(QStringLiteral("rowCopied"));
    // The mark starts hidden at opacity 0; setCopiedFeedback shows it and fades it in.
    m_copiedOpacity = new QGraphicsOpacityEffect(m_copied);
    m_copiedOpacity->setOpacity(0);
    m_copied->setGraphicsEffect(m_copiedOpacity);
    m_copied->hide();
    m_copiedFade = new QPropertyAnimation(m_copiedOpacity, "opacity", this);
    m_copiedFade->setDuration(int(CopiedFade.count()));
    m_copiedFade->setEasingCurve(QEasingCurve::InOutQuad);
    // Hides the mark at the end of a fade only while feedback is off, so the end of a fade-in
    // leaves it showing.
    connect(m_copiedFade, &QPropertyAnimation::finished, this, [this] {
        if (!m_showCopiedFeedback)
            m_copied->hide();
    });
    details->addWidget(m_copied);
    details->addStretch();

    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(m_text);
    column->addLayout(details);

    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    QToolButton *copy = actionButton(HistorySymbols::Symbol::Copy, blue, tr("Copy to clipboard"));
    copy->setObjectName(QStringLiteral("rowCopyButton"));
    connect(copy, &QToolButton::clicked, this, &HistoryItemRow::copyWithFeedback);
    QToolButton *remove = actionButton(HistorySymbols::Symbol::Trash, HistoryStyle::red(palette()), tr("Delete from history"));
    remove->setObjectName(QStringLiteral("rowDeleteButton"));
    connect(remove, &QToolButton::clicked, this, [this] { Q_EMIT deleteRequested(m_item); });
    actions->addWidget(copy);
    actions->addWidget(remove);
    // Their place is kept while they are hidden: the text keeps its width and place when
    // they appear.
    QSizePolicy actionsPolicy = m_actions->sizePolicy();
    actionsPolicy.setRetainSizeWhenHidden(true);
    m_actions->setSizePolicy(actionsPolicy);
    m_actions->hide();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->setSpacing(16);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addLayout(column, 1);
    layout->addWidget(m_actions, 0, Qt::AlignVCenter);

    m_hoverFade->setObjectName(QStringLiteral("rowHoverFade"));
    m_hoverFade->setDuration(int(HoverFade.count()));
    m_hoverFade->setEasingCurve(QEasingCurve::InOutQuad);
    m_hoverFade->setStartValue(0.0);
    m_hoverFade->setEndValue(1.0);
    // Each animation step repaints, so paintEvent draws the tint at the current value.
    connect(m_hoverFade, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QToolButton *HistoryItemRow::actionButton(HistorySymbols::Symbol symbol, const QColor &color, const QString &toolTip)
{
    // Parented to the actions widget, so the buttons hide and show with it.
    auto *button = new QToolButton(m_actions);
    constexpr int SymbolSize = 14;
    button->setIcon(QIcon(HistorySymbols::tinted(symbol, SymbolSize, color, qApp->devicePixelRatio())));
    button->setIconSize(QSize(SymbolSize, SymbolSize));
    button->setFixedSize(32, 32);
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    // The background is the symbol's colour at 10% opacity, 25% when pressed; HexArgb keeps the
    // alpha in the style sheet colour.
    const QColor rest = HistoryStyle::faded(color, 0.1);
    const QColor pressed = HistoryStyle::faded(color, 0.25);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; background: %1; }"
                                         "QToolButton:pressed { background: %2; }")
                              .arg(rest.name(QColor::HexArgb), pressed.name(QColor::HexArgb)));
    return button;
}

void HistoryItemRow::copyWithFeedback()
{
    // The copy itself is done by whoever receives the signal; the row only shows the feedback.
    Q_EMIT copyRequested(m_item);
    setCopiedFeedback(true);
    // Copies at 0 and half the duration both schedule an off call: the first hides the mark at the
    // full duration, and the second finds it already off and returns early.
    m_delayedCall(this, copiedFeedbackDuration, [this] { setCopiedFeedback(false); });
}

void HistoryItemRow::setCopiedFeedback(bool shown)
{
    // An unchanged state returns, so a second copy does not restart a fade already under way.
    if (shown == m_showCopiedFeedback)
        return;
    m_showCopiedFeedback = shown;
    m_copiedFade->stop();
    // The fade starts from the current opacity, so reversing mid-fade continues from there instead
    // of jumping.
    m_copiedFade->setStartValue(m_copiedOpacity->opacity());
    m_copiedFade->setEndValue(shown ? 1.0 : 0.0);
    // Shown before it fades in; hiding waits for the fade-out to finish.
    if (shown)
        m_copied->show();
    m_copiedFade->start();
}

void HistoryItemRow::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    // The buttons appear and vanish at once; only the background tint fades.
    m_actions->setVisible(hovering);
    // Reversing the direction turns a running fade around at its current value; an idle one is
    // started from the end that direction begins at.
    m_hoverFade->setDirection(hovering ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    if (m_hoverFade->state() != QAbstractAnimation::Running)
        m_hoverFade->start();
}

void HistoryItemRow::updateTime()
{
    // Unchanged text leaves the label alone, so this is cheap on every redraw.
    m_time->setText(relativeTime(m_item.date(), QDateTime::currentDateTime()));
}

void HistoryItemRow::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void HistoryItemRow::leaveEvent(QEvent *event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void HistoryItemRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Only the press is noted; it becomes a click if a left release follows inside the row.
    m_pressed = true;
    event->accept();
}

void HistoryItemRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the row, after dragging out for example, cancels the click.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (!click) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // A click on the row copies just as the copy button does.
    copyWithFeedback();
}

void HistoryItemRow::paintEvent(QPaintEvent *)
{
    // The time is as of this redraw; no timer moves it on.
    updateTime();
    const qreal hover = m_hoverFade->currentValue().toReal();
    // At no hover nothing is painted, leaving the row's background as it is.
    if (hover <= 0)
        return;
    QPainter painter(this);
    // The hover colour at the animation's opacity: 0.5 halfway through the fade gives half its
    // strength.
    painter.fillRect(rect(), HistoryStyle::faded(HistoryStyle::hoveredRow(palette()), hover));
}

} // namespace quillora
