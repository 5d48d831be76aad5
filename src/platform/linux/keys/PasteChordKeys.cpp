/*
 * Each chord uses the left-hand modifier keys.
 */
#include "platform/linux/keys/PasteChordKeys.h"

#include <linux/input-event-codes.h>

namespace quillora {

PasteChordKeys pasteChordKeys(PasteChord chord)
{
    switch (chord) {
    case PasteChord::ShiftInsert:
        return {{KEY_LEFTSHIFT}, KEY_INSERT};
    case PasteChord::ControlShiftV:
        return {{KEY_LEFTCTRL, KEY_LEFTSHIFT}, KEY_V};
    // Breaks to the Control+V return below, which also covers any value outside the enum.
    case PasteChord::ControlV:
        break;
    }
    return {{KEY_LEFTCTRL}, KEY_V};
}

} // namespace quillora
