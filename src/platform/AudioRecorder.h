#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace quillora {

// Records one take from a microphone into an AAC .m4a file, with a level meter.
// Main thread only; the callbacks below are also delivered there.
class AudioRecorder {
public:
    struct Settings {
        double sampleRate = 16000.0;
        int numberOfChannels = 1;
        // 0...127 where the platform's encoder has a quality knob; 64 is "medium".
        int encoderQuality = 64;
        int encoderBitRate = 32000;
    };

    virtual ~AudioRecorder() = default;

    virtual void setMeteringEnabled(bool enabled) = 0;
    // Starts capturing; false when the device cannot be opened (failureReason() says why).
    virtual bool record() = 0;
    // Ends capture and finalises the file before it returns; then onFinished runs.
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;
    // Takes a meter reading over the samples captured since the previous one.
    virtual void updateMeters() = 0;
    // The last reading's average power of `channel` in dB: 0 is full scale, -160 silence.
    virtual float averagePower(int channel) const = 0;
    // Why the last record() failed, for the log.
    virtual QString failureReason() const = 0;

    // The take ended: by stop() (successfully unless the file could not be finalised) or
    // because the device went away (unsuccessfully).
    std::function<void(bool successfully)> onFinished;
    // Encoding or writing failed; the description when there is one, and whether the file
    // system was full.
    std::function<void(std::optional<QString> errorDescription, bool diskFull)> onEncodeError;
    // The device went away and the audio server moved the take on to another input, named here.
    std::function<void(const QString &deviceName)> onInputDeviceChanged;
};

} // namespace quillora
