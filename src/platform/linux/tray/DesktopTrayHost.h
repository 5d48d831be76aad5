#pragma once

#include "platform/TrayHost.h"

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

namespace quillora {

// The panel's org.kde.StatusNotifierWatcher on the session bus, asked the way Qt asks it
// (a host must be registered with it), and the XEmbed tray selection of the X screen.
class DesktopTrayHost final : public QObject, public TrayHost {
    Q_OBJECT
public:
    explicit DesktopTrayHost(QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopTrayHost() override;

    bool isAvailable() override;
    void watch(Handler onAvailable) override;

private Q_SLOTS:
    // Asks the watcher, without waiting, whether a host registered with it.
    void askWatcher();

private:
    bool hasXEmbedTray() const;

    QDBusConnection m_connection;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    Handler m_onAvailable;
    bool m_statusNotifierHost = false;
};

} // namespace quillora
