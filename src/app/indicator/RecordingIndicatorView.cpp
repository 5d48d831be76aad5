/*
 * Paints the indicator's card for the source's state: dots with the mode title and badges while
 * recording, a spinner with the processing message, or an error card with a Dismiss button. It
 * also reports the card's outline so the window can take clicks only there. Source signals reach
 * the follow* slots, which either start a fade between a from and a to look, timed by a Fade
 * clock, or put the new look there at once. While something moves and the widget is visible, a
 * frame timer calls tick, which advances the dots, ends finished fades and repaints. Hiding
 * settles every look to the source's current values.
 */
#include "app/indicator/RecordingIndicatorView.h"

#include "app/indicator/RecordingIndicatorSource.h"
#include "app/floating/SystemColors.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace quillora {

using SystemColors::withOpacity;
using Kind = RecordingState::Kind;

namespace {
constexpr qreal AcrossPadding = 24;
constexpr qreal UpDownPadding = 16;
constexpr qreal StackSpacing = 12;
constexpr qreal TextSpacing = 4;
constexpr qreal BadgeSpacing = 8;
// Height of the row at the top of the recording and processing cards that holds the dots or the
// spinner.
constexpr qreal FrameHeight = 50;
constexpr qreal CardRadius = 20;
constexpr qreal ErrorPadding = 24;
constexpr qreal ErrorMinWidth = 300;
constexpr qreal ErrorMaxWidth = 450;
constexpr qreal ErrorRadius = 16;
// The error message is cut to this many wrapped lines, the last ending in an ellipsis.
constexpr int ErrorMessageLines = 5;
// The room left around the error card, as the desktop's dialogs leave around their content.
constexpr qreal ErrorMargin = 16;
constexpr int DotCount = 5;
constexpr int SpinnerDotCount = 8;
constexpr int ModeFadeMs = 200;
constexpr int MessageFadeMs = 300;
// About sixty frames a second.
constexpr int FrameIntervalMs = 16;

// The see-through backgrounds standing in for blurred materials: a thin dark one under the
// recording and processing cards, and a nearly opaque one in the window colour under the
// error card.
const QColor ThinMaterial(28, 28, 30, 150);
constexpr qreal ThickMaterialOpacity = 0.96;

// The system font at the sizes and weights of the cards' texts.
QFont systemFont(int pixelSize, QFont::Weight weight)
{
    // Starts from the application font, so the family follows the desktop and only size and weight
    // change.
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont titleFont() { return systemFont(13, QFont::Medium); }
QFont badgeFont() { return systemFont(10, QFont::Medium); }
QFont bulletFont() { return systemFont(10, QFont::Bold); }
QFont captionFont() { return systemFont(10, QFont::Normal); }
QFont largeTitleFont() { return systemFont(26, QFont::Normal); }
QFont headlineFont() { return systemFont(13, QFont::Bold); }
QFont messageFont() { return systemFont(12, QFont::Normal); }
QFont buttonFont() { return systemFont(13, QFont::Normal); }

qreal textWidth(const QFont &font, const QString &text)
{
    // Rounded up to whole pixels, so every size summed from these widths is a whole number too.
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

qreal lineHeight(const QFont &font)
{
    return std::ceil(QFontMetricsF(font).height());
}

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    // Per channel, alpha included: t 0 gives from, t 1 gives to; alpha 0.4 to 1.0 at t 0.5 gives
    // 0.7.
    const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

QSizeF mix(QSizeF from, QSizeF to, qreal t)
{
    return from + (to - from) * t;
}

QPainterPath roundedCard(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    // An empty rectangle gives an empty path, so a card of no size has no shape.
    if (!rect.isEmpty())
        path.addRoundedRect(rect, radius, radius);
    return path;
}

// The badges in one row: each label in its colour, a bullet before every one after the first.
qreal badgeRowWidth(const QList<RecordingCardAppearance::ModeBadge> &badges, const QString &bullet)
{
    qreal width = 0;
    for (int i = 0; i < badges.size(); ++i) {
        if (i > 0)
            width += textWidth(bulletFont(), bullet) + 2 * BadgeSpacing;
        width += textWidth(badgeFont(), badges[i].label);
    }
    return width;
}

qreal badgeRowHeight()
{
    return std::max(lineHeight(badgeFont()), lineHeight(bulletFont()));
}

void drawBadgeRow(QPainter &painter, const QList<RecordingCardAppearance::ModeBadge> &badges, const QString &bullet,
                  qreal centreX, qreal top)
{
    const qreal height = badgeRowHeight();
    // The row starts half its measured width left of the centre; the drawing below steps x exactly
    // as badgeRowWidth counts it.
    qreal x = centreX - badgeRowWidth(badges, bullet) / 2;
    const auto item = [&](const QFont &font, const QColor &color, const QString &text) {
        painter.setFont(font);
        painter.setPen(color);
        const qreal width = textWidth(font, text);
        // Each item sits centred in a box of its own width and the row's height.
        painter.drawText(QRectF(x, top, width, height), Qt::AlignCenter, text);
        x += width;
    };
    for (int i = 0; i < badges.size(); ++i) {
        if (i > 0) {
            x += BadgeSpacing;
            item(bulletFont(), withOpacity(Qt::white, 0.6), bullet);
            x += BadgeSpacing;
        }
        item(badgeFont(), badges[i].color, badges[i].label);
    }
}

// One line of text centred across `width` from `left`, at `opacity`.
void drawCentred(QPainter &painter, const QString &text, const QFont &font, const QColor &color, qreal left,
                 qreal width, qreal top, qreal opacity = 1)
{
    // Skips invisible text, such as the outgoing title once a fade is complete.
    if (opacity <= 0)
        return;
    painter.save();
    // Multiplied rather than set, so it combines with an opacity the caller has already set.
    painter.setOpacity(painter.opacity() * opacity);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(left, top, width, lineHeight(font)), Qt::AlignHCenter | Qt::AlignTop, text);
    painter.restore();
}

// Wrapped at `width`, at most `maxLines` lines; the last line ends in an ellipsis when text
// was left out.
QStringList wrappedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QString laidOut = text;
    // Line separators make the layout break the line where the message has a newline.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    // A word longer than the width is broken anywhere instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    int cut = -1;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // One line past maxLines is created only to learn where the text left out starts.
        if (lines.size() == maxLines) {
            cut = line.textStart();
            break;
        }
        // The separator that forced a break is dropped, and spaces at either end of the line are
        // trimmed.
        lines.append(laidOut.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed());
    }
    layout.endLayout();
    // cut is set only when text was left out.
    if (cut >= 0 && !lines.isEmpty()) {
        // The last line shown ends in an ellipsis, also where what follows it would fit.
        const QFontMetricsF metrics(font);
        // The last shown line joined to everything after it, so eliding fills that line up to the
        // width before the ellipsis.
        const QString rest =
            lines.last() + QLatin1Char(' ') + laidOut.mid(cut).replace(QChar::LineSeparator, QLatin1Char(' '));
        QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
        // elidedText returns the text unchanged when it fits; the ellipsis is then added by hand
        // and elided again so the line stays within the width.
        if (shown == rest)
            shown = metrics.elidedText(lines.last() + QStringLiteral("…"), Qt::ElideRight, width);
        lines.last() = shown;
    }
    return lines;
}

// Starts a change from what is shown now to `target`, or puts `target` there at once.
template<typename Look, typename Fade>
void fadeTo(Look &from, Look &to, Fade &fade, const Look &shown, Look target, bool animated, int durationMs)
{
    // When animated, the fade starts from what is on screen now, so a change during a running fade
    // continues from where that fade stood; otherwise from equals target and nothing fades.
    from = animated ? shown : target;
    to = std::move(target);
    if (animated) {
        fade.duration = durationMs;
        fade.clock.start();
    } else {
        // An invalid clock makes progress() return 1, so the target shows at once.
        fade.clock.invalidate();
    }
}

// The triangle with an exclamation mark cut out, filling `box`.
QPainterPath warningSymbol(const QRectF &box)
{
    // The symbol is the largest triangle that fits, its height 0.9 of its side, centred in box.
    const qreal side = std::min(box.width(), box.height() * 1.15);
    const QRectF area(box.center().x() - side / 2, box.center().y() - side * 0.45, side, side * 0.9);
    QPainterPath triangle;
    triangle.moveTo(area.center().x(), area.top());
    triangle.lineTo(area.right(), area.bottom());
    triangle.lineTo(area.left(), area.bottom());
    triangle.closeSubpath();
    QPainterPathStroker rounding;
    rounding.setWidth(side * 0.12);
    rounding.setJoinStyle(Qt::RoundJoin);
    // Uniting with a round-joined stroke rounds the corners and enlarges the triangle by half the
    // stroke width.
    triangle = triangle.united(rounding.createStroke(triangle));
    QPainterPath mark;
    const qreal stem = side * 0.1;
    mark.addRoundedRect(QRectF(area.center().x() - stem / 2, area.top() + side * 0.3, stem, side * 0.33), stem / 2,
                        stem / 2);
    mark.addEllipse(QPointF(area.center().x(), area.top() + side * 0.75), stem * 0.6, stem * 0.6);
    // The exclamation mark is cut out, so the background shows through it.
    return triangle.subtracted(mark);
}
} // namespace

// The error card's measurements, computed afresh by errorLayout from the source's message each
// time they are needed.
struct RecordingIndicatorView::ErrorLayout {
    QSizeF card;
    QStringList lines;
    qreal iconHeight = 0;
    QSizeF button;
};

qreal RecordingIndicatorView::Fade::progress() const
{
    // No fade running means fully at the target.
    if (!clock.isValid())
        return 1;
    // An ease-in-out cubic curve, built once and shared by every Fade.
    static const QEasingCurve easeInOut = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return curve;
    }();
    // Elapsed time over duration, capped at 1: 100 ms of a 200 ms fade gives 0.5, which this curve
    // keeps at 0.5.
    return easeInOut.valueForProgress(std::min<qreal>(1, qreal(clock.elapsed()) / duration));
}

RecordingIndicatorView::RecordingIndicatorView(RecordingIndicatorSource &source, const QColor &perplexityColor,
                                               QWidget *parent)
    : QWidget(parent), m_source(source), m_perplexityColor(perplexityColor), m_kind(source.recordingState().kind()),
      m_dots(DotCount), m_spinner(SpinnerDotCount), m_cardShadow(20, QPointF(0, 10))
{
    // Translucent so everything around the card is see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    m_frameTimer.setInterval(FrameIntervalMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &RecordingIndicatorView::tick);
    connect(&source, &RecordingIndicatorSource::recordingStateChanged, this, &RecordingIndicatorView::followState);
    connect(&source, &RecordingIndicatorSource::modesChanged, this, &RecordingIndicatorView::followModes);
    connect(&source, &RecordingIndicatorSource::audioLevelChanged, this, &RecordingIndicatorView::followLevel);
    connect(&source, &RecordingIndicatorSource::processingMessageChanged, this, &RecordingIndicatorView::followMessage);
    // From and to are the same look, so nothing fades at first.
    m_fromLook = m_toLook = recordingLook();
    m_fromMessage = m_toMessage = processingLook(source.processingMessage());
    m_dots.setLevel(source.audioLevel(), false);
    // The first shape is noted so that cardShapeChanged is emitted only when the shape really
    // changes.
    m_noticedShape = cardShape();
}

RecordingIndicatorView::~RecordingIndicatorView() = default;

QSize RecordingIndicatorView::windowSize() const
{
    // Reads the source's state; all cards but the error card fit the fixed WindowSize.
    if (m_source.recordingState().kind() != Kind::Error)
        return WindowSize;
    const QSizeF card = errorLayout().card;
    // The error card plus ErrorMargin on every side, rounded up: a 300×180 card needs a 332×212
    // window.
    return QSize(int(std::ceil(card.width() + 2 * ErrorMargin)), int(std::ceil(card.height() + 2 * ErrorMargin)));
}

QPainterPath RecordingIndicatorView::cardShape() const
{
    // Idle has no card, so the shape is empty.
    switch (m_kind) {
    case Kind::Idle:
        return {};
    case Kind::Recording: {
        // While the card changes size it takes clicks over the larger of the two.
        const QSizeF size = m_fromLook.size.expandedTo(m_toLook.size);
        // A stroke is centred on the path, so half the border width lies outside the card.
        const qreal stroke = std::max(m_fromLook.borderWidth, m_toLook.borderWidth) / 2;
        return roundedCard(cardRect(size).adjusted(-stroke, -stroke, stroke, stroke), CardRadius + stroke);
    }
    case Kind::Processing:
        // Half a pixel out for the processing card's 1-pixel border.
        return roundedCard(cardRect(m_fromMessage.size.expandedTo(m_toMessage.size)).adjusted(-0.5, -0.5, 0.5, 0.5),
                           CardRadius);
    case Kind::Error:
        return roundedCard(cardRect(errorLayout().card), ErrorRadius);
    }
    return {};
}

QRectF RecordingIndicatorView::dismissButtonRect() const
{
    if (m_kind != Kind::Error)
        return {};
    const ErrorLayout layout = errorLayout();
    const QRectF card = cardRect(layout.card);
    // Centred across the card, its bottom ErrorPadding above the card's bottom edge.
    return QRectF(card.center().x() - layout.button.width() / 2, card.bottom() - ErrorPadding - layout.button.height(),
                  layout.button.width(), layout.button.height());
}

void RecordingIndicatorView::dismissError()
{
    // In this order, so whoever follows the state sees no error message.
    m_source.setErrorMessage(QString());
    m_source.setRecordingState(RecordingState::idle());
}

void RecordingIndicatorView::followState()
{
    const Kind kind = m_source.recordingState().kind();
    // Each card is built anew when the state changes, without a transition of its own.
    if (kind != m_kind) {
        // Leaving Processing stops the spinner; entering it starts the spinner only if the view is
        // visible, and showEvent starts it otherwise.
        if (m_kind == Kind::Processing)
            m_spinner.disappear();
        if (kind == Kind::Processing && isVisible())
            m_spinner.appear();
        m_kind = kind;
    }
    // A state change cancels a press begun on the Dismiss button.
    m_buttonPressed = false;
    // Running fades are dropped, so the new card starts at its final look.
    settle();
    refresh();
}

void RecordingIndicatorView::followModes()
{
    // Fades only while visible and recording; any other time the new look is set at once.
    fadeTo(m_fromLook, m_toLook, m_lookFade, shownRecordingLook(), recordingLook(),
           isVisible() && m_kind == Kind::Recording, ModeFadeMs);
    refresh();
}

void RecordingIndicatorView::followLevel()
{
    // The dots move to the new level only while visible and recording; otherwise they jump to it.
    m_dots.setLevel(m_source.audioLevel(), isVisible() && m_kind == Kind::Recording);
    // Repaints only when the dots are on screen.
    if (m_kind == Kind::Recording)
        update();
    updateAnimation();
}

void RecordingIndicatorView::followMessage()
{
    fadeTo(m_fromMessage, m_toMessage, m_messageFade, shownProcessingLook(),
           processingLook(m_source.processingMessage()), isVisible() && m_kind == Kind::Processing, MessageFadeMs);
    refresh();
}

void RecordingIndicatorView::tick()
{
    // Milliseconds since the previous tick, as seconds for the dots.
    const double seconds = double(m_frameClock.restart()) / 1000.0;
    m_dots.advance(seconds);
    bool shapeMayChange = false;
    for (Fade *fade : {&m_lookFade, &m_messageFade}) {
        // A fade that has reached its duration is ended here, and the shape may then shrink to the
        // new size alone.
        if (fade->isRunning() && fade->clock.elapsed() >= fade->duration) {
            fade->clock.invalidate();
            shapeMayChange = true;
        }
    }
    // Once a fade is over, from takes the to look, so cardShape and later fades see a single look.
    if (!m_lookFade.isRunning())
        m_fromLook = m_toLook;
    if (!m_messageFade.isRunning())
        m_fromMessage = m_toMessage;
    update();
    updateAnimation();
    // Only when a fade ended, since during a fade the shape already covers both ends.
    if (shapeMayChange)
        noteShape();
}

void RecordingIndicatorView::updateAnimation()
{
    // The timer runs only while visible and while the current card's dots, spinner or fade are
    // moving; Idle and Error never run it.
    bool moving = false;
    if (isVisible()) {
        if (m_kind == Kind::Recording)
            moving = !m_dots.isSettled() || m_lookFade.isRunning();
        else if (m_kind == Kind::Processing)
            moving = m_spinner.isTurning() || m_messageFade.isRunning();
    }
    if (moving && !m_frameTimer.isActive()) {
        // The clock restarts with the timer, so the first tick's step leaves out the time the
        // timer was stopped.
        m_frameClock.start();
        m_frameTimer.start();
    } else if (!moving) {
        m_frameTimer.stop();
    }
}

// Every look is set to the source's current values with no fade, and the dots jump to the current
// level.
void RecordingIndicatorView::settle()
{
    m_lookFade.clock.invalidate();
    m_messageFade.clock.invalidate();
    m_fromLook = m_toLook = recordingLook();
    m_fromMessage = m_toMessage = processingLook(m_source.processingMessage());
    m_dots.setLevel(m_source.audioLevel(), false);
}

// The steps after any change: repaint, start or stop the timer, and report a new shape.
void RecordingIndicatorView::refresh()
{
    update();
    updateAnimation();
    noteShape();
}

void RecordingIndicatorView::noteShape()
{
    const QPainterPath shape = cardShape();
    // Emits only on a real change; the controller then sets this shape on the window.
    if (shape != m_noticedShape) {
        m_noticedShape = shape;
        Q_EMIT cardShapeChanged();
    }
}

RecordingIndicatorView::RecordingLook RecordingIndicatorView::recordingLook() const
{
    const RecordingCardAppearance appearance(
        {m_source.isTranscribeOnlyMode(), m_source.isHandsFreeMode(), m_source.isPerplexityMode()}, m_perplexityColor);
    RecordingLook look{appearance.title(),
                       appearance.activeModes(),
                       appearance.gradientTop(),
                       appearance.gradientBottom(),
                       appearance.borderColor(),
                       appearance.borderWidth(),
                       {}};
    // The width is the wider of the dots row and the title, widened again for the badge row when
    // there are badges.
    qreal width = std::max(BouncingDotsVisualizerView::rowWidth(DotCount), textWidth(titleFont(), look.title));
    qreal height = FrameHeight + StackSpacing + lineHeight(titleFont());
    if (!look.badges.isEmpty()) {
        width = std::max(width, badgeRowWidth(look.badges, tr("•")));
        height += TextSpacing + badgeRowHeight();
    }
    // Example: a 120-pixel title over a narrower dots row, no badges, and a 16-pixel line give 168
    // by 50 + 12 + 16 + 32 = 110.
    look.size = QSizeF(width + 2 * AcrossPadding, height + 2 * UpDownPadding);
    return look;
}

RecordingIndicatorView::RecordingLook RecordingIndicatorView::shownRecordingLook() const
{
    const qreal t = m_lookFade.progress();
    const RecordingLook &to = m_toLook;
    const RecordingLook &from = m_fromLook;
    // Title and badges switch at halfway, while the colours, the border width and the size blend
    // continuously; the painting cross-fades title and badges from m_fromLook and m_toLook itself.
    RecordingLook shown = t < 0.5 ? from : to;
    shown.gradientTop = mix(from.gradientTop, to.gradientTop, t);
    shown.gradientBottom = mix(from.gradientBottom, to.gradientBottom, t);
    shown.border = mix(from.border, to.border, t);
    shown.borderWidth = from.borderWidth + (to.borderWidth - from.borderWidth) * t;
    shown.size = mix(from.size, to.size, t);
    return shown;
}

RecordingIndicatorView::ProcessingLook RecordingIndicatorView::processingLook(const QString &message) const
{
    // As wide as the message or the cancel hint, whichever is wider, plus padding.
    const qreal width = std::max(textWidth(titleFont(), message), textWidth(captionFont(), tr("Press Fn to cancel")));
    const qreal height = FrameHeight + StackSpacing + lineHeight(titleFont()) + TextSpacing + lineHeight(captionFont());
    return ProcessingLook{message, QSizeF(width + 2 * AcrossPadding, height + 2 * UpDownPadding)};
}

RecordingIndicatorView::ProcessingLook RecordingIndicatorView::shownProcessingLook() const
{
    const qreal t = m_messageFade.progress();
    // Only the size blends here; paintProcessingCard cross-fades the two messages itself.
    ProcessingLook shown = t < 0.5 ? m_fromMessage : m_toMessage;
    shown.size = mix(m_fromMessage.size, m_toMessage.size, t);
    return shown;
}

RecordingIndicatorView::ErrorLayout RecordingIndicatorView::errorLayout() const
{
    const QString message = m_source.recordingState().message();
    ErrorLayout layout;
    layout.iconHeight = lineHeight(largeTitleFont());
    // The button is its label plus 24 across and 8 up and down.
    layout.button = QSizeF(textWidth(buttonFont(), tr("Dismiss")) + 24, lineHeight(buttonFont()) + 8);
    // The width the content would take unwrapped: icon, headline, button and each paragraph of the
    // message.
    qreal natural = std::max({layout.iconHeight, textWidth(headlineFont(), tr("Error")), layout.button.width()});
    for (const QString &paragraph : message.split(QLatin1Char('\n')))
        natural = std::max(natural, textWidth(messageFont(), paragraph));
    // Clamped to 300–450 with padding: a natural width of 500 gives 450, so the message wraps at
    // 402.
    const qreal width = std::clamp(natural + 2 * ErrorPadding, ErrorMinWidth, ErrorMaxWidth);
    qreal height = layout.iconHeight + StackSpacing + lineHeight(headlineFont());
    // An empty message adds no lines and no spacing.
    if (!message.isEmpty()) {
        layout.lines = wrappedLines(message, messageFont(), width - 2 * ErrorPadding, ErrorMessageLines);
        height += StackSpacing + layout.lines.size() * lineHeight(messageFont());
    }
    height += StackSpacing + layout.button.height();
    layout.card = QSizeF(width, height + 2 * ErrorPadding);
    return layout;
}

QRectF RecordingIndicatorView::cardRect(QSizeF size) const
{
    // Every card is centred in the widget, so the shape follows the widget's size.
    const QPointF centre = QRectF(rect()).center();
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

void RecordingIndicatorView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A see-through window keeps what was drawn before unless it is cleared.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    switch (m_kind) {
    case Kind::Idle:
        break;
    case Kind::Recording:
        paintRecordingCard(painter);
        break;
    case Kind::Processing:
        paintProcessingCard(painter);
        break;
    case Kind::Error:
        paintErrorCard(painter);
        break;
    }
}

void RecordingIndicatorView::paintCardBackground(QPainter &painter, const QRectF &card, const QColor &top,
                                                 const QColor &bottom, const QColor &border, qreal borderWidth)
{
    const QPainterPath shape = roundedCard(card, CardRadius);
    // Painted bottom to top: shadow, thin dark material, gradient, then the border.
    m_cardShadow.paint(painter, shape, withOpacity(Qt::black, 0.3));
    painter.fillPath(shape, ThinMaterial);
    QLinearGradient fill(card.center().x(), card.top(), card.center().x(), card.bottom());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.fillPath(shape, fill);
    painter.strokePath(shape, QPen(border, borderWidth));
}

void RecordingIndicatorView::paintRecordingCard(QPainter &painter)
{
    const RecordingLook look = shownRecordingLook();
    const QRectF card = cardRect(look.size);
    paintCardBackground(painter, card, look.gradientTop, look.gradientBottom, look.border, look.borderWidth);
    // The dots fill the frame row inside the card's padding.
    m_dots.paint(painter, QRectF(card.left() + AcrossPadding, card.top() + UpDownPadding,
                                 card.width() - 2 * AcrossPadding, FrameHeight));

    const qreal t = m_lookFade.progress();
    const qreal titleTop = card.top() + UpDownPadding + FrameHeight + StackSpacing;
    const QColor titleColor = withOpacity(Qt::white, 0.9);
    // The same title is drawn once at full opacity; different titles cross-fade, the old one at 1
    // − t and the new one at t.
    if (m_fromLook.title == m_toLook.title) {
        drawCentred(painter, m_toLook.title, titleFont(), titleColor, card.left(), card.width(), titleTop);
    } else {
        drawCentred(painter, m_fromLook.title, titleFont(), titleColor, card.left(), card.width(), titleTop, 1 - t);
        drawCentred(painter, m_toLook.title, titleFont(), titleColor, card.left(), card.width(), titleTop, t);
    }
    // The badge row starts just below the title line.
    const qreal badgesTop = titleTop + lineHeight(titleFont()) + TextSpacing;
    const auto badges = [&](const QList<RecordingCardAppearance::ModeBadge> &row, qreal opacity) {
        if (row.isEmpty() || opacity <= 0)
            return;
        painter.save();
        painter.setOpacity(painter.opacity() * opacity);
        drawBadgeRow(painter, row, tr("•"), card.center().x(), badgesTop);
        painter.restore();
    };
    // Badges compare by label and colour, so a change of either cross-fades the rows.
    if (m_fromLook.badges == m_toLook.badges) {
        badges(m_toLook.badges, 1);
    } else {
        badges(m_fromLook.badges, 1 - t);
        badges(m_toLook.badges, t);
    }
}

void RecordingIndicatorView::paintProcessingCard(QPainter &painter)
{
    const ProcessingLook look = shownProcessingLook();
    const QRectF card = cardRect(look.size);
    // The processing card always has the same dark gradient and thin light border.
    paintCardBackground(painter, card, withOpacity(Qt::black, 0.3), withOpacity(Qt::black, 0.5),
                        withOpacity(Qt::white, 0.2), 1);
    // The spinner is centred in the frame row.
    m_spinner.paint(painter, QPointF(card.center().x(), card.top() + UpDownPadding + FrameHeight / 2));

    const qreal t = m_messageFade.progress();
    const qreal messageTop = card.top() + UpDownPadding + FrameHeight + StackSpacing;
    const QColor messageColor = withOpacity(Qt::white, 0.9);
    if (m_fromMessage.message == m_toMessage.message) {
        drawCentred(painter, m_toMessage.message, titleFont(), messageColor, card.left(), card.width(), messageTop);
    } else {
        drawCentred(painter, m_fromMessage.message, titleFont(), messageColor, card.left(), card.width(), messageTop,
                    1 - t);
        drawCentred(painter, m_toMessage.message, titleFont(), messageColor, card.left(), card.width(), messageTop, t);
    }
    // The cancel hint sits just below the message line.
    drawCentred(painter, tr("Press Fn to cancel"), captionFont(), withOpacity(Qt::white, 0.6), card.left(),
                card.width(), messageTop + lineHeight(titleFont()) + TextSpacing);
}

void RecordingIndicatorView::paintErrorCard(QPainter &painter)
{
    const ErrorLayout layout = errorLayout();
    const QRectF card = cardRect(layout.card);
    const QPainterPath shape = roundedCard(card, ErrorRadius);
    m_cardShadow.paint(painter, shape, withOpacity(Qt::black, 0.3));
    // The window colour at ThickMaterialOpacity, standing in for a thick material.
    painter.fillPath(shape, withOpacity(palette().color(QPalette::Window), ThickMaterialOpacity));

    const QColor primary = palette().color(QPalette::WindowText);
    const qreal inner = card.width() - 2 * ErrorPadding;
    const qreal left = card.left() + ErrorPadding;
    qreal y = card.top() + ErrorPadding;
    // A square icon of iconHeight, centred across the card.
    painter.fillPath(warningSymbol(QRectF(card.center().x() - layout.iconHeight / 2, y, layout.iconHeight,
                                          layout.iconHeight)),
                     SystemColors::red());
    y += layout.iconHeight + StackSpacing;
    drawCentred(painter, tr("Error"), headlineFont(), primary, left, inner, y);
    y += lineHeight(headlineFont());
    if (!layout.lines.isEmpty()) {
        y += StackSpacing;
        for (const QString &line : layout.lines) {
            drawCentred(painter, line, messageFont(), withOpacity(primary, 0.8), left, inner, y);
            y += lineHeight(messageFont());
        }
    }

    // Taken from dismissButtonRect, which both hit tests use too, so the drawn button and the
    // clickable area match.
    const QRectF button = dismissButtonRect();
    QColor accent = palette().color(QPalette::Highlight);
    // Darker while a press that began on the button is held.
    if (m_buttonPressed)
        accent = accent.darker(125);
    QPainterPath buttonShape;
    buttonShape.addRoundedRect(button, 6, 6);
    painter.fillPath(buttonShape, accent);
    painter.setFont(buttonFont());
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(button, Qt::AlignCenter, tr("Dismiss"));
}

void RecordingIndicatorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A processing state reached while hidden gets its spinner here, since followState starts it
    // only when visible.
    if (m_kind == Kind::Processing && !m_spinner.isTurning())
        m_spinner.appear();
    updateAnimation();
}

void RecordingIndicatorView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Nothing moves off screen: what changed meanwhile is simply there when it shows again.
    m_spinner.disappear();
    settle();
    // A press held while the view hides does not count when the view shows again.
    m_buttonPressed = false;
    refresh();
}

void RecordingIndicatorView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The card is centred in the widget, so a resize can move its shape.
    noteShape();
}

void RecordingIndicatorView::mousePressEvent(QMouseEvent *event)
{
    // Only a left press on the button counts; every press is accepted, so none reaches the widgets
    // below.
    if (event->button() == Qt::LeftButton && dismissButtonRect().contains(event->position())) {
        m_buttonPressed = true;
        update();
    }
    // Accepted either way, so no press passes on to the parent.
    event->accept();
}

void RecordingIndicatorView::mouseReleaseEvent(QMouseEvent *event)
{
    // The flag is cleared whatever happens; the error is dismissed only for a press that began on
    // the button and a left release that is still over it.
    const bool pressed = std::exchange(m_buttonPressed, false);
    if (!pressed)
        return;
    update();
    if (event->button() == Qt::LeftButton && dismissButtonRect().contains(event->position()))
        dismissError();
}

} // namespace quillora
