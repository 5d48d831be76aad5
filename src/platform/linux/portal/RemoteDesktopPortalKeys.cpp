/*
 * Sends paste keys through a RemoteDesktop portal session as a KeySynthesizer. The constructor
 * asks the interface version. createSession(), selectDevices(), startSession() and warmUp() then
 * run in turn, each from the previous answer, while the state stays Asking. Any refusal sets
 * Refused and closes the session, and the desktop's Closed signal sets Closed. No portal sets
 * Absent, in which the KeySynthesizer calls go to the fallback. Keys are queued in m_keys and sent
 * one at a time, and the portal's restore token is kept in user defaults between runs.
 */
#include "platform/linux/portal/RemoteDesktopPortalKeys.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/keys/PasteChordKeys.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QTimer>

#include <linux/input-event-codes.h>

namespace quillora {

namespace {

const QString Interface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// The keyboard bit of the portal's device-type bitmask; it is both asked for and checked in the
// Start answer.
constexpr uint KeyboardDevice = 1;
// Version 2 of the interface remembers an allowed session: until the user revokes it.
constexpr uint PersistentVersion = 2;
// The persist_mode value that keeps the permission until the user revokes it.
constexpr uint PersistUntilRevoked = 2;

} // namespace

QString RemoteDesktopPortalKeys::restoreTokenKey()
{
    return QStringLiteral("remoteDesktopRestoreToken");
}

RemoteDesktopPortalKeys::RemoteDesktopPortalKeys(QDBusConnection bus, std::unique_ptr<KeySynthesizer> fallback,
                                                 QObject *parent)
    : QObject(parent), m_portal(std::move(bus)), m_fallback(std::move(fallback))
{
    // With no bus connected this answers at once, inside the constructor, so the state is already
    // Absent before anyone can connect to stateChanged.
    m_portal.askVersion(Interface, [this](uint version) {
        if (version < 1) {
            setState(State::Absent);
            return;
        }
        createSession(version);
    });
}

RemoteDesktopPortalKeys::~RemoteDesktopPortalKeys()
{
    // After a refusal or a Closed signal the handle has already been cleared, so only a live
    // session is closed here.
    if (!m_session.isEmpty())
        m_portal.closeSession(m_session);
}

QString RemoteDesktopPortalKeys::description() const
{
    const QString portal = QStringLiteral("paste keys through the RemoteDesktop portal");
    // Absent leaves the switch and gets the fallback's wording.
    switch (m_state) {
    case State::Asking:
        return portal + QStringLiteral(" (not allowed yet: the desktop asks the user)");
    case State::Allowed:
        return portal;
    case State::Refused:
        return portal + QStringLiteral(" (turned down: no typing until Quillora starts again)");
    case State::Closed:
        return portal + QStringLiteral(" (ended by the desktop: no typing until Quillora starts again)");
    case State::Absent:
        break;
    }
    return QStringLiteral("paste keys through XTest (XWayland windows only)");
}

void RemoteDesktopPortalKeys::createSession(uint version)
{
    const QVariantMap options{{QStringLiteral("session_handle_token"), PortalRequests::nextToken()}};
    // The version is carried along, because only selectDevices() decides on persistence.
    m_portal.request(Interface, QStringLiteral("CreateSession"), {options}, [this, version](uint response, const QVariantMap &results) {
        const QString session = PortalRequests::sessionHandle(results);
        if (response != PortalRequests::Success || session.isEmpty()) {
            setState(State::Refused);
            return;
        }
        // The handle is stored only on success, then the session's Closed signal is watched so
        // that an end from the desktop reaches onSessionClosed.
        m_session = session;
        m_portal.connection().connect(PortalRequests::service(), m_session, SessionInterface, QStringLiteral("Closed"), this,
                                      SLOT(onSessionClosed(QDBusMessage)));
        selectDevices(version);
    });
}

void RemoteDesktopPortalKeys::selectDevices(uint version)
{
    QVariantMap options{{QStringLiteral("types"), KeyboardDevice}};
    // Persistence is asked for only from version 2 on; a stored token is sent only when it is
    // non-empty.
    if (version >= PersistentVersion) {
        options.insert(QStringLiteral("persist_mode"), PersistUntilRevoked);
        if (const std::optional<QString> token = UserDefaults::standard().stringValue(restoreTokenKey()); token && !token->isEmpty())
            options.insert(QStringLiteral("restore_token"), *token);
    }
    m_portal.request(Interface, QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(m_session)), options},
                     [this](uint response, const QVariantMap &) {
                         if (response != PortalRequests::Success) {
                             setState(State::Refused);
                             return;
                         }
                         startSession();
                     });
}

void RemoteDesktopPortalKeys::startSession()
{
    // The dialog belongs to no window of ours in particular.
    m_portal.request(Interface, QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(m_session)), QString(), QVariantMap()},
                     [this](uint response, const QVariantMap &results) {
                         // A Start answered after the state left Asking, as when the session
                         // closed meanwhile, is ignored.
                         if (m_state != State::Asking)
                             return;
                         // A Success without the keyboard bit is refused too: devices 0 gives 0 &
                         // 1 = 0.
                         if (response != PortalRequests::Success
                             || !(results.value(QStringLiteral("devices")).toUInt() & KeyboardDevice)) {
                             setState(State::Refused);
                             return;
                         }
                         // A token is for one restore: the next start needs the new one.
                         if (const QString token = results.value(QStringLiteral("restore_token")).toString(); !token.isEmpty())
                             UserDefaults::standard().setValue(restoreTokenKey(), token);
                         // The session is still not used for paste keys; warmUp() decides when it
                         // is.
                         warmUp(1);
                     });
}

void RemoteDesktopPortalKeys::warmUp(int attempt)
{
    // The portal answers the Start before it counts the session as started, and refuses the
    // keys that come first: the Shift goes again until it is taken.
    auto *watcher = new QDBusPendingCallWatcher(m_portal.connection().asyncCall(keyMessage(KEY_LEFTSHIFT, true)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // A session refused or closed while the Shift was in flight ends the warm-up here.
        if (m_state != State::Asking)
            return;
        // An error is retried every WarmUpRetry up to WarmUpAttempts, about 40 × 50 ms = 2 s;
        // after that, error or not, the Shift is let go and the wait begins.
        if (call->isError() && attempt < WarmUpAttempts) {
            QTimer::singleShot(WarmUpRetry, this, [this, attempt] {
                if (m_state == State::Asking)
                    warmUp(attempt + 1);
            });
            return;
        }
        // The release goes through the queue so it cannot pass later keys.
        sendKey(KEY_LEFTSHIFT, false);
        // Allowed comes WarmUp (1 s) after the Shift, and only if nothing ended the session
        // meanwhile.
        QTimer::singleShot(WarmUp, this, [this] {
            if (m_state == State::Asking)
                setState(State::Allowed);
        });
    });
}

void RemoteDesktopPortalKeys::onSessionClosed(const QDBusMessage &message)
{
    // A Closed signal that does not carry this session's path is ignored.
    if (message.path() != m_session)
        return;
    // Clearing first keeps the destructor from closing an ended session.
    m_session.clear();
    setState(State::Closed);
}

bool RemoteDesktopPortalKeys::createEventSource()
{
    // Only Allowed, or Absent with a fallback that reports true, can give true; Asking, Refused
    // and Closed give false, so a paste during the dialog fails.
    switch (m_state) {
    case State::Allowed:
        m_focus.connect();
        return true;
    case State::Absent:
        return m_fallback && m_fallback->createEventSource();
    case State::Asking:
    case State::Refused:
    case State::Closed:
        break;
    }
    return false;
}

PasteChord RemoteDesktopPortalKeys::pasteChordForFocus()
{
    // The fallback is used only when Absent; every other state takes the chord from m_focus, even
    // before keys are allowed.
    if (m_state == State::Absent && m_fallback)
        return m_fallback->pasteChordForFocus();
    return m_focus.chord();
}

void RemoteDesktopPortalKeys::postPasteKey(bool down, PasteChord chord)
{
    if (m_state == State::Absent) {
        if (m_fallback)
            m_fallback->postPasteKey(down, chord);
        return;
    }
    // Keys in Asking, Refused or Closed are dropped without notice.
    if (m_state != State::Allowed)
        return;
    const PasteChordKeys keys = pasteChordKeys(chord);
    // Modifiers go down in order and the key after them; on release the key comes up first and the
    // modifiers in reverse, so modifiers [A, B] give A, B, key down and then key, B, A up.
    if (down) {
        for (quint32 modifier : keys.modifiers)
            sendKey(modifier, true);
        sendKey(keys.key, true);
    } else {
        sendKey(keys.key, false);
        for (qsizetype i = keys.modifiers.size() - 1; i >= 0; --i)
            sendKey(keys.modifiers.at(i), false);
    }
}

QDBusMessage RemoteDesktopPortalKeys::keyMessage(quint32 code, bool down) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(PortalRequests::service(), PortalRequests::desktopPath(), Interface,
                                                       QStringLiteral("NotifyKeyboardKeycode"));
    // Session path, empty options, the evdev code as a signed int, then 1 for pressed or 0 for
    // released.
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << int(code) << uint(down ? 1 : 0);
    return call;
}

void RemoteDesktopPortalKeys::sendKey(quint32 code, bool down)
{
    m_keys.append({code, down});
    sendNextKey();
}

void RemoteDesktopPortalKeys::sendNextKey()
{
    // The portal handles each call in a thread of its own, so calls made together may reach
    // the desktop in another order (Shift let go before Insert went down): a key goes only
    // once the portal has handed on the one before. A failure shows as the session's end.
    if (m_keyInFlight || m_keys.isEmpty())
        return;
    // The oldest queued key goes first, which keeps the order in which they were queued.
    const auto [code, down] = m_keys.takeFirst();
    m_keyInFlight = true;
    auto *watcher = new QDBusPendingCallWatcher(m_portal.connection().asyncCall(keyMessage(code, down)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // The flag is cleared on errors too, so one failed call does not stall the queue.
        m_keyInFlight = false;
        sendNextKey();
    });
}

void RemoteDesktopPortalKeys::setState(State state)
{
    if (state == m_state)
        return;
    // The state is set before the session is closed and the signal emitted, so listeners already
    // read the new state.
    m_state = state;
    // A session turned down is of no more use.
    if (state == State::Refused && !m_session.isEmpty())
        m_portal.closeSession(std::exchange(m_session, QString()));
    Q_EMIT stateChanged();
}

} // namespace quillora
