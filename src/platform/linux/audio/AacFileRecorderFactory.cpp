#include "platform/linux/audio/AacFileRecorderFactory.h"
#include "platform/linux/audio/OpenMicrophonePermission.h"
#include "platform/SystemBackends.h"

#include "platform/linux/audio/AacFileRecorder.h"

namespace quillora {

std::unique_ptr<AudioRecorder> AacFileRecorderFactory::makeRecorder(const QString &filePath,
                                                                     const std::optional<QString> &deviceID,
                                                                     const AudioRecorder::Settings &settings)
{
    return std::make_unique<AacFileRecorder>(filePath, deviceID, settings, &m_server, &m_server);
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
