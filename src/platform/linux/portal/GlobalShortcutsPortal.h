#pragma once

#include "platform/linux/session/DesktopFacts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace quillora {

// The program's two shortcuts through the desktop portal's GlobalShortcuts (GNOME 48 and
// later, KDE Plasma 6): "Dictate" plays the Fn key, "Translate text" Fn with Control. Pressing
// a shortcut activates it, letting go deactivates it; the desktop may ask the user to accept
// the shortcuts (and lets them change the keys). Every call is asynchronous: the desktop may
// answer only once the user has. Main thread.
class GlobalShortcutsPortal final : public QObject {
    Q_OBJECT
public:
    static QString dictateId();
    static QString translateId();

    // `appId` names the program to portals that learn it from the caller (its desktop entry's
    // name).
    explicit GlobalShortcutsPortal(QDBusConnection connection, QString appId, QObject *parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Asks whether the portal is there, opens a session and binds the two shortcuts; once.
    void start();
    bool isStarted() const { return m_started; }
    PortalShortcuts state() const { return m_state; }
    // The shortcuts held down now.
    const QSet<QString> &held() const { return m_held; }
    // The keys the desktop gave each shortcut, as it words them ("Dictate: Ctrl+Alt+D"); empty
    // before they are bound or when the desktop did not say.
    QString triggers() const { return m_triggers; }

Q_SIGNALS:
    void stateChanged();
    void heldChanged();

private Q_SLOTS:
    void onResponse(const QDBusMessage &message);
    void onActivated(const QDBusMessage &message);
    void onDeactivated(const QDBusMessage &message);

private:
    void askVersion();
    void createSession();
    void bindShortcuts();
    // Calls `method` on the portal, whose answer comes as a Response on the request object the
    // token names; `answered` gets the response code and results.
    void request(const QString &method, QList<QVariant> arguments, const QString &token,
                 std::function<void(uint response, const QVariantMap &results)> answered);
    QString nextToken();
    void setState(PortalShortcuts state);

    QDBusConnection m_connection;
    QString m_appId;
    bool m_started = false;
    PortalShortcuts m_state = PortalShortcuts::Unknown;
    QString m_session;
    quint64 m_tokens = 0;
    // The request objects waited on, by path.
    QHash<QString, std::function<void(uint, const QVariantMap &)>> m_requests;
    QSet<QString> m_held;
    QString m_triggers;
};

} // namespace quillora
