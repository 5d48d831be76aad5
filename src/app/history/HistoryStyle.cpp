#include "app/history/HistoryStyle.h"

#include "settings/SettingsStyle.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace quillora {

namespace {

// The window's small text is drawn smoothed: its thin strokes seldom reach their full colour,
// so the colours aim above the contrast the text must reach.
constexpr double AimedContrast = SettingsStyle::TextContrast + 0.5;

// `color` moved in lightness, its hue kept, until it reads as text on the window colour and
// on the search field's base colour; a row under the pointer is a mix of the two, so it reads
// there too.
QColor readable(const QColor &color, const QPalette &palette)
{
    const QColor onWindow = SettingsStyle::withContrast(color, palette.color(QPalette::Window), AimedContrast);
    return SettingsStyle::withContrast(onWindow, palette.color(QPalette::Base), AimedContrast);
}

} // namespace

QColor HistoryStyle::blue(const QPalette &palette)
{
    return readable(QColor(0x0a, 0x84, 0xff), palette);
}

QColor HistoryStyle::green(const QPalette &palette)
{
    return readable(QColor(0x28, 0xa7, 0x45), palette);
}

QColor HistoryStyle::red(const QPalette &palette)
{
    return readable(QColor(0xff, 0x3b, 0x30), palette);
}

QColor HistoryStyle::secondary(const QPalette &palette)
{
    // Half way between the text and the background reads as secondary in light and dark
    // palettes alike, once it is far enough from the background to be read.
    return readable(SettingsStyle::over(palette.color(QPalette::WindowText), 0.5, palette.color(QPalette::Window)), palette);
}

QColor HistoryStyle::clearFill()
{
    return SettingsStyle::withContrast(QColor(0xff, 0x3b, 0x30), Qt::white, AimedContrast);
}

QColor HistoryStyle::hoveredRow(const QPalette &palette)
{
    return SettingsStyle::over(palette.color(QPalette::Base), 0.5, palette.color(QPalette::Window));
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
