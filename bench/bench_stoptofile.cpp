// Stop-to-file: how long stopRecording takes, from its call until it returns with the .m4a
// complete (encoder flushed, index written, file closed), after 10 s of recording a tone
// played into the virtual microphone. Five takes; each file is checked with ffprobe
// afterwards (outside the timing). Needs the private PulseAudio of scripts/test-env.sh.
//   bash scripts/test-env.sh build-audio/bench/bench_stoptofile
#include "MemoryLogSink.h"
#include "TaskOutcome.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/audio/AacFileRecorderFactory.h"
#include "platform/linux/audio/OpenMicrophonePermission.h"
#include "platform/linux/audio/QtAudioDeviceDiscovery.h"
#include "platform/linux/pulse/PulseSystemDefaultInput.h"
#include "services/audio/AudioRecordingService.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace quillora;

namespace {

// Five takes, so after sorting the median printed at the end is stops[2], the third fastest.
constexpr int Takes = 5;
// Each take records for this long; the tone is written one second longer so that it still plays
// when the recording is stopped.
constexpr int RecordMs = 10000;

// A 440 Hz tone at -12 dBFS, 48 kHz mono 16-bit, as a WAV file.
bool writeTone(const QString &path, double seconds)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 rate = 48000;
    // For 11 s this gives 528000 frames and, at 2 bytes per mono 16-bit frame, 1056000 data bytes.
    const quint32 frames = quint32(seconds * rate);
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", the 24-byte fmt chunk
    // and the 8-byte data header, hence 36 plus the data bytes.
    out << quint32(36 + frames * 2);
    out.writeRawData("WAVEfmt ", 8);
    // The fmt chunk: length 16, PCM format 1, one channel, the sample rate, byte rate rate * 2,
    // block align 2 and 16 bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(frames * 2);
    for (quint32 i = 0; i < frames; ++i)
        out << qint16(std::lround(0.25 * 32767 * std::sin(2 * M_PI * 440.0 * i / rate)));
    // A failed write of any header field or sample leaves the stream status not Ok, so the caller
    // gives up.
    return out.status() == QDataStream::Ok;
}

double fileDuration(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("format=duration"), QStringLiteral("-of"),
                                            QStringLiteral("csv=p=0"), path});
    // A missing ffprobe, a timeout or a non-zero exit gives -1, which then fails the completeness
    // check in main.
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        return -1;
    return probe.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "PULSE_SERVER is not set: run inside scripts/test-env.sh\n");
        return 2;
    }
    quillora::test::sharedLogSink(); // keep the service's lines off the system log
    QTemporaryDir dir;
    // Set before the service is built, so the recordings go into the temporary directory and are
    // removed with it.
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8()); // the recordings land in dir
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    if (!writeTone(tone, RecordMs / 1000.0 + 1.0)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(tone));
        return 2;
    }
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    QtAudioDeviceDiscovery discovery;
    PulseSystemDefaultInput defaultInput;
    OpenMicrophonePermission permission;
    AacFileRecorderFactory factory;
    AudioRecordingService service({&discovery, &defaultInput, &permission, &factory, &defaults, {}});

    std::printf("stop-to-file after %d s recordings, %d takes, target <= 30 ms\n", RecordMs / 1000, Takes);
    std::vector<double> stops;
    for (int i = 0; i < Takes; ++i) {
        QProcess player;
        // The tone starts before the recording, so capture sees sound from its first samples.
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), tone});
        if (!player.waitForStarted()) {
            std::fprintf(stderr, "paplay did not start\n");
            return 2;
        }
        quillora::test::await(service.startRecording());
        QTest::qWait(RecordMs);

        QElapsedTimer clock;
        // Only the stopRecording call is timed; stopping the player and probing the file come
        // afterwards.
        clock.start();
        const auto result = quillora::test::await(service.stopRecording());
        const double stopMs = clock.nsecsElapsed() / 1e6;
        player.kill();
        player.waitForFinished();
        if (!result) {
            std::fprintf(stderr, "take %d was rejected\n", i + 1);
            return 1;
        }
        const double duration = fileDuration(result->fileURL.toLocalFile());
        std::printf("take %d: stop %.2f ms, file %.3f s (measured %.3f s)\n", i + 1, stopMs, duration, result->duration);
        // A file more than 0.3 s short of the recording time, for example 9.6 s, counts as
        // incomplete.
        if (duration < RecordMs / 1000.0 - 0.3) {
            std::fprintf(stderr, "the file is not complete\n");
            return 1;
        }
        service.deleteRecordingFile();
        stops.push_back(stopMs);
    }
    std::sort(stops.begin(), stops.end());
    // Takes is non-zero, so stops is never empty here and back() is the largest time.
    std::printf("stopRecording: median %.2f ms, max %.2f ms\n", stops[stops.size() / 2], stops.back());
    return 0;
}
