#include "platform/linux/audio/AacFileRecorderFactory.h"
#include "platform/linux/audio/OpenMicrophonePermission.h"
#include "platform/SystemBackends.h"

#include "foundation/QuilloraError.h"
#include "platform/linux/audio/AacFileRecorder.h"
#include "platform/linux/media/MediaCodecs.h"

#include <QAudioFormat>
#include <QAudioSource>

namespace quillora {

namespace {

bool encodes(const AudioFileEncoder &encoder, const AudioRecorder::Settings &settings)
{
    return encoder.encodes(int(settings.sampleRate), settings.numberOfChannels, settings.encoderBitRate);
}

} // namespace

AacFileRecorderFactory::AacFileRecorderFactory() = default;

AacFileRecorderFactory::~AacFileRecorderFactory() = default;

std::unique_ptr<AudioRecorder> AacFileRecorderFactory::makeRecorder(const QString &filePath,
                                                                     const std::optional<QString> &deviceID,
                                                                     const AudioRecorder::Settings &settings)
{
    std::unique_ptr<AudioFileEncoder> encoder = std::move(m_nextEncoder);
    if (!encoder || !encodes(*encoder, settings))
        return std::make_unique<AacFileRecorder>(filePath, deviceID, settings, &m_server, &m_server);
    return std::make_unique<AacFileRecorder>(std::move(encoder), filePath, deviceID, settings, &m_server, &m_server);
}

void AacFileRecorderFactory::prepare(const AudioRecorder::Settings &settings)
{
    // A server that cannot be reached now is tried again by the take itself.
    (void)m_server.connect();
    if (!m_captureConnected) {
        // Qt Multimedia's capture keeps a server connection of its own, made (with the
        // server's device lists) by the first capture start of the process: tens of
        // milliseconds. A start with a format no server takes makes that connection and
        // fails before any stream is asked for, so the first take finds it made and the
        // microphone is left alone.
        QAudioSource connecting{QAudioFormat()};
        (void)connecting.start();
        m_captureConnected = true;
    }
    if (m_nextEncoder && encodes(*m_nextEncoder, settings))
        return;
    if (!MediaCodecs::isLoaded()) {
        // The codecs take long to load: they load beside the event loop, and the encoder
        // is set up once they are there (a take that starts before waits for them).
        std::weak_ptr<AacFileRecorderFactory *> weakSelf = m_self;
        MediaCodecs::loadInBackground([weakSelf, settings] {
            if (const auto self = weakSelf.lock())
                (*self)->prepare(settings);
        });
        return;
    }
    try {
        m_nextEncoder = MediaCodecs::get().makeAacEncoder(int(settings.sampleRate), settings.numberOfChannels,
                                                          settings.encoderBitRate);
    } catch (const QuilloraError &) {
        // The take sets up its own encoder and reports what fails there.
        m_nextEncoder.reset();
    }
}

std::unique_ptr<AudioRecorderFactory> SystemBackends::audioRecorderFactory()
{
    return std::make_unique<AacFileRecorderFactory>();
}

std::unique_ptr<MicrophonePermission> SystemBackends::microphonePermission()
{
    return std::make_unique<OpenMicrophonePermission>();
}

} // namespace quillora
