/*
 * Supplies the history window's symbols as icons and one-colour pixmaps. A symbol comes from the
 * desktop icon theme under the first of its names that actually renders, else from
 * DrawnIconEngine, which strokes it with QPainter on a 24-unit grid at whatever pixel size is
 * asked. icon() caches that choice per symbol for the run. tinted() paints the chosen icon at
 * device pixels and recolours every painted pixel to one colour, keeping its alpha; label() wraps
 * that picture in a fixed-size QLabel.
 */
#include "app/history/HistorySymbols.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace quillora {

namespace {

using Symbol = HistorySymbols::Symbol;

// The drawn symbols are laid out on a 24-unit square.
constexpr qreal Grid = 24.0;

// The capsule is filled with the pen colour for the dictated symbol and left as an outline for the
// crossed-out one; save and restore keep that brush from filling the holder curve drawn after it.
void drawMicrophone(QPainter &painter, bool filled)
{
    painter.save();
    if (filled)
        painter.setBrush(painter.pen().color());
    painter.drawRoundedRect(QRectF(8.5, 3, 7, 11), 3.5, 3.5);
    painter.restore();
    QPainterPath holder;
    holder.moveTo(5.5, 11);
    holder.cubicTo(5.5, 19.5, 18.5, 19.5, 18.5, 11);
    painter.drawPath(holder);
    painter.drawLine(QPointF(12, 17.5), QPointF(12, 21));
}

// The two head strokes point back along the shaft: only the x order picks their side, so heads
// suit horizontal shafts. For to (20.5, 8) coming from the left, direction is -1 and the strokes
// end at (16.5, 4) and (16.5, 12).
void drawArrow(QPainter &painter, QPointF from, QPointF to)
{
    painter.drawLine(from, to);
    const qreal direction = to.x() > from.x() ? -1 : 1;
    painter.drawLine(to, to + QPointF(direction * 4, -4));
    painter.drawLine(to, to + QPointF(direction * 4, 4));
}

// Hands from the centre (12, 12), one straight up and one down to the right; History and Clock
// both centre their circles there.
void drawClockFace(QPainter &painter)
{
    painter.drawLine(QPointF(12, 7.5), QPointF(12, 12));
    painter.drawLine(QPointF(12, 12), QPointF(15.5, 14));
}

// A filled circle with `mark` cut out of it.
void drawCutOut(QPainter &painter, const QPainterPath &mark)
{
    // CompositionMode_Clear turns the mark's stroked pixels fully transparent, so the mark shows
    // whatever lies under the icon; on the transparent pixmap drawnPixmap paints, that is a hole
    // through the disc.
    painter.save();
    painter.setBrush(painter.pen().color());
    painter.drawEllipse(QRectF(2, 2, 20, 20));
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(mark);
    painter.restore();
}

// `pixels`: the size drawn at; small sizes leave out what their strokes would fill in.
void drawSymbol(QPainter &painter, Symbol symbol, int pixels)
{
    // Only Globe reads `pixels`: at 16 pixels the grid scales by 16/24, a 2-unit stroke is about
    // 1.3 pixels, and the extra latitude lines, 4.5 units (3 pixels) from the equator, would run
    // into it.
    switch (symbol) {
    case Symbol::History: {
        // Most of a circle, its open end an arrowhead turning back.
        painter.drawArc(QRectF(3, 3, 18, 18), 150 * 16, -300 * 16);
        painter.drawLine(QPointF(4.2, 7.5), QPointF(4.2, 3.5));
        painter.drawLine(QPointF(4.2, 7.5), QPointF(8.2, 7.5));
        drawClockFace(painter);
        break;
    }
    case Symbol::Trash: {
        painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        painter.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
        painter.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
        painter.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
        QPainterPath can;
        can.moveTo(6, 6.5);
        can.lineTo(7.2, 20.5);
        can.lineTo(16.8, 20.5);
        can.lineTo(18, 6.5);
        painter.drawPath(can);
        painter.drawLine(QPointF(10.2, 10), QPointF(10.5, 17));
        painter.drawLine(QPointF(13.8, 10), QPointF(13.5, 17));
        break;
    }
    case Symbol::Search:
        painter.drawEllipse(QRectF(3.5, 3.5, 12, 12));
        painter.drawLine(QPointF(14, 14), QPointF(20.5, 20.5));
        break;
    case Symbol::ClearSearch: {
        QPainterPath cross;
        // Two subpaths in one path, so a single drawPath clears both strokes of the cross.
        cross.moveTo(8.5, 8.5);
        cross.lineTo(15.5, 15.5);
        cross.moveTo(15.5, 8.5);
        cross.lineTo(8.5, 15.5);
        drawCutOut(painter, cross);
        break;
    }
    case Symbol::NoHistory:
        drawMicrophone(painter, false);
        // The slash runs corner to corner across the outline microphone.
        painter.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
        break;
    case Symbol::Translated:
        // Upper arrow pointing right, lower arrow pointing left.
        drawArrow(painter, QPointF(3.5, 8), QPointF(20.5, 8));
        drawArrow(painter, QPointF(20.5, 16), QPointF(3.5, 16));
        break;
    case Symbol::Dictated:
        drawMicrophone(painter, true);
        break;
    case Symbol::Clock:
        painter.drawEllipse(QRectF(3, 3, 18, 18));
        drawClockFace(painter);
        break;
    case Symbol::Globe:
        painter.drawEllipse(QRectF(3, 3, 18, 18));
        // A narrow ellipse of the full height stands for the meridians.
        painter.drawEllipse(QRectF(8, 3, 8, 18));
        painter.drawLine(QPointF(3, 12), QPointF(21, 12));
        if (pixels >= 20) {
            painter.drawLine(QPointF(5, 7.5), QPointF(19, 7.5));
            painter.drawLine(QPointF(5, 16.5), QPointF(19, 16.5));
        }
        break;
    case Symbol::Copied: {
        QPainterPath check;
        check.moveTo(7.5, 12.5);
        check.lineTo(10.5, 15.5);
        check.lineTo(16.5, 9);
        drawCutOut(painter, check);
        break;
    }
    case Symbol::Copy:
        // The back sheet is outlined only; the front sheet, drawn after it and filled with the pen
        // colour, covers the back sheet's overlapping corner.
        painter.drawRoundedRect(QRectF(3.5, 3.5, 11, 13), 2, 2);
        painter.save();
        painter.setBrush(painter.pen().color());
        painter.drawRoundedRect(QRectF(9.5, 7.5, 11, 13), 2, 2);
        painter.restore();
        break;
    }
}

QPixmap drawnPixmap(Symbol symbol, int pixels)
{
    // Transparent first, so only the strokes are opaque. The scale maps the 24-unit grid onto
    // `pixels`: at 48 pixels each unit is 2 pixels and the 2-unit pen is 4 pixels wide. The pen is
    // black because tinted() replaces the colour.
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / Grid, pixels / Grid);
    painter.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    drawSymbol(painter, symbol, pixels);
    return pixmap;
}

// The drawn symbol at whatever size it is asked for: a small one is drawn small, with
// strokes that stay whole, rather than scaled down from a larger picture.
class DrawnIconEngine final : public QIconEngine {
public:
    explicit DrawnIconEngine(Symbol symbol) : m_symbol(symbol) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Paints at device pixels: a 16 by 16 rect on a painter whose device has ratio 2.0 gets a
        // 32-pixel picture, marked 2.0 so it covers 16 logical pixels. With no device the ratio is
        // 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), drawn);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // Square at the shorter side, and at least 1 pixel, so an empty or negative size still
        // gives a pixmap.
        return drawnPixmap(m_symbol, qMax(qMin(size.width(), size.height()), 1));
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // Every symbol is square: the shorter side in both directions.
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }
    QIconEngine *clone() const override { return new DrawnIconEngine(m_symbol); }
    QString key() const override { return QStringLiteral("quillora-drawn-symbol"); }

private:
    Symbol m_symbol;
};

// A theme icon counts only when it renders: without an SVG icon engine an SVG-only theme
// yields icons that draw nothing.
bool renders(const QIcon &icon)
{
    // A 16 by 16 test picture: null means the theme named the icon but nothing could draw it.
    return !icon.isNull() && !icon.pixmap(QSize(16, 16)).isNull();
}

} // namespace

QStringList HistorySymbols::themeNames(Symbol symbol)
{
    // Symbolic names come first, before the full-colour ones, for each symbol.
    switch (symbol) {
    case Symbol::History:
        return {QStringLiteral("document-open-recent-symbolic"), QStringLiteral("document-open-recent")};
    case Symbol::Trash:
        return {QStringLiteral("user-trash-symbolic"), QStringLiteral("user-trash")};
    case Symbol::Search:
        return {QStringLiteral("edit-find-symbolic"), QStringLiteral("edit-find"), QStringLiteral("system-search")};
    case Symbol::ClearSearch:
        return {QStringLiteral("edit-clear-symbolic"), QStringLiteral("edit-clear")};
    case Symbol::NoHistory:
        return {QStringLiteral("microphone-disabled-symbolic"), QStringLiteral("microphone-sensitivity-muted-symbolic"),
                QStringLiteral("microphone-sensitivity-muted")};
    case Symbol::Translated:
        return {QStringLiteral("object-flip-horizontal-symbolic"), QStringLiteral("object-flip-horizontal")};
    case Symbol::Dictated:
        return {QStringLiteral("audio-input-microphone-symbolic"), QStringLiteral("audio-input-microphone")};
    case Symbol::Clock:
        return {QStringLiteral("preferences-system-time-symbolic"), QStringLiteral("preferences-system-time")};
    case Symbol::Globe:
        return {QStringLiteral("preferences-desktop-locale-symbolic"), QStringLiteral("preferences-desktop-locale")};
    case Symbol::Copied:
        return {QStringLiteral("emblem-ok-symbolic"), QStringLiteral("object-select-symbolic"),
                QStringLiteral("emblem-default")};
    case Symbol::Copy:
        return {QStringLiteral("edit-copy-symbolic"), QStringLiteral("edit-copy")};
    }
    // Reached only with a value outside the enumerators; an empty list sends icon() to the drawn
    // symbol.
    return {};
}

QIcon HistorySymbols::drawnIcon(Symbol symbol)
{
    return QIcon(new DrawnIconEngine(symbol));
}

QIcon HistorySymbols::icon(Symbol symbol)
{
    // Looked up once per run: the theme does not change under a running window.
    static QHash<Symbol, QIcon> found;
    // A function-local static, filled on first request for each symbol; later calls return the
    // same icon.
    const auto known = found.constFind(symbol);
    if (known != found.constEnd())
        return *known;
    QIcon chosen;
    // The first name whose icon renders wins; the names after it are not tried.
    for (const QString &name : themeNames(symbol)) {
        const QIcon themed = QIcon::fromTheme(name);
        if (renders(themed)) {
            chosen = themed;
            break;
        }
    }
    // No name, or none that renders: the drawn icon, so the result is never null.
    if (chosen.isNull())
        chosen = drawnIcon(symbol);
    found.insert(symbol, chosen);
    return chosen;
}

QPixmap HistorySymbols::tinted(Symbol symbol, int size, const QColor &color, qreal devicePixelRatio)
{
    // Logical size times ratio, rounded: 14 at a ratio of 1.5 gives 21 pixels.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The icon may hand back a picture of another size; it is stretched to the full pixmap,
        // smoothly.
        painter.drawPixmap(pixmap.rect(), icon(symbol).pixmap(QSize(pixels, pixels)));
        // One colour over the symbol's shape, whatever colours the theme drew it in.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // With SourceIn each pixel keeps the alpha the symbol gave it and takes only the colour,
        // so antialiased edges stay soft.
        painter.fillRect(pixmap.rect(), color);
    }
    // The ratio is set after painting, so the painter above worked in device pixels, while widgets
    // show the result at `size` logical pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QLabel *HistorySymbols::label(Symbol symbol, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The application's ratio, read once here; the label is fixed at the logical size.
    label->setPixmap(tinted(symbol, size, color, qApp->devicePixelRatio()));
    label->setFixedSize(size, size);
    return label;
}

} // namespace quillora
