#pragma once

#include <QColor>
#include <QFont>
#include <QString>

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

    static bool isDark(const QPalette &palette);
    // Text of lesser weight: between the text and the window colour.
    static QColor secondary(const QPalette &palette);
    static QColor accent(const QPalette &palette);
    // A status colour that stays readable on the palette's window colour.
    static QColor tone(Tone tone, const QPalette &palette);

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
    // A button drawn in the accent colour (the main action of a section).
    static void makeProminent(QPushButton *button);
};

} // namespace quillora
