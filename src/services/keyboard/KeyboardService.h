#pragma once

#include "foundation/Async.h"
#include "platform/ModifierKeySource.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

class ClipboardPaster;

// Watches Fn and the modifiers system-wide and types finished text into the focused
// application. Main thread only.
class KeyboardService final {
public:
    static KeyboardService &shared();

    // For tests: the service over given backends (not owned when passed by pointer).
    KeyboardService(ModifierKeySource *keySource, ClipboardPaster *paster);
    ~KeyboardService();

    void startMonitoring();
    void stopMonitoring();
    void requestAccessibilityPermission();
    // Whether keys can be watched and typed here, asking no one.
    bool isAccessibilityTrusted() const;
    // Why they cannot, when the platform can tell; else empty.
    QString untrustedReason() const;
    // How keys are watched here, in words for the diagnostics; empty when the platform does
    // not say.
    QString keyWatchingMethod() const;
    // What the user can do on this desktop so that keys can be watched; empty when the
    // platform has nothing to add.
    QString keyAccessAdvice() const;
    // A key state handed over by one of the desktop's own key bindings through a second start,
    // the process `callerPid` begun at `startedAt`; empty when taken, else why not.
    QString takeBoundKey(const QString &state, qint64 startedAt, qint64 callerPid);

    // Puts `text` on the clipboard, pastes it and restores the previous clipboard; false when
    // it could not be pasted or the focused application never fetched it. Destroying the service meanwhile ends
    // the call with ObjectDestroyedError once the paste is done.
    QCoro::Task<bool> insertText(QString text);
    // How text is typed in this session where there is a choice (a Wayland session); else empty.
    QString typingRoute() const;

    std::function<void(bool optionHeld, bool shiftHeld)> onFnKeyPressed;
    std::function<void(bool optionHeld)> onFnKeyReleased;
    std::function<void(bool pressed)> onCommandKeyChanged;
    std::function<void(bool pressed)> onOptionKeyChanged;
    std::function<void(bool pressed)> onShiftKeyChanged;
    std::function<void()> onFnCtrlPressed;

    bool isMonitoring() const { return m_eventMonitor.has_value(); }
    bool fnKeyPressed() const { return m_fnKeyPressed; }
    bool commandKeyPressed() const { return m_commandKeyPressed; }
    bool optionKeyPressed() const { return m_optionKeyPressed; }
    bool controlKeyPressed() const { return m_controlKeyPressed; }
    bool shiftKeyPressed() const { return m_shiftKeyPressed; }

    // One flags-changed event; public so the classification can be driven directly. Keys
    // that go down in one of our own windows start nothing there: the stored flags follow
    // them, but only the callbacks of keys going up are made.
    void handleFlagsChanged(quint64 flags, KeyTarget target = KeyTarget::OtherApplication);

private:
    ModifierKeySource *m_keySource;
    ClipboardPaster *m_paster;
    std::optional<ModifierKeySource::Token> m_eventMonitor;
    bool m_fnKeyPressed = false;
    bool m_commandKeyPressed = false;
    bool m_optionKeyPressed = false;
    bool m_controlKeyPressed = false;
    bool m_shiftKeyPressed = false;
    // Lets a monitor's handler see that the service is gone.
    std::shared_ptr<KeyboardService *> m_self;
    Lifetime m_lifetime; // last: see Lifetime
};

} // namespace quillora
