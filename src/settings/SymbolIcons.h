#pragma once

#include <QIcon>
#include <QString>

namespace quillora {

// The icons of the settings panes, named by their symbol names: the desktop theme's icon of
// the same meaning, or a drawn stand-in when the theme has none.
class SymbolIcons final {
public:
    static QIcon icon(const QString &sfSymbolName);
};

} // namespace quillora
