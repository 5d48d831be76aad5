#include "app/tray/MenuBarIcon.h"

#include "viewmodels/RecordingState.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace quillora {

namespace {
// The bubble's body: everything is centred on its vertical middle.
const QRectF Body(1, 1, 16, 11);
constexpr qreal BodyRadius = 3;
constexpr qreal BodyMiddle = 6.5;

QPainterPath bubble(qreal width)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(Body, BodyRadius, BodyRadius);
    const qreal bottom = Body.bottom();
    path.addPolygon(QPolygonF{{width / 2 - 2.5, bottom}, {width / 2, 15.5}, {width / 2 + 2.5, bottom}});
    path.closeSubpath();
    return path;
}

// Three bars 2 wide and 3.5 apart, of the given heights, centred on the body's middle.
QPainterPath bars(qreal width, qreal outerHeight, qreal middleHeight)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const qreal left = (width - 9) / 2;
    const qreal heights[] = {outerHeight, middleHeight, outerHeight};
    for (int i = 0; i < 3; ++i)
        path.addRoundedRect(QRectF(left + 3.5 * i, BodyMiddle - heights[i] / 2, 2, heights[i]), 1, 1);
    return path;
}

QPainterPath dots(qreal width)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const qreal left = (width - 11) / 2;
    for (int i = 0; i < 3; ++i)
        path.addEllipse(QRectF(left + 4.5 * i, BodyMiddle - 1, 2, 2));
    return path;
}

// The warning sign in place of a bubble: a triangle with rounded corners and an
// exclamation mark cut out of it.
void drawWarningTriangle(QPainter &painter, qreal width, const QColor &color)
{
    const qreal middle = width / 2;
    const QPolygonF triangle{{middle, 2.5}, {middle + 7, 15}, {middle - 7, 15}};
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPolygon(triangle);

    QPainterPath mark;
    mark.setFillRule(Qt::WindingFill);
    mark.addRoundedRect(QRectF(middle - 1, 5.5, 2, 5), 1, 1);
    mark.addEllipse(QPointF(middle, 13), 1.25, 1.25);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(mark, Qt::black);
}
} // namespace

bool drawMenuBarIcon(QPainter *painter, const RecordingState &state, qreal width, const QColor &color)
{
    if (!painter || !painter->isActive())
        return false;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (state.kind() == RecordingState::Kind::Error) {
        drawWarningTriangle(*painter, width, color);
        painter->restore();
        return true;
    }
    painter->fillPath(bubble(width), color);
    // Every later fill erases: the shapes become holes in the bubble.
    painter->setCompositionMode(QPainter::CompositionMode_Clear);
    switch (state.kind()) {
    case RecordingState::Kind::Processing:
        painter->fillPath(dots(width), Qt::black);
        break;
    case RecordingState::Kind::Idle:
        painter->fillPath(bars(width, 4, 6.5), Qt::black);
        break;
    case RecordingState::Kind::Recording:
        painter->fillPath(bars(width, 5.5, 8), Qt::black);
        break;
    case RecordingState::Kind::Error:
        break;
    }
    painter->restore();
    return true;
}

QImage menuBarIconImage(const RecordingState &state, const QColor &color, qreal devicePixelRatio)
{
    const int side = qRound(menuBarIconWidth * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawMenuBarIcon(&painter, state, menuBarIconWidth, color);
    return image;
}

QColor menuBarIconColor(const QPalette &palette)
{
    const QColor background = palette.color(QPalette::Active, QPalette::Window);
    QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // The theme's own text colour, unless it hardly stands out from the theme's background:
    // then plain white on dark, black on light.
    if (qAbs(text.lightness() - background.lightness()) >= 96) {
        text.setAlpha(255);
        return text;
    }
    return background.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
}

QIcon menuBarIcon(const RecordingState &state, const QPalette &palette)
{
    const QColor color = menuBarIconColor(palette);
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        // Stored by its pixels: the D-Bus tray asks for sizes in pixels, and an icon hands out
        // a 2x image for a 36-pixel request only when it is kept at ratio 1; a 2x screen
        // still gets it for 18 points.
        QImage image = menuBarIconImage(state, color, ratio);
        image.setDevicePixelRatio(1);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace quillora
