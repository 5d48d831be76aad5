/*
 * Tests AudioRecordingService against fakes for device discovery, default-input routing,
 * microphone permission, the recorder factory and the wake source, with a steady clock that only
 * the test moves. Each test builds a Fixture, which points XDG_RUNTIME_DIR at its own temporary
 * directory before the service exists, so recordings land there. The test then drives takes
 * through start, stop or record and checks the service's state, the files on disk, the fakes'
 * counters and the lines caught by the shared memory log sink. The sink is cleared right after
 * each service is made, so expected log lists begin with the test's first action. Data-driven
 * tests pair a _data function that adds rows with a body that fetches one row per run.
 */
#include "FakeAudioDeviceDiscovery.h"
#include "FakeAudioRecorderFactory.h"
#include "FakeMicrophonePermission.h"
#include "FakeSystemDefaultInput.h"
#include "FakeSystemWakeSource.h"
#include "Gate.h"
#include "MemoryLogSink.h"
#include "TaskOutcome.h"

#include "foundation/UserDefaults.h"
#include "services/audio/AudioRecordingService.h"
#include "services/transcription/TranscriptionError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <sys/time.h>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using Status = MicrophonePermission::Status;

namespace {

// Every logged line as "Category/level: message".
QStringList loggedLines()
{
    // Reads the process-wide sink, so it returns every line logged since the last clear, whichever
    // service wrote it.
    QStringList out;
    for (const MemoryLogSink::Line &line : sharedLogSink().lines())
        out << line.category + QLatin1Char('/') + levelName(line.level) + QStringLiteral(": ") + line.message;
    return out;
}

// Both ids are listed in discovery and on the audio server by every fixture, with MicA as the
// server default unless a test overrides it.
const QString MicA = QStringLiteral("alsa_input.usb-mic-a");
const QString MicB = QStringLiteral("alsa_input.pci-mic-b");

// One service over fakes, a private user-defaults file, a private temporary directory
// and a clock the test moves by hand.
struct Fixture {
    // Declared first and destroyed last, so every path below stays valid; the service, declared
    // last, is destroyed first, before the fakes it holds pointers to.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("settings.json"))};
    FakeAudioDeviceDiscovery discovery;
    FakeSystemDefaultInput defaultInput;
    FakeMicrophonePermission permission;
    FakeAudioRecorderFactory factory;
    FakeSystemWakeSource wake;
    // The only time source the service sees, through the lambda in make; nothing moves it except
    // the test, so the amount added between start and stop is the take's measured duration.
    std::chrono::steady_clock::time_point time{std::chrono::seconds(1000)};
    std::unique_ptr<AudioRecordingService> service;

    // Read before the constructor overwrites the variable, so the destructor can put the caller's
    // value back; an empty value, whether set or not, is restored as unset.
    const QByteArray previousRuntimeDir = qgetenv("XDG_RUNTIME_DIR");

    // With create false a test can set stored choices and fake server state before calling make,
    // as the routing test does; the variable is set first so the service resolves its recordings
    // folder inside dir.
    explicit Fixture(bool create = true)
    {
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
        discovery.devices = {{MicA, QStringLiteral("Mic A")}, {MicB, QStringLiteral("Mic B")}};
        defaultInput.ids = QStringList{MicA, MicB};
        defaultInput.defaultID = MicA;
        if (create)
            make();
    }
    ~Fixture()
    {
        if (previousRuntimeDir.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", previousRuntimeDir);
    }

    // Where takes go while XDG_RUNTIME_DIR names dir, as set by the constructor.
    QString recordings() const { return dir.filePath(QStringLiteral("quillora/recordings")); }

    void make()
    {
        // The lambda captures this and reads time on each call, so later changes to time are seen
        // by the service; the clear afterwards drops anything the construction logged.
        service = std::make_unique<AudioRecordingService>(
            AudioRecordingService::Backends{&discovery, &defaultInput, &permission, &factory, &defaults,
                                            [this] { return time; }, &wake});
        sharedLogSink().clear();
    }

    // Both block on the coroutine through await, so an exception thrown by the service reaches the
    // caller; stop yields nullopt for a rejected take.
    QUrl start() { return await(service->startRecording()); }
    std::optional<AudioRecordingService::RecordingResult> stop() { return await(service->stopRecording()); }

    // Waits for `count` meter ticks to be published.
    bool waitForTicks(int count)
    {
        // The spy exists only from here, so ticks published before the call are not counted; each
        // wait gives up after 10 s and the method then returns false.
        QSignalSpy spy(service.get(), &AudioRecordingService::audioLevelChanged);
        while (spy.count() < count) {
            if (!spy.wait(10000))
                return false;
        }
        return true;
    }

    // A take of `seconds` whose meter read `powers`, one per tick.
    std::optional<AudioRecordingService::RecordingResult> record(double seconds, std::deque<float> powers)
    {
        // Counted before the move leaves the deque empty.
        const int ticks = int(powers.size());
        factory.script.powers = std::move(powers);
        start();
        // Only a warning, so the stop still runs and the test's own checks report what went wrong.
        if (!waitForTicks(ticks))
            qWarning("meter did not tick");
        // Converts fractional seconds to the clock's own duration type; 0.49 becomes 490 ms. The
        // clock moves only after the ticks, so metering happens while the take is at its start
        // time.
        time += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        return stop();
    }
};

// A permission prompt the user has not answered yet: the request waits for the gate.
class PendingPermission final : public MicrophonePermission {
public:
    // Opened by the test to resume the suspended request.
    Gate answer;
    // Always undetermined, so the service has to ask and wait.
    Status status() override { return Status::NotDetermined; }
    // Suspends until the gate opens and then reports the microphone as granted.
    QCoro::Task<bool> request() override
    {
        co_await answer.future();
        co_return true;
    }
    // An empty reason is returned; no test here reads it.
    QString unavailableReason() override { return {}; }
};

} // namespace

// Each private slot is one test run by QTest; a slot with a matching _data slot runs once per row
// added there.
class tst_AudioRecordingService final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Creates the shared sink before the first test, so no test is the one to bring it into being.
    void initTestCase() { sharedLogSink(); }

    void meterLevelAndSpeech_data();
    void meterLevelAndSpeech();
    void judging_data();
    void judging();
    void peakOnlyCountsSpeech();
    void stopWithoutStart();
    void strayStop_data();
    void strayStop();
    void secondStartEndsTheRunningTake();
    void permission_data();
    void permission();
    void recorderThatWillNotStart();
    void destroyedWhileAskingPermission();
    void startOvertakenWhileAskingPermission();
    void recorderCreationErrorPassesUnchanged();
    void routing_data();
    void routing();
    void choosingRoutesNothing();
    void deviceListAndNames();
    void newFileForEveryTake();
    void recordingsFolderIsPrivate_data();
    void recordingsFolderIsPrivate();
    void recorderCallbacks();
    void lateCallbackOfEarlierTakeIsIgnored();
    void failedTakeIsRejected_data();
    void failedTakeIsRejected();
    void failureIsAnnouncedWhileTheTakeRuns_data();
    void failureIsAnnouncedWhileTheTakeRuns();
    void recordingsOlderThanACutoffAreDeleted();
    void deleteRecordingFile();
    void nextTakeIsReadiedBetweenTakes();
};

// The level columns follow level = (power + 40) / 40 held to 0...1: -38 dB gives 2/40 = 0.05,
// -34.9 dB gives 5.1/40 = 0.1275, -20 dB gives 0.5, and 3 dB is held at 1.
void tst_AudioRecordingService::meterLevelAndSpeech_data()
{
    QTest::addColumn<float>("power");
    QTest::addColumn<float>("level");
    QTest::addColumn<bool>("speech");

    // Far below the -40 dB floor, so held at 0 like the floor itself.
    QTest::newRow("digital silence") << -160.0f << 0.0f << false;
    QTest::newRow("floor -40 dB") << -40.0f << 0.0f << false;
    QTest::newRow("-38 dB") << -38.0f << 0.05f << false;
    // Exactly -35 dB reads as 0.125 but is not above the threshold, so the take is rejected as
    // silent.
    QTest::newRow("threshold -35 dB is not speech") << -35.0f << 0.125f << false;
    QTest::newRow("just above threshold") << -34.9f << 0.1275f << true;
    QTest::newRow("-20 dB") << -20.0f << 0.5f << true;
    QTest::newRow("-0.4 dB") << -0.4f << 0.99f << true;
    QTest::newRow("full scale") << 0.0f << 1.0f << true;
    QTest::newRow("over full scale") << 3.0f << 1.0f << true;
}

// The meter maps -40...0 dB linearly onto 0...1; only readings above -35 dB count as speech.
void tst_AudioRecordingService::meterLevelAndSpeech()
{
    QFETCH(float, power);
    QFETCH(float, level);
    QFETCH(bool, speech);

    Fixture f;
    // One reading, so a single tick shows it.
    f.factory.script.powers = {power};
    f.start();
    QVERIFY(f.waitForTicks(1));
    // Compared with a tolerance because the mapping is done in float arithmetic.
    QVERIFY(qAbs(f.service->audioLevel() - level) < 1e-5f);
    QVERIFY(f.factory.last()->meteringEnabled);

    // One second is past the 0.5 s minimum length, so only the speech check decides the outcome.
    f.time += 1s;
    const auto result = f.stop();
    QCOMPARE(result.has_value(), speech);
    // The published level is reset to 0 once the take stops.
    QCOMPARE(f.service->audioLevel(), 0.0f);
    // Even the -38 dB row, whose level was 0.05, logs a peak of 0%, because only readings above
    // the threshold feed the peak.
    if (!speech)
        QVERIFY(loggedLines().contains(QStringLiteral("Audio/info: 🔇 No speech detected (peak: 0%, duration: 1.0s)")));
}

void tst_AudioRecordingService::judging_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<float>("power");
    // A negative size tells the fake to report no readable size at all.
    QTest::addColumn<qint64>("fileSize"); // -1: no file
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("line");

    // The limits traced by these rows: under 0.5 s is too short, under 1000 bytes is too small, a
    // reading of -35 dB or less is silence, and an unreadable size is let through with a warning.
    QTest::newRow("0.49 s with speech is too short") << 0.49 << -10.0f << qint64(5000) << false
                                                      << QStringLiteral("Audio/debug: ⚠️ Recording too short (0.49s)");
    QTest::newRow("0.5 s and 1000 bytes pass") << 0.5 << -10.0f << qint64(1000) << true
                                               << QStringLiteral("Audio/info: ✅ Recording complete (0.5s)");
    QTest::newRow("999 bytes are too small") << 3.0 << -10.0f << qint64(999) << false
                                             << QStringLiteral("Audio/default: ⚠️ Audio file too small");
    // The 2.04 s duration shows as 2.0s in the silence line, which prints one decimal.
    QTest::newRow("silence") << 2.04 << -35.0f << qint64(5000) << false
                             << QStringLiteral("Audio/info: 🔇 No speech detected (peak: 0%, duration: 2.0s)");
    // Both checks would fail here; the too-short verdict is the one logged.
    QTest::newRow("short and silent: too short wins") << 0.2 << -60.0f << qint64(5000) << false
                                                      << QStringLiteral("Audio/debug: ⚠️ Recording too short (0.20s)");
    QTest::newRow("unreadable file is accepted") << 1.26 << -10.0f << qint64(-1) << true
                                                 << QStringLiteral("Audio/default: ⚠️ Could not verify audio file");
}

void tst_AudioRecordingService::judging()
{
    QFETCH(double, seconds);
    QFETCH(float, power);
    QFETCH(qint64, fileSize);
    QFETCH(bool, accepted);
    QFETCH(QString, line);

    Fixture f;
    // Maps the -1 marker onto the fake's "no size" state.
    f.factory.script.fileSize = fileSize < 0 ? std::nullopt : std::optional<qint64>(fileSize);
    const auto result = f.record(seconds, {power});
    // Taken from the recorder, since a rejected take returns no result to read the path from.
    const QString path = f.factory.last()->filePath;

    QCOMPARE(result.has_value(), accepted);
    const QStringList lines = loggedLines();
    QCOMPARE(lines.last(), line);
    // Exactly two lines, so no check logs anything besides the start line and its verdict.
    QCOMPARE(lines.size(), 2); // the start line, then the verdict
    QVERIFY(!f.service->isRecording());
    if (accepted) {
        QCOMPARE(result->fileURL, QUrl::fromLocalFile(path));
        // The reported duration equals what the clock was moved by in record.
        QVERIFY(qAbs(result->duration - seconds) < 1e-6);
        // In the unreadable-size row no file exists, yet the take is still handed out.
        QCOMPARE(QFile::exists(path), fileSize >= 0);
    } else {
        // A rejected take leaves nothing behind.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!f.service->audioFileURL());
    }
}

// Quiet stretches between words neither count as speech nor lower the peak.
void tst_AudioRecordingService::peakOnlyCountsSpeech()
{
    Fixture f;
    // -60 and -36 are below the -35 threshold and -20 and -30 above it, so the take holds speech.
    const auto spoken = f.record(1.0, {-60.0f, -20.0f, -36.0f, -30.0f});
    QVERIFY(spoken);

    // Reported only in the silence line, where no sample counted: the peak restarts at 0.
    const auto silent = f.record(1.0, {-36.0f, -50.0f});
    QVERIFY(!silent);
    QCOMPARE(loggedLines().last(), QStringLiteral("Audio/info: 🔇 No speech detected (peak: 0%, duration: 1.0s)"));
}

void tst_AudioRecordingService::stopWithoutStart()
{
    Fixture f;
    // With no take started the duration is 0, so the too-short verdict is logged and no recorder
    // is ever made.
    QVERIFY(!f.stop());
    QCOMPARE(loggedLines(), QStringList{QStringLiteral("Audio/debug: ⚠️ Recording too short (0.00s)")});
    QCOMPARE(f.factory.made, 0);
}

void tst_AudioRecordingService::strayStop_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<float>("power");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<QStringList>("strayLines");

    // The single line a stray stop logs when it has no start time.
    const QStringList tooShort{QStringLiteral("Audio/debug: ⚠️ Recording too short (0.00s)")};
    // Accepting and the silence verdict forget the start time: a stray stop has no duration.
    QTest::newRow("after an accepted take") << 2.0 << -10.0f << qint64(5000) << tooShort;
    QTest::newRow("after a silent take") << 2.0 << -60.0f << qint64(5000) << tooShort;
    // Too short and too small keep it, but their file is gone: nothing is left to judge.
    QTest::newRow("after a too-short take") << 0.3 << -10.0f << qint64(5000) << QStringList();
    QTest::newRow("after a too-small take") << 2.0 << -10.0f << qint64(10) << QStringList();
}

// A second stop judges nothing new, and above all must not throw away the file the first
// one handed out.
void tst_AudioRecordingService::strayStop()
{
    QFETCH(double, seconds);
    QFETCH(float, power);
    QFETCH(qint64, fileSize);
    QFETCH(QStringList, strayLines);

    Fixture f;
    // Every row has a size of 0 or more, so the value goes in as given.
    f.factory.script.fileSize = fileSize;
    const auto result = f.record(seconds, {power});
    // Cleared so that only the stray stop's own lines are compared.
    sharedLogSink().clear();
    // Five more seconds would make a long take if a start time were still held; the 0.00s lines of
    // the first two rows show it is gone.
    f.time += 5s;
    QVERIFY(!f.stop());
    QCOMPARE(loggedLines(), strayLines);
    // Only accepted takes return a result, and their file must still be there after the second
    // stop.
    if (result)
        QVERIFY(QFile::exists(result->fileURL.toLocalFile()));
}

void tst_AudioRecordingService::secondStartEndsTheRunningTake()
{
    Fixture f;
    // A loud reading, so the first take is metered before it is replaced.
    f.factory.script.powers = {-10.0f};
    const QUrl first = f.start();
    // The first take is running with its meter before the second start arrives.
    QVERIFY(f.waitForTicks(1));

    const QUrl second = f.start();
    QVERIFY(first != second);
    // Two recorders were made but only one is left, so starting again destroyed the earlier one.
    QCOMPARE(f.factory.made, 2);
    QCOMPARE(f.factory.alive(), 1); // the first recorder is gone...
    QVERIFY(!QFile::exists(first.toLocalFile())); // ...and its file with it
    QVERIFY(QFile::exists(second.toLocalFile()));
    QVERIFY(f.service->isRecording());
    QVERIFY(loggedLines().contains(
        QStringLiteral("Audio/default: ⚠️ Recording restarted before it was stopped; discarding the previous one")));

    // The meter reads the new recorder, and exactly one meter timer is left running.
    FakeAudioRecorder *secondRecorder = f.factory.last();
    // Polls up to 10 s until the meter has read the new recorder at least twice.
    QTRY_VERIFY_WITH_TIMEOUT(secondRecorder->meterUpdates >= 2, 10000);
    // Counts every QTimer that is a child of the service and requires one active timer, so the
    // first take's meter timer is no longer running.
    const QList<QTimer *> timers = f.service->findChildren<QTimer *>();
    QCOMPARE(std::count_if(timers.begin(), timers.end(), [](const QTimer *timer) { return timer->isActive(); }), 1);

    f.time += 1s;
    const auto result = f.stop();
    QVERIFY(result);
    QCOMPARE(result->fileURL, second);
    QVERIFY(qAbs(result->duration - 1.0) < 1e-9); // timed from the second start
    QCOMPARE(f.service->isRecording(), false);
}

void tst_AudioRecordingService::permission_data()
{
    // grants matters only when the status is undetermined, the only state in which a request is
    // made.
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("grants");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<int>("requests");

    QTest::newRow("authorized") << Status::Authorized << false << true << 0;
    QTest::newRow("undetermined, granted") << Status::NotDetermined << true << true << 1;
    QTest::newRow("undetermined, refused") << Status::NotDetermined << false << false << 1;
    // Denied ends the start even though a request would have been granted; no prompt is shown.
    QTest::newRow("denied") << Status::Denied << true << false << 0;
    QTest::newRow("restricted") << Status::Restricted << true << false << 0;
}

void tst_AudioRecordingService::permission()
{
    QFETCH(Status, status);
    QFETCH(bool, grants);
    QFETCH(bool, starts);
    QFETCH(int, requests);

    Fixture f;
    f.permission.current = status;
    f.permission.grantsRequest = grants;
    // Kept outside the try, so the description can be checked after it.
    std::optional<QString> error;
    try {
        // A refusal surfaces as a TranscriptionError of the RecordingFailed case; any other
        // exception leaves the test and fails it.
        f.start();
    } catch (const TranscriptionError &e) {
        QCOMPARE(e.errorCase(), TranscriptionError::Case::RecordingFailed);
        error = e.errorDescription();
    }
    QCOMPARE(f.permission.requests, requests);
    QCOMPARE(f.service->isRecording(), starts);
    // One recorder for a start that went ahead, none for a refusal.
    QCOMPARE(f.factory.made, starts ? 1 : 0);
    if (!starts) {
        QCOMPARE(error, QStringLiteral("Failed to record audio. Please check microphone permissions."));
        // The refusal is reported only through the exception.
        QVERIFY(loggedLines().isEmpty()); // refusals are not logged
    }
}

// No server, no device or a device that will not open: the start fails clearly.
void tst_AudioRecordingService::recorderThatWillNotStart()
{
    Fixture f;
    // The fake recorder is created but will not begin capturing, and reports the reason set below.
    f.factory.script.refusesToStart = true;
    f.factory.script.failureReason = QStringLiteral("no audio input device is available");
    bool failed = false;
    try {
        f.start();
    } catch (const TranscriptionError &e) {
        // Only the RecordingFailed case counts as the expected failure.
        failed = e.errorCase() == TranscriptionError::Case::RecordingFailed;
    }
    QVERIFY(failed);
    QCOMPARE(loggedLines(),
             QStringList{QStringLiteral("Audio/error: ❌ Could not start recording: no audio input device is available")});
    QVERIFY(!f.service->isRecording());
    QVERIFY(f.service->audioFileURL()); // still names the take that did not start
    // Gives a meter timer time to tick, had one been started.
    QTest::qWait(120);
    QCOMPARE(f.factory.last()->meterUpdates, 0); // no meter runs

    // The next attempt works once the device is back.
    f.factory.script.refusesToStart = false;
    f.start();
    QVERIFY(f.service->isRecording());
}

// The service goes while the user is still being asked: the start ends with that error
// and touches nothing of the freed service (no recorder, no file).
void tst_AudioRecordingService::destroyedWhileAskingPermission()
{
    Fixture f;
    PendingPermission permission;
    // Built by hand so it asks the pending permission; no wake source is passed here.
    f.service = std::make_unique<AudioRecordingService>(AudioRecordingService::Backends{
        &f.discovery, &f.defaultInput, &permission, &f.factory, &f.defaults, [&f] { return f.time; }});
    // Starts the coroutine without blocking, so the test can act while it is suspended.
    const auto start = TaskOutcome<QUrl>::start(f.service->startRecording());
    // Still suspended at the permission request.
    QVERIFY(!start->isDone());

    // The service is destroyed first and only then is the prompt answered, so the coroutine
    // resumes after its object is gone.
    f.service.reset();
    permission.answer.open();
    QVERIFY(start->wait());
    // value rethrows what the coroutine ended with.
    QVERIFY_THROWS_EXCEPTION(ObjectDestroyedError, start->value());
    QCOMPARE(f.factory.made, 0);
    QVERIFY(QDir(f.recordings()).isEmpty());
}

// A start still waiting for the permission answer is overtaken by a later one that records
// at once: the answer arriving then opens nothing and leaves the later take running.
void tst_AudioRecordingService::startOvertakenWhileAskingPermission()
{
    Fixture f;
    f.permission.current = MicrophonePermission::Status::NotDetermined;
    // Holds the fake's request until the test opens the gate.
    f.permission.requestGate = std::make_shared<Gate>();
    const auto first = TaskOutcome<QUrl>::start(f.service->startRecording());
    QVERIFY(!first->isDone());
    // The later start finds the permission authorized and does not wait.
    f.permission.current = MicrophonePermission::Status::Authorized; // answered in another way
    const QUrl second = f.start();
    QVERIFY(f.service->isRecording());

    f.permission.requestGate->open();
    QVERIFY(first->wait());
    // The overtaken start ends with a cancellation rather than a URL.
    QVERIFY_THROWS_EXCEPTION(CancelledError, first->value());
    QCOMPARE(f.factory.made, 1);
    QVERIFY(f.service->isRecording());
    QCOMPARE(f.service->audioFileURL(), second);
    QVERIFY(QFile::exists(second.toLocalFile()));
    // The take that was running was never stopped by the late answer.
    QCOMPARE(f.factory.last()->stops, 0);
}

void tst_AudioRecordingService::recorderCreationErrorPassesUnchanged()
{
    Fixture f;
    // Makes the factory fail to create the recorder with this message.
    f.factory.creationError = QStringLiteral("Could not create the audio file: Permission denied");
    // The TranscriptionError handler comes before the QuilloraError one, so an error of that type
    // fails the test even if it is also a QuilloraError; the factory's message must arrive as
    // thrown.
    try {
        f.start();
        QFAIL("the start succeeded");
    } catch (const TranscriptionError &) {
        QFAIL("the recorder's error was replaced");
    } catch (const QuilloraError &e) {
        QCOMPARE(e.errorDescription(), QStringLiteral("Could not create the audio file: Permission denied"));
    }
    QVERIFY(!f.service->isRecording());
}

void tst_AudioRecordingService::routing_data()
{
    // QVariant columns tell an unset value, which is invalid, apart from an empty list or string.
    QTest::addColumn<QVariant>("stored");         // invalid: nothing stored
    QTest::addColumn<QVariant>("serverIDs");      // invalid: the list cannot be read
    QTest::addColumn<QVariant>("serverDefault");  // invalid: the default cannot be read
    // What the fake returns for a set request; a nonzero value is logged as an OSStatus.
    QTest::addColumn<int>("setStatus");
    QTest::addColumn<QStringList>("expectedSets");
    QTest::addColumn<QString>("captureDevice");   // empty: the system default
    QTest::addColumn<QStringList>("expectedLines");

    const QVariant none;
    const QVariant both = QStringList{MicA, MicB};
    const QString startedB = QStringLiteral("Audio/info: 🎙️ Recording started (Mic B)");
    const QString startedDefault = QStringLiteral("Audio/info: 🎙️ Recording started (System Default)");
    const QString notFound = QStringLiteral("Audio/default: ⚠️ Selected mic not found, falling back to system default");

    QTest::newRow("no choice: nothing read or routed")
        << none << both << QVariant(MicA) << 0 << QStringList() << QString() << QStringList{startedDefault};
    // A stored value that is not a string is treated as no choice, and the server is not read,
    // which the test checks after the start.
    QTest::newRow("a stored number is no choice")
        << QVariant(42) << both << QVariant(MicA) << 0 << QStringList() << QString() << QStringList{startedDefault};
    QTest::newRow("chosen device becomes the default")
        << QVariant(MicB) << both << QVariant(MicA) << 0 << QStringList{MicB} << MicB
        << QStringList{QStringLiteral("Audio/info: 🎤 Routed system input → Mic B"), startedB};
    QTest::newRow("routing refused: logged, recording goes on")
        << QVariant(MicB) << both << QVariant(MicA) << 5 << QStringList{MicB} << MicB
        << QStringList{QStringLiteral("Audio/default: ⚠️ Could not route to selected device (OSStatus 5)"), startedB};
    QTest::newRow("already the default: nothing written")
        << QVariant(MicB) << both << QVariant(MicB) << 0 << QStringList() << MicB << QStringList{startedB};
    // With the default unreadable nothing is written, yet capture still names Mic B.
    QTest::newRow("default unreadable: nothing written")
        << QVariant(MicB) << both << none << 0 << QStringList() << MicB << QStringList{startedB};
    // An empty default is not the chosen device, so the chosen one is set.
    QTest::newRow("no default at all: chosen one set")
        << QVariant(MicB) << both << QVariant(QString()) << 0 << QStringList{MicB} << MicB
        << QStringList{QStringLiteral("Audio/info: 🎤 Routed system input → Mic B"), startedB};
    // Gone from the server but still in the last discovery: its name is still shown.
    QTest::newRow("chosen device unplugged")
        << QVariant(MicB) << QVariant(QStringList{MicA}) << QVariant(MicA) << 0 << QStringList() << QString()
        << QStringList{notFound, startedB};
    QTest::newRow("device list unreadable") << QVariant(MicB) << none << QVariant(MicA) << 0 << QStringList() << QString()
                                            << QStringList{notFound, startedB};
    QTest::newRow("server has no devices") << QVariant(MicB) << QVariant(QStringList()) << QVariant(MicA) << 0
                                           << QStringList() << QString() << QStringList{notFound, startedB};
    // An id unknown to both the server and discovery gives no name, so System Default is shown.
    QTest::newRow("unknown device, unknown name")
        << QVariant(QStringLiteral("gone")) << both << QVariant(MicA) << 0 << QStringList() << QString()
        << QStringList{notFound, startedDefault};
}

void tst_AudioRecordingService::routing()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, serverIDs);
    QFETCH(QVariant, serverDefault);
    QFETCH(int, setStatus);
    QFETCH(QStringList, expectedSets);
    QFETCH(QString, captureDevice);
    QFETCH(QStringList, expectedLines);

    // Built without a service, so stored choices and server state are in place before the service
    // is created.
    Fixture f(false);
    if (stored.isValid())
        f.defaults.setValue(AudioRecordingService::selectedMicrophoneKey(), stored);
    // Invalid variants become nullopt, so the fake reports the list or the default as unreadable.
    f.defaultInput.ids = serverIDs.isValid() ? std::optional<QStringList>(serverIDs.toStringList()) : std::nullopt;
    f.defaultInput.defaultID = serverDefault.isValid() ? std::optional<QString>(serverDefault.toString()) : std::nullopt;
    f.defaultInput.setStatus = setStatus;
    f.make();

    f.start();
    QVERIFY(f.service->isRecording());
    QCOMPARE(f.defaultInput.setRequests, expectedSets);
    // No device id means capture from the system default, compared here as an empty string.
    QCOMPARE(f.factory.last()->deviceID.value_or(QString()), captureDevice);
    QCOMPARE(loggedLines(), expectedLines);
    // Without a string choice the service must not read the server's list or default at all.
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) {
        QCOMPARE(f.defaultInput.listReads, 0);
        QCOMPARE(f.defaultInput.defaultReads, 0);
    }
    // The change is never undone, not even by the stop.
    f.time += 1s;
    f.stop();
    QCOMPARE(f.defaultInput.setRequests, expectedSets);
}

void tst_AudioRecordingService::choosingRoutesNothing()
{
    Fixture f;
    // Choosing stores the id and resolves its name but writes nothing on the server.
    f.service->selectDevice(MicB);
    QCOMPARE(f.defaults.value(AudioRecordingService::selectedMicrophoneKey()), QVariant(MicB));
    QCOMPARE(f.service->selectedDeviceName(), QStringLiteral("Mic B"));
    // An id missing from discovery is stored but logged with the System Default name.
    f.service->selectDevice(QStringLiteral("unplugged"));
    // Clearing removes the key; clearing again logs the same line and changes nothing.
    f.service->selectDevice(std::nullopt);
    QVERIFY(!f.defaults.contains(AudioRecordingService::selectedMicrophoneKey()));
    f.service->selectDevice(std::nullopt);
    QCOMPARE(loggedLines(), (QStringList{QStringLiteral("General/debug: 🎤 Selected: Mic B"),
                                         QStringLiteral("General/debug: 🎤 Selected: System Default"),
                                         QStringLiteral("General/debug: 🎤 Using system default"),
                                         QStringLiteral("General/debug: 🎤 Using system default")}));
    QVERIFY(f.defaultInput.setRequests.isEmpty());
    // Choosing never reads the server.
    QCOMPARE(f.defaultInput.defaultReads + f.defaultInput.listReads, 0);

    // Back to the system default after Mic B had been routed: the default stays Mic B.
    f.service->selectDevice(MicB);
    // This take routes Mic B, and the fake records the request and takes Mic B as its default.
    f.start();
    f.time += 1s;
    f.stop();
    // With the choice cleared, the next start leaves the server untouched.
    f.service->selectDevice(std::nullopt);
    f.start();
    QCOMPARE(f.defaultInput.setRequests, QStringList{MicB});
    QCOMPARE(f.defaultInput.defaultID, MicB);
}

void tst_AudioRecordingService::deviceListAndNames()
{
    Fixture f(false);
    f.make();
    // The two devices the fixture put in discovery.
    QCOMPARE(f.service->availableDevices().size(), 2);
    QCOMPARE(f.service->selectedDeviceName(), QStringLiteral("System Default"));

    sharedLogSink().clear();
    // Discovery changes here, but the service keeps its earlier list until it is refreshed.
    f.discovery.devices = {{MicB, QStringLiteral("Mic B")}};
    QSignalSpy changed(f.service.get(), &AudioRecordingService::availableDevicesChanged);
    // Written straight into the defaults; the service reads the key when it resolves the name.
    f.defaults.setValue(AudioRecordingService::selectedMicrophoneKey(), MicA);
    QCOMPARE(f.service->selectedDeviceName(), QStringLiteral("Mic A")); // the last discovery still has it
    // The refresh replaces the list, emits the change once and logs the new count.
    f.service->refreshAvailableDevices();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.service->availableDevices(), (QList<AudioInputDevice>{{MicB, QStringLiteral("Mic B")}}));
    // Mic A is gone from the refreshed list, so its name can no longer be found.
    QCOMPARE(f.service->selectedDeviceName(), QStringLiteral("System Default"));
    QCOMPARE(loggedLines(), QStringList{QStringLiteral("Audio/debug: 🎤 Found 1 audio input devices")});
}

void tst_AudioRecordingService::newFileForEveryTake()
{
    Fixture f;
    // recording_, an uppercase UUID with hyphens, then .m4a.
    static const QRegularExpression name(
        QStringLiteral("^recording_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"));
    // A set, so a reused name would leave fewer than three entries.
    QSet<QString> seen;
    for (int i = 0; i < 3; ++i) {
        const QUrl url = f.start();
        QVERIFY(url.isLocalFile());
        const QFileInfo file(url.toLocalFile());
        QCOMPARE(file.absolutePath(), f.recordings());
        QVERIFY2(name.match(file.fileName()).hasMatch(), qPrintable(file.fileName()));
        QCOMPARE(f.service->audioFileURL(), url);
        QCOMPARE(f.factory.last()->filePath, url.toLocalFile());
        seen.insert(file.fileName());
        // Each take is stopped before the next start, so no take is replaced while running.
        f.time += 1s;
        f.stop();
    }
    QCOMPARE(seen.size(), 3);
    // The recorder's settings: 16 kHz mono, with the listed encoder quality and bit rate.
    const AudioRecorder::Settings settings = f.factory.last()->settings;
    QCOMPARE(settings.sampleRate, 16000.0);
    QCOMPARE(settings.numberOfChannels, 1);
    QCOMPARE(settings.encoderQuality, 64);
    QCOMPARE(settings.encoderBitRate, 32000);
}

void tst_AudioRecordingService::recordingsFolderIsPrivate_data()
{
    QTest::addColumn<bool>("runtimeDir");   // XDG_RUNTIME_DIR set (else unset)
    // With this set the folders are created beforehand with group and others able to read and
    // enter them, so the service has to tighten modes it did not set.
    QTest::addColumn<bool>("alreadyThere"); // the folders exist, readable by all

    QTest::newRow("runtime folder") << true << false;
    QTest::newRow("runtime folder, left open") << true << true;
    QTest::newRow("no runtime folder: cache") << false << false;
    QTest::newRow("no runtime folder: cache, left open") << false << true;
}

// Whatever the umask, and whoever made the folders before: only the user gets in.
void tst_AudioRecordingService::recordingsFolderIsPrivate()
{
    QFETCH(bool, runtimeDir);
    QFETCH(bool, alreadyThere);

    Fixture f;
    // Saved so the test can restore it; the Fixture restores XDG_RUNTIME_DIR on its own.
    const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
    const QString cache = f.dir.filePath(QStringLiteral("cache"));
    // The cache base sits inside the temporary directory, so it is removed with it.
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
    // Without the runtime folder the service has to fall back to the cache base.
    if (!runtimeDir)
        qunsetenv("XDG_RUNTIME_DIR");
    const QString base = runtimeDir ? f.dir.path() : cache;
    const QString expected = QDir(base).filePath(QStringLiteral("quillora/recordings"));
    // Owner has all rights, group and others may read and enter.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther;
    if (alreadyThere) {
        QVERIFY(QDir().mkpath(expected));
        QVERIFY(QFile::setPermissions(QDir(base).filePath(QStringLiteral("quillora")), open));
        QVERIFY(QFile::setPermissions(expected, open));
    }

    // A umask of 0 leaves new folders with whatever mode the service asks for, so the check shows
    // the service sets private modes itself; the old mask is put back right after.
    const mode_t previousUmask = ::umask(0);
    QUrl url;
    // Any exception is swallowed so the umask and environment are restored first; the url then
    // stays empty and the path comparison fails.
    try {
        url = f.start();
    } catch (...) {
    }
    ::umask(previousUmask);
    // Read while the environment is still the one the start saw.
    const QString directory = AudioRecordingService::recordingsDirectory();
    if (previousCache.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", previousCache);

    QCOMPARE(directory, expected);
    QCOMPARE(QFileInfo(url.toLocalFile()).absolutePath(), expected);
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Both the app folder and the recordings folder inside it are checked.
    for (const QString &dir : {QDir(base).filePath(QStringLiteral("quillora")), expected}) {
        const QFileDevice::Permissions permissions = QFileInfo(dir).permissions();
        // The failure message shows the folder and its permission bits in hex.
        QVERIFY2((permissions & owner) == owner && !(permissions & others),
                 qPrintable(QStringLiteral("%1: %2").arg(dir).arg(int(permissions), 0, 16)));
    }
}

void tst_AudioRecordingService::recorderCallbacks()
{
    Fixture f;
    f.start();
    FakeAudioRecorder *recorder = f.factory.last();

    // A failed finish clears the flag on a later turn of the event loop, without a log line.
    recorder->failMidway();
    QVERIFY(f.service->isRecording());
    QTRY_VERIFY(!f.service->isRecording());
    // Only lines of the Audio category count, and the start line is the only one.
    QVERIFY(loggedLines().filter(QStringLiteral("Audio/")).size() == 1); // the start line only
    // The timer keeps ticking but reads nothing from a recorder that stopped.
    const int updates = recorder->meterUpdates;
    QTest::qWait(120);
    QCOMPARE(recorder->meterUpdates, updates);

    f.time += 1s;
    // Stopped and started again so the next callback hits a fresh take.
    f.stop();
    f.start();
    sharedLogSink().clear();
    // The error line is logged at once, while the flag clears only later, hence the polling check
    // below.
    f.factory.last()->reportEncodeError(QStringLiteral("disk full"));
    QCOMPARE(loggedLines(), QStringList{QStringLiteral("Audio/error: Audio encode error: disk full")});
    QTRY_VERIFY(!f.service->isRecording());

    f.time += 1s;
    f.stop();
    f.start();
    sharedLogSink().clear();
    // A missing reason is logged as unknown.
    f.factory.last()->reportEncodeError(std::nullopt);
    QCOMPARE(loggedLines(), QStringList{QStringLiteral("Audio/error: Audio encode error: unknown")});
    QTRY_VERIFY(!f.service->isRecording());
}

// A failure that a recorder reports just before it is replaced must not stop the next take.
void tst_AudioRecordingService::lateCallbackOfEarlierTakeIsIgnored()
{
    Fixture f;
    f.start();
    // Queued now but delivered only after the stop and the next start.
    f.factory.last()->failMidway(); // queued...
    f.time += 1s;
    f.stop();
    f.start(); // ...and a new take begins before it is delivered
    // Gives the queued failure time to be delivered.
    QTest::qWait(20);
    QVERIFY(f.service->isRecording());
}

void tst_AudioRecordingService::failedTakeIsRejected_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("errorLine"); // empty: none

    QTest::newRow("encode error while recording") << QStringLiteral("encode") << QStringLiteral("disk full");
    QTest::newRow("capture broke off") << QStringLiteral("midway") << QString();
    QTest::newRow("file not finalised at stop") << QStringLiteral("finish") << QStringLiteral("File too large");
}

// Long, loud and big enough, yet its file is broken: never handed out, and removed.
void tst_AudioRecordingService::failedTakeIsRejected()
{
    QFETCH(QString, failure);
    QFETCH(QString, errorLine);

    Fixture f;
    f.factory.script.powers = {-10.0f};
    // Only this row makes the recorder fail when it is finished at the stop.
    if (failure == QLatin1String("finish"))
        f.factory.script.finishError = errorLine;
    const QUrl url = f.start();
    // Two ticks show the take was metered as loud before the failure.
    QVERIFY(f.waitForTicks(2));
    if (failure == QLatin1String("encode"))
        f.factory.last()->reportEncodeError(errorLine);
    else if (failure == QLatin1String("midway"))
        f.factory.last()->failMidway();
    // The broken file is still present until the stop judges the take.
    QVERIFY(QFile::exists(url.toLocalFile()));
    // Three seconds, well past the minimum length.
    f.time += std::chrono::seconds(3);
    QVERIFY(!f.stop());

    QVERIFY(!QFile::exists(url.toLocalFile()));
    QVERIFY(!f.service->audioFileURL());
    QVERIFY(!f.service->isRecording());
    QStringList expected{QStringLiteral("Audio/info: 🎙️ Recording started (System Default)")};
    if (!errorLine.isEmpty())
        expected << QStringLiteral("Audio/error: Audio encode error: ") + errorLine;
    expected << QStringLiteral("Audio/default: ⚠️ Recording failed; discarding it");
    QCOMPARE(loggedLines(), expected);

    // The next take starts clean and is judged on its own.
    f.factory.script.finishError.reset();
    const auto next = f.record(1.0, {-10.0f});
    QVERIFY(next);
    QVERIFY(QFile::exists(next->fileURL.toLocalFile()));
}

void tst_AudioRecordingService::failureIsAnnouncedWhileTheTakeRuns_data()
{
    // Each name picks how the fake fails: midway ends capture, and the other two report an encode
    // error with or without a full disk.
    QTest::addColumn<QStringList>("events"); // "midway", "disk full", "write error", in order
    QTest::addColumn<QString>("reason");
    QTest::newRow("capture broke off") << QStringList{QStringLiteral("midway")} << "the audio server stopped";
    QTest::newRow("disk full") << QStringList{QStringLiteral("disk full")} << "the disk is full";
    QTest::newRow("other write error") << QStringList{QStringLiteral("write error")} << "the audio file could not be written";
    // A write failure is followed by an unsuccessful finish: the first cause is the one told.
    QTest::newRow("disk full, then the finish") << QStringList{QStringLiteral("disk full"), QStringLiteral("midway")}
                                                << "the disk is full";
}

void tst_AudioRecordingService::failureIsAnnouncedWhileTheTakeRuns()
{
    QFETCH(QStringList, events);
    QFETCH(QString, reason);
    Fixture f;
    const QUrl url = f.start();
    QSignalSpy failed(f.service.get(), &AudioRecordingService::recordingFailed);
    for (const QString &event : events) {
        if (event == QLatin1String("midway"))
            f.factory.last()->failMidway();
        else
            f.factory.last()->reportEncodeError(QStringLiteral("it broke"), event == QLatin1String("disk full"));
    }
    QVERIFY(failed.wait());
    // Delivers anything still queued, so a second announcement would be counted.
    QCoreApplication::processEvents(); // a second announcement would have been posted by now
    QCOMPARE(failed.size(), 1);
    // The single argument of the only emission is the reason.
    QCOMPARE(failed.first().first().toString(), reason);
    // The service also keeps the reason after announcing it.
    QCOMPARE(f.service->takeFailure(), reason);
    // The announced take is rejected at the stop and its file removed.
    QVERIFY(!f.stop());
    QVERIFY(!QFile::exists(url.toLocalFile()));

    // A take that fails only at its stop says so through the stop, not by announcement.
    f.factory.script.finishError = QStringLiteral("Closing the audio file failed");
    f.start();
    QVERIFY(!f.service->takeFailure()); // each take starts clean
    f.time += std::chrono::seconds(2);
    QVERIFY(!f.stop());
    // The stop records the reason without emitting the signal again.
    QCOMPARE(f.service->takeFailure(), QStringLiteral("the audio file could not be written"));
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 1);
}

// What a program ended during a take left behind: only recordings, only older ones.
void tst_AudioRecordingService::recordingsOlderThanACutoffAreDeleted()
{
    // No service is built; the static cleanup still finds the folder through the XDG_RUNTIME_DIR
    // the fixture set.
    Fixture f(false);
    QVERIFY(QDir().mkpath(f.recordings()));
    // Every file's time is set relative to now.
    const QDateTime cutoff = QDateTime::currentDateTime();
    const auto make = [&](const QString &name, const QDateTime &modified) {
        const QString path = QDir(f.recordings()).filePath(name);
        QFile file(path);
        // Written out before the time is set, or the flush at close would set it anew.
        if (!file.open(QIODevice::WriteOnly) || file.write("m4a") != 3 || !file.flush()
            || !file.setFileTime(modified, QFileDevice::FileModificationTime))
            qWarning() << "could not make" << path;
        return path;
    };
    const QString left = make(QStringLiteral("recording_0A1B.m4a"), cutoff.addSecs(-3600));
    // Only 5 ms older than the cutoff, yet still deleted.
    const QString justBefore = make(QStringLiteral("recording_0A1C.m4a"), cutoff.addMSecs(-5));
    const QString newer = make(QStringLiteral("recording_0A1D.m4a"), cutoff.addSecs(60));
    // Old enough, but without the recording_ prefix it stays.
    const QString other = make(QStringLiteral("notes.m4a"), cutoff.addSecs(-3600));
    // A FIFO under a recording's name goes without being opened (that would block).
    const QString fifo = QDir(f.recordings()).filePath(QStringLiteral("recording_FIFO.m4a"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Access and modification times both one hour before the cutoff, set by utimes without opening
    // the FIFO.
    struct timeval old[2] = {{cutoff.toSecsSinceEpoch() - 3600, 0}, {cutoff.toSecsSinceEpoch() - 3600, 0}};
    QCOMPARE(::utimes(QFile::encodeName(fifo).constData(), old), 0);
    // A link is not followed to what it names.
    const QString target = make(QStringLiteral("../elsewhere.m4a"), cutoff.addSecs(-3600));
    QVERIFY(QFile::link(target, QDir(f.recordings()).filePath(QStringLiteral("recording_LINK.m4a"))));

    // Three removals: the two older recordings and the FIFO, so the link is not counted among
    // them.
    QCOMPARE(AudioRecordingService::deleteRecordingsOlderThan(cutoff), 3);
    QVERIFY(!QFile::exists(left));
    QVERIFY(!QFile::exists(justBefore));
    QVERIFY(!QFileInfo::exists(fifo));
    QVERIFY(QFile::exists(newer));
    QVERIFY(QFile::exists(other));
    QVERIFY(QFile::exists(target));
    // Without a folder there is nothing to do.
    QVERIFY(QDir(f.recordings()).removeRecursively());
    // With the folder gone the count is 0.
    QCOMPARE(AudioRecordingService::deleteRecordingsOlderThan(cutoff), 0);
}

void tst_AudioRecordingService::deleteRecordingFile()
{
    Fixture f;
    const auto result = f.record(1.0, {-10.0f});
    QVERIFY(result);
    const QString path = result->fileURL.toLocalFile();
    QVERIFY(QFile::exists(path));
    // Deletes the last take's file and forgets its URL.
    f.service->deleteRecordingFile();
    QVERIFY(!QFile::exists(path));
    QVERIFY(!f.service->audioFileURL());
    // A second call with no file left still leaves the URL empty.
    f.service->deleteRecordingFile(); // nothing left to delete
    QVERIFY(!f.service->audioFileURL());
}

// The next take is made ready while nothing else goes on: after construction, after a take
// ends or fails to start, and after a resume from sleep; never on the way into or out of a
// take, nor while one runs.
void tst_AudioRecordingService::nextTakeIsReadiedBetweenTakes()
{
    Fixture f;
    // The wake source was started once while the service was built.
    QCOMPARE(f.wake.startCount, 1);
    QCOMPARE(f.factory.prepared, 0); // queued, off the constructor's path
    // Delivers the queued readying, which happens only once the event loop runs.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.factory.prepared, 1);

    f.start();
    // A wake during a take readies nothing.
    f.wake.wake();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.factory.prepared, 1); // the start used it, and a take runs
    // This stop has no clock move, so the take is rejected as too short, yet it still counts as a
    // take that ended.
    f.stop();
    QCOMPARE(f.factory.prepared, 1);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.factory.prepared, 2);

    f.stop(); // a stray stop ends no take
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.factory.prepared, 2);

    // A wake between takes readies the next one.
    f.wake.wake();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.factory.prepared, 3);

    // A start that fails, whether the recorder will not start or cannot be created, is followed by
    // a readying.
    f.factory.script.refusesToStart = true;
    QVERIFY_THROWS_EXCEPTION(TranscriptionError, f.start());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.factory.prepared, 4);
    f.factory.creationError = QStringLiteral("Could not create the audio file: Permission denied");
    QVERIFY_THROWS_EXCEPTION(QuilloraError, f.start());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.factory.prepared, 5);

    // A wake that comes after the service is gone reaches nothing.
    f.service.reset();
    f.wake.wake();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.factory.prepared, 5);
}

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_AudioRecordingService)
#include "tst_audiorecordingservice.moc"
