#pragma once

#include "platform/ModifierKeySource.h"

#include <QString>

#include <functional>
#include <memory>

namespace quillora {

// Modifier watching on an X server: XInput2 raw key events selected on the root window
// over a connection of its own, so keys pressed in any client are seen without a grab.
//
// Key classes (by the key's unshifted keysym):
//   Shift   Shift_L, Shift_R
//   Control Control_L, Control_R
//   Option  Alt_L, Alt_R, Meta_L, Meta_R, ISO_Level3_Shift (AltGr sits where Option does
//           and plays its role of choosing the third level)
//   Command Super_L, Super_R
//   Fn      the keysym named by the "fnKeySym" user default, "Control_R" when unset; it wins
//           over the classes above, so by default only Left Control counts as Control.
// X keycodes end at 255, below Linux's KEY_FN, hence the mapped key.
//
// Trusted means the display opens and offers XInput 2.2 (raw events that keyboard grabs do
// not hide) and XTEST (synthetic paste), and the session is not a Wayland one (XWayland sees
// only the keys typed into X11 windows); a Wayland session is warned about once. Our own XTEST
// keys, announced through SyntheticKeyLedger, are not reported. A change made while one of
// this process's windows has the input focus, or holds a keyboard grab (an open popup menu of
// ours, which takes the keys without taking the focus), is reported as aimed at our own
// window. A "fnKeySym" that names no keysym, or one no key produces unshifted, is warned about
// and replaced by the default.
class X11ModifierKeySource final : public ModifierKeySource {
public:
    // Receives the one-line warning about an unusable "fnKeySym" value.
    using WarningHandler = std::function<void(const QString &message)>;

    explicit X11ModifierKeySource(WarningHandler warningHandler = {});
    ~X11ModifierKeySource() override;

    X11ModifierKeySource(const X11ModifierKeySource &) = delete;
    X11ModifierKeySource &operator=(const X11ModifierKeySource &) = delete;

    bool isTrusted() override;
    // X has no trust prompt: the same test as isTrusted().
    bool isTrustedWithPrompt() override;
    // Names a Wayland session; empty otherwise.
    QString untrustedReason() override;
    QString watchingMethod() override;
    std::optional<Token> addMonitor(Handler handler) override;
    void removeMonitor(Token token) override;

    static QString fnKeySymSettingKey();
    static QString defaultFnKeySym();
    // XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY is set.
    static bool isWaylandSession();
    // What a Wayland session keeps from the user, as the log and the keyboard-access window say it.
    static QString waylandReason();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace quillora
