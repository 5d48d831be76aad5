#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

class QLabel;
class QWidget;

namespace quillora {

// The symbols the history window draws, looked up in the desktop's icon theme by their
// freedesktop names (symbolic variants first, as they take a tint), and drawn here when no
// theme has them, so no symbol is ever missing.
class HistorySymbols final {
public:
    enum class Symbol {
        History,      // header: a clock with a circling arrow
        Trash,        // the Clear button and a row's delete button
        Search,       // the search field's magnifying glass
        ClearSearch,  // the circled cross that empties the search field
        NoHistory,    // the empty state: a crossed-out microphone
        Translated,   // a translated item: arrows both ways
        Dictated,     // a dictated item: a microphone
        Clock,        // a row's time
        Globe,        // a row's target language
        Copied,       // the circled check mark of "Copied"
        Copy,         // a row's copy button: two sheets
    };

    // The theme names tried for `symbol`, in order.
    static QStringList themeNames(Symbol symbol);
    // The theme's icon, else the drawn one; never null.
    static QIcon icon(Symbol symbol);
    // The drawn icon alone, whatever the theme holds.
    static QIcon drawnIcon(Symbol symbol);
    // `symbol` as a one-colour picture `size` logical pixels square, for `devicePixelRatio`.
    static QPixmap tinted(Symbol symbol, int size, const QColor &color, qreal devicePixelRatio = 1.0);
    // A label showing `symbol` tinted, `size` square, at the screen's pixel ratio.
    static QLabel *label(Symbol symbol, int size, const QColor &color, QWidget *parent);
};

} // namespace quillora
