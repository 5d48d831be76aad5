#pragma once

#include <QBrush>
#include <QIconEngine>
#include <QString>

namespace quillora {

// Draws one of the bundled symbol drawings at any size: the black shapes are filled with the
// brush, the white marks are cut out. Without a brush the shapes take the application's text
// colour at the time they are drawn, so a palette change shows at the next paint.
class SymbolIconEngine final : public QIconEngine {
public:
    // `path`: the drawing (an SVG, usually a resource). `brush`: Qt::NoBrush for the text colour.
    SymbolIconEngine(QString path, QBrush brush);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QIconEngine *clone() const override;
    QString key() const override;
    QString iconName() override;
    bool isNull() override;

private:
    QString m_path;
    QBrush m_brush;
};

} // namespace quillora
