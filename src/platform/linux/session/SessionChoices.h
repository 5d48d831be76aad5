#pragma once

#include "platform/linux/session/DesktopFacts.h"

#include <QString>

namespace quillora {

// The ways of watching keys system-wide, best first.
enum class KeyWatching {
    XInput,          // an X11 session: XInput 2 raw key events
    InputDevices,    // the keyboards' input devices, read (the "input" group)
    GlobalShortcuts, // two desktop shortcuts through the GlobalShortcuts portal
    KeyBindings,     // the desktop's own key bindings start "quillora --dictation-key=..."
};

struct KeyWatchingChoice {
    KeyWatching way = KeyWatching::XInput;
    // Whether keys arrive this way now (for the X11 session, its own key source tells).
    bool works = false;
};

// How this session's desktop gets its keys watched: the first way that works, else the one
// the user can set up there. Pure: the facts in, the choice out.
//   X11 session                                 → XInput
//   a keyboard among the input devices readable → InputDevices
//   sway, Hyprland                              → KeyBindings (their own configuration is the
//                                                 native way; seen once, they work)
//   GlobalShortcuts offered or not asked yet    → GlobalShortcuts (works once bound)
//   otherwise                                   → KeyBindings
KeyWatchingChoice chooseKeyWatching(const DesktopFacts &facts);

// The "Keys:" line of the diagnostics: the way, and what it leaves out.
QString keyWatchingDescription(const DesktopFacts &facts, KeyWatchingChoice choice);

// Why keys are not watched yet, in a sentence; empty when they are.
QString keyWatchingShortfall(const DesktopFacts &facts, KeyWatchingChoice choice);

// What the user can do on this desktop so that keys can be watched, in plain words for the
// keyboard-access window; `program` is the command the desktop's key bindings are to run.
QString keyWatchingAdvice(const DesktopFacts &facts, const QString &program);

} // namespace quillora
