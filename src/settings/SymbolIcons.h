#pragma once

#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace quillora {

// The symbols of the settings panes by their symbol names ("checkmark.circle.fill", ...).
// Every symbol has a bundled drawing of its own, so each one shows without any icon theme;
// where a freedesktop standard icon fits, the desktop's icon theme supplies the plain icon.
class SymbolIcons final {
public:
    // The desktop theme's icon for the symbol when the theme has one, else the bundled drawing
    // in the text colour. Null for a name this lookup does not know.
    static QIcon icon(const QString &symbolName);
    // The bundled drawing filled with `color` (the panes colour most symbols: green for done,
    // red for failed, ...). Null for an unknown name.
    static QIcon tinted(const QString &symbolName, const QColor &color);
    // The same, filled with any brush (a gradient in object-bounding coordinates spans the icon).
    static QIcon filled(const QString &symbolName, const QBrush &brush);

    // Every symbol name known here.
    static QStringList symbolNames();
    // The freedesktop standard icon name used for the symbol; empty when none fits.
    static QString freedesktopName(const QString &symbolName);
};

} // namespace quillora
