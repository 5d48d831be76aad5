#include "platform/linux/evdev/EvdevKeyClasses.h"

#include "platform/ModifierKeySource.h"
#include "platform/linux/keys/ModifierKeysyms.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace quillora {

namespace {

// xkb numbers keys as the X server does: the evdev code plus 8.
constexpr xkb_keycode_t EvdevOffset = 8;

struct Keymap {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{nullptr, xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};

    Keymap()
    {
        context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (context)
            keymap.reset(xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

    // The key's keysym in the first layout at the first level (unshifted); 0 for none.
    quint32 keysymOf(int code) const
    {
        if (!keymap)
            return 0;
        const xkb_keysym_t *syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), xkb_keycode_t(code) + EvdevOffset, 0, 0, &syms);
        return count > 0 ? syms[0] : 0;
    }
};

// Without a keymap (no xkb data installed) the modifiers sit where a PC keyboard has them.
quint64 fixedFlagOf(int code)
{
    switch (code) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
        return ModifierFlag::Shift;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
        return ModifierFlag::Control;
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
        return ModifierFlag::Option;
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
        return ModifierFlag::Command;
    default:
        return 0;
    }
}

const Keymap &sharedKeymap()
{
    static const Keymap keymap;
    return keymap;
}

} // namespace

int EvdevKeyClasses::codeOfKeysym(quint32 keysym)
{
    const Keymap &keymap = sharedKeymap();
    for (int code = 0; code <= KEY_MAX; ++code) {
        if (keymap.keysymOf(code) == keysym)
            return code;
    }
    return -1;
}

EvdevKeyClasses::EvdevKeyClasses(FnKeySetting &fnKeySetting)
{
    const Keymap &keymap = sharedKeymap();
    if (keymap.keymap) {
        const quint32 fnKeysym = fnKeySetting.resolve(
            [](const QByteArray &name) { return quint32(xkb_keysym_from_name(name.constData(), XKB_KEYSYM_NO_FLAGS)); },
            [](quint32 sym) { return codeOfKeysym(sym) >= 0; });
        m_fnCode = codeOfKeysym(fnKeysym);
        for (int code = 0; code <= KEY_MAX; ++code) {
            if (const quint64 flag = modifierFlagOfKeysym(keymap.keysymOf(code)))
                m_flags.insert(code, flag);
        }
    } else {
        m_fnCode = KEY_RIGHTCTRL;
        for (int code = 0; code <= KEY_MAX; ++code) {
            if (const quint64 flag = fixedFlagOf(code))
                m_flags.insert(code, flag);
        }
    }
    // Fn wins over the modifier classes: by default only Left Control counts as Control.
    if (m_fnCode >= 0)
        m_flags.insert(m_fnCode, ModifierFlag::Function);
}

quint64 EvdevKeyClasses::flagsOf(const QSet<int> &codes) const
{
    quint64 word = 0;
    for (int code : codes)
        word |= flagOf(code);
    return word;
}

} // namespace quillora
