/*
 * Tells whether a system tray can show an icon, by two routes: the session bus's
 * StatusNotifierWatcher saying a host is registered, and, on X11, an owner of the screen's
 * _NET_SYSTEM_TRAY_S selection. isAvailable() combines the cached D-Bus answer with the X
 * selection as it stands at the call. watch() stores one handler and sets up both routes once,
 * then calls the handler whenever the watcher reports a host or a tray announces itself by a
 * MANAGER message. The D-Bus flag is set only by askWatcher()'s asynchronous answer and cleared
 * when the watcher leaves the bus.
 */
#include "platform/linux/tray/DesktopTrayHost.h"
#include "platform/SystemBackends.h"

#include <QByteArray>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSocketNotifier>

// Xlib's macros clash with Qt names: include it last.
#include <X11/Xlib.h>

namespace quillora {

namespace {
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
} // namespace

DesktopTrayHost::DesktopTrayHost(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

DesktopTrayHost::~DesktopTrayHost()
{
    // The notifier watches this display's socket, so it goes before the display is closed.
    delete m_xNotifier;
    if (m_xDisplay)
        XCloseDisplay(m_xDisplay);
}

bool DesktopTrayHost::isAvailable()
{
    // The D-Bus part is only as fresh as the last answer to askWatcher(); the X part is asked anew
    // on each call.
    return m_statusNotifierHost || hasXEmbedTray();
}

void DesktopTrayHost::watch(Handler onAvailable)
{
    // A later call only replaces the handler: the X route and the D-Bus watcher are each set up
    // once, by their own guards.
    m_onAvailable = std::move(onAvailable);
    watchXEmbedTray();
    // Without a bus connection only the X route is watched.
    if (m_serviceWatcher || !m_connection.isConnected())
        return;
    m_serviceWatcher = new QDBusServiceWatcher(WatcherService, m_connection,
                                               QDBusServiceWatcher::WatchForRegistration
                                                   | QDBusServiceWatcher::WatchForUnregistration,
                                               this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this, &DesktopTrayHost::askWatcher);
    // Losing the watcher clears the flag without calling the handler; a new registration asks
    // again through askWatcher().
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { m_statusNotifierHost = false; });
    // A watcher that is up before its host asks again when the host registers.
    m_connection.connect(WatcherService, WatcherPath, WatcherService, QStringLiteral("StatusNotifierHostRegistered"),
                         this, SLOT(askWatcher()));
    // Asks at once, for a watcher that was already on the bus before watch().
    askWatcher();
}

void DesktopTrayHost::askWatcher()
{
    // The standard Properties.Get call, taking the interface name and the property name.
    QDBusMessage get = QDBusMessage::createMethodCall(WatcherService, WatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        // The pending-call watcher is freed only after its finished signal has been handled.
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No watcher (yet), or one without a host: the service and host signals ask again.
        if (reply.isError() || !reply.value().variant().toBool())
            return;
        // The handler can run more than once, once for each query answered yes.
        m_statusNotifierHost = true;
        if (m_onAvailable)
            m_onAvailable();
    });
}

void DesktopTrayHost::watchXEmbedTray()
{
    // Only on the xcb platform, and only once per object.
    if (m_xDisplay || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    m_xDisplay = XOpenDisplay(nullptr);
    if (!m_xDisplay)
        return;
    // The selection is named after the default screen: on screen 0 it is "_NET_SYSTEM_TRAY_S0".
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(m_xDisplay));
    m_trayAtom = XInternAtom(m_xDisplay, selection.constData(), False);
    m_managerAtom = XInternAtom(m_xDisplay, "MANAGER", False);
    // A tray that takes the selection tells every client so by a MANAGER message to the root
    // window, sent for StructureNotify.
    XSelectInput(m_xDisplay, DefaultRootWindow(m_xDisplay), StructureNotifyMask);
    XFlush(m_xDisplay);
    // Readable data on the X connection's socket drives readXEvents().
    m_xNotifier = new QSocketNotifier(ConnectionNumber(m_xDisplay), QSocketNotifier::Read);
    connect(m_xNotifier, &QSocketNotifier::activated, this, &DesktopTrayHost::readXEvents);
}

void DesktopTrayHost::readXEvents()
{
    bool trayCame = false;
    // XPending drains every queued event, since Xlib may have buffered several behind one wake-up
    // of the notifier.
    while (XPending(m_xDisplay) > 0) {
        XEvent event;
        XNextEvent(m_xDisplay, &event);
        // In a MANAGER message data.l[1] holds the selection taken, so only this screen's tray
        // selection counts.
        if (event.type == ClientMessage && event.xclient.message_type == m_managerAtom
            && Atom(event.xclient.data.l[1]) == m_trayAtom)
            trayCame = true;
    }
    // One call for a batch, however many announcements it held.
    if (trayCame && m_onAvailable)
        m_onAvailable();
}

bool DesktopTrayHost::hasXEmbedTray() const
{
    // Qt draws XEmbed tray icons on X11 only.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // A short connection of its own for each call, so this works before watch() has opened
    // m_xDisplay.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.constData(), False);
    // An owned selection means a tray manager is running at this moment.
    const bool owned = XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return owned;
}

std::unique_ptr<TrayHost> SystemBackends::trayHost()
{
    return std::make_unique<DesktopTrayHost>();
}

} // namespace quillora
