#pragma once

#include <QtGlobal>

namespace quillora {

// The modifier flag of a key by its unshifted keysym (X11 and xkbcommon share keysym values);
// 0 for a key that is no modifier:
//   Shift   Shift_L, Shift_R
//   Control Control_L, Control_R
//   Option  Alt_L, Alt_R, Meta_L, Meta_R, ISO_Level3_Shift (AltGr sits where Option does
//           and plays its role of choosing the third level)
//   Command Super_L, Super_R
quint64 modifierFlagOfKeysym(quint32 keysym);

} // namespace quillora
