#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace quillora {

// One shortcut as the GlobalShortcuts portal passes it (D-Bus "(sa{sv})"): its id and its
// properties ("description", "preferred_trigger"; "trigger_description" in answers).
struct PortalShortcut {
    QString id;
    QVariantMap properties;

    // Registers the D-Bus type of a list of them, "a(sa{sv})"; once per process is enough.
    static void registerType();
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);

} // namespace quillora

Q_DECLARE_METATYPE(quillora::PortalShortcut)
