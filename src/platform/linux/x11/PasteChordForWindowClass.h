#pragma once

#include "platform/KeySynthesizer.h"

#include <QByteArray>

namespace quillora {

// The chord an X application pastes with, by the two parts of its WM_CLASS (instance and
// class name); Control+V for any application not listed.
PasteChord pasteChordForWindowClass(const QByteArray &instance, const QByteArray &className);

} // namespace quillora
