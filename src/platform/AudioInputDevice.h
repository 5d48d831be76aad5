#pragma once

#include <QMetaType>
#include <QString>

namespace quillora {

// One audio input device as the user sees it. `id` is stable across runs (the audio
// server's source name), so it can be stored as the user's choice.
struct AudioInputDevice {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)

public:
    QString id;
    QString name;

    friend bool operator==(const AudioInputDevice &, const AudioInputDevice &) = default;
};

} // namespace quillora
