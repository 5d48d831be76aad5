#pragma once

#include "platform/AudioRecorder.h"

#include <QString>

#include <memory>
#include <optional>

namespace quillora {

// Makes the recorder for one take.
class AudioRecorderFactory {
public:
    virtual ~AudioRecorderFactory() = default;

    // A recorder that will write `filePath` from `deviceID` (none: the system default
    // input). Throws a QuilloraError when the file or the encoder cannot be set up.
    virtual std::unique_ptr<AudioRecorder> makeRecorder(const QString &filePath, const std::optional<QString> &deviceID,
                                                        const AudioRecorder::Settings &settings) = 0;
    // Readies what the next makeRecorder with `settings` needs, so that a take starts without
    // setting it up; called while no take starts. Never opens the microphone or a file.
    virtual void prepare(const AudioRecorder::Settings &settings) { (void)settings; }
};

} // namespace quillora
