/*
 * Turns a symbol name into an icon in two steps. A fixed table gives the freedesktop theme name,
 * and when the theme has nothing, a 32 px glyph is drawn from the words in the symbol name. The
 * table and the drawing do not depend on each other, so a symbol can have a drawn glyph without a
 * table entry. Glyphs are stroked in black so callers can tint them.
 */
#include "settings/SymbolIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quillora {

namespace {

// The freedesktop icon of each symbol the panes show.
const QHash<QString, QString> &themeNames()
{
    // Built once on the first call and shared after that; a function-local static is initialised
    // only once, even across threads.
    static const QHash<QString, QString> names{
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("security-high-symbolic")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("process-stop-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("info.circle.fill"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("eye.fill"), QStringLiteral("view-reveal-symbolic")},
        {QStringLiteral("eye.slash.fill"), QStringLiteral("view-conceal-symbolic")},
        {QStringLiteral("key.viewfinder"), QStringLiteral("dialog-password-symbolic")},
        {QStringLiteral("arrow.right.circle"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("software-update-available-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-save-symbolic")},
    };
    return names;
}

// A plain glyph in the icon's spirit, for desktops without an icon theme; the panes tint it.
QIcon drawn(const QString &symbol)
{
    // A fixed 32×32 canvas; the coordinates below use this grid, and the 26 px box leaves room for
    // half of the 3.5 px pen at its edge.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const QRectF box(3, 3, 26, 26);
    // Tested first and by substring, because the warning symbol's name begins with
    // "exclamationmark" rather than with its shape.
    if (symbol.contains(QLatin1String("triangle"))) {
        painter.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(29, 28), QPointF(3, 28)}));
        painter.drawLine(QPointF(16, 12), QPointF(16, 19));
        painter.drawPoint(QPointF(16, 24));
    } else if (symbol.startsWith(QLatin1String("xmark"))) {
        painter.drawEllipse(box);
        painter.drawLine(QPointF(11, 11), QPointF(21, 21));
        painter.drawLine(QPointF(21, 11), QPointF(11, 21));
    } else if (symbol.startsWith(QLatin1String("checkmark"))) {
        // The circle and shield variants get the ring; a bare "checkmark" is the tick alone.
        if (symbol.contains(QLatin1String("circle")) || symbol.contains(QLatin1String("shield")))
            painter.drawEllipse(box);
        painter.drawPolyline(QPolygonF({QPointF(10, 16.5), QPointF(14.5, 21), QPointF(22.5, 11)}));
    } else if (symbol.startsWith(QLatin1String("eye"))) {
        QPainterPath eye;
        eye.moveTo(3, 16);
        eye.quadTo(16, 3, 29, 16);
        eye.quadTo(16, 29, 3, 16);
        painter.drawPath(eye);
        painter.drawEllipse(QPointF(16, 16), 3.5, 3.5);
        // The slash variant crosses the eye from lower left to upper right.
        if (symbol.contains(QLatin1String("slash")))
            painter.drawLine(QPointF(6, 27), QPointF(26, 5));
    } else if (symbol.startsWith(QLatin1String("arrow"))) {
        painter.drawEllipse(box);
        // "arrow.down.circle.fill" points down; any other arrow name, such as
        // "arrow.right.circle", points right.
        if (symbol.contains(QLatin1String("down"))) {
            painter.drawLine(QPointF(16, 9), QPointF(16, 22));
            painter.drawPolyline(QPolygonF({QPointF(11, 17), QPointF(16, 22), QPointF(21, 17)}));
        } else {
            painter.drawLine(QPointF(9, 16), QPointF(22, 16));
            painter.drawPolyline(QPolygonF({QPointF(17, 11), QPointF(22, 16), QPointF(17, 21)}));
        }
    } else if (symbol.startsWith(QLatin1String("key"))) {
        // A ring on the left, with a shaft and one tooth going right.
        painter.drawEllipse(QRectF(4, 10, 12, 12));
        painter.drawLine(QPointF(16, 16), QPointF(28, 16));
        painter.drawLine(QPointF(24, 16), QPointF(24, 21));
    } else if (symbol.startsWith(QLatin1String("doc"))) {
        // Two offset page outlines; both are strokes, so neither covers the other.
        painter.drawRoundedRect(QRectF(10, 4, 16, 19), 2, 2);
        painter.drawRoundedRect(QRectF(5, 9, 16, 19), 2, 2);
    } else if (symbol.startsWith(QLatin1String("square"))) {
        // An open tray with a gap at the top for the upward arrow.
        painter.drawPolyline(QPolygonF({QPointF(10, 14), QPointF(6, 14), QPointF(6, 29), QPointF(26, 29),
                                        QPointF(26, 14), QPointF(22, 14)}));
        painter.drawLine(QPointF(16, 3), QPointF(16, 20));
        painter.drawPolyline(QPolygonF({QPointF(11, 8), QPointF(16, 3), QPointF(21, 8)}));
    } else {
        // "info..." and anything else: an "i" in a circle.
        painter.drawEllipse(box);
        painter.drawLine(QPointF(16, 14), QPointF(16, 23));
        painter.drawPoint(QPointF(16, 9.5));
    }
    // Finishes painting before the pixmap is wrapped in an icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QIcon SymbolIcons::icon(const QString &sfSymbolName)
{
    // A symbol missing from the table looks up an empty theme name. A null result, for either
    // reason, falls back to the drawn glyph.
    const QIcon themed = QIcon::fromTheme(themeNames().value(sfSymbolName));
    return themed.isNull() ? drawn(sfSymbolName) : themed;
}

} // namespace quillora
