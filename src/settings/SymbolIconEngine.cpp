/*
 * Renders a bundled SVG into an image, turns that image into a pure alpha mask, then fills the
 * mask with the brush. paint and pixmap both go through scaledPixmap: paint at the target device's
 * pixel ratio, pixmap at ratio 1. The SVG is parsed again on every render and in isNull, so the
 * engine keeps no state beyond the path and the brush.
 */
#include "settings/SymbolIconEngine.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

namespace quillora {

namespace {
// Disabled symbols fade like disabled text.
constexpr qreal DisabledOpacity = 0.45;
} // namespace

SymbolIconEngine::SymbolIconEngine(QString path, QBrush brush) : m_path(std::move(path)), m_brush(std::move(brush)) { }

void SymbolIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    // A painter without a device falls back to a ratio of 1.
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
}

QPixmap SymbolIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap SymbolIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale)
{
    // A 16×16 request at ratio 2 renders 32×32 device pixels.
    const QSize pixels = (QSizeF(size) * scale).toSize();
    QSvgRenderer renderer(m_path);
    // An unreadable drawing or an empty size gives a null pixmap.
    if (!renderer.isValid() || pixels.isEmpty())
        return {};

    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    // Premultiplied, a white mark has r = g = b = alpha and black has none, so what is left of
    // the alpha after taking the grey away is the coverage of the black shapes alone.
    const qreal opacity = mode == QIcon::Disabled ? DisabledOpacity : 1.0;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int grey = (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3;
            // Opaque black (alpha 255, grey 0) keeps 255 and opaque white keeps 0; disabled black
            // becomes qRound(255 × 0.45) = 115.
            const int coverage = qRound(qBound(0, qAlpha(pixel) - grey, 255) * opacity);
            line[x] = qRgba(0, 0, 0, coverage);
        }
    }
    {
        QPainter painter(&image);
        // Source-in keeps the mask's alpha and replaces its colour with the brush.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        const QBrush brush = m_brush.style() == Qt::NoBrush
                                 ? QBrush(QGuiApplication::palette().color(QPalette::WindowText))
                                 : m_brush;
        painter.fillRect(image.rect(), brush);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Marks the pixmap as high-density so it draws at the requested logical size.
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QIconEngine *SymbolIconEngine::clone() const
{
    // Copies the path and the brush, so the clone renders the same drawing on its own.
    return new SymbolIconEngine(m_path, m_brush);
}

QString SymbolIconEngine::key() const
{
    return QStringLiteral("QuilloraSymbol");
}

QString SymbolIconEngine::iconName()
{
    // For ":/symbols/eye.fill.svg" this gives "eye.fill", because only the last suffix is removed.
    return QFileInfo(m_path).completeBaseName();
}

bool SymbolIconEngine::isNull()
{
    // Null when the drawing does not parse; this is checked again on every call.
    return !QSvgRenderer(m_path).isValid();
}

} // namespace quillora
