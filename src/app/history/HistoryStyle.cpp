#include "app/history/HistoryStyle.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace quillora {

QColor HistoryStyle::blue()
{
    return QColor(0x0a, 0x84, 0xff);
}

QColor HistoryStyle::green()
{
    return QColor(0x28, 0xa7, 0x45);
}

QColor HistoryStyle::red()
{
    return QColor(0xff, 0x3b, 0x30);
}

QColor HistoryStyle::secondary(const QPalette &palette)
{
    // Half way between the text and the background reads as secondary in light and dark
    // palettes alike.
    const QColor text = palette.color(QPalette::WindowText);
    const QColor background = palette.color(QPalette::Window);
    return QColor((text.red() + background.red()) / 2, (text.green() + background.green()) / 2,
                  (text.blue() + background.blue()) / 2);
}

QColor HistoryStyle::faded(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

void HistoryStyle::setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QFont HistoryStyle::sized(int pixels)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    return font;
}

QFont HistoryStyle::title()
{
    QFont font = sized(17);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont HistoryStyle::caption()
{
    return sized(11);
}

QFont HistoryStyle::body()
{
    return sized(13);
}

} // namespace quillora
