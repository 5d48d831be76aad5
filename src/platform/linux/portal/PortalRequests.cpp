/*
 * Makes portal calls whose answers come later, as a Response signal on a request object of their
 * own. request() works out that object's path from the connection's unique name and a fresh token.
 * It stores the callback in m_requests under that path and subscribes to Response before it sends
 * the call. onResponse(), or a call refused outright, takes the callback out and unsubscribes
 * through forget(), so each callback runs at most once. askVersion() reads the version property,
 * and closeSession() sends Close without waiting for a reply.
 */
#include "platform/linux/portal/PortalRequests.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <atomic>

namespace quillora {

namespace {
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
} // namespace

const QString &PortalRequests::service()
{
    static const QString name = QStringLiteral("org.freedesktop.portal.Desktop");
    return name;
}

const QString &PortalRequests::desktopPath()
{
    static const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    return path;
}

PortalRequests::PortalRequests(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

QString PortalRequests::nextToken()
{
    // The atomic counter keeps tokens distinct across threads; the first token is "quillora1", the
    // next "quillora2".
    static std::atomic<quint64> tokens{0};
    return QStringLiteral("quillora%1").arg(++tokens);
}

QString PortalRequests::sessionHandle(const QVariantMap &results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // Both forms are read: an object path gives its path, anything else its string value, and a
    // missing entry gives an empty string.
    return handle.metaType() == QMetaType::fromType<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                       : handle.toString();
}

void PortalRequests::askVersion(const QString &interface, std::function<void(uint)> answered)
{
    // With no connection the answer comes synchronously, before askVersion returns, so callers
    // must be ready for it inside the call.
    if (!m_connection.isConnected()) {
        answered(0);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(service(), desktopPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [answered = std::move(answered)](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error reply, such as an unknown interface or property, answers 0 just as a missing
        // portal does.
        answered(reply.isError() ? 0 : reply.value().variant().toUInt());
    });
}

void PortalRequests::request(const QString &interface, const QString &method, QList<QVariant> arguments,
                             std::function<void(uint, const QVariantMap &)> answered)
{
    // The request object's path follows from this connection's name and the token; the answer
    // is watched before the call, so that it cannot come first.
    const QString token = nextToken();
    // The caller's options map is taken off the end, so {options} from CreateSession becomes the
    // same map plus handle_token; with no arguments a new map is appended.
    QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    // A unique name such as ":1.42" becomes "1_42", giving
    // /org/freedesktop/portal/desktop/request/1_42/quillora7.
    QString sender = m_connection.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = desktopPath() + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // Tokens are unique, so two pending requests never share a path.
    m_requests.insert(path, std::move(answered));
    m_connection.connect(service(), path, RequestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(service(), desktopPath(), interface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // A successful reply only means the request was accepted; the real answer arrives through
        // onResponse.
        if (!call->isError())
            return;
        // Refused outright: no Response will come.
        const auto answered = m_requests.value(path);
        forget(path);
        if (answered)
            answered(Failed, {});
    });
}

void PortalRequests::onResponse(const QDBusMessage &message)
{
    const QString path = message.path();
    // The callback is copied out before forget() erases it; a Response for a path not waited on
    // finds an empty function and is dropped.
    const auto answered = m_requests.value(path);
    forget(path);
    const QList<QVariant> arguments = message.arguments();
    if (!answered || arguments.size() < 2)
        return;
    // The response code comes first and the results map second; qdbus_cast unwraps the map from
    // its D-Bus argument.
    answered(arguments.at(0).toUInt(), qdbus_cast<QVariantMap>(arguments.at(1)));
}

void PortalRequests::forget(const QString &path)
{
    // Dropping the subscription as well stops later signals on that path from reaching onResponse.
    m_requests.remove(path);
    m_connection.disconnect(service(), path, RequestInterface, QStringLiteral("Response"), this,
                            SLOT(onResponse(QDBusMessage)));
}

void PortalRequests::closeSession(const QString &handle)
{
    QDBusMessage close =
        QDBusMessage::createMethodCall(service(), handle, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
    // The reply is not watched, so a failed Close goes unnoticed.
    m_connection.asyncCall(close);
}

} // namespace quillora
