#include "settings/PaneStyle.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>

namespace quillora {

namespace {
bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}
} // namespace

QColor PaneStyle::color(Tone tone, const QPalette &palette)
{
    const bool dark = isDark(palette);
    switch (tone) {
    case Tone::Primary:
        return palette.color(QPalette::WindowText);
    case Tone::Secondary: {
        QColor text = palette.color(QPalette::WindowText);
        const QColor window = palette.color(QPalette::Window);
        // Blended rather than translucent, so the text stays crisp on every background.
        return QColor::fromRgbF(text.redF() * 0.6f + window.redF() * 0.4f, text.greenF() * 0.6f + window.greenF() * 0.4f,
                                text.blueF() * 0.6f + window.blueF() * 0.4f);
    }
    case Tone::Green:
        return dark ? QColor(0x4c, 0xd9, 0x64) : QColor(0x1e, 0x8e, 0x3e);
    case Tone::Orange:
        return dark ? QColor(0xff, 0xa2, 0x3a) : QColor(0xc2, 0x5e, 0x00);
    case Tone::Red:
        return dark ? QColor(0xff, 0x6b, 0x61) : QColor(0xc6, 0x28, 0x28);
    case Tone::Blue:
        return dark ? QColor(0x64, 0xa8, 0xff) : QColor(0x1a, 0x62, 0xd6);
    }
    return palette.color(QPalette::WindowText);
}

QFont PaneStyle::subheadline(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(qMax(7.0, base.pointSizeF() - 0.5));
    return font;
}

QFont PaneStyle::caption(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(qMax(6.5, base.pointSizeF() - 1.5));
    return font;
}

QPixmap PaneStyle::tinted(const QIcon &icon, int size, const QColor &color)
{
    QPixmap pixmap = icon.pixmap(size, size);
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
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
    label->setProperty("tone", int(tone));
}

void PaneStyle::markDestructive(QAbstractButton *button)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color(Tone::Red, palette));
    button->setPalette(palette);
}

} // namespace quillora
