#pragma once

#include "platform/AudioDeviceDiscovery.h"

namespace quillora::test {

// Answers with whatever list the test sets.
class FakeAudioDeviceDiscovery final : public AudioDeviceDiscovery {
public:
    QList<AudioInputDevice> devices;
    int discoveries = 0;

    QList<AudioInputDevice> inputDevices() override
    {
        ++discoveries;
        return devices;
    }
};

} // namespace quillora::test
