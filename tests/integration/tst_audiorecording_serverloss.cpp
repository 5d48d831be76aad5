// The audio server going away in the middle of a take. The test starts a PulseAudio of
// its own (scripts/start-pulse.sh) before anything in this process talks to an audio
// server, records from it, and kills that daemon by its PID: the private PulseAudio of
// scripts/test-env.sh, which later tests need, is never touched.
#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "TaskOutcome.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/audio/AacFileRecorder.h"
#include "platform/linux/audio/AacFileRecorderFactory.h"
#include "platform/linux/audio/OpenMicrophonePermission.h"
#include "platform/linux/audio/QtAudioDeviceDiscovery.h"
#include "platform/linux/pulse/PulseSystemDefaultInput.h"
#include "services/audio/AudioRecordingService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <utility>
#include <sys/types.h>

using namespace quillora;
using namespace quillora::test;

class tst_AudioRecordingServerLoss final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void serverKilledDuringTake();
    void serverRestartedWhileIdle();
    void microphoneAvailabilityFollowsTheServer();

private:
    // Starts a daemon with the socket in the same place each time (m_pulseServer).
    bool startPulse();
    bool killPulse();

    QTemporaryDir m_dir;
    QString m_pulseServer;
    pid_t m_pulsePid = 0;
};

void tst_AudioRecordingServerLoss::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        QUILLORA_MISSING_COMPONENT("pulseaudio (scripts/setup.sh --tests)");
    sharedLogSink();
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("run"))));
    QVERIFY(QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", m_dir.filePath(QStringLiteral("run")).toUtf8());

    QVERIFY(startPulse());
    // Before the first use of Qt Multimedia, which connects once per process.
    qputenv("PULSE_SERVER", m_pulseServer.toUtf8());
}

bool tst_AudioRecordingServerLoss::startPulse()
{
    QProcess starter;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PA_RUNTIME"), m_dir.filePath(QStringLiteral("pulse")));
    // The environment's own daemon holds PulseAudio's name on the session bus, and a second
    // daemon that cannot take it gives up; this one stays off the bus.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    starter.setProcessEnvironment(env);
    starter.start(QStringLiteral("bash"), {QStringLiteral(QUILLORA_START_PULSE)});
    if (!starter.waitForFinished(30000) || starter.exitCode() != 0)
        return false;
    const QString out = QString::fromUtf8(starter.readAllStandardOutput());
    static const QRegularExpression line(QStringLiteral("export PULSE_SERVER=(\\S+); PA_PID=(\\d+)"));
    const QRegularExpressionMatch match = line.match(out);
    if (!match.hasMatch()) {
        qWarning().noquote() << "start-pulse.sh said:" << out;
        return false;
    }
    m_pulseServer = match.captured(1);
    m_pulsePid = pid_t(match.captured(2).toInt());
    return true;
}

bool tst_AudioRecordingServerLoss::killPulse()
{
    if (m_pulsePid <= 0 || ::kill(m_pulsePid, SIGKILL) != 0)
        return false;
    const pid_t pid = std::exchange(m_pulsePid, 0);
    // Not our child: gone once signal 0 finds no such process.
    return QTest::qWaitFor([pid] { return ::kill(pid, 0) != 0; }, 10000);
}

void tst_AudioRecordingServerLoss::cleanupTestCase()
{
    if (m_pulsePid > 0)
        ::kill(m_pulsePid, SIGKILL);
}

void tst_AudioRecordingServerLoss::serverKilledDuringTake()
{
    UserDefaults defaults(m_dir.filePath(QStringLiteral("settings.json")));
    QtAudioDeviceDiscovery discovery;
    PulseSystemDefaultInput defaultInput;
    OpenMicrophonePermission permission;
    AacFileRecorderFactory factory;
    AudioRecordingService service({&discovery, &defaultInput, &permission, &factory, &defaults, {}});
    QVERIFY(!service.availableDevices().isEmpty());

    // Speech in a take long enough to be kept: only the failure can reject it.
    const QString speech = m_dir.filePath(QStringLiteral("speech.wav"));
    QVERIFY(QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speech,
                                                            QStringLiteral("Type this for me please")})
            == 0);
    bool heard = false;
    QObject listening; // ends the connection with this function, early returns included
    connect(&service, &AudioRecordingService::audioLevelChanged, &listening,
            [&heard](float level) { heard = heard || level > 0.125f; });

    const QUrl url = await(service.startRecording());
    auto *recorder = dynamic_cast<AacFileRecorder *>(service.audioRecorder());
    QVERIFY(recorder);
    qint64 frames = 0;
    connect(recorder, &AacFileRecorder::samplesCaptured, &listening, [&frames](qint64 more) { frames += more; });
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), speech});
    // A second of audio with speech in it has reached the encoder.
    QTRY_VERIFY_WITH_TIMEOUT(heard && frames >= 16000, 15000);
    bool finishedSuccessfully = true;
    const auto serviceCallback = recorder->onFinished;
    recorder->onFinished = [&](bool successfully) {
        finishedSuccessfully = successfully;
        serviceCallback(successfully);
    };
    sharedLogSink().clear();

    QSignalSpy stopped(&service, &AudioRecordingService::isRecordingChanged);
    QSignalSpy failed(&service, &AudioRecordingService::recordingFailed);
    QVERIFY(killPulse()); // runs the event loop until the daemon is gone: the stop may come meanwhile
    QTRY_VERIFY_WITH_TIMEOUT(!stopped.isEmpty(), 20000);
    QCOMPARE(stopped.first().first().toBool(), false);
    QVERIFY(!recorder->isRecording());
    QVERIFY(!finishedSuccessfully);
    // Announced while the take runs, before anyone stops it: the user is told at once.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("the audio server stopped"));
    QCOMPARE(service.takeFailure(), QStringLiteral("the audio server stopped"));

    player.kill();
    player.waitForFinished();

    // The failed take is not handed out, and its file goes.
    QVERIFY(!await(service.stopRecording()));
    QCOMPARE(sharedLogSink().messages().last(), QStringLiteral("⚠️ Recording failed; discarding it"));
    QVERIFY(!QFile::exists(url.toLocalFile()));
    QVERIFY(!service.audioFileURL());
    QCOMPARE(failed.size(), 1);
}

// The audio server restarts while no take runs (as after a resume from sleep): the
// connection kept from before is found dead and made anew by the next call, which answers,
// rather than failing once on the old one.
void tst_AudioRecordingServerLoss::serverRestartedWhileIdle()
{
    if (m_pulsePid <= 0)
        QVERIFY(startPulse());
    PulseSystemDefaultInput server;
    QCOMPARE(server.connect(), 0);
    const auto before = server.inputDeviceIDs();
    QVERIFY(before && before->contains(QStringLiteral("probe_mic")));

    QVERIFY(killPulse());
    QVERIFY(startPulse()); // the same socket path, a new daemon

    const auto after = server.inputDeviceIDs();
    QVERIFY(after);
    QCOMPARE(*after, *before);
    QCOMPARE(server.defaultInputID(), QStringLiteral("probe_mic"));
}

// What the diagnostics report of the microphone is what the server offers at the moment:
// a microphone, then only the outputs' monitors, then no server at all. One object asks
// throughout, as the diagnostics' does.
void tst_AudioRecordingServerLoss::microphoneAvailabilityFollowsTheServer()
{
    if (m_pulsePid <= 0)
        QVERIFY(startPulse());
    OpenMicrophonePermission permission;
    QCOMPARE(permission.status(), MicrophonePermission::Status::Authorized);
    QCOMPARE(permission.unavailableReason(), QString());

    // probe_mic (and the loopback that reads it) gone: the null sinks' monitors are left,
    // which are no microphones.
    for (const char *module : {"module-loopback", "module-remap-source"}) {
        QCOMPARE(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::fromLatin1(module)}),
                 0);
    }
    QCOMPARE(permission.unavailableReason(), QStringLiteral("No input device"));

    QVERIFY(killPulse());
    QCOMPARE(permission.unavailableReason(), QStringLiteral("No audio server"));
    QCOMPARE(permission.status(), MicrophonePermission::Status::Authorized);
}

QTEST_GUILESS_MAIN(tst_AudioRecordingServerLoss)
#include "tst_audiorecording_serverloss.moc"
