#pragma once

#include "foundation/Async.h"
#include "platform/AudioInputDevice.h"
#include "platform/AudioRecorder.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace quillora {

class AudioDeviceDiscovery;
class AudioRecorderFactory;
class MicrophonePermission;
class SystemDefaultInput;
class SystemWakeSource;
class UserDefaults;

// Records the microphone into a private temporary .m4a file while the user dictates, publishes a
// live input level, decides whether speech was heard, and keeps the user's choice of
// microphone. Main thread only, teardown included. Tests may derive from it to hold a start
// or a stop as a slower backend would.
class AudioRecordingService : public QObject {
    Q_OBJECT
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QList<quillora::AudioInputDevice> availableDevices READ availableDevices NOTIFY availableDevicesChanged)

public:
    // A finished recording that passed the checks.
    struct RecordingResult {
        QUrl fileURL;
        double duration = 0; // seconds between start and stop
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // What the service needs from the platform; not owned.
    struct Backends {
        AudioDeviceDiscovery *discovery = nullptr;
        SystemDefaultInput *defaultInput = nullptr;
        MicrophonePermission *permission = nullptr;
        AudioRecorderFactory *recorderFactory = nullptr;
        UserDefaults *defaults = nullptr;
        Clock clock; // steady_clock::now when empty
        // Resumes from sleep, after which the next take is made ready anew; none: not watched.
        SystemWakeSource *wakeSource = nullptr;
    };

    // Over the desktop's audio server and the standard user defaults.
    explicit AudioRecordingService(QObject *parent = nullptr);
    // For tests and tools: over given backends.
    explicit AudioRecordingService(Backends backends, QObject *parent = nullptr);
    ~AudioRecordingService() override;

    float audioLevel() const { return m_audioLevel; }
    bool isRecording() const { return m_isRecording; }
    QList<AudioInputDevice> availableDevices() const { return m_availableDevices; }

    void refreshAvailableDevices();
    // Stores the choice (none: the system default); it takes effect at the next start.
    void selectDevice(const std::optional<QString> &uniqueID);
    QString selectedDeviceName() const;

    // Throws TranscriptionError::recordingFailed() when the microphone cannot be used, the
    // recorder's own error when the file cannot be created, or CancelledError when a later
    // start was made while this one waited for the permission answer.
    virtual QCoro::Task<QUrl> startRecording();
    // Nothing when the recording was rejected (too short, silent or too small).
    virtual QCoro::Task<std::optional<RecordingResult>> stopRecording();
    void deleteRecordingFile();

    // The file of the current or last recording.
    std::optional<QUrl> audioFileURL() const { return m_audioFileURL; }
    // Why the current or last take was lost ("the audio server stopped", "the disk is
    // full"); none when it was not.
    std::optional<QString> takeFailure() const { return m_takeFailure; }
    // The recorder of the current or last take, for tools that watch it.
    AudioRecorder *audioRecorder() const { return m_audioRecorder.get(); }

    // Where recordings go: $XDG_RUNTIME_DIR/quillora/recordings, or the same under the cache
    // folder without a runtime folder. Made private (0700) at each start.
    static QString recordingsDirectory();
    // Removes the recordings last written before `cutoff`: takes of a program that was ended
    // while it recorded. Returns how many went.
    static int deleteRecordingsOlderThan(const QDateTime &cutoff);
    // The user-defaults key of the chosen device.
    static QString selectedMicrophoneKey();
    static AudioRecorder::Settings recorderSettings();

Q_SIGNALS:
    void audioLevelChanged(float audioLevel);
    void isRecordingChanged(bool isRecording);
    void availableDevicesChanged();
    // The running take broke off or cannot be written any more (takeFailure() says why);
    // once per take, on the main thread, while the take has not been stopped.
    void recordingFailed(const QString &reason);

private:
    struct OwnedBackends;

    static QString recordingsBaseDirectory();
    std::optional<QString> selectedMicrophoneID() const;
    // Routing: makes the chosen device the system default input and returns it, or
    // nothing when no device is chosen or it is gone.
    std::optional<QString> applySelectedInputDevice();
    void setDefaultInputDevice(const QString &deviceID);
    std::optional<QString> audioDeviceID(const QString &uniqueID) const;
    void startLevelMonitoring();
    void stopLevelMonitoring();
    void updateAudioLevel();
    void discardRunningTake();
    // Has the recorder factory ready the next take (see AudioRecorderFactory::prepare) once
    // the event loop is back, off the path of a start or a stop.
    void prepareNextTakeLater();
    void watchWakes();
    void endTakeLater(quint64 take);
    void takeFailed(quint64 take, const QString &reason);
    void recorderDidFinish(quint64 take, bool successfully);
    void recorderEncodeError(quint64 take, const std::optional<QString> &description, bool diskFull);
    void setAudioLevel(float level);
    void setIsRecording(bool recording);
    std::chrono::steady_clock::time_point now() const;

    std::unique_ptr<OwnedBackends> m_owned;
    Backends m_backends;

    float m_audioLevel = 0;
    bool m_isRecording = false;
    QList<AudioInputDevice> m_availableDevices;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    std::optional<QUrl> m_audioFileURL;
    QTimer *m_levelTimer = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_recordingStartTime;
    float m_peakAudioLevel = 0;
    bool m_speechDetected = false;
    // The recorder of the current take reported a write failure or a broken-off capture.
    std::optional<QString> m_takeFailure;
    // Numbers the takes, so a late callback of an earlier recorder changes nothing.
    quint64 m_take = 0;
    // Numbers the start calls, so a start that waited for the permission answer knows a later
    // one has taken over.
    quint64 m_startCalls = 0;
    Lifetime m_lifetime; // last: see Lifetime
};

} // namespace quillora
