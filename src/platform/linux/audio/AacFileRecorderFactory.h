#pragma once

#include "platform/AudioRecorderFactory.h"
#include "platform/linux/pulse/PulseSystemDefaultInput.h"

namespace quillora {

// Makes AacFileRecorder takes, each checking its device with the audio server (over a
// libpulse connection of the factory's own) before opening it, and asking it where the
// take went when its device goes away.
class AacFileRecorderFactory final : public AudioRecorderFactory {
public:
    std::unique_ptr<AudioRecorder> makeRecorder(const QString &filePath, const std::optional<QString> &deviceID,
                                                const AudioRecorder::Settings &settings) override;

private:
    PulseSystemDefaultInput m_server;
};

} // namespace quillora
