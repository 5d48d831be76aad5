/*
 * Binds the program's two shortcuts through the GlobalShortcuts portal and keeps the set of those
 * held down. start() subscribes to the Activated and Deactivated signals, registers the app id
 * with the host registry and then asks the interface version. A version of 1 or more leads to
 * createSession(), whose answer leads to bindShortcuts(), each step run from the previous answer.
 * Every state change goes through setState(), which empties the held set whenever the state leaves
 * Bound. The session handle filters the signals, and the destructor closes the session.
 */
#include "platform/linux/portal/GlobalShortcutsPortal.h"

#include "platform/linux/portal/PortalShortcut.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

namespace quillora {

namespace {

// One name serves the signal subscriptions, the version query and both requests.
const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Each entry is an id plus properties. The preferred trigger is only asked for: the keys the
// desktop really gave come back in the BindShortcuts results.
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

// Must run before bindShortcuts() marshals a list of PortalShortcut or casts one back from the
// answer.
GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection connection, QString appId, QObject *parent)
    : QObject(parent), m_portal(std::move(connection)), m_appId(std::move(appId))
{
    PortalShortcut::registerType();
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    // An empty handle means CreateSession never answered with one, so there is nothing to close.
    if (!m_session.isEmpty())
        m_portal.closeSession(m_session);
}

void GlobalShortcutsPortal::start()
{
    // Only the first call does anything, even when that call ended in Absent.
    if (m_started)
        return;
    m_started = true;
    QDBusConnection &bus = m_portal.connection();
    if (!bus.isConnected()) {
        setState(PortalShortcuts::Absent);
        return;
    }
    const QString &service = PortalRequests::service();
    const QString &path = PortalRequests::desktopPath();
    // These subscriptions exist before any session does; until one is set, m_session is empty and
    // no signal's session path matches it, so early signals are dropped.
    bus.connect(service, path, Interface, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    bus.connect(service, path, Interface, QStringLiteral("Deactivated"), this, SLOT(onDeactivated(QDBusMessage)));
    // Portals from 1.19 on learn a program outside a sandbox by its word, before its first
    // call; older ones do not have the registry, and that answer is no failure.
    QDBusMessage registration =
        QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
    registration << m_appId << QVariantMap();
    auto *registered = new QDBusPendingCallWatcher(bus.asyncCall(registration), this);
    // The version is asked whatever Register answered, error included, as the registry may not
    // exist.
    connect(registered, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        // No portal, or one without GlobalShortcuts on this desktop.
        m_portal.askVersion(Interface, [this](uint version) {
            // askVersion answers 0 both for a missing portal and for an interface it lacks.
            if (version < 1) {
                setState(PortalShortcuts::Absent);
                return;
            }
            setState(PortalShortcuts::Offered);
            createSession();
        });
    });
}

void GlobalShortcutsPortal::createSession()
{
    const QVariantMap options{{QStringLiteral("session_handle_token"), PortalRequests::nextToken()}};
    m_portal.request(Interface, QStringLiteral("CreateSession"), {options}, [this](uint response, const QVariantMap &results) {
        // The handle is kept even when the answer is a failure; only a Success with a non-empty
        // handle goes on to binding.
        m_session = PortalRequests::sessionHandle(results);
        if (response != PortalRequests::Success || m_session.isEmpty()) {
            setState(PortalShortcuts::Refused);
            return;
        }
        bindShortcuts();
    });
}

void GlobalShortcutsPortal::bindShortcuts()
{
    // Session path, shortcut list, an empty parent window and an options map, which request()
    // takes as the last argument and fills with a handle token.
    QList<QVariant> arguments{QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(wantedShortcuts()),
                              QString(), QVariantMap()};
    m_portal.request(Interface, QStringLiteral("BindShortcuts"), arguments, [this](uint response, const QVariantMap &results) {
        if (response != PortalRequests::Success) {
            setState(PortalShortcuts::Refused);
            return;
        }
        QStringList triggers;
        const auto bound = qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
        for (const PortalShortcut &shortcut : bound) {
            const QString trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
            // A shortcut the desktop gave no trigger description is left out, so triggers() may
            // stay empty while Bound; two described ones give "Dictate: X, Translate text: Y".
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
    // The first argument is the session handle and the second the shortcut id; signals for another
    // session or with fewer than two arguments are ignored.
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
    // remove() is true only when the id was held, so a Deactivated without a matching Activated
    // emits nothing.
    if (m_held.remove(arguments.at(1).toString()))
        Q_EMIT heldChanged();
}

void GlobalShortcutsPortal::setState(PortalShortcuts state)
{
    // A repeated state emits nothing.
    if (state == m_state)
        return;
    m_state = state;
    // Outside Bound nothing counts as held; the set is emptied before stateChanged, so listeners
    // already see held() empty.
    if (state != PortalShortcuts::Bound && !m_held.isEmpty()) {
        m_held.clear();
        Q_EMIT heldChanged();
    }
    Q_EMIT stateChanged();
}

} // namespace quillora
