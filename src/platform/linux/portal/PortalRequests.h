#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace quillora {

// Calls to the desktop portal (org.freedesktop.portal.Desktop) whose answers come later, as a
// Response on a request object of their own: the desktop may answer only once the user has.
// Every call is asynchronous; nothing here waits. Main thread.
class PortalRequests final : public QObject {
    Q_OBJECT
public:
    // Portal responses.
    static constexpr uint Success = 0;
    static constexpr uint Cancelled = 1; // the user turned it down
    static constexpr uint Failed = 2;    // anything else

    static const QString &service();
    static const QString &desktopPath();

    explicit PortalRequests(QDBusConnection connection, QObject *parent = nullptr);

    QDBusConnection &connection() { return m_connection; }

    // The `version` property of `interface` on the portal, 0 when the portal or the interface
    // is not there.
    void askVersion(const QString &interface, std::function<void(uint version)> answered);

    // Calls `method` of `interface` with `arguments`, whose last one is the options map: a
    // handle token is added to it. `answered` gets the response code and the results; a call
    // refused outright answers Failed with no results.
    void request(const QString &interface, const QString &method, QList<QVariant> arguments,
                 std::function<void(uint response, const QVariantMap &results)> answered);

    // A token for a request or session handle, unique in this process.
    static QString nextToken();
    // The session handle among a CreateSession's results: a string in the portal's answer,
    // an object path from older ones.
    static QString sessionHandle(const QVariantMap &results);
    // Ends the portal session `handle` (asynchronously; it ends with the connection too).
    void closeSession(const QString &handle);

private Q_SLOTS:
    void onResponse(const QDBusMessage &message);

private:
    void forget(const QString &path);

    QDBusConnection m_connection;
    // The request objects waited on, by path.
    QHash<QString, std::function<void(uint, const QVariantMap &)>> m_requests;
};

} // namespace quillora
