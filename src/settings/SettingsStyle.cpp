/*
 * Derives the settings panes' colours and fonts from a palette and a base font, and restyles push
 * buttons. Contrast is a ratio of relative luminances. withContrast steps a colour's lightness
 * until that ratio is met, and tone, accentFill, accentSymbol and readableOn build on it.
 * makeProminent paints the button's panel off-screen through drawnButtonFill. It keeps moving the
 * fill away from the text colour until every sampled shade passes.
 */
#include "settings/SettingsStyle.h"

#include "settings/SymbolIcons.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {
// Blends each channel in floating point, so weightOfA 0.62 with black a and white b gives 0.38 in
// each channel. Alpha is not blended, so the result is opaque.
QColor mix(const QColor &a, const QColor &b, qreal weightOfA)
{
    return QColor::fromRgbF(a.redF() * weightOfA + b.redF() * (1 - weightOfA),
                            a.greenF() * weightOfA + b.greenF() * (1 - weightOfA),
                            a.blueF() * weightOfA + b.blueF() * (1 - weightOfA));
}

// Undoes the sRGB gamma curve of each channel, then weights the linear channels by how bright each
// looks. White gives 1 and black gives 0.
double relativeLuminance(const QColor &color)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// Keeps `color` readable on both backgrounds.
QColor readableOn(const QColor &color, const QPalette &palette, double ratio)
{
    // The base pass runs last, so where the two passes pull apart, the result for the base colour
    // is the one returned.
    const QColor onWindow = SettingsStyle::withContrast(color, palette.color(QPalette::Window), ratio);
    return SettingsStyle::withContrast(onWindow, palette.color(QPalette::Base), ratio);
}

// Scales the font by factor but not below smallestPoints. A font sized in pixels takes that floor
// as pixels at 4/3 per point: caption's 8 points become 10 pixels, and 12 pixels times 0.9 round
// to 11.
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
    // Takes 62% of the text colour and 38% of the window colour, so secondary text keeps the
    // text's hue but fades toward the background.
    return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.62);
}

QColor SettingsStyle::accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor SettingsStyle::accentFill(const QPalette &palette)
{
    return withContrast(accent(palette), palette.color(QPalette::HighlightedText), TextContrast);
}

double SettingsStyle::contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Adding 0.05 to both sides keeps the ratio finite for black. White on black gives 1.05 / 0.05
    // = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor SettingsStyle::withContrast(const QColor &color, const QColor &background, double ratio)
{
    if (contrastRatio(color, background) >= ratio)
        return color;
    // A colour that already passes comes back unchanged. Otherwise, backgrounds darker than 0.18
    // luminance get a lighter colour and others a darker one, with hue and saturation kept.
    const bool lighten = relativeLuminance(background) < 0.18;
    QColor hsl = color.toHsl();
    const float hue = hsl.hslHueF();
    const float saturation = hsl.hslSaturationF();
    float lightness = hsl.lightnessF();
    // Small steps keep the colour as close to the given one as the ratio allows.
    while (contrastRatio(hsl, background) < ratio && lightness > 0.0f && lightness < 1.0f) {
        // Each step is 0.01, so the loop runs at most 100 passes. It also stops at pure black or
        // white, so a ratio that is out of reach returns the extreme lightness.
        lightness = std::clamp(lightness + (lighten ? 0.01f : -0.01f), 0.0f, 1.0f);
        hsl = QColor::fromHslF(hue, saturation, lightness);
    }
    return hsl.toRgb();
}

QColor SettingsStyle::over(const QColor &color, qreal opacity, const QColor &background)
{
    return mix(color, background, opacity);
}

QColor SettingsStyle::tone(Tone tone, const QPalette &palette)
{
    const bool dark = isDark(palette);
    QColor color;
    switch (tone) {
    case Tone::Green:
        color = dark ? QColor(0x4c, 0xd9, 0x64) : QColor(0x1e, 0x8e, 0x3e);
        break;
    case Tone::Red:
        color = dark ? QColor(0xff, 0x6b, 0x60) : QColor(0xc5, 0x22, 0x1f);
        break;
    case Tone::Orange:
        color = dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xb3, 0x5c, 0x00);
        break;
    case Tone::Blue:
        color = dark ? QColor(0x64, 0xa8, 0xff) : QColor(0x1a, 0x62, 0xd6);
        break;
    }
    // The hue is picked for a light or a dark palette, then nudged only as far as TextContrast
    // against the window and base colours requires.
    return readableOn(color, palette, TextContrast);
}

QColor SettingsStyle::accentSymbol(const QPalette &palette)
{
    return readableOn(accent(palette), palette, IconContrast);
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

QList<QColor> SettingsStyle::drawnButtonFill(const QAbstractButton *button, const QPalette &palette, bool enabled)
{
    QStyleOptionButton option;
    option.initFrom(button);
    // The palette passed in replaces the button's own, so makeProminent can test a palette before
    // applying it.
    option.palette = palette;
    option.palette.setCurrentColorGroup(enabled ? QPalette::Active : QPalette::Disabled);
    // The look asked for, whatever this button's now.
    option.state.setFlag(QStyle::State_Enabled, enabled);
    option.state |= QStyle::State_Active;
    if (const auto *push = qobject_cast<const QPushButton *>(button); push && push->isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    const int height = qMax(button->sizeHint().height(), 20);
    // Only the middle column is sampled, so a fixed width of 64 pixels is enough. The height is
    // the button's size hint, but at least 20.
    option.rect = QRect(0, 0, 64, height);
    // The rows the label is drawn on, in the middle of the panel.
    const int band = qMin(height, button->fontMetrics().height());
    // With a 30-pixel panel and a 16-pixel font, band is 16 and top is 7, so rows 7 to 22 are
    // read. That gives 16 colours per state and 64 in all.
    const int top = (height - band) / 2;
    QList<QColor> fills;
    const QStyle::State states[] = {QStyle::State_Raised, QStyle::State_Raised | QStyle::State_MouseOver,
                                    QStyle::State_Sunken, QStyle::State_On};
    for (const QStyle::State state : states) {
        QStyleOptionButton drawn = option;
        drawn.state |= state;
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        // The image starts as the window colour, so a panel that the style draws partly
        // transparent is blended over the colour a pane shows behind it.
        image.fill(palette.color(QPalette::Active, QPalette::Window));
        QPainter painter(&image);
        button->style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &drawn, &painter, button);
        painter.end();
        for (int y = top; y < top + band; ++y)
            fills.append(image.pixelColor(image.width() / 2, y));
    }
    return fills;
}

void SettingsStyle::makeProminent(QPushButton *button)
{
    QPalette palette = button->palette();
    const QColor accent = SettingsStyle::accent(palette);
    const QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
    const auto fillWith = [&](const QColor &fill) {
        // The disabled group keeps the ordinary colours, so a button that cannot be pressed
        // does not look as if it could.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Button, fill);
            palette.setColor(group, QPalette::ButtonText, text);
        }
    };
    const auto reads = [&] {
        const QList<QColor> drawn = drawnButtonFill(button, palette);
        return std::all_of(drawn.begin(), drawn.end(),
                           [&](const QColor &shade) { return contrastRatio(text, shade) >= TextContrast; });
    };
    // The style may shade the fill it is given (Fusion lightens it into a gradient): the fill
    // goes further from the text until the text reads on every shade drawn.
    for (double ratio = TextContrast; ratio <= 21; ratio += 0.25) {
        // The ratio starts at 4.5 and rises by 0.25 up to 21, which is at most 67 tries; if none
        // reads, the fill found for 21 stays. Light text makes withContrast darken the accent, and
        // dark text makes it lighten.
        fillWith(withContrast(accent, text, ratio));
        if (reads())
            break;
    }
    button->setPalette(palette);
    // The property marks which look the button has, for code that asks; makeOrdinary sets it back
    // to false.
    button->setProperty("prominent", true);
}

void SettingsStyle::makeOrdinary(QPushButton *button)
{
    button->setPalette(QPalette());
    button->setProperty("prominent", false);
}

} // namespace quillora
