#pragma once

#include <QColor>
#include <QFont>

class QPalette;
class QWidget;

namespace quillora {

// The colours and type of the history window, shared by the window and its rows. Every
// colour text or a symbol is drawn in reads on what the window draws it on (the window
// colour, a row under the pointer, the search field), in light and dark palettes alike.
class HistoryStyle final {
public:
    // The accents: a translation, a dictation and "Copied", deleting. Text-grade contrast, so
    // a symbol on a faint disc of its own colour reads as well.
    static QColor blue(const QPalette &palette);
    static QColor green(const QPalette &palette);
    static QColor red(const QPalette &palette);
    // Less prominent text and symbols.
    static QColor secondary(const QPalette &palette);
    // The fill of the Clear button, under white text.
    static QColor clearFill();
    // A row under the pointer.
    static QColor hoveredRow(const QPalette &palette);
    // `color` at `opacity` (0 to 1).
    static QColor faded(QColor color, qreal opacity);
    // Gives `widget`'s text `color`.
    static void setTextColor(QWidget *widget, const QColor &color);

    // The window's roles, after the application font: the title, the small caption under it,
    // and running text.
    static QFont title();
    static QFont caption();
    static QFont body();
    // The application font at `pixels` pixels.
    static QFont sized(int pixels);
};

} // namespace quillora
