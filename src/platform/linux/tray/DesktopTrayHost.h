#pragma once

#include "platform/TrayHost.h"

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;
class QSocketNotifier;
typedef struct _XDisplay Display;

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
    // Listens on the X screen's root window for a system tray taking its selection.
    void watchXEmbedTray();
    void readXEvents();

    QDBusConnection m_connection;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    Handler m_onAvailable;
    bool m_statusNotifierHost = false;
    // A connection of its own, so the tray's announcement reaches this object alone.
    Display *m_xDisplay = nullptr;
    QSocketNotifier *m_xNotifier = nullptr;
    unsigned long m_trayAtom = 0;
    unsigned long m_managerAtom = 0;
};

} // namespace quillora
