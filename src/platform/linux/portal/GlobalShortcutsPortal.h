#pragma once

#include "platform/linux/portal/PortalRequests.h"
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
    void onActivated(const QDBusMessage &message);
    void onDeactivated(const QDBusMessage &message);

private:
    void createSession();
    void bindShortcuts();
    void setState(PortalShortcuts state);

    PortalRequests m_portal;
    QString m_appId;
    bool m_started = false;
    PortalShortcuts m_state = PortalShortcuts::Unknown;
    QString m_session;
    QSet<QString> m_held;
    QString m_triggers;
};

} // namespace quillora
