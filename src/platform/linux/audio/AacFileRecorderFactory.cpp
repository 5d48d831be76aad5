#include "platform/linux/audio/AacFileRecorderFactory.h"

#include "platform/linux/audio/AacFileRecorder.h"

namespace quillora {

std::unique_ptr<AudioRecorder> AacFileRecorderFactory::makeRecorder(const QString &filePath,
                                                                     const std::optional<QString> &deviceID,
                                                                     const AudioRecorder::Settings &settings)
{
    return std::make_unique<AacFileRecorder>(filePath, deviceID, settings, &m_server, &m_server);
}

} // namespace quillora
