#pragma once

#include "platform/AudioRecorder.h"

#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class QAudioSource;

namespace quillora {

class AudioFileEncoder;
class PulseSystemDefaultInput;
class SystemDefaultInput;

// One take from a microphone into an .m4a file: Qt Multimedia captures 32-bit float
// samples at the requested rate and channel count (the audio server converts), and each
// batch goes straight to the AAC encoder, so stop() only has the last frames and the
// index left to write. Capture, encoding and metering all run on the main thread: a
// batch costs well under a millisecond.
class AacFileRecorder final : public QObject, public AudioRecorder {
    Q_OBJECT

public:
    // Creates the file; throws a QuilloraError when the file or encoder cannot be set up.
    // `server`, when given, is asked whether the device still exists before it is opened.
    // `streams`, when given, tells which input the server moved the take to when its device
    // went away (onInputDeviceChanged).
    AacFileRecorder(const QString &filePath, std::optional<QString> deviceID, const Settings &settings,
                    SystemDefaultInput *server = nullptr, PulseSystemDefaultInput *streams = nullptr,
                    QObject *parent = nullptr);
    // The same over an encoder set up ahead for these settings (an AAC encoder without a
    // file yet), which then only has the file to create.
    AacFileRecorder(std::unique_ptr<AudioFileEncoder> encoder, const QString &filePath, std::optional<QString> deviceID,
                    const Settings &settings, SystemDefaultInput *server = nullptr,
                    PulseSystemDefaultInput *streams = nullptr, QObject *parent = nullptr);
    // A take still running is finished quietly (no callbacks).
    ~AacFileRecorder() override;

    void setMeteringEnabled(bool enabled) override;
    bool record() override;
    void stop() override;
    bool isRecording() const override;
    void updateMeters() override;
    float averagePower(int channel) const override;
    QString failureReason() const override;

Q_SIGNALS:
    // A batch of `frames` captured frames reached the encoder.
    void samplesCaptured(qint64 frames);

private:
    void readCaptured();
    void onSourceStateChanged();
    // Whether the input went away; if so, where the server moved the take.
    void checkInput();
    // Ends capture and writes the rest of the file; true when the file is complete.
    bool endTake();
    void discardFile();

    QString m_filePath;
    std::optional<QString> m_deviceID;
    Settings m_settings;
    SystemDefaultInput *m_server;
    PulseSystemDefaultInput *m_streams;
    // The server's name of the input the take records from.
    QString m_inputID;
    QTimer m_deviceCheckTimer;
    std::unique_ptr<AudioFileEncoder> m_writer;
    std::unique_ptr<QAudioSource> m_source;
    // Owned by the source, which deletes it on its own when the audio server goes away
    // (before it announces the stop): held weakly so it cannot dangle.
    QPointer<QIODevice> m_input;
    // Qt only announces captured data once per server fragment; polling more often keeps
    // the first batch and the meter readings early.
    QTimer m_pollTimer;
    QByteArray m_partialFrame;
    std::vector<float> m_samples;
    bool m_recording = false;
    bool m_metering = false;
    bool m_encodeFailed = false;
    QString m_failureReason;

    std::vector<double> m_sumOfSquares;
    qint64 m_meteredFrames = 0;
    std::vector<float> m_averagePower;
};

} // namespace quillora
