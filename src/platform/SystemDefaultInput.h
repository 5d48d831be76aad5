#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// The audio server's own view of its inputs and the system-wide default input, which
// every application records from unless it names another device.
class SystemDefaultInput {
public:
    virtual ~SystemDefaultInput() = default;

    // IDs of the server's input devices in its order (monitors left out); nothing when
    // the list cannot be read.
    virtual std::optional<QStringList> inputDeviceIDs() = 0;
    // The current default input's ID (empty when the server has none); nothing when it
    // cannot be read.
    virtual std::optional<QString> defaultInputID() = 0;
    // Makes `id` the default input: 0 on success, else the platform's error code.
    virtual int setDefaultInput(const QString &id) = 0;
};

} // namespace quillora
