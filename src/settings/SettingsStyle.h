#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

class QAbstractButton;
class QLabel;
class QPalette;
class QPushButton;
class QWidget;

namespace quillora {

// The few fonts and colours of the settings panes, taken from the current palette so that the
// panes read in light and dark palettes alike.
class SettingsStyle final {
public:
    enum class Tone { Green, Red, Orange, Blue };

    // The least contrast, as the web's accessibility guidelines measure it, of small text and
    // of icons against what is behind them.
    static constexpr double TextContrast = 4.5;
    static constexpr double IconContrast = 3.0;
    // The contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
    static double contrastRatio(const QColor &a, const QColor &b);
    // `color` in the same hue, lightened on a dark background or darkened on a light one as
    // far as it takes to reach `ratio` against `background`.
    static QColor withContrast(const QColor &color, const QColor &background, double ratio);
    // `color` at `opacity` over `background`, as one opaque colour.
    static QColor over(const QColor &color, qreal opacity, const QColor &background);

    static bool isDark(const QPalette &palette);
    // Text of lesser weight: between the text and the window colour.
    static QColor secondary(const QPalette &palette);
    static QColor accent(const QPalette &palette);
    // The accent as the fill of a main action or a selected row: dark or light enough for the
    // highlighted text drawn on it.
    static QColor accentFill(const QPalette &palette);
    // A status colour that reads as text on the palette's window and base colours.
    static QColor tone(Tone tone, const QPalette &palette);
    // The accent colour of a symbol, visible on the window and base colours.
    static QColor accentSymbol(const QPalette &palette);

    static QFont headline(const QFont &base);
    static QFont subheadline(const QFont &base);
    static QFont caption(const QFont &base);
    static QFont caption2(const QFont &base);

    // Gives `widget` this text colour (labels, check boxes).
    static void setTextColor(QWidget *widget, const QColor &color);
    // A wrapped label in `font` and the secondary colour.
    static QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent);
    // A label showing `symbolName` at `size` pixels in `color`.
    static QLabel *symbolLabel(const QString &symbolName, const QColor &color, int size, QWidget *parent);
    static void setSymbol(QLabel *label, const QString &symbolName, const QColor &color, int size);
    // The shades the style fills `button`'s panel with where the label goes, drawn with
    // `palette` at rest, under the pointer and pressed, as an `enabled` button or a disabled one.
    static QList<QColor> drawnButtonFill(const QAbstractButton *button, const QPalette &palette, bool enabled = true);
    // The one look of a window's or section's main action: filled with the accent colour
    // while it can be pressed, an ordinary disabled button while it cannot. Its text reads on
    // the fill as the style draws it, not only on the colour given to the style.
    static void makeProminent(QPushButton *button);
    // Undoes makeProminent.
    static void makeOrdinary(QPushButton *button);
};

} // namespace quillora
