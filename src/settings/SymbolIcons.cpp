#include "settings/SymbolIcons.h"

#include "settings/SymbolIconEngine.h"

#include <QFile>
#include <QHash>

namespace quillora {

namespace {
// Symbol name → freedesktop standard icon name (empty: none fits, the drawing is used).
const QHash<QString, QString> &symbolTable()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("software-update-available")},
        {QStringLiteral("arrow.right.circle"), QStringLiteral("go-next")},
        {QStringLiteral("bolt"), QString()},
        {QStringLiteral("briefcase.fill"), QString()},
        {QStringLiteral("captions.bubble.fill"), QString()},
        {QStringLiteral("checkmark"), QString()},
        {QStringLiteral("checkmark.circle.fill"), QString()},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("security-high")},
        {QStringLiteral("circle.dashed"), QString()},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("eye.fill"), QString()},
        {QStringLiteral("eye.slash.fill"), QString()},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("globe"), QString()},
        {QStringLiteral("hand.raised.fill"), QString()},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
        {QStringLiteral("info.circle.fill"), QStringLiteral("dialog-information")},
        {QStringLiteral("key.fill"), QStringLiteral("dialog-password")},
        {QStringLiteral("key.viewfinder"), QString()},
        {QStringLiteral("lock.shield"), QString()},
        {QStringLiteral("person.crop.circle"), QString()},
        {QStringLiteral("person.fill"), QString()},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-save-as")},
        {QStringLiteral("stethoscope"), QString()},
        {QStringLiteral("waveform"), QString()},
        {QStringLiteral("wifi"), QStringLiteral("network-wireless")},
        {QStringLiteral("wifi.slash"), QStringLiteral("network-offline")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("dialog-error")},
    };
    return table;
}

QString drawingPath(const QString &symbolName)
{
    return QStringLiteral(":/quillora/symbols/") + symbolName + QStringLiteral(".svg");
}
} // namespace

QIcon SymbolIcons::icon(const QString &symbolName)
{
    const QString themeName = freedesktopName(symbolName);
    if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    return filled(symbolName, Qt::NoBrush);
}

QIcon SymbolIcons::tinted(const QString &symbolName, const QColor &color)
{
    return filled(symbolName, QBrush(color));
}

QIcon SymbolIcons::filled(const QString &symbolName, const QBrush &brush)
{
    if (!symbolTable().contains(symbolName) || !QFile::exists(drawingPath(symbolName)))
        return {};
    return QIcon(new SymbolIconEngine(drawingPath(symbolName), brush));
}

QStringList SymbolIcons::symbolNames()
{
    QStringList names = symbolTable().keys();
    names.sort();
    return names;
}

QString SymbolIcons::freedesktopName(const QString &symbolName)
{
    return symbolTable().value(symbolName);
}

} // namespace quillora
