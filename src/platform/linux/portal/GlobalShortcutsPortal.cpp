#include "platform/linux/portal/GlobalShortcutsPortal.h"

#include "platform/linux/portal/PortalShortcut.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quillora {

namespace {

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString DesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Portal responses: 0 success, 1 the user cancelled, 2 anything else.
constexpr uint Success = 0;

QList<PortalShortcut> wantedShortcuts()
{
    return {
        {GlobalShortcutsPortal::dictateId(),
         {{QStringLiteral("description"), QStringLiteral("Dictate")},
          {QStringLiteral("preferred_trigger"), QStringLiteral("LOGO+ALT+D")}}},
        {GlobalShortcutsPortal::translateId(),
         {{QStringLiteral("description"), QStringLiteral("Translate text")},
          {QStringLiteral("preferred_trigger"), QStringLiteral("LOGO+ALT+T")}}},
    };
}

} // namespace

QString GlobalShortcutsPortal::dictateId()
{
    return QStringLiteral("dictate");
}

QString GlobalShortcutsPortal::translateId()
{
    return QStringLiteral("translate");
}

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection connection, QString appId, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_appId(std::move(appId))
{
    PortalShortcut::registerType();
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    if (!m_session.isEmpty()) {
        // The session ends with the connection too; closing it says so at once.
        QDBusMessage close = QDBusMessage::createMethodCall(Service, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                            QStringLiteral("Close"));
        m_connection.asyncCall(close);
    }
}

void GlobalShortcutsPortal::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_connection.isConnected()) {
        setState(PortalShortcuts::Absent);
        return;
    }
    m_connection.connect(Service, DesktopPath, Interface, QStringLiteral("Activated"), this,
                         SLOT(onActivated(QDBusMessage)));
    m_connection.connect(Service, DesktopPath, Interface, QStringLiteral("Deactivated"), this,
                         SLOT(onDeactivated(QDBusMessage)));
    // Portals from 1.19 on learn a program outside a sandbox by its word, before its first
    // call; older ones do not have the registry, and that answer is no failure.
    QDBusMessage registration = QDBusMessage::createMethodCall(
        Service, DesktopPath, QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
    registration << m_appId << QVariantMap();
    auto *registered = new QDBusPendingCallWatcher(m_connection.asyncCall(registration), this);
    connect(registered, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        askVersion();
    });
}

void GlobalShortcutsPortal::askVersion()
{
    QDBusMessage get = QDBusMessage::createMethodCall(Service, DesktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << Interface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No portal, or one without GlobalShortcuts on this desktop.
        if (reply.isError() || reply.value().variant().toUInt() < 1) {
            setState(PortalShortcuts::Absent);
            return;
        }
        setState(PortalShortcuts::Offered);
        createSession();
    });
}

QString GlobalShortcutsPortal::nextToken()
{
    return QStringLiteral("quillora%1").arg(++m_tokens);
}

void GlobalShortcutsPortal::request(const QString &method, QList<QVariant> arguments, const QString &token,
                                    std::function<void(uint, const QVariantMap &)> answered)
{
    // The request object's path follows from this connection's name and the token; the answer
    // is watched before the call, so that it cannot come first.
    QString sender = m_connection.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = DesktopPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    m_requests.insert(path, std::move(answered));
    m_connection.connect(Service, path, RequestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, Interface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (!call->isError())
            return;
        // Refused outright: no Response will come.
        m_connection.disconnect(Service, path, RequestInterface, QStringLiteral("Response"), this,
                                SLOT(onResponse(QDBusMessage)));
        m_requests.remove(path);
        setState(PortalShortcuts::Refused);
    });
}

void GlobalShortcutsPortal::onResponse(const QDBusMessage &message)
{
    const QString path = message.path();
    const auto answered = m_requests.take(path);
    m_connection.disconnect(Service, path, RequestInterface, QStringLiteral("Response"), this,
                            SLOT(onResponse(QDBusMessage)));
    const QList<QVariant> arguments = message.arguments();
    if (!answered || arguments.size() < 2)
        return;
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments.at(1));
    answered(arguments.at(0).toUInt(), results);
}

void GlobalShortcutsPortal::createSession()
{
    const QString token = nextToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), nextToken()}};
    request(QStringLiteral("CreateSession"), {options}, token, [this](uint response, const QVariantMap &results) {
        // The handle is a string in the portal's answer; older ones sent an object path.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        m_session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                               : handle.toString();
        if (response != Success || m_session.isEmpty()) {
            setState(PortalShortcuts::Refused);
            return;
        }
        bindShortcuts();
    });
}

void GlobalShortcutsPortal::bindShortcuts()
{
    const QString token = nextToken();
    QList<QVariant> arguments{QVariant::fromValue(QDBusObjectPath(m_session)),
                              QVariant::fromValue(wantedShortcuts()), QString(),
                              QVariantMap{{QStringLiteral("handle_token"), token}}};
    request(QStringLiteral("BindShortcuts"), arguments, token, [this](uint response, const QVariantMap &results) {
        if (response != Success) {
            setState(PortalShortcuts::Refused);
            return;
        }
        QStringList triggers;
        const auto bound = qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
        for (const PortalShortcut &shortcut : bound) {
            const QString trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
            if (!trigger.isEmpty())
                triggers << shortcut.properties.value(QStringLiteral("description")).toString() + QStringLiteral(": ")
                                + trigger;
        }
        m_triggers = triggers.join(QStringLiteral(", "));
        setState(PortalShortcuts::Bound);
    });
}

void GlobalShortcutsPortal::onActivated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    // A shortcut held down may be told again: it is down already.
    const QString id = arguments.at(1).toString();
    if (m_held.contains(id))
        return;
    m_held.insert(id);
    Q_EMIT heldChanged();
}

void GlobalShortcutsPortal::onDeactivated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    if (m_held.remove(arguments.at(1).toString()))
        Q_EMIT heldChanged();
}

void GlobalShortcutsPortal::setState(PortalShortcuts state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (state != PortalShortcuts::Bound && !m_held.isEmpty()) {
        m_held.clear();
        Q_EMIT heldChanged();
    }
    Q_EMIT stateChanged();
}

} // namespace quillora
