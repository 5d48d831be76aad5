// What a dictation costs between the release of the key and the text in the focused
// application, beyond the engine: the dictation host (the real controller over the desktop's
// services, in a process of its own) records a spoken sentence from the private PulseAudio
// microphone, sends it to an OpenAI stand-in on 127.0.0.1 that answers at once, and types the
// answer into a separate application. The key goes down and up through XTest here; the
// application stamps the moment its text changed on the same monotonic clock.
// Prints per dictation and as median / max: release → text visible, release → upload
// received, upload received → text visible, and the total without the fixed 50 ms pause
// between putting the text on the clipboard and pressing the paste keys.
#include "BenchFigures.h"
#include "DictationFixture.h"
#include "DictationHost.h"
#include "PasteTarget.h"

#include "foundation/UserDefaults.h"
#include "services/keyboard/PasteboardClipboardPaster.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace quillora;
using namespace quillora::test;
using namespace quillora::bench;
using namespace std::chrono_literals;

namespace {

// Warm-up dictations run and are checked like the rest, but they are left out of the printed
// figures and the step table.
constexpr int Warmup = 2;
constexpr int Dictations = 20;

// Prints the reason and hands main its exit code 1.
int fail(const char *why)
{
    std::fprintf(stderr, "bench_dictation: %s\n", why);
    return 1;
}

// Where the time after the release goes, from the times of the host's own log lines (wall
// clock, milliseconds): the median gap between consecutive steps over the measured dictations.
void printSteps(const QString &logPath, int skipped)
{
    // Each pair is a label for the printed table and the start of the host's log message that
    // marks the step; the order matters, since index 0 opens a dictation and each gap is measured
    // from the step before it.
    const QList<QPair<QByteArray, QByteArray>> steps{
        {"recorder stopped", "✅ Recording complete"},
        {"key read, request sent", "🔄 Transcription attempt 1/"},
        {"answer read", "✅ Transcribed: "},
        {"history written", "💾 History: "},
        {"text on the clipboard", "📋 Using smart clipboard method"},
    };
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return;
    QList<QList<double>> gaps(steps.size());
    QList<double> times;
    int dictation = -1;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Log lines are tab-separated, with the time stamp in field 0 and the message in field 6;
        // shorter lines are skipped.
        if (fields.size() < 7)
            continue;
        const QDateTime at = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODateWithMs);
        // Index of the first step whose marker starts the message, or steps.size() when none does.
        const qsizetype step = std::find_if(steps.cbegin(), steps.cend(),
                                            [&](const auto &s) { return fields[6].startsWith(s.second); })
                               - steps.cbegin();
        if (step == steps.size())
            continue;
        // A "Recording complete" line starts a new dictation and drops the times of the one
        // before; lines before the first such line belong to dictation -1 and are never counted.
        if (step == 0) {
            ++dictation;
            times.clear();
        }
        times << double(at.toMSecsSinceEpoch());
        // A gap is kept only when every earlier step of this dictation appeared once and in order:
        // after steps 0, 1 and 2, times holds 3 entries, so step 2 records times[2] - times[1]; a
        // missing or repeated line shifts the count and drops that dictation's later gaps.
        if (dictation >= skipped && step > 0 && times.size() == step + 1)
            gaps[step] << times[step] - times[step - 1];
    }
    std::printf("\nsteps after the recorder stopped (host log, ms resolution), median / max:\n");
    // Step 0 has no gap before it, so the table starts at index 1.
    for (qsizetype i = 1; i < steps.size(); ++i) {
        if (!gaps[i].isEmpty())
            std::printf("  → %-24s %6.1f / %6.1f ms\n", steps[i].first.constData(), median(gaps[i]), maximum(gaps[i]));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Both variables are taken as the sign that the private audio server and the keyring are set
    // up.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
        return fail("run inside scripts/test-env.sh and scripts/with-keyring.sh (see bench/README.md)");
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return fail("no X server");
    const KeyCode fnKey = XKeysymToKeycode(display, XStringToKeysym("Control_R"));

    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    if (!DictationFixture::speak(speech, QStringLiteral("Please type this sentence into the window for me")))
        return fail("espeak-ng failed");

    DictationFixture::storeSignedInUser();
    HttpTestServer server;
    qint64 uploadReceivedAt = 0;
    // Stamps the upload on the same monotonic clock as the key release, then answers at once; any
    // other path gets 404.
    server.setHandler([&uploadReceivedAt](const HttpTestServer::Request &request) {
        if (request.path == DictationFixture::TranscriptionPath) {
            uploadReceivedAt = monotonicNs();
            return DictationFixture::transcriptionAnswer();
        }
        return HttpTestServer::Response::text(404, "not here");
    });
    {
        UserDefaults defaults(dir.filePath(QStringLiteral("config/quillora/settings.json")));
        DictationFixture::writeSettings(defaults, server);
    }

    QProcess target;
    target.start(QStringLiteral(PASTE_TARGET_PATH), {});
    // The paste target's first line is "ready " followed by its window id, which xdotool uses to
    // focus the window in each round.
    const std::optional<QByteArray> ready = readReply(target);
    if (!ready || !ready->startsWith("ready "))
        return fail("the paste target did not start");
    const QString targetWindow = QString::fromLatin1(ready->mid(6));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    DictationHost host;
    if (!host.start(QStringLiteral(DICTATION_HOST_PATH), environment) || !host.waitFor("ready"))
        return fail("the dictation host did not get ready");

    // Only the pause between putting the text on the clipboard and pressing the paste keys, in
    // milliseconds; it is subtracted from the total to give the beyondPauses column.
    const double fixedPauseMs = std::chrono::duration<double, std::milli>(PasteboardClipboardPaster::PutToKeyDown).count();
    QList<double> totals, uploads, afterUploads, beyondPauses;
    std::printf("dictation  release→visible  release→upload  upload→visible  (ms)\n");
    for (int round = 0; round < Warmup + Dictations; ++round) {
        // Each round empties the field and focuses the target again, so the comparison below sees
        // only this dictation's text.
        if (askHelper(target, "clear") != QByteArray("cleared")
            || !runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), targetWindow}))
            return fail("the paste target cannot be focused");
        XTestFakeKeyEvent(display, fnKey, True, CurrentTime);
        XSync(display, False);
        // The speech is played only after the host reports that it is recording and capturing, so
        // none of the sentence is lost before capture begins.
        if (!host.waitFor("state recording") || !host.waitFor("capturing"))
            return fail("no recording began");
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), speech});
        // Waiting for paplay to exit means the whole sentence was played into probe_sink before
        // the key is released.
        if (!spinUntil([&] { return player.state() == QProcess::NotRunning; }))
            return fail("paplay hung");
        // Cleared before the release, so a stamp left from the previous round cannot pass the
        // check below.
        uploadReceivedAt = 0;
        XTestFakeKeyEvent(display, fnKey, False, CurrentTime);
        XSync(display, False);
        // Taken after XSync has flushed the release to the X server, on the same clock the target
        // and the handler use.
        const qint64 releasedAt = monotonicNs();
        if (!host.waitFor("state idle"))
            return fail("the dictation did not finish");
        const QByteArray changed = askHelper(target, "changed").value_or(QByteArray());
        // Skips the first 8 bytes of the reply and reads the rest as the target's monotonic stamp;
        // a reply without a number yields 0, which counts as no arrival.
        const qint64 visibleAt = changed.mid(8).toLongLong();
        if (targetTextOf(target) != DictationFixture::Transcript || visibleAt == 0 || uploadReceivedAt == 0)
            return fail("the text did not arrive");
        if (round < Warmup)
            continue;
        // Converts nanoseconds to milliseconds: a gap of 312,400,000 ns prints as 312.4 ms.
        const double total = (visibleAt - releasedAt) / 1e6;
        const double upload = (uploadReceivedAt - releasedAt) / 1e6;
        totals << total;
        uploads << upload;
        afterUploads << total - upload;
        beyondPauses << total - fixedPauseMs;
        std::printf("%9d  %15.1f  %14.1f  %14.1f\n", round - Warmup + 1, total, upload, total - upload);
    }
    std::printf("\n%d dictations on %s, %d CPUs (%s), load %s\n", Dictations, cpuModel().constData(),
                QThread::idealThreadCount(), qPrintable(QSysInfo::prettyProductName()),
                loadAverage().constData());
    std::printf("release → text visible:            median %7.1f  max %7.1f ms\n", median(totals), maximum(totals));
    std::printf("  release → upload received:       median %7.1f  max %7.1f ms\n", median(uploads), maximum(uploads));
    std::printf("  upload received → text visible:  median %7.1f  max %7.1f ms\n", median(afterUploads),
                maximum(afterUploads));
    std::printf("beyond the fixed %.0f ms pause:     median %7.1f  max %7.1f ms\n", fixedPauseMs, median(beyondPauses),
                maximum(beyondPauses));
    host.stop();
    // Warmup is passed as the count of dictations to skip, which matches the rounds left out
    // above.
    printSteps(dir.filePath(QStringLiteral("state/quillora/quillora.log")), Warmup);
    target.closeWriteChannel();
    target.waitForFinished(3000);
    XCloseDisplay(display);
    return 0;
}
