#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace quillora {

// Plays the desktop's named event sounds (the freedesktop sound theme). Main thread only;
// play() returns at once and never blocks on the audio server.
class EventSoundPlayer {
public:
    virtual ~EventSoundPlayer() = default;

    // Whether the sound theme has a sound for `eventId`.
    virtual bool hasSound(const QString &eventId) const = 0;
    // Starts playing; volume in dB relative to full scale (0 = full, negative = quieter).
    virtual void play(const QString &eventId, double volumeDb) = 0;
    // Called on the main thread when a sound could not be played (no audio server, ...).
    virtual void setFailureHandler(std::function<void(const QString &reason)> handler) = 0;
};

} // namespace quillora
