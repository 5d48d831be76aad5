#include "platform/SystemBackends.h"
#include "services/audio/SoundService.h"

#include "foundation/UserDefaults.h"
#include "services/logging/Logger.h"

#include <cmath>

namespace quillora {

namespace {
// Freedesktop theme events in the spirit of the three sounds: a soft chime as the
// microphone opens, a short tick when the text is in, a low alert on failure.
const QString StartEvent = QStringLiteral("device-added");
const QString EndEvent = QStringLiteral("audio-volume-change");
const QString ErrorEvent = QStringLiteral("dialog-error");
constexpr double StartVolume = 0.5;
constexpr double EndVolume = 0.5;
constexpr double ErrorVolume = 0.3;
} // namespace

SoundService &SoundService::shared()
{
    static SoundService service(SystemBackends::eventSoundPlayer(), UserDefaults::standard());
    return service;
}

SoundService::SoundService(std::unique_ptr<EventSoundPlayer> player, UserDefaults &defaults)
    : m_player(std::move(player)), m_defaults(defaults)
{
    m_startSound = load(StartEvent, StartVolume);
    m_endSound = load(EndEvent, EndVolume);
    m_errorSound = load(ErrorEvent, ErrorVolume);
    m_player->setFailureHandler([this](const QString &reason) {
        // Once per run: without an audio server every sound would say the same.
        if (std::exchange(m_failureLogged, true))
            return;
        Logger::shared().audioLogger.notice(QStringLiteral("⚠️ Sounds cannot be played: ") + reason);
    });
}

SoundService::~SoundService() = default;

std::optional<SoundService::Sound> SoundService::load(const QString &eventId, double volume) const
{
    if (!m_player->hasSound(eventId))
        return std::nullopt;
    // The linear 0…1 volume as a level in dB.
    return Sound{eventId, 20.0 * std::log10(volume)};
}

bool SoundService::isEnabled() const
{
    return m_defaults.boolValue(QStringLiteral("soundEnabled")).value_or(true);
}

void SoundService::play(const std::optional<Sound> &sound)
{
    if (!isEnabled() || !sound)
        return;
    m_player->play(sound->eventId, sound->volumeDb);
}

void SoundService::playStartSound()
{
    play(m_startSound);
}

void SoundService::playEndSound()
{
    play(m_endSound);
}

void SoundService::playErrorSound()
{
    play(m_errorSound);
}

} // namespace quillora
