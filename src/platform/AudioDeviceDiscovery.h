#pragma once

#include "platform/AudioInputDevice.h"

#include <QList>

namespace quillora {

// Lists the microphones that can be recorded from. Monitors of outputs are not
// microphones and never appear.
class AudioDeviceDiscovery {
public:
    virtual ~AudioDeviceDiscovery() = default;

    // In the platform's order; empty when there is no device or no audio server.
    virtual QList<AudioInputDevice> inputDevices() = 0;
};

} // namespace quillora
