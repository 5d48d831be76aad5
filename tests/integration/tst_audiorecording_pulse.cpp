// The recording service over the real audio stack: Qt Multimedia capture, FFmpeg AAC
// encoding and libpulse routing, against the private PulseAudio of scripts/test-env.sh
// (virtual microphone "probe_mic" fed by whatever plays into "probe_sink").
#include "FakeSystemDefaultInput.h"
#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "SmallFileSystem.h"
#include "TaskOutcome.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/audio/AacFileRecorder.h"
#include "platform/linux/audio/AacFileRecorderFactory.h"
#include "platform/linux/audio/OpenMicrophonePermission.h"
#include "platform/linux/audio/QtAudioDeviceDiscovery.h"
#include "platform/linux/pulse/PulseSystemDefaultInput.h"
#include "services/audio/AudioRecordingService.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pulse/def.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillora;
using namespace quillora::test;

namespace {

const QString ProbeMic = QStringLiteral("probe_mic");
const QString SpareMic = QStringLiteral("spare_mic");

// Runs a short command; its standard output, or nothing when it failed.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments, int timeoutMs = 10000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed:" << process.readAllStandardError();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// This process's capture streams on the server (the environment's own loopback has one
// too); -1 when the server cannot be asked.
int ownCaptureStreams()
{
    const auto out = run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
    if (!out)
        return -1;
    const QByteArray ours = "application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + '"';
    return int(out->count(ours));
}

QString defaultSource()
{
    return QString::fromUtf8(run(QStringLiteral("pactl"), {QStringLiteral("get-default-source")}).value_or(QByteArray()))
        .trimmed();
}

// What ffprobe reads from an audio file's first stream.
struct Probe {
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;
    QString majorBrand;
};

std::optional<Probe> probe(const QString &path)
{
    const auto out = run(QStringLiteral("ffprobe"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                          QStringLiteral("stream=codec_name,sample_rate,channels:format=duration:format_tags=major_brand"),
                          QStringLiteral("-of"), QStringLiteral("json"), path});
    if (!out)
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(*out).object();
    const QJsonObject stream = root.value(QStringLiteral("streams")).toArray().first().toObject();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    return Probe{stream.value(QStringLiteral("codec_name")).toString(),
                 stream.value(QStringLiteral("sample_rate")).toString().toInt(),
                 stream.value(QStringLiteral("channels")).toInt(),
                 format.value(QStringLiteral("duration")).toString().toDouble(),
                 format.value(QStringLiteral("tags")).toObject().value(QStringLiteral("major_brand")).toString()};
}

// The decoded file's mean volume in dB, by FFmpeg's volumedetect filter.
std::optional<double> meanVolume(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                                             QStringLiteral("-i"), path, QStringLiteral("-af"),
                                             QStringLiteral("volumedetect"), QStringLiteral("-f"),
                                             QStringLiteral("null"), QStringLiteral("-")});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return std::nullopt;
    static const QRegularExpression mean(QStringLiteral("mean_volume: (-?[0-9.]+) dB"));
    const auto match = mean.match(QString::fromUtf8(process.readAllStandardError()));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

// While it lives, no file of this process (or of the programs it starts) grows past
// `bytes`: writes beyond fail with EFBIG, as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_active = false;
};

// The permission bits of a file or folder; all bits set when it cannot be read.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 07777;
    return info.st_mode & 07777;
}

} // namespace

class tst_AudioRecordingPulse final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void serverViewOfInputs();
    void callsFromSeveralThreads();
    void speechIsRecorded();
    void idleHoldsNoCaptureStream();
    void meterReadsSignalPower();
    void silenceIsRejected();
    void tooShortIsRejected();
    void fullDiskRejectsTake();
    void fullFileSystemFailsTheTakeAtOnce();
    void recordingOfAKilledProgramGoesAtTheNextStart();
    void routingChangesSystemDefault();
    void vanishedDeviceFallsBack();
    void unpluggedMicMovesTake();
    void recorderAsksServerBeforeOpening_data();
    void recorderAsksServerBeforeOpening();

private:
    // Plays `wav` into the virtual microphone while the event loop (and the meter) runs.
    bool play(const QString &wav);
    // Speaks into the running take and stops it: whether it was accepted, the meter above
    // the speech threshold (-35 dB reads 0.125) on the way.
    bool speakAndStop();
    bool waitForDevice(const QString &id, bool present);
    // A second virtual microphone, SpareMic, fed like probe_mic; cleanup() removes it.
    bool addSpareMic();

    QTemporaryDir m_dir;
    QString m_recordings;
    QString m_speech;
    QString m_tone;
    std::unique_ptr<UserDefaults> m_defaults;
    QtAudioDeviceDiscovery m_discovery;
    PulseSystemDefaultInput m_defaultInput;
    OpenMicrophonePermission m_permission;
    AacFileRecorderFactory m_factory;
    std::unique_ptr<AudioRecordingService> m_service;
    std::optional<quint32> m_spareModule;
};

void tst_AudioRecordingPulse::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QUILLORA_MISSING_COMPONENT("PULSE_SERVER is not set: no private PulseAudio (run inside scripts/test-env.sh)");
    for (const char *tool : {"pactl", "paplay", "espeak-ng", "sox", "ffprobe", "ffmpeg"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QUILLORA_MISSING_COMPONENT(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
    }
    sharedLogSink();
    QVERIFY(m_dir.isValid());
    // Recordings go to this process's own runtime folder, so leftovers are visible.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("run"))));
    QVERIFY(QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", m_dir.filePath(QStringLiteral("run")).toUtf8());
    m_recordings = m_dir.filePath(QStringLiteral("run/quillora/recordings"));
    m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
    QVERIFY(run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), m_speech, QStringLiteral("Type this for me")}));
    // A steady tone: amplitude 0.25 (-12 dBFS peak) is an RMS level of -15.05 dBFS.
    m_tone = m_dir.filePath(QStringLiteral("tone.wav"));
    QVERIFY(run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                        QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                        QStringLiteral("16"), m_tone, QStringLiteral("synth"), QStringLiteral("1.2"),
                                        QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
                                        QStringLiteral("0.25")}));
    QVERIFY(run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), ProbeMic}));
}

void tst_AudioRecordingPulse::init()
{
    QFile::remove(m_dir.filePath(QStringLiteral("settings.json")));
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("settings.json")));
    m_service = std::make_unique<AudioRecordingService>(
        AudioRecordingService::Backends{&m_discovery, &m_defaultInput, &m_permission, &m_factory, m_defaults.get(), {}});
    sharedLogSink().clear();
}

void tst_AudioRecordingPulse::cleanup()
{
    if (m_service && m_service->isRecording())
        await(m_service->stopRecording());
    m_service.reset();
    if (m_spareModule)
        run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(*m_spareModule)});
    m_spareModule.reset();
    run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), ProbeMic});
    // Nothing is left in the recordings folder but accepted recordings, removed here.
    for (const QString &path : {m_recordings, m_dir.filePath(QStringLiteral("tmp"))}) {
        QDir dir(path);
        for (const QString &name : dir.entryList(QDir::Files))
            dir.remove(name);
    }
}

bool tst_AudioRecordingPulse::play(const QString &wav)
{
    QProcess player;
    QSignalSpy finished(&player, &QProcess::finished);
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), wav});
    if (!finished.wait(15000))
        return false;
    return player.exitCode() == 0;
}

bool tst_AudioRecordingPulse::speakAndStop()
{
    float highest = 0;
    QObject listening; // ends the connection with this function, early returns included
    connect(m_service.get(), &AudioRecordingService::audioLevelChanged, &listening,
            [&highest](float level) { highest = std::max(highest, level); });
    if (!play(m_speech))
        return false;
    const bool accepted = await(m_service->stopRecording()).has_value();
    return accepted && highest > 0.125f;
}

bool tst_AudioRecordingPulse::addSpareMic()
{
    const auto module = run(QStringLiteral("pactl"),
                            {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                             QStringLiteral("source_name=") + SpareMic, QStringLiteral("master=probe_sink.monitor"),
                             QStringLiteral("channels=1"), QStringLiteral("master_channel_map=mono"),
                             QStringLiteral("channel_map=mono"), QStringLiteral("source_properties=device.description=SpareMic")});
    if (!module)
        return false;
    m_spareModule = module->trimmed().toUInt();
    return waitForDevice(SpareMic, true);
}

bool tst_AudioRecordingPulse::waitForDevice(const QString &id, bool present)
{
    // Qt learns about new and removed sources from the server a moment later.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_service->refreshAvailableDevices();
        const auto devices = m_service->availableDevices();
        const bool found = std::any_of(devices.cbegin(), devices.cend(),
                                       [&](const AudioInputDevice &device) { return device.id == id; });
        if (found == present)
            return true;
        QTest::qWait(50);
    }
    return false;
}

void tst_AudioRecordingPulse::serverViewOfInputs()
{
    // Qt and libpulse name the same devices, and neither offers a monitor as a microphone.
    const auto ids = m_defaultInput.inputDeviceIDs();
    QVERIFY(ids);
    QVERIFY(ids->contains(ProbeMic));
    for (const QString &id : *ids)
        QVERIFY2(!id.endsWith(QLatin1String(".monitor")), qPrintable(id));
    const auto devices = m_service->availableDevices();
    QVERIFY(!devices.isEmpty());
    for (const AudioInputDevice &device : devices) {
        QVERIFY2(ids->contains(device.id), qPrintable(device.id));
        if (device.id == ProbeMic)
            QCOMPARE(device.name, QStringLiteral("ProbeMic"));
    }
    QCOMPARE(m_defaultInput.defaultInputID(), ProbeMic);
    // libpulse's own error code for a source that does not exist.
    QCOMPARE(m_defaultInput.setDefaultInput(QStringLiteral("no_such_source")), int(PA_ERR_NOENTITY));
    QCOMPARE(defaultSource(), ProbeMic);
}

// The diagnostics ask from worker threads while another may be asking: one object serves
// calls from several threads at once, each with the server's whole answer.
void tst_AudioRecordingPulse::callsFromSeveralThreads()
{
    PulseSystemDefaultInput server;
    std::atomic<int> wrong = 0;
    const auto ask = [&server, &wrong] {
        for (int i = 0; i < 100; ++i) {
            const std::optional<QStringList> ids = server.inputDeviceIDs();
            if (!ids || !ids->contains(ProbeMic))
                ++wrong;
            if (server.defaultInputID() != ProbeMic)
                ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(ask);
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

void tst_AudioRecordingPulse::speechIsRecorded()
{
    float highest = 0;
    QObject listening; // ends the connection with this function, early returns included
    connect(m_service.get(), &AudioRecordingService::audioLevelChanged, &listening,
            [&highest](float level) { highest = std::max(highest, level); });

    // Private whatever the umask: the folder and the file the real writer creates.
    const mode_t previousUmask = ::umask(0);
    const QUrl url = await(m_service->startRecording());
    ::umask(previousUmask);
    QCOMPARE(QFileInfo(url.toLocalFile()).absolutePath(), m_recordings);
    QCOMPARE(modeOf(url.toLocalFile()), mode_t(0600));
    QCOMPARE(modeOf(m_recordings), mode_t(0700));
    QVERIFY(m_service->isRecording());
    auto *recorder = dynamic_cast<AacFileRecorder *>(m_service->audioRecorder());
    QVERIFY(recorder);
    qint64 frames = 0;
    connect(recorder, &AacFileRecorder::samplesCaptured, &listening, [&frames](qint64 more) { frames += more; });
    const auto spoken = probe(m_speech);
    QVERIFY(spoken);
    QVERIFY(play(m_speech));
    // The whole speech has reached the encoder, however far capture lags behind the player.
    QTRY_VERIFY_WITH_TIMEOUT(frames >= qint64(spoken->duration * 16000), 15000);
    const qint64 capturedBeforeStop = frames;
    const auto result = await(m_service->stopRecording());

    QVERIFY2(result, qPrintable(sharedLogSink().messages().join(QLatin1Char('\n'))));
    QCOMPARE(result->fileURL, url);
    // Speech lifts the meter above the speech threshold (-35 dB reads 0.125).
    QVERIFY2(highest > 0.125f, qPrintable(QString::number(highest)));
    QVERIFY(sharedLogSink().messages().last().startsWith(QStringLiteral("✅ Recording complete (")));

    const auto info = probe(url.toLocalFile());
    QVERIFY(info);
    QCOMPARE(info->codec, QStringLiteral("aac"));
    QCOMPARE(info->sampleRate, 16000);
    QCOMPARE(info->channels, 1);
    QCOMPARE(info->majorBrand, QStringLiteral("M4A "));
    const auto volume = meanVolume(url.toLocalFile());
    QVERIFY(volume);
    qInfo("file %.3f s, measured %.3f s, speech %.3f s, mean volume %.1f dB, highest level %.2f", info->duration,
          result->duration, spoken->duration, *volume, double(highest));
    // The file holds what was captured between start and stop: at least what had reached
    // the encoder before the stop (less an encoder frame), never more than the wall-clock
    // duration, and at least the speech.
    const double captured = double(capturedBeforeStop) / 16000;
    QVERIFY2(info->duration > captured - 0.1 && info->duration < result->duration + 0.1,
             qPrintable(QStringLiteral("file %1 s, captured %2 s, measured %3 s")
                            .arg(info->duration)
                            .arg(captured)
                            .arg(result->duration)));
    QVERIFY2(info->duration >= spoken->duration,
             qPrintable(QStringLiteral("file %1 s, speech %2 s").arg(info->duration).arg(spoken->duration)));
    // And the speech itself reached the file, not silence.
    QVERIFY2(*volume > -45.0, qPrintable(QString::number(*volume)));
}

// Between takes the next one is made ready (server connection, encoder) without a capture
// stream or a file: nothing shows the microphone in use, and the takes made over the
// readied encoder are whole.
void tst_AudioRecordingPulse::idleHoldsNoCaptureStream()
{
    QCoreApplication::sendPostedEvents(); // the readying queued at construction
    QVERIFY(m_factory.isPrepared());
    QCOMPARE(ownCaptureStreams(), 0);
    QVERIFY(QDir(m_recordings).isEmpty());

    for (int take = 1; take <= 2; ++take) {
        QVERIFY(m_factory.isPrepared());
        const QUrl url = await(m_service->startRecording());
        QVERIFY(!m_factory.isPrepared()); // the take took the readied encoder
        auto *recorder = dynamic_cast<AacFileRecorder *>(m_service->audioRecorder());
        QVERIFY(recorder);
        QSignalSpy captured(recorder, &AacFileRecorder::samplesCaptured);
        QVERIFY(captured.wait(10000));
        QCOMPARE(ownCaptureStreams(), 1); // the count sees a stream when there is one
        QVERIFY2(speakAndStop(), qPrintable(sharedLogSink().messages().join(QLatin1Char('\n'))));
        const auto info = probe(url.toLocalFile());
        QVERIFY(info);
        QCOMPARE(info->codec, QStringLiteral("aac"));
        QCOMPARE(info->sampleRate, 16000);
        QCOMPARE(info->channels, 1);
        QVERIFY2(info->duration > 0.5, qPrintable(QString::number(info->duration)));
        m_service->deleteRecordingFile();

        QCoreApplication::sendPostedEvents(); // the readying queued by the stop
        QVERIFY(m_factory.isPrepared());
        // The stream goes with the stop; the server may take a moment to drop it.
        QTRY_COMPARE_WITH_TIMEOUT(ownCaptureStreams(), 0, 10000);
        QVERIFY(QDir(m_recordings).isEmpty());
    }
}

// The meter reads RMS power in dBFS: the tone's -15.05 dB shows as (40 - 15.05) / 40.
void tst_AudioRecordingPulse::meterReadsSignalPower()
{
    QList<float> levels;
    QObject listening; // ends the connection with this function, early returns included
    connect(m_service.get(), &AudioRecordingService::audioLevelChanged, &listening,
            [&levels](float level) { levels.append(level); });
    await(m_service->startRecording());
    QVERIFY(play(m_tone));
    QVERIFY(await(m_service->stopRecording()));

    // Readings wholly inside the tone sit at its level; those at its edges are lower.
    std::sort(levels.begin(), levels.end());
    QVERIFY(levels.size() >= 10);
    const float expected = (40.0f - 15.05f) / 40.0f;
    const float top = levels.at(levels.size() - 3); // the top readings, less any odd one
    QVERIFY2(qAbs(top - expected) < 0.03f, qPrintable(QStringLiteral("%1, expected %2").arg(top).arg(expected)));
    QVERIFY2(levels.last() < expected + 0.03f, qPrintable(QString::number(levels.last())));
}

void tst_AudioRecordingPulse::silenceIsRejected()
{
    const QUrl url = await(m_service->startRecording());
    QTest::qWait(800); // long enough to be kept, were there speech in it
    QVERIFY(QFile::exists(url.toLocalFile()));
    const auto result = await(m_service->stopRecording());
    QVERIFY(!result);
    // The take lasted at least the wait; how much longer depends on the machine's load.
    static const QRegularExpression line(QStringLiteral("^🔇 No speech detected \\(peak: 0%, duration: (\\d+\\.\\d)s\\)$"));
    const QRegularExpressionMatch match = line.match(sharedLogSink().messages().last());
    QVERIFY2(match.hasMatch(), qPrintable(sharedLogSink().messages().last()));
    QVERIFY2(match.captured(1).toDouble() >= 0.8, qPrintable(match.captured(1)));
    QVERIFY(!QFile::exists(url.toLocalFile()));
    QVERIFY(QDir(m_recordings).isEmpty());
}

void tst_AudioRecordingPulse::tooShortIsRejected()
{
    // Stopped at once: even a loaded machine stays far under the half second.
    const QUrl url = await(m_service->startRecording());
    const auto result = await(m_service->stopRecording());
    QVERIFY(!result);
    static const QRegularExpression line(QStringLiteral("^⚠️ Recording too short \\(0\\.[0-4][0-9]s\\)$"));
    QVERIFY2(line.match(sharedLogSink().messages().last()).hasMatch(), qPrintable(sharedLogSink().messages().last()));
    QVERIFY(!QFile::exists(url.toLocalFile()));
    QVERIFY(QDir(m_recordings).isEmpty());
}

// The disk fills while the file is written: the writer fails when it finalises the file,
// which stays a torso of a few kilobytes without its index.
void tst_AudioRecordingPulse::fullDiskRejectsTake()
{
    std::optional<QUrl> url;
    std::optional<AudioRecordingService::RecordingResult> result;
    {
        const FileSizeLimit limit(4096);
        QVERIFY(limit.isActive());
        url = await(m_service->startRecording());
        QVERIFY(play(m_speech));
        result = await(m_service->stopRecording());
    }
    const QStringList lines = sharedLogSink().messages();
    QVERIFY2(!result, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^Audio encode error: .*File too large"))).size() == 1,
             qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.last(), QStringLiteral("⚠️ Recording failed; discarding it"));
    QVERIFY(!QFile::exists(url->toLocalFile()));
    QVERIFY(!m_service->audioFileURL());

    // With room again, the next take is whole.
    await(m_service->startRecording());
    QVERIFY(play(m_speech));
    const auto next = await(m_service->stopRecording());
    QVERIFY(next);
    const auto info = probe(next->fileURL.toLocalFile());
    QVERIFY(info && info->codec == QStringLiteral("aac"));
}

// The recordings folder on a file system that fills up during the take: the failure is
// known while the take still runs (not at the release), it is named a full disk, and the
// file goes. A real tmpfs of its own, mounted over this case's runtime folder.
void tst_AudioRecordingPulse::fullFileSystemFailsTheTakeAtOnce()
{
    const QString mountPoint = m_dir.filePath(QStringLiteral("small-run"));
    SmallFileSystem small(mountPoint);
    if (!small.isMounted())
        QUILLORA_MISSING_COMPONENT(small.why());
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
        m_service.reset(); // its recorder's file lives there
        qputenv("XDG_RUNTIME_DIR", runtime);
    });
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(mountPoint));
    QVERIFY(QDir().mkpath(QDir(mountPoint).filePath(QStringLiteral("quillora/recordings"))));

    // Fill it, then give one page back: room for the start of the file, not for the take.
    QVERIFY(small.fill(4096));

    QSignalSpy failed(m_service.get(), &AudioRecordingService::recordingFailed);
    const QUrl url = await(m_service->startRecording());
    QCOMPARE(QFileInfo(url.toLocalFile()).absolutePath(), QDir(mountPoint).filePath(QStringLiteral("quillora/recordings")));
    auto *recorder = dynamic_cast<AacFileRecorder *>(m_service->audioRecorder());
    QVERIFY(recorder);
    qint64 frames = 0;
    qint64 framesAtFailure = -1;
    QObject listening;
    connect(recorder, &AacFileRecorder::samplesCaptured, &listening, [&frames](qint64 more) { frames += more; });
    connect(m_service.get(), &AudioRecordingService::recordingFailed, &listening,
            [&] { framesAtFailure = frames; });
    QProcess player; // speech, over and over, until the file system is full
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), m_speech});
    connect(&player, &QProcess::finished, &listening,
            [&player, this] { player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), m_speech}); });
    const bool failedInTime = failed.wait(30000);
    listening.disconnect();
    player.kill();
    player.waitForFinished();
    const QStringList lines = sharedLogSink().messages();
    QVERIFY2(failedInTime, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("the disk is full"));
    QCOMPARE(m_service->takeFailure(), QStringLiteral("the disk is full"));
    // Told within the few seconds of audio that fill the page left (4 KiB at 32 kbit/s is
    // about one), not once a write buffer (32 KiB, some 8 s) would have been flushed.
    QVERIFY2(framesAtFailure > 0 && framesAtFailure < 5 * 16000, qPrintable(QString::number(framesAtFailure)));
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^Audio encode error: .*No space left on device"))).size() == 1,
             qPrintable(lines.join(QLatin1Char('\n'))));

    // The stop that follows hands nothing out and takes the file away.
    QVERIFY(!await(m_service->stopRecording()));
    QVERIFY(!QFile::exists(url.toLocalFile()));
    QCOMPARE(failed.size(), 1);
}

// A program killed in the middle of a take leaves its recording in the private folder; the
// next start of the program removes it, and nothing else there.
void tst_AudioRecordingPulse::recordingOfAKilledProgramGoesAtTheNextStart()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));

    const auto startProbe = [&](QProcess &probe) -> QString {
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(RECORDING_PROBE_PATH), {});
        QSignalSpy output(&probe, &QProcess::readyReadStandardOutput);
        while (!probe.canReadLine() && probe.state() != QProcess::NotRunning) {
            if (!output.wait(30000))
                break;
        }
        const QByteArray line = probe.readLine().trimmed();
        if (!line.startsWith("recording ")) {
            qWarning() << "the probe said" << line;
            return {};
        }
        return QFile::decodeName(line.mid(int(qstrlen("recording "))));
    };
    const auto end = [](QProcess &probe) {
        probe.kill(); // SIGKILL: no chance to clean up
        probe.waitForFinished();
    };

    QProcess first;
    const QString left = startProbe(first);
    QVERIFY(!left.isEmpty());
    QTRY_VERIFY(QFileInfo(left).size() > 0);
    end(first);
    QVERIFY(QFile::exists(left));
    // Not a recording of ours: stays.
    const QString other = QFileInfo(left).dir().filePath(QStringLiteral("notes.txt"));
    QFile note(other);
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();

    QProcess second;
    const QString current = startProbe(second);
    QVERIFY(!current.isEmpty());
    QVERIFY(!QFile::exists(left));
    QVERIFY(QFile::exists(current)); // its own take is newer than its start
    QVERIFY(QFile::exists(other));
    end(second);
}

void tst_AudioRecordingPulse::routingChangesSystemDefault()
{
    QVERIFY(addSpareMic());
    QCOMPARE(defaultSource(), ProbeMic);

    m_service->selectDevice(SpareMic);
    QCOMPARE(defaultSource(), ProbeMic); // choosing routes nothing yet
    sharedLogSink().clear();
    await(m_service->startRecording());
    QCOMPARE(defaultSource(), SpareMic);
    QCOMPARE(sharedLogSink().messages(), (QStringList{QStringLiteral("🎤 Routed system input → SpareMic"),
                                                      QStringLiteral("🎙️ Recording started (SpareMic)")}));
    // Played into the sink, heard through the chosen microphone.
    QVERIFY(speakAndStop());

    // The change outlives the recording, and going back to "System Default" does not undo it.
    m_service->selectDevice(std::nullopt);
    sharedLogSink().clear();
    await(m_service->startRecording());
    QCOMPARE(defaultSource(), SpareMic);
    QCOMPARE(sharedLogSink().messages(), QStringList{QStringLiteral("🎙️ Recording started (System Default)")});
}

void tst_AudioRecordingPulse::vanishedDeviceFallsBack()
{
    QVERIFY(addSpareMic());
    m_service->selectDevice(SpareMic);

    QVERIFY(run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(*m_spareModule)}));
    m_spareModule.reset();
    const auto ids = m_defaultInput.inputDeviceIDs();
    QVERIFY(ids && !ids->contains(SpareMic));
    sharedLogSink().clear();

    // The last discovery still lists it, so its name still shows; the default is untouched.
    await(m_service->startRecording());
    QVERIFY(m_service->isRecording());
    QCOMPARE(defaultSource(), ProbeMic);
    QCOMPARE(sharedLogSink().messages(),
             (QStringList{QStringLiteral("⚠️ Selected mic not found, falling back to system default"),
                          QStringLiteral("🎙️ Recording started (SpareMic)")}));
    // The fallback really records the system default input.
    QVERIFY(play(m_speech));
    QVERIFY(await(m_service->stopRecording()));

    // Once a discovery has dropped it too, it is "System Default" everywhere.
    QVERIFY(waitForDevice(SpareMic, false));
    QCOMPARE(m_service->selectedDeviceName(), QStringLiteral("System Default"));
}

// The chosen microphone is unplugged mid-take: the server carries the take on to the
// remaining one, and the log says which.
void tst_AudioRecordingPulse::unpluggedMicMovesTake()
{
    QVERIFY(addSpareMic());
    m_service->selectDevice(SpareMic);
    await(m_service->startRecording());
    QCOMPARE(defaultSource(), SpareMic);
    auto *recorder = dynamic_cast<AacFileRecorder *>(m_service->audioRecorder());
    QVERIFY(recorder);
    QSignalSpy captured(recorder, &AacFileRecorder::samplesCaptured);
    QVERIFY(captured.wait(10000));
    sharedLogSink().clear();

    QVERIFY(run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(*m_spareModule)}));
    m_spareModule.reset();
    const QString moved = QStringLiteral("⚠️ Mic disconnected, recording switched to ProbeMic");
    QTRY_VERIFY2_WITH_TIMEOUT(sharedLogSink().messages().contains(moved),
                              qPrintable(sharedLogSink().messages().join(QLatin1Char('\n'))), 10000);
    const QList<MemoryLogSink::Line> lines = sharedLogSink().lines();
    const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const auto &l) { return l.message == moved; });
    QCOMPARE(line->category, QStringLiteral("Audio"));
    QCOMPARE(levelName(line->level), QStringLiteral("default"));
    QVERIFY(m_service->isRecording());

    // The take goes on from the other microphone, and is told only once.
    QVERIFY(speakAndStop());
    QCOMPARE(sharedLogSink().messages().count(moved), 1);
}

void tst_AudioRecordingPulse::recorderAsksServerBeforeOpening_data()
{
    QTest::addColumn<QVariant>("serverIDs"); // invalid: the server does not answer
    QTest::addColumn<QString>("reason");     // empty: the take starts

    QTest::newRow("device present") << QVariant(QStringList{ProbeMic}) << QString();
    // Qt still lists the device; opening it would hang, so the take is refused.
    QTest::newRow("device gone from the server") << QVariant(QStringList{QStringLiteral("other_mic")})
                                                 << QStringLiteral("\"ProbeMic\" is no longer connected");
    QTest::newRow("server silent") << QVariant() << QStringLiteral("the audio server does not answer");
}

void tst_AudioRecordingPulse::recorderAsksServerBeforeOpening()
{
    QFETCH(QVariant, serverIDs);
    QFETCH(QString, reason);

    FakeSystemDefaultInput server;
    server.ids = serverIDs.isValid() ? std::optional<QStringList>(serverIDs.toStringList()) : std::nullopt;
    const QString path = m_dir.filePath(QStringLiteral("tmp/direct.m4a"));
    AacFileRecorder recorder(path, ProbeMic, AudioRecordingService::recorderSettings(), &server);
    QVERIFY(QFile::exists(path)); // the file exists from creation on
    const bool started = recorder.record();
    QCOMPARE(started, reason.isEmpty());
    QCOMPARE(server.listReads, 1);
    if (started) {
        QVERIFY(recorder.isRecording());
        bool finished = false;
        recorder.onFinished = [&finished](bool successfully) { finished = successfully; };
        qint64 frames = 0;
        connect(&recorder, &AacFileRecorder::samplesCaptured, &recorder, [&frames](qint64 more) { frames += more; });
        QTRY_VERIFY_WITH_TIMEOUT(frames >= 3200, 15000); // a fifth of a second reached the encoder
        recorder.stop();
        QVERIFY(finished);
        const auto info = probe(path);
        QVERIFY(info && info->codec == QStringLiteral("aac"));
    } else {
        QCOMPARE(recorder.failureReason(), reason);
        QVERIFY(!QFile::exists(path)); // a take that never started leaves no file
    }
}

QTEST_GUILESS_MAIN(tst_AudioRecordingPulse)
#include "tst_audiorecording_pulse.moc"
