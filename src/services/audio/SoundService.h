#pragma once

#include "platform/EventSoundPlayer.h"

#include <QString>

#include <memory>
#include <optional>

namespace quillora {

class UserDefaults;

// Audible feedback for a dictation: start, end and error. Main thread only.
class SoundService final {
public:
    static SoundService &shared();

    // The theme's sounds are looked up once, here; a sound the theme lacks stays silent.
    SoundService(std::unique_ptr<EventSoundPlayer> player, UserDefaults &defaults);
    ~SoundService();

    // "soundEnabled" when it holds a Bool; on when absent or anything else. Read at each play.
    bool isEnabled() const;

    void playStartSound();
    void playEndSound();
    void playErrorSound();

private:
    struct Sound {
        QString eventId;
        double volumeDb;
    };
    std::optional<Sound> load(const QString &eventId, double volume) const;
    void play(const std::optional<Sound> &sound);

    std::unique_ptr<EventSoundPlayer> m_player;
    UserDefaults &m_defaults;
    std::optional<Sound> m_startSound;
    std::optional<Sound> m_endSound;
    std::optional<Sound> m_errorSound;
    bool m_failureLogged = false;
};

} // namespace quillora
