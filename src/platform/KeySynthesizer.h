#pragma once

namespace quillora {

// The keys an application pastes with.
enum class PasteChord {
    ControlV,      // the clipboard, in most applications
    ControlShiftV, // the clipboard, in terminal emulators (Control+V goes to the program in them)
    ShiftInsert,   // the primary selection, in terminals that paste no clipboard by any key
};

// Posts the paste chord into whatever window has the keyboard focus. Main thread only.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // Readies the source synthetic key events are posted from; false when none can be made.
    virtual bool createEventSource() = 0;
    // The chord the window that has the keyboard focus now pastes with. Only after
    // createEventSource() succeeded.
    virtual PasteChord pasteChordForFocus() { return PasteChord::ControlV; }
    // Posts the paste chord's keys going down or up with exactly its modifiers, so that
    // modifiers the user still holds cannot turn it into another chord. An event that cannot
    // be made is skipped silently.
    virtual void postPasteKey(bool down, PasteChord chord = PasteChord::ControlV) = 0;
};

} // namespace quillora
