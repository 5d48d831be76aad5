#pragma once

#include "platform/AudioDeviceDiscovery.h"

namespace quillora {

// The microphones Qt Multimedia sees on the audio server. A device's ID is the server's
// source name, the same name libpulse uses for the default input.
class QtAudioDeviceDiscovery final : public AudioDeviceDiscovery {
public:
    QList<AudioInputDevice> inputDevices() override;
};

} // namespace quillora
