#pragma once

#include "platform/LoginItem.h"

#include <QString>

namespace quillora {

// The login item as an XDG autostart entry: "<appId>.desktop" in the user's autostart folder,
// which the session starts at login. Registered means the entry exists; an entry the desktop
// has switched off (Hidden=true, or X-GNOME-Autostart-enabled=false) requires approval; one
// whose program is gone or is not this program (another install's), or that cannot be read at
// all, is not found, so registering writes it anew. An entry that cannot be read is never
// replaced, only removed on request.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `program`: the absolute path of the executable the entry starts, without arguments;
    // `name`: the entry's display name.
    XdgAutostartLoginItem(QString directory, QString appId, QString name, QString program);

    Status status() override;
    // Writes the entry atomically; creates missing folders private to the user (0700).
    void registerItem() override;
    // Removes the entry; nothing to do when there is none.
    void unregisterItem() override;

    QString entryPath() const;

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static QString userAutostartDirectory();
    // The Exec value that starts `program` with no arguments, quoted and escaped as desktop
    // entries require.
    static QString execValue(const QString &program);
    // The program an Exec value starts (its first argument, unescaped and unquoted); empty when
    // the value cannot be parsed.
    static QString programOfExec(const QString &exec);

private:
    QString entryText() const;

    QString m_directory;
    QString m_appId;
    QString m_name;
    QString m_program;
};

} // namespace quillora
