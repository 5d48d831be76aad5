#pragma once

#include "platform/AudioRecorderFactory.h"
#include "platform/linux/pulse/PulseSystemDefaultInput.h"

#include <memory>

namespace quillora {

class AudioFileEncoder;

// Makes AacFileRecorder takes, each checking its device with the audio server (over a
// libpulse connection of the factory's own) before opening it, and asking it where the
// take went when its device goes away.
//
// prepare() connects to the server (libpulse and Qt Multimedia's capture) and sets up the
// next take's AAC encoder ahead, so a take's start is left with creating its file and
// opening its capture stream. Nothing it readies touches the microphone: while no take
// runs this process holds no stream on the server.
class AacFileRecorderFactory final : public AudioRecorderFactory {
public:
    AacFileRecorderFactory();
    ~AacFileRecorderFactory() override;

    std::unique_ptr<AudioRecorder> makeRecorder(const QString &filePath, const std::optional<QString> &deviceID,
                                                const AudioRecorder::Settings &settings) override;
    void prepare(const AudioRecorder::Settings &settings) override;
    // Whether the next take's encoder is set up.
    bool isPrepared() const { return m_nextEncoder != nullptr; }

private:
    PulseSystemDefaultInput m_server;
    // The next take's encoder, without a file yet.
    std::unique_ptr<AudioFileEncoder> m_nextEncoder;
    bool m_captureConnected = false;
    // Reached from the codecs' loading thread's answer on the main thread; gone with the factory.
    std::shared_ptr<AacFileRecorderFactory *> m_self = std::make_shared<AacFileRecorderFactory *>(this);
};

} // namespace quillora
