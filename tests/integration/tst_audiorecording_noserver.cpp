// The recording service when no audio server answers (PULSE_SERVER names a socket that
// does not exist): every path fails cleanly and quickly, and no daemon is spawned.
#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "TaskOutcome.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/audio/AacFileRecorderFactory.h"
#include "platform/linux/audio/OpenMicrophonePermission.h"
#include "platform/linux/audio/QtAudioDeviceDiscovery.h"
#include "platform/linux/pulse/PulseSystemDefaultInput.h"
#include "services/audio/AudioRecordingService.h"
#include "services/transcription/TranscriptionError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <pulse/def.h>

using namespace quillora;
using namespace quillora::test;

class tst_AudioRecordingNoServer final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Runs only where PULSE_SERVER contains "/nonexistent/", so these checks never meet a real
        // audio server.
        if (!qEnvironmentVariable("PULSE_SERVER").contains(QLatin1String("/nonexistent/")))
            QUILLORA_MISSING_COMPONENT("PULSE_SERVER must name a server that does not exist");
        sharedLogSink();
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("run"))));
        // XDG_RUNTIME_DIR now points at an empty directory inside the temporary dir, so the client
        // finds nothing from the user's own runtime directory there.
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath(QStringLiteral("run")).toUtf8());
    }

    void routingBackendFailsFast()
    {
        // A limit no call comes near: only a refusal can end these calls early.
        PulseSystemDefaultInput input(std::chrono::minutes(1));
        QElapsedTimer clock;
        clock.start();
        // Each of the three calls has to fail: no device list, no default input, and a nonzero
        // code for setting one.
        QVERIFY(!input.inputDeviceIDs());
        QVERIFY(!input.defaultInputID());
        const int code = input.setDefaultInput(QStringLiteral("probe_mic"));
        QVERIFY(code != 0);
        // A code other than PA_ERR_TIMEOUT means the server was refused, not waited out. The
        // 30-second bound is half the one-minute limit.
        QVERIFY2(code != PA_ERR_TIMEOUT, qPrintable(QString::number(code)));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    void startFailsWithClearLine_data()
    {
        QTest::addColumn<bool>("deviceChosen");
        QTest::newRow("system default") << false;
        QTest::newRow("a chosen device") << true;
    }

    void startFailsWithClearLine()
    {
        QFETCH(bool, deviceChosen);

        UserDefaults defaults(m_dir.filePath(QStringLiteral("settings.json")));
        // settings.json persists in m_dir between rows, so the key is removed first and the row
        // alone decides whether a microphone is chosen.
        defaults.remove(AudioRecordingService::selectedMicrophoneKey());
        if (deviceChosen)
            defaults.setValue(AudioRecordingService::selectedMicrophoneKey(), QStringLiteral("probe_mic"));
        QtAudioDeviceDiscovery discovery;
        PulseSystemDefaultInput defaultInput;
        OpenMicrophonePermission permission;
        AacFileRecorderFactory factory;
        // The service gets pointers to these locals, so it must not outlive this scope. The last
        // slot is left empty.
        AudioRecordingService service({&discovery, &defaultInput, &permission, &factory, &defaults, {}});
        QVERIFY(service.availableDevices().isEmpty());
        // Cleared after construction, so the comparison below sees only the lines logged by the
        // start attempt.
        sharedLogSink().clear();

        bool failed = false;
        try {
            // The failed start has to arrive as a TranscriptionError. Another error case leaves
            // failed false, and any other exception type is not caught here.
            await(service.startRecording());
        } catch (const TranscriptionError &error) {
            failed = error.errorCase() == TranscriptionError::Case::RecordingFailed;
        }
        QVERIFY(failed);
        QVERIFY(!service.isRecording());
        QStringList expected;
        // With a chosen device, the fallback warning must come before the failure line, in exactly
        // this order.
        if (deviceChosen)
            expected << QStringLiteral("⚠️ Selected mic not found, falling back to system default");
        expected << QStringLiteral(
            "❌ Could not start recording: no audio input device is available (no audio server, or no microphone)");
        QCOMPARE(sharedLogSink().messages(), expected);
        // The take that never started left no file.
        QVERIFY(QDir(AudioRecordingService::recordingsDirectory()).isEmpty());
        // Stopping after a failed start is harmless.
        QVERIFY(!await(service.stopRecording()));
    }

    // The diagnostics say so rather than "OK": nothing forbids recording, yet there is
    // nothing to record from.
    void microphoneUnavailable()
    {
        OpenMicrophonePermission permission;
        // Permission reads as granted while the unavailable reason still names the missing server.
        QCOMPARE(permission.status(), MicrophonePermission::Status::Authorized);
        QCOMPARE(permission.unavailableReason(), QStringLiteral("No audio server"));
    }

private:
    QTemporaryDir m_dir;
};

// Uses a GUI-less main, so no display is needed.
QTEST_GUILESS_MAIN(tst_AudioRecordingNoServer)
#include "tst_audiorecording_noserver.moc"
