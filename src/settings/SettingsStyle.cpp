#include "settings/SettingsStyle.h"

#include "settings/SymbolIcons.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace quillora {

namespace {
QColor mix(const QColor &a, const QColor &b, qreal weightOfA)
{
    return QColor::fromRgbF(a.redF() * weightOfA + b.redF() * (1 - weightOfA),
                            a.greenF() * weightOfA + b.greenF() * (1 - weightOfA),
                            a.blueF() * weightOfA + b.blueF() * (1 - weightOfA));
}

QFont scaled(const QFont &base, qreal factor, qreal smallestPoints)
{
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(qMax(smallestPoints, base.pointSizeF() * factor));
    else
        font.setPixelSize(qMax(int(smallestPoints * 4 / 3), qRound(base.pixelSize() * factor)));
    return font;
}
} // namespace

bool SettingsStyle::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor SettingsStyle::secondary(const QPalette &palette)
{
    return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.62);
}

QColor SettingsStyle::accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor SettingsStyle::tone(Tone tone, const QPalette &palette)
{
    const bool dark = isDark(palette);
    switch (tone) {
    case Tone::Green:
        return dark ? QColor(0x4c, 0xd9, 0x64) : QColor(0x1e, 0x8e, 0x3e);
    case Tone::Red:
        return dark ? QColor(0xff, 0x6b, 0x60) : QColor(0xc5, 0x22, 0x1f);
    case Tone::Orange:
        return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xb3, 0x5c, 0x00);
    case Tone::Blue:
        return dark ? QColor(0x64, 0xa8, 0xff) : QColor(0x1a, 0x62, 0xd6);
    }
    return palette.color(QPalette::WindowText);
}

QFont SettingsStyle::headline(const QFont &base)
{
    QFont font = scaled(base, 1.1, 9);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont SettingsStyle::subheadline(const QFont &base)
{
    return base;
}

QFont SettingsStyle::caption(const QFont &base)
{
    return scaled(base, 0.9, 8);
}

QFont SettingsStyle::caption2(const QFont &base)
{
    return scaled(base, 0.85, 7.5);
}

void SettingsStyle::setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel *SettingsStyle::secondaryLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    setTextColor(label, secondary(label->palette()));
    return label;
}

QLabel *SettingsStyle::symbolLabel(const QString &symbolName, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    setSymbol(label, symbolName, color, size);
    return label;
}

void SettingsStyle::setSymbol(QLabel *label, const QString &symbolName, const QColor &color, int size)
{
    label->setPixmap(SymbolIcons::tinted(symbolName, color).pixmap(QSize(size, size), label->devicePixelRatioF()));
    // Tests and assistive tools can tell which symbol shows.
    label->setProperty("symbol", symbolName);
}

void SettingsStyle::makeProminent(QPushButton *button)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    button->setPalette(palette);
}

} // namespace quillora
