#pragma once

#include <QColor>
#include <QFont>

class QPalette;
class QWidget;

namespace quillora {

// The colours and type of the history window, shared by the window and its rows.
class HistoryStyle final {
public:
    static QColor blue();
    static QColor green();
    static QColor red();
    // Less prominent text and symbols on `palette`'s window background.
    static QColor secondary(const QPalette &palette);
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
