#pragma once

#include "platform/KeySynthesizer.h"

#include <QByteArray>

#include <optional>

struct _XDisplay;

namespace quillora {

// The chord an X application pastes with, by the two parts of its WM_CLASS (instance and
// class name); Control+V for any application not listed.
PasteChord pasteChordForWindowClass(const QByteArray &instance, const QByteArray &className);

// The chord of the X window that has the keyboard focus on `display`, by the class of its
// top-level window (the focus may sit on a child); nothing when the focus is on no window.
std::optional<PasteChord> pasteChordForFocusedWindow(_XDisplay *display);

} // namespace quillora
