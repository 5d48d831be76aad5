#include "services/audio/AudioRecordingService.h"

#include "foundation/UserDefaults.h"
#include "platform/AudioDeviceDiscovery.h"
#include "platform/AudioRecorderFactory.h"
#include "platform/MicrophonePermission.h"
#include "platform/SystemBackends.h"
#include "platform/SystemDefaultInput.h"
#include "platform/SystemWakeSource.h"
#include "services/logging/Logger.h"
#include "services/transcription/TranscriptionError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace quillora {

namespace {

constexpr auto MeteringInterval = std::chrono::milliseconds(50);
// Below this the meter reads 0; at and above 0 dB it reads 1.
constexpr float MeterFloorDecibels = -40.0f;
// A reading strictly above this counts as speech.
constexpr float SpeechThresholdDecibels = -35.0f;
constexpr double MinimumDuration = 0.5;     // seconds
constexpr qint64 MinimumFileSize = 1000;    // bytes

QString systemDefaultName()
{
    return QStringLiteral("System Default");
}

// Creates what is missing of `path` and narrows each folder from `base` down to the user
// alone (one made under a permissive umask included).
void makePrivateDirectory(const QString &base, const QString &path)
{
    QDir().mkpath(path);
    const QString relative = QDir(base).relativeFilePath(path);
    QString dir = base;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        dir = QDir(dir).filePath(part);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

} // namespace

struct AudioRecordingService::OwnedBackends {
    std::unique_ptr<AudioDeviceDiscovery> discovery = SystemBackends::audioDeviceDiscovery();
    std::unique_ptr<SystemDefaultInput> defaultInput = SystemBackends::systemDefaultInput();
    std::unique_ptr<MicrophonePermission> permission = SystemBackends::microphonePermission();
    std::unique_ptr<AudioRecorderFactory> recorderFactory = SystemBackends::audioRecorderFactory();
    std::unique_ptr<SystemWakeSource> wakeSource = SystemBackends::wakeSource();
};

AudioRecordingService::AudioRecordingService(QObject *parent)
    : QObject(parent), m_owned(std::make_unique<OwnedBackends>())
{
    m_backends = {m_owned->discovery.get(), m_owned->defaultInput.get(), m_owned->permission.get(),
                  m_owned->recorderFactory.get(),
                  &UserDefaults::standard(), {}, m_owned->wakeSource.get()};
    // A program ended during a take (a signal, a crash) left its recording behind; this one,
    // made at start, has recorded nothing yet. Services over other backends (tests, tools)
    // may share the folder with a running program and leave it alone.
    deleteRecordingsOlderThan(QDateTime::currentDateTime());
    refreshAvailableDevices();
    prepareNextTakeLater();
    watchWakes();
}

AudioRecordingService::AudioRecordingService(Backends backends, QObject *parent)
    : QObject(parent), m_backends(std::move(backends))
{
    if (!m_backends.defaults)
        m_backends.defaults = &UserDefaults::standard();
    refreshAvailableDevices();
    prepareNextTakeLater();
    watchWakes();
}

// The recorder goes before the backends that made it; a running take is finished quietly
// and its file kept, as on any teardown.
AudioRecordingService::~AudioRecordingService()
{
    m_audioRecorder.reset();
}

QString AudioRecordingService::selectedMicrophoneKey()
{
    return QStringLiteral("selectedMicrophoneID");
}

QString AudioRecordingService::recordingsBaseDirectory()
{
    // The per-user runtime folder is private and lives in memory until logout; without one,
    // the user's cache folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString AudioRecordingService::recordingsDirectory()
{
    return QDir(recordingsBaseDirectory()).filePath(QStringLiteral("quillora/recordings"));
}

int AudioRecordingService::deleteRecordingsOlderThan(const QDateTime &cutoff)
{
    // Only names this service gives, and never through a link: nothing else in the folder
    // is ours to judge. Removing does not open the file, so a FIFO there cannot block.
    const QDir directory(recordingsDirectory());
    int removed = 0;
    const QFileInfoList entries = directory.entryInfoList({QStringLiteral("recording_*.m4a")},
                                                          QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (entry.lastModified() < cutoff && QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

AudioRecorder::Settings AudioRecordingService::recorderSettings()
{
    // AAC, 16 kHz mono at 32 kbit/s: plenty for speech and small to upload.
    return {16000.0, 1, 64, 32000};
}

std::chrono::steady_clock::time_point AudioRecordingService::now() const
{
    return m_backends.clock ? m_backends.clock() : std::chrono::steady_clock::now();
}

// --- Devices -------------------------------------------------------------------------

void AudioRecordingService::refreshAvailableDevices()
{
    m_availableDevices = m_backends.discovery->inputDevices();
    Q_EMIT availableDevicesChanged();
    Logger::shared().audioLogger.debug(
        QStringLiteral("🎤 Found %1 audio input devices").arg(m_availableDevices.size()));
}

void AudioRecordingService::selectDevice(const std::optional<QString> &uniqueID)
{
    const LogHandle &log = Logger::shared().generalLogger;
    if (uniqueID) {
        m_backends.defaults->setValue(selectedMicrophoneKey(), *uniqueID);
        log.debug(QStringLiteral("🎤 Selected: ") + selectedDeviceName());
    } else {
        m_backends.defaults->remove(selectedMicrophoneKey());
        log.debug(QStringLiteral("🎤 Using system default"));
    }
}

std::optional<QString> AudioRecordingService::selectedMicrophoneID() const
{
    // A value that is not a string counts as no choice.
    return m_backends.defaults->stringValue(selectedMicrophoneKey());
}

QString AudioRecordingService::selectedDeviceName() const
{
    const std::optional<QString> selected = selectedMicrophoneID();
    if (!selected)
        return systemDefaultName();
    const auto found = std::find_if(m_availableDevices.cbegin(), m_availableDevices.cend(),
                                    [&](const AudioInputDevice &device) { return device.id == *selected; });
    return found != m_availableDevices.cend() ? found->name : systemDefaultName();
}

// --- Routing -------------------------------------------------------------------------

std::optional<QString> AudioRecordingService::applySelectedInputDevice()
{
    const std::optional<QString> selected = selectedMicrophoneID();
    if (!selected)
        return std::nullopt;
    const std::optional<QString> deviceID = audioDeviceID(*selected);
    if (!deviceID) {
        Logger::shared().audioLogger.notice(
            QStringLiteral("⚠️ Selected mic not found, falling back to system default"));
        return std::nullopt;
    }
    const std::optional<QString> current = m_backends.defaultInput->defaultInputID();
    if (current && *current != *deviceID)
        setDefaultInputDevice(*deviceID);
    return deviceID;
}

void AudioRecordingService::setDefaultInputDevice(const QString &deviceID)
{
    const LogHandle &log = Logger::shared().audioLogger;
    const int status = m_backends.defaultInput->setDefaultInput(deviceID);
    if (status == 0)
        log.info(QStringLiteral("🎤 Routed system input → ") + selectedDeviceName());
    else
        log.notice(QStringLiteral("⚠️ Could not route to selected device (OSStatus %1)").arg(status));
}

std::optional<QString> AudioRecordingService::audioDeviceID(const QString &uniqueID) const
{
    const std::optional<QStringList> ids = m_backends.defaultInput->inputDeviceIDs();
    if (!ids || !ids->contains(uniqueID))
        return std::nullopt;
    return uniqueID;
}

// --- Recording -----------------------------------------------------------------------

void AudioRecordingService::discardRunningTake()
{
    // A start while a take runs would otherwise leave its capture, its meter timer and its
    // file behind: the take is ended and its file removed, as nobody will judge it now.
    if (!m_levelTimer && !(m_audioRecorder && m_audioRecorder->isRecording()))
        return;
    Logger::shared().audioLogger.notice(
        QStringLiteral("⚠️ Recording restarted before it was stopped; discarding the previous one"));
    stopLevelMonitoring();
    ++m_take; // its finish callback is of no interest any more
    if (m_audioRecorder)
        m_audioRecorder->stop();
    deleteRecordingFile();
    m_recordingStartTime.reset();
    setIsRecording(false);
    setAudioLevel(0);
}

QCoro::Task<QUrl> AudioRecordingService::startRecording()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    discardRunningTake();
    const quint64 call = ++m_startCalls;

    switch (m_backends.permission->status()) {
    case MicrophonePermission::Status::Authorized:
        break;
    case MicrophonePermission::Status::NotDetermined: {
        const bool granted = co_await m_backends.permission->request();
        alive.check();
        // A later start while the user answered owns the microphone now: this one opens
        // nothing, and never ends the newer take.
        if (call != m_startCalls)
            throw CancelledError();
        if (!granted)
            throw TranscriptionError::recordingFailed();
        break;
    }
    case MicrophonePermission::Status::Denied:
    case MicrophonePermission::Status::Restricted:
        throw TranscriptionError::recordingFailed();
    }

    const std::optional<QString> captureDevice = applySelectedInputDevice();

    const QString fileName = QStringLiteral("recording_")
                             + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a");
    // Never the shared temporary folder: other local users could read the recording there.
    const QString directory = recordingsDirectory();
    makePrivateDirectory(recordingsBaseDirectory(), directory);
    m_audioFileURL = QUrl::fromLocalFile(QDir(directory).filePath(fileName));

    // The recorder's own error passes through unchanged.
    std::unique_ptr<AudioRecorder> recorder;
    try {
        recorder =
            m_backends.recorderFactory->makeRecorder(m_audioFileURL->toLocalFile(), captureDevice, recorderSettings());
    } catch (...) {
        prepareNextTakeLater();
        throw;
    }

    m_audioRecorder = std::move(recorder);
    const quint64 take = ++m_take;
    if (!m_audioRecorder) {
        prepareNextTakeLater();
        throw TranscriptionError::recordingFailed();
    }
    // The recorder is ours and goes first on teardown: its callbacks never outlive us.
    m_audioRecorder->onFinished = [this, take](bool successfully) { recorderDidFinish(take, successfully); };
    m_audioRecorder->onEncodeError = [this, take](std::optional<QString> description, bool diskFull) {
        recorderEncodeError(take, description, diskFull);
    };
    m_audioRecorder->onInputDeviceChanged = [](const QString &deviceName) {
        Logger::shared().audioLogger.notice(QStringLiteral("⚠️ Mic disconnected, recording switched to ")
                                            + deviceName);
    };
    m_audioRecorder->setMeteringEnabled(true);
    if (!m_audioRecorder->record()) {
        Logger::shared().audioLogger.error(QStringLiteral("❌ Could not start recording: ")
                                           + m_audioRecorder->failureReason());
        prepareNextTakeLater();
        throw TranscriptionError::recordingFailed();
    }

    m_recordingStartTime = now();
    m_peakAudioLevel = 0;
    m_speechDetected = false;
    m_takeFailure.reset();
    setIsRecording(true);
    startLevelMonitoring();
    Logger::shared().audioLogger.info(QStringLiteral("🎙️ Recording started (") + selectedDeviceName()
                                      + QStringLiteral(")"));
    co_return QUrl(*m_audioFileURL);
}

QCoro::Task<std::optional<AudioRecordingService::RecordingResult>> AudioRecordingService::stopRecording()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const LogHandle &log = Logger::shared().audioLogger;
    // Only a stop that ends a take may throw its file away on rejection; a stray stop
    // must not touch the file of a recording that was already handed out.
    const bool endsTake = m_levelTimer != nullptr;
    stopLevelMonitoring();

    const double duration = m_recordingStartTime
                                ? std::chrono::duration<double>(now() - *m_recordingStartTime).count()
                                : 0.0;
    if (m_audioRecorder)
        m_audioRecorder->stop(); // returns with the file complete
    setIsRecording(false);
    setAudioLevel(0);
    if (endsTake)
        prepareNextTakeLater();

    auto reject = [&] {
        // Voice recordings must not pile up in the recordings folder.
        if (endsTake)
            deleteRecordingFile();
        return std::optional<RecordingResult>();
    };

    // A file whose writer failed, or whose capture broke off, is not a recording to hand out,
    // however long and loud it was: it may not even be a valid m4a file.
    if (m_takeFailure) {
        log.notice(QStringLiteral("⚠️ Recording failed; discarding it"));
        m_recordingStartTime.reset();
        co_return reject();
    }
    if (duration < MinimumDuration) {
        log.debug(QStringLiteral("⚠️ Recording too short (") + QString::asprintf("%.2f", duration)
                  + QStringLiteral("s)"));
        co_return reject();
    }
    if (!m_speechDetected) {
        log.info(QStringLiteral("🔇 No speech detected (peak: ")
                 + QString::asprintf("%.0f", double(m_peakAudioLevel) * 100) + QStringLiteral("%, duration: ")
                 + QString::asprintf("%.1f", duration) + QStringLiteral("s)"));
        m_recordingStartTime.reset();
        co_return reject();
    }
    if (!m_audioFileURL) {
        m_recordingStartTime.reset();
        co_return std::nullopt;
    }

    const QFileInfo file(m_audioFileURL->toLocalFile());
    if (!file.exists()) {
        log.notice(QStringLiteral("⚠️ Could not verify audio file"));
    } else if (file.size() < MinimumFileSize) {
        log.notice(QStringLiteral("⚠️ Audio file too small"));
        co_return reject();
    } else {
        log.info(QStringLiteral("✅ Recording complete (") + QString::asprintf("%.1f", duration)
                 + QStringLiteral("s)"));
    }
    m_recordingStartTime.reset();
    co_return RecordingResult{QUrl(*m_audioFileURL), duration};
}

void AudioRecordingService::deleteRecordingFile()
{
    if (!m_audioFileURL)
        return;
    QFile::remove(m_audioFileURL->toLocalFile()); // a file already gone is fine
    m_audioFileURL.reset();
}

// --- Readiness -----------------------------------------------------------------------

void AudioRecordingService::prepareNextTakeLater()
{
    // Only what needs no microphone: the capture stream is opened by the take alone, so
    // nothing shows the microphone in use while no take runs.
    QTimer::singleShot(0, this, [this] {
        if (!isRecording())
            m_backends.recorderFactory->prepare(recorderSettings());
    });
}

void AudioRecordingService::watchWakes()
{
    // The audio server may have restarted while the machine slept: what was made ready
    // before is checked and made anew before the first press finds it gone. A system that
    // cannot report resumes leaves that to the next take.
    QString reason;
    const QPointer<AudioRecordingService> self(this);
    if (m_backends.wakeSource) {
        (void)m_backends.wakeSource->startWatching(
            [self] {
                if (self)
                    self->prepareNextTakeLater();
            },
            reason);
    }
}

// --- Metering ------------------------------------------------------------------------

void AudioRecordingService::startLevelMonitoring()
{
    stopLevelMonitoring();
    m_levelTimer = new QTimer(this);
    m_levelTimer->setInterval(MeteringInterval);
    connect(m_levelTimer, &QTimer::timeout, this, &AudioRecordingService::updateAudioLevel);
    m_levelTimer->start();
}

void AudioRecordingService::stopLevelMonitoring()
{
    if (!m_levelTimer)
        return;
    m_levelTimer->stop();
    // A level listener may stop the take from inside the timer's own tick.
    m_levelTimer->deleteLater();
    m_levelTimer = nullptr;
}

void AudioRecordingService::updateAudioLevel()
{
    if (!m_audioRecorder || !m_audioRecorder->isRecording())
        return;
    m_audioRecorder->updateMeters();
    const float power = m_audioRecorder->averagePower(0);
    const float level = power < 0 ? (std::max(power, MeterFloorDecibels) - MeterFloorDecibels) / -MeterFloorDecibels
                                  : 1.0f;
    if (power > SpeechThresholdDecibels) {
        m_speechDetected = true;
        m_peakAudioLevel = std::max(m_peakAudioLevel, level);
    }
    setAudioLevel(level);
}

// --- Recorder callbacks ----------------------------------------------------------------

// Recorder callbacks may come from its own thread; the state changes on the main thread,
// and only for the take that is still current.
void AudioRecordingService::endTakeLater(quint64 take)
{
    QMetaObject::invokeMethod(
        this,
        [this, take] {
            if (take == m_take)
                setIsRecording(false);
        },
        Qt::QueuedConnection);
}

void AudioRecordingService::takeFailed(quint64 take, const QString &reason)
{
    // The first cause counts: a write failure is followed by an unsuccessful finish.
    if (take != m_take || m_takeFailure)
        return;
    m_takeFailure = reason;
    QMetaObject::invokeMethod(
        this,
        [this, take, reason] {
            // A take stopped meanwhile reports its failure through its stop.
            if (take == m_take && m_levelTimer)
                Q_EMIT recordingFailed(reason);
        },
        Qt::QueuedConnection);
}

void AudioRecordingService::recorderDidFinish(quint64 take, bool successfully)
{
    if (successfully)
        return;
    // Capture ends by itself only when the audio server connection fails.
    takeFailed(take, QStringLiteral("the audio server stopped"));
    endTakeLater(take);
}

void AudioRecordingService::recorderEncodeError(quint64 take, const std::optional<QString> &description,
                                                bool diskFull)
{
    Logger::shared().audioLogger.error(QStringLiteral("Audio encode error: ")
                                       + description.value_or(QStringLiteral("unknown")));
    takeFailed(take, diskFull ? QStringLiteral("the disk is full")
                              : QStringLiteral("the audio file could not be written"));
    endTakeLater(take);
}

// --- Published values ------------------------------------------------------------------

void AudioRecordingService::setAudioLevel(float level)
{
    // Assigned on every reading, like a published value: observers see each tick.
    m_audioLevel = level;
    Q_EMIT audioLevelChanged(level);
}

void AudioRecordingService::setIsRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged(recording);
}

} // namespace quillora
