#pragma once

#include "platform/ModifierKeySource.h"
#include "platform/linux/keys/FnKeySetting.h"
#include "platform/linux/keys/KeyMonitors.h"
#include "platform/linux/session/BoundKeys.h"
#include "platform/linux/session/DesktopFacts.h"
#include "platform/linux/evdev/EvdevKeyClasses.h"
#include "platform/linux/evdev/InputDeviceKeyboards.h"
#include "platform/linux/session/SessionChoices.h"

#include <QDBusConnection>

#include <QObject>
#include <QProcessEnvironment>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

// Modifier watching in a Wayland session, where an X11 client (the program's windows run on
// XWayland) sees no key typed into a Wayland window. The first way that works on the desktop
// (SessionChoices) delivers the flag word:
//   input devices  every keyboard read through evdev (Fn and the modifiers as on X11);
//   desktop shortcuts  "Dictate" (Fn) and "Translate text" (Fn+Control) through the
//                  GlobalShortcuts portal, asked for as soon as they are the way;
//   key bindings   the states the desktop's bindings hand over ("quillora --dictation-key=...").
// The choice is made again whenever trust is asked, and logged when it changes. A key goes to
// one of the program's own windows while one of them has the focus.
class GlobalShortcutsPortal;

class WaylandModifierKeySource final : public QObject, public ModifierKeySource {
    Q_OBJECT
public:
    using WarningHandler = FnKeySetting::WarningHandler;

    struct Options {
        // Where the input devices are.
        QString inputFolder = QStringLiteral("/dev/input");
        // How a device is looked at; empty: libevdev on the device.
        std::optional<InputDeviceKeyboards::DeviceProbe> deviceProbe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Where the desktop portal is; empty: the session bus.
        std::optional<QDBusConnection> portalBus;
        // The program's name to the portal (its desktop entry's); empty: the application's.
        QString appId;
        // The command the desktop's key bindings are to run, the one program besides the
        // compositor that may hand keys over; empty: this program.
        QString program;
    };

    // The user default that remembers a key binding handed a key over once: the bindings are
    // set up, and no window need ask for them at the next start.
    static QString keyBindingsSeenKey();

    explicit WaylandModifierKeySource(WarningHandler warningHandler = {});
    WaylandModifierKeySource(WarningHandler warningHandler, Options options);
    ~WaylandModifierKeySource() override;

    bool isTrusted() override;
    bool isTrustedWithPrompt() override;
    QString untrustedReason() override;
    QString watchingMethod() override;
    QString accessAdvice() override;
    std::optional<Token> addMonitor(Handler handler) override;
    void removeMonitor(Token token) override;
    // Taken from this program started again (Options::program) or from the compositor only.
    QString takeBoundKey(const QString &state, qint64 startedAt, qint64 callerPid) override;

    // The facts and the choice as they stand (read again by the calls above).
    const DesktopFacts &facts() const { return m_facts; }
    KeyWatchingChoice choice() const { return m_choice; }

private:
    void refresh();
    void startWay();
    void stopWay();
    void deliver(quint64 word);
    void keyboardKeysChanged();
    void shortcutsChanged();
    // The flag word of the desktop shortcuts held: "Dictate" is Fn, "Translate text" Fn+Control.
    quint64 shortcutWord() const;
    static KeyTarget currentTarget();

    WarningHandler m_warningHandler;
    Options m_options;
    FnKeySetting m_fnKeySetting;
    DesktopFacts m_facts;
    KeyWatchingChoice m_choice;
    std::optional<KeyWatchingChoice> m_loggedChoice;
    KeyMonitors m_monitors;
    // The way that feeds the monitors while they exist.
    std::optional<KeyWatching> m_active;
    std::unique_ptr<EvdevKeyClasses> m_classes;
    std::unique_ptr<InputDeviceKeyboards> m_keyboards;
    BoundKeys m_boundKeys;
    std::unique_ptr<GlobalShortcutsPortal> m_portal;
    quint64 m_word = 0;
};

} // namespace quillora
