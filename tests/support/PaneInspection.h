#pragma once

#include "settings/FormSection.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace quillora::test {

// Looks at a settings pane as its user does: what shows (visible to the pane) and by which
// text. Widgets hidden by the pane count as absent.

template<typename T>
QList<T *> shown(QWidget *root)
{
    QList<T *> out;
    for (T *widget : root->findChildren<T *>()) {
        if (widget->isVisibleTo(root))
            out.append(widget);
    }
    return out;
}

// The shown widget of that type whose text is `text`; null when none or several are.
template<typename T = QAbstractButton>
T *shownWithText(QWidget *root, const QString &text)
{
    T *found = nullptr;
    for (T *widget : shown<T>(root)) {
        if (widget->text() == text) {
            if (found)
                return nullptr;
            found = widget;
        }
    }
    return found;
}

inline QAbstractButton *shownButton(QWidget *root, const QString &text)
{
    return shownWithText<QAbstractButton>(root, text);
}

inline QLabel *shownLabel(QWidget *root, const QString &text)
{
    return shownWithText<QLabel>(root, text);
}

// The titles of the shown sections, top to bottom.
inline QStringList shownSections(QWidget *root)
{
    QStringList titles;
    for (FormSection *section : shown<FormSection>(root))
        titles << section->header();
    return titles;
}

inline FormSection *section(QWidget *root, const QString &title)
{
    for (FormSection *section : shown<FormSection>(root)) {
        if (section->header() == title)
            return section;
    }
    return nullptr;
}

// Drawn as a main action: filled with the accent colour while it can be pressed, with the
// ordinary colours while it cannot.
inline bool looksProminent(const QWidget *button)
{
    const QPalette &palette = button->palette();
    // The accent's hue; darker or lighter as its text needs.
    const auto accentHue = [](const QColor &color, const QColor &accent) {
        const int distance = std::abs(color.hslHue() - accent.hslHue());
        return std::min(distance, 360 - distance) <= 4;
    };
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        if (!accentHue(palette.color(group, QPalette::Button), palette.color(group, QPalette::Highlight))
            || palette.color(group, QPalette::ButtonText) != palette.color(group, QPalette::HighlightedText))
            return false;
    }
    return !accentHue(palette.color(QPalette::Disabled, QPalette::Button), palette.color(QPalette::Active, QPalette::Highlight));
}

// The colour a one-colour symbol is drawn in: its most saturated opaque pixel (the edges
// blend into the background).
inline QColor drawnColor(const QImage &image)
{
    QColor drawn;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255 && (!drawn.isValid() || pixel.hslSaturation() > drawn.hslSaturation()))
                drawn = pixel;
        }
    }
    return drawn;
}

// The texts of every shown label, in the order they were made.
inline QStringList shownLabelTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : shown<QLabel>(root)) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

// The shown combo box next to the label `labelText` (its buddy).
inline QComboBox *pickerLabelled(QWidget *root, const QString &labelText)
{
    QComboBox *found = nullptr;
    for (QLabel *label : shown<QLabel>(root)) {
        if (label->text() == labelText) {
            if (auto *combo = qobject_cast<QComboBox *>(label->buddy()))
                found = combo;
        }
    }
    return found;
}

// Chooses an entry of a combo box as the user does: it becomes current and is activated.
inline bool choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
    return true;
}

} // namespace quillora::test
