// insertText's own cost on a real X server: insertions into separate applications (a Qt line
// edit, a GTK entry, three terminal emulators), each after another application took the
// clipboard (so every save reads another client's content, as after a real copy). Prints, per
// application, the median and max of the whole call and of the time beyond the fixed pauses.
#include "MemoryLogSink.h"
#include "PasteTarget.h"

#include "platform/linux/clipboard/QtPasteboard.h"
#include "platform/linux/x11/X11KeySynthesizer.h"
#include "services/keyboard/KeyboardService.h"
#include "services/keyboard/PasteboardClipboardPaster.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// Warm-up runs are inserted and checked for wrong text but are not timed.
constexpr int Warmup = 3;
constexpr int Insertions = 30;

struct Pause {
    std::chrono::milliseconds requested;
    double actualMs;
};

// Every pause the paster requests goes through here, which records the requested and the measured
// length; sleepFor's result is passed back unchanged.
QCoro::Task<bool> timedSleep(QList<Pause> *pauses, std::chrono::milliseconds duration, CancellationToken token)
{
    QElapsedTimer clock;
    clock.start();
    const bool full = co_await sleepFor(duration, std::move(token));
    pauses->append({duration, clock.nsecsElapsed() / 1e6});
    co_return full;
}

// An empty command sends nothing and reads the next reply, as for the clipboard owner's first
// announcement; a missing reply becomes an empty array, which matches no expected answer.
QByteArray ask(QProcess &process, const QByteArray &command)
{
    if (command.isEmpty())
        return test::readReply(process).value_or(QByteArray());
    return test::askHelper(process, command).value_or(QByteArray());
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Keeps the first three fields of /proc/loadavg, the 1, 5 and 15 minute averages.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '))
                                          : QStringLiteral("unknown");
}

QString cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    return QStringLiteral("unknown");
}

} // namespace

int main(int argc, char **argv)
{
    test::sharedLogSink(); // keep the benchmark's lines out of the user's log
    QGuiApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs an X server with XTEST (set DISPLAY)\n");
        return 2;
    }

    // A window manager when one is installed and none runs, as on a desktop (openbox leaves
    // by itself when another one runs).
    QProcess windowManager;
    if (!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QProcess owner;
    owner.start(QStringLiteral(CLIPBOARD_OWNER_PATH), {});
    // The owner announces "owned" once it holds the clipboard; without that, no run would start
    // from another client's content.
    if (ask(owner, {}) != "owned") {
        std::fprintf(stderr, "the clipboard owner did not start\n");
        return 1;
    }

    QList<Pause> pauses;
    // The sleeper lambda routes every pause of the paster into pauses, so each run's time spent
    // waiting can be split out below.
    PasteboardClipboardPaster paster(
        std::make_unique<QtPasteboard>(), std::make_unique<X11KeySynthesizer>(),
        [&pauses](std::chrono::milliseconds duration, CancellationToken token) {
            return timedSleep(&pauses, duration, std::move(token));
        },
        std::make_unique<QtPasteboard>(QtPasteboard::Selection::Primary));
    KeyboardService service(nullptr, &paster);
    // Mixes accented Latin, a symbol and CJK, so a lossy copy shows up as wrong text.
    const QString text = QStringLiteral("grüße ✓ 北京, a dictated sentence of ordinary length.");
    // The three fixed pauses of one paste, summed; subtracting them from a run's total leaves what
    // insertText spends on its own work and waits.
    const double fixedMs = double((PasteboardClipboardPaster::PutToKeyDown + PasteboardClipboardPaster::KeyDownToKeyUp +
                                   PasteboardClipboardPaster::KeyUpToRestore).count());

    std::printf("machine: %d CPUs, %s; load average %s\n", QThread::idealThreadCount(), qPrintable(cpuModel()),
                qPrintable(loadAverage()));
    std::printf("%d insertions per application (after %d warm-up runs); fixed pauses %.0f ms\n", Insertions, Warmup,
                fixedMs);
    int failures = 0;
    for (const test::PasteTarget::Kind &kind : test::PasteTarget::kinds(QStringLiteral(PASTE_TARGET_PATH))) {
        test::PasteTarget target(kind);
        // An application that cannot start or take focus is reported and counted as a failure, and
        // the remaining applications still run.
        if (!target.start() || !target.focus()) {
            std::fprintf(stderr, "%s\n", qPrintable(target.error().isEmpty() ? kind.name + QStringLiteral(": no focus") : target.error()));
            ++failures;
            continue;
        }
        QList<double> total, beyondFixed, fetchWait;
        int wrong = 0;
        for (int run = 0; run < Warmup + Insertions; ++run) {
            // Before each run the owner takes the clipboard again, so every insertion saves
            // content held by another client.
            if (ask(owner, "own") != "owned") {
                std::fprintf(stderr, "the clipboard owner stopped answering\n");
                return 1;
            }
            // Only this run's pauses may count toward its fetch wait.
            pauses.clear();
            QElapsedTimer clock;
            clock.start();
            // Blocks while the coroutine runs to its end, so the clock covers the whole call,
            // pauses included.
            QCoro::waitFor(service.insertText(text));
            const double totalMs = clock.nsecsElapsed() / 1e6;
            if (kind.terminal) {
                // The line goes to the program; all lines are checked at the end.
                test::runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
            } else {
                // Each field is compared and emptied right after the insertion, warm-up runs
                // included.
                if (target.fieldText() != text)
                    ++wrong;
                target.clear();
            }
            if (run < Warmup)
                continue;
            // Sums the measured lengths of only those pauses requested as FetchPollStep; a run
            // that never polled adds 0.
            double polls = 0;
            for (const Pause &pause : pauses) {
                if (pause.requested == PasteboardClipboardPaster::FetchPollStep)
                    polls += pause.actualMs;
            }
            total << totalMs;
            beyondFixed << totalMs - fixedMs;
            fetchWait << polls;
        }
        if (kind.terminal) {
            // Every line, then the empty line and the word endTerminalInput types.
            const QByteArray expected =
                QString(text + u'\n').repeated(Warmup + Insertions).toUtf8() + "\nend\n";
            // With 3 + 30 runs, the expected bytes are 33 copies of the text and a newline; any
            // mismatch sets wrong to -1, which is printed as "yes" rather than a count.
            if (target.endTerminalInput(QStringLiteral("end")) != expected)
                wrong = -1;
        }
        std::printf("%-16s insertText median %7.2f ms, max %7.2f ms; beyond the pauses median %7.2f ms; "
                    "waiting for the fetch median %6.2f ms, max %6.2f ms; wrong text: %s\n",
                    qPrintable(kind.name), median(total), *std::max_element(total.begin(), total.end()),
                    median(beyondFixed), median(fetchWait), *std::max_element(fetchWait.begin(), fetchWait.end()),
                    wrong < 0 ? "yes" : qPrintable(QString::number(wrong)));
        // Either a count of wrong fields or the -1 from a terminal marks the application as
        // failed.
        if (wrong)
            ++failures;
    }

    owner.closeWriteChannel();
    owner.waitForFinished(3000);
    // Only a window manager that is still running is stopped; openbox may already have left, or
    // may never have been started.
    if (windowManager.state() != QProcess::NotRunning) {
        windowManager.terminate();
        windowManager.waitForFinished(3000);
    }
    // Returns 1 when any application failed to start, take focus or receive the right text; a
    // missing X server returned 2 earlier.
    return failures ? 1 : 0;
}
