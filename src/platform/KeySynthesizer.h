#pragma once

namespace quillora {

// Posts the paste chord into whatever window has the keyboard focus. Main thread only.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // Readies the source synthetic key events are posted from; false when none can be made.
    virtual bool createEventSource() = 0;
    // Posts the paste key going down or up with exactly the paste modifier, so that modifiers
    // the user still holds cannot turn it into another chord. An event that cannot be made is
    // skipped silently.
    virtual void postPasteKey(bool down) = 0;
};

} // namespace quillora
