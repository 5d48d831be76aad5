#pragma once

#include "platform/linux/keys/FnKeySetting.h"

#include <QHash>
#include <QSet>

namespace quillora {

// The flag each evdev key code stands for, read as the X11 path reads keysyms: by the key's
// unshifted keysym in the xkb keymap the environment names (XKB_DEFAULT_RULES, _MODEL,
// _LAYOUT, _VARIANT, _OPTIONS; a US keyboard without them), the "fnKeySym" key winning over
// the modifier classes. The compositor's own layout is not known to a program outside it; the
// modifier keys sit on the same codes in every common layout.
class EvdevKeyClasses final {
public:
    // Reads the "fnKeySym" setting now, warning through `fnKeySetting` about an unusable one.
    explicit EvdevKeyClasses(FnKeySetting &fnKeySetting);

    // The flag of a key code, 0 for a key that is not followed.
    quint64 flagOf(int code) const { return m_flags.value(code); }
    bool isFollowed(int code) const { return m_flags.contains(code); }
    // The word of the flags of `codes`.
    quint64 flagsOf(const QSet<int> &codes) const;
    // The code of the key playing Fn.
    int fnCode() const { return m_fnCode; }

    // The evdev code of the first key that gives `keysym` unshifted in that keymap; -1 for none.
    static int codeOfKeysym(quint32 keysym);

private:
    QHash<int, quint64> m_flags;
    int m_fnCode = -1;
};

} // namespace quillora
