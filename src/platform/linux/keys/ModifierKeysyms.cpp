/*
 * Folds the left and right variants of each modifier keysym into one flag; every other keysym
 * yields 0.
 */
#include "platform/linux/keys/ModifierKeysyms.h"

#include "platform/ModifierKeySource.h"

#include <X11/keysym.h>

namespace quillora {

quint64 modifierFlagOfKeysym(quint32 keysym)
{
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return ModifierFlag::Shift;
    case XK_Control_L:
    case XK_Control_R:
        return ModifierFlag::Control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
        return ModifierFlag::Option;
    case XK_Super_L:
    case XK_Super_R:
        return ModifierFlag::Command;
    // Lock keys such as Caps_Lock and Num_Lock land here, so they never set a flag.
    default:
        return 0;
    }
}

} // namespace quillora
