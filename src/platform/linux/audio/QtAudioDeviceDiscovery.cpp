#include "platform/linux/audio/QtAudioDeviceDiscovery.h"
#include "platform/SystemBackends.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace quillora {

QList<AudioInputDevice> QtAudioDeviceDiscovery::inputDevices()
{
    QList<AudioInputDevice> devices;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice &input : inputs) {
        const QString id = QString::fromUtf8(input.id());
        // Qt already hides monitors of outputs; the suffix check keeps a server that lists
        // them anyway from offering one as a microphone.
        if (id.isEmpty() || id.endsWith(QLatin1String(".monitor")))
            continue;
        devices.append({id, input.description()});
    }
    return devices;
}

std::unique_ptr<AudioDeviceDiscovery> SystemBackends::audioDeviceDiscovery()
{
    return std::make_unique<QtAudioDeviceDiscovery>();
}

} // namespace quillora
