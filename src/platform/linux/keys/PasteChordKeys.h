#pragma once

#include "platform/KeySynthesizer.h"

#include <QList>

namespace quillora {

// The keys of a paste chord by their evdev codes, where every PC keyboard has them whatever
// its layout: the modifiers in the order they go down, then the key. For the ways that send
// keys by code (a virtual keyboard, the desktop's remote input).
struct PasteChordKeys {
    QList<quint32> modifiers;
    quint32 key = 0;
};

PasteChordKeys pasteChordKeys(PasteChord chord);

} // namespace quillora
