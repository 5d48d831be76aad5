/*
 * Turns the audio server's input list into a reason a take cannot start: no list reads as no
 * server, an empty list as no input device, and an empty string means nothing stands in the way.
 */
#include "platform/linux/audio/OpenMicrophonePermission.h"

namespace quillora {

QString OpenMicrophonePermission::unavailableReason()
{
    const std::optional<QStringList> inputs = m_server.inputDeviceIDs();
    if (!inputs)
        return QStringLiteral("No audio server");
    if (inputs->isEmpty())
        return QStringLiteral("No input device");
    return {};
}

} // namespace quillora
