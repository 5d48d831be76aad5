#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace quillora {

// The device-independent modifier flag word the keyboard service classifies.
namespace ModifierFlag {
inline constexpr quint64 Shift = 0x20000;
inline constexpr quint64 Control = 0x40000;
inline constexpr quint64 Option = 0x80000;   // Alt
inline constexpr quint64 Command = 0x100000; // Super
inline constexpr quint64 Function = 0x800000; // the key mapped to Fn
} // namespace ModifierFlag

// Where the keyboard input went when the flag word changed.
enum class KeyTarget {
    OtherApplication,
    // One of this application's own windows has the keyboard (the focus, or a grab by an
    // open menu of ours).
    OwnWindow,
};

// System-wide watching of modifier-flag changes, and the trust it needs.
// Only modifier changes ever reach a handler; ordinary keys are never reported.
class ModifierKeySource {
public:
    using Token = int;
    using Handler = std::function<void(quint64 flags, KeyTarget target)>;

    virtual ~ModifierKeySource() = default;

    // Whether watching keys and posting key events can work (no prompt).
    virtual bool isTrusted() = 0;
    // The same test, showing the system's prompt where the platform has one.
    virtual bool isTrustedWithPrompt() = 0;
    // Why isTrusted() is false, in a sentence for the user; empty when it is not or when the
    // platform cannot tell.
    virtual QString untrustedReason() { return {}; }
    // How keys are watched here, in words for the diagnostics; empty when the platform does not
    // say.
    virtual QString watchingMethod() { return {}; }
    // What the user can do on this desktop so that keys can be watched, in plain words; empty
    // when the platform has nothing to add to the keyboard-access window's own steps.
    virtual QString accessAdvice() { return {}; }
    // A key state that one of the desktop's own key bindings hands over through a second start
    // of the program: the process `callerPid`, begun at `startedAt` (nanoseconds, a clock all
    // such starts share). Empty when taken, else why not, in a sentence for that start to print.
    virtual QString takeBoundKey(const QString &state, qint64 startedAt, qint64 callerPid)
    {
        Q_UNUSED(state);
        Q_UNUSED(startedAt);
        Q_UNUSED(callerPid);
        return QStringLiteral("Quillora watches the keys itself in this session: key bindings are not used.");
    }
    // Installs a monitor for flag changes; nothing when the platform cannot.
    // The handler runs on the main thread, once per change of the flag word, wherever the
    // keys went: the held keys are known at every moment.
    virtual std::optional<Token> addMonitor(Handler handler) = 0;
    virtual void removeMonitor(Token token) = 0;
};

} // namespace quillora
