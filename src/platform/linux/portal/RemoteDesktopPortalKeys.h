#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/linux/portal/PortalRequests.h"
#include "platform/linux/wayland/XWaylandFocusChord.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <utility>

namespace quillora {

// The paste chord through the desktop portal's RemoteDesktop (GNOME, KDE Plasma), for a
// compositor that offers no virtual keyboard: a session with a keyboard, whose keys go by
// evdev code into whatever window has the focus, native or XWayland (the chord as
// XWaylandFocusChord picks it).
//
// The session is asked for as soon as this is made and kept for the program's run, so the
// user allows it once (and, where the portal can remember that, once for good); every paste
// reuses it. The desktop's dialog is the user's to answer: it is never cancelled or timed out
// here. Until it is answered, and once it was turned down or the desktop ended the session,
// no key can be sent: createEventSource() is false and the paste fails as any paste without
// keys does. Where the portal has no RemoteDesktop, `fallback` sends the keys (XTest, which
// reaches XWayland windows only). Every call is asynchronous. Main thread.
class RemoteDesktopPortalKeys final : public QObject, public KeySynthesizer {
    Q_OBJECT
public:
    enum class State {
        Asking,  // the session is being set up, or the user has not answered yet
        Allowed, // keys go through the session
        Refused, // the user turned it down, or the desktop failed it
        Closed,  // the desktop ended the session
        Absent,  // no portal with RemoteDesktop: the fallback's keys
    };

    // The desktop drops the first keys of a new session (mutter's virtual keyboard is not on
    // its seat yet): a Shift goes first, and the session is used only this long after it.
    static constexpr std::chrono::milliseconds WarmUp{1000};
    // The portal may refuse the first keys of a session it has just said is started: the
    // Shift is tried again this often, this many times at most.
    static constexpr std::chrono::milliseconds WarmUpRetry{50};
    static constexpr int WarmUpAttempts = 40;

    // The user default holding the portal's token for restoring an allowed session without
    // asking again.
    static QString restoreTokenKey();

    RemoteDesktopPortalKeys(QDBusConnection bus, std::unique_ptr<KeySynthesizer> fallback, QObject *parent = nullptr);
    ~RemoteDesktopPortalKeys() override;

    State state() const { return m_state; }
    // How paste keys go now, for the log and the diagnostics ("paste keys through ...").
    QString description() const;

    bool createEventSource() override;
    PasteChord pasteChordForFocus() override;
    void postPasteKey(bool down, PasteChord chord = PasteChord::ShiftInsert) override;

Q_SIGNALS:
    void stateChanged();

private Q_SLOTS:
    void onSessionClosed(const QDBusMessage &message);

private:
    void createSession(uint version);
    void selectDevices(uint version);
    void startSession();
    void warmUp(int attempt);
    QDBusMessage keyMessage(quint32 code, bool down) const;
    // Queues a key; they go one at a time.
    void sendKey(quint32 code, bool down);
    void sendNextKey();
    void setState(State state);

    PortalRequests m_portal;
    std::unique_ptr<KeySynthesizer> m_fallback;
    XWaylandFocusChord m_focus;
    State m_state = State::Asking;
    QString m_session;
    QList<std::pair<quint32, bool>> m_keys;
    bool m_keyInFlight = false;
};

} // namespace quillora
