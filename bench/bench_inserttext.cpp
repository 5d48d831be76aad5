// insertText's own cost on a real X server: 50 insertions into a separate application, each
// after another application took the clipboard (so every save reads another client's
// content, as after a real copy). Prints median and max of the time beyond the fixed pauses.
#include "MemoryLogSink.h"

#include "platform/linux/clipboard/QtPasteboard.h"
#include "platform/linux/x11/X11KeySynthesizer.h"
#include "services/KeyboardService.h"
#include "services/PasteboardClipboardPaster.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

constexpr int Warmup = 3;
constexpr int Insertions = 50;

struct Pause {
    std::chrono::milliseconds requested;
    double actualMs;
};

QCoro::Task<bool> timedSleep(QList<Pause> *pauses, std::chrono::milliseconds duration, CancellationToken token)
{
    QElapsedTimer clock;
    clock.start();
    const bool full = co_await sleepFor(duration, std::move(token));
    pauses->append({duration, clock.nsecsElapsed() / 1e6});
    co_return full;
}

bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s)
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(2);
    }
    return true;
}

QByteArray ask(QProcess &process, const QByteArray &command)
{
    if (!command.isEmpty())
        process.write(command + '\n');
    if (!spinUntil([&] { return process.canReadLine(); }))
        return {};
    return process.readLine().trimmed();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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

    QProcess owner;
    QProcess target;
    owner.start(QStringLiteral(CLIPBOARD_OWNER_PATH), {});
    target.start(QStringLiteral(PASTE_TARGET_PATH), {});
    const QByteArray ready = ask(target, {});
    if (ask(owner, {}) != "owned" || !ready.startsWith("ready ")) {
        std::fprintf(stderr, "helper applications did not start\n");
        return 1;
    }
    if (QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                                      QString::fromLatin1(ready.mid(6))}) != 0) {
        std::fprintf(stderr, "xdotool could not focus the target\n");
        return 1;
    }

    QList<Pause> pauses;
    PasteboardClipboardPaster paster(std::make_unique<QtPasteboard>(), std::make_unique<X11KeySynthesizer>(),
                                     [&pauses](std::chrono::milliseconds duration, CancellationToken token) {
                                         return timedSleep(&pauses, duration, std::move(token));
                                     });
    KeyboardService service(nullptr, &paster);
    const QString text = QStringLiteral("grüße ✓ 北京, a dictated sentence of ordinary length.");
    const double fixedMs = double((PasteboardClipboardPaster::PutToKeyDown + PasteboardClipboardPaster::KeyDownToKeyUp +
                                   PasteboardClipboardPaster::KeyUpToRestore).count());

    QList<double> beyondFixed, fetchWait, ownWork;
    int wrong = 0;
    for (int run = 0; run < Warmup + Insertions; ++run) {
        if (ask(owner, "own") != "owned" || ask(target, "clear") != "cleared") {
            std::fprintf(stderr, "helper applications stopped answering\n");
            return 1;
        }
        pauses.clear();
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(service.insertText(text));
        const double totalMs = clock.nsecsElapsed() / 1e6;
        if (ask(target, "text") != "text " + text.toUtf8().toHex())
            ++wrong;
        if (run < Warmup)
            continue;

        double fixedActual = 0, polls = 0;
        for (const Pause &pause : pauses) {
            if (pause.requested == PasteboardClipboardPaster::FetchPollStep)
                polls += pause.actualMs;
            else
                fixedActual += pause.actualMs;
        }
        beyondFixed << totalMs - fixedMs;
        fetchWait << polls;
        ownWork << totalMs - fixedActual - polls;
    }

    std::printf("machine: %d CPUs, %s\n", QThread::idealThreadCount(), qPrintable(cpuModel()));
    std::printf("%d insertions into a separate application (after %d warm-up runs), wrong text: %d\n",
                Insertions, Warmup, wrong);
    std::printf("beyond the fixed %.0f ms of pauses: median %.2f ms, max %.2f ms\n", fixedMs, median(beyondFixed),
                *std::max_element(beyondFixed.begin(), beyondFixed.end()));
    std::printf("  of which waiting for the target's fetch: median %.2f ms, max %.2f ms\n", median(fetchWait),
                *std::max_element(fetchWait.begin(), fetchWait.end()));
    std::printf("  work alone (timer overshoot removed): median %.2f ms, max %.2f ms\n", median(ownWork),
                *std::max_element(ownWork.begin(), ownWork.end()));

    owner.closeWriteChannel();
    target.closeWriteChannel();
    owner.waitForFinished(3000);
    target.waitForFinished(3000);
    return wrong ? 1 : 0;
}
