/*
 * Maps the pane tones and text sizes onto the shared settings style, always working from the
 * palette or font passed in, and applies them to labels and buttons through their palettes.
 */
#include "settings/PaneStyle.h"

#include "settings/SettingsStyle.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>

namespace quillora {

QColor PaneStyle::color(Tone tone, const QPalette &palette)
{
    // One set of colours for the whole settings window.
    switch (tone) {
    case Tone::Primary:
        return palette.color(QPalette::WindowText);
    case Tone::Secondary:
        return SettingsStyle::secondary(palette);
    case Tone::Green:
        return SettingsStyle::tone(SettingsStyle::Tone::Green, palette);
    case Tone::Orange:
        return SettingsStyle::tone(SettingsStyle::Tone::Orange, palette);
    case Tone::Red:
        return SettingsStyle::tone(SettingsStyle::Tone::Red, palette);
    case Tone::Blue:
        return SettingsStyle::tone(SettingsStyle::Tone::Blue, palette);
    }
    return palette.color(QPalette::WindowText);
}

QFont PaneStyle::subheadline(const QFont &base)
{
    QFont font = base;
    // Half a point smaller, floored at 7: a 13-point base gives 12.5, a 7.2-point base gives 7.
    font.setPointSizeF(qMax(7.0, base.pointSizeF() - 0.5));
    return font;
}

QFont PaneStyle::caption(const QFont &base)
{
    QFont font = base;
    // One and a half points smaller, floored at 6.5: 13 gives 11.5.
    font.setPointSizeF(qMax(6.5, base.pointSizeF() - 1.5));
    return font;
}

QPixmap PaneStyle::tinted(const QIcon &icon, int size, const QColor &color)
{
    QPixmap pixmap = icon.pixmap(size, size);
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's alpha and replaces its colour, so the shape is filled with one
    // flat colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

void PaneStyle::setTone(QLabel *label, Tone tone)
{
    // From the inherited palette, not one an earlier tone already changed.
    label->setPalette(QPalette());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color(tone, palette));
    label->setPalette(palette);
    // The tone is also kept as a dynamic property, so it can be read back from the label.
    label->setProperty("tone", int(tone));
}

void PaneStyle::markDestructive(QAbstractButton *button)
{
    QPalette palette = button->palette();
    QColor red = color(Tone::Red, palette);
    // On the button's own fill as the style draws it, not only on the window behind it.
    for (const QColor &fill : SettingsStyle::drawnButtonFill(button, palette))
        red = SettingsStyle::withContrast(red, fill, SettingsStyle::TextContrast);
    // Each fill the style reports adjusts the red in turn to TextContrast against it; with no
    // fills, the plain red is used.
    palette.setColor(QPalette::ButtonText, red);
    button->setPalette(palette);
}

} // namespace quillora
