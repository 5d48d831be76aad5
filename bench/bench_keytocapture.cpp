// Key-to-capture: from the X key event of an Fn press to the first captured samples reaching
// the encoder, through the app's own path: XInput2 key watching (the keyboard service over
// the X11 key source), the dictation controller, the recording service over the desktop's
// backends and the recorder over Qt Multimedia, against the X server in DISPLAY and the audio
// server in PULSE_SERVER. Run it inside scripts/test-env.sh (Xvfb, private PulseAudio):
//   cmake --build build --target bench_keytocapture
//   bash scripts/test-env.sh build/bench/bench_keytocapture [--presses N] [--idle SECONDS] [--idle-rounds N]
//
// The Fn key (Control_R) is pressed with XTEST over a connection of the benchmark's own; the
// clock starts as the request leaves. Each key is released once the first samples arrived, a
// take too short to keep, and the next press comes 0.4 s later. Reported on their own: the
// first press of the process, and the first press after each idle pause (60 s by default),
// with the time split into its stages.
//
// Not in the figure: the account session is a stand-in that is always signed in and answers
// the token check at once (the app's session reads the keyring there).
#include "FakeAccountSession.h"
#include "MemoryLogSink.h"

#include "platform/FrontmostApplication.h"
#include "platform/linux/audio/AacFileRecorder.h"
#include "services/audio/AudioRecordingService.h"
#include "services/keyboard/KeyboardService.h"
#include "viewmodels/RecordingViewModel.h"
#include "viewmodels/TranslationRoutes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

// After Qt: Xlib's macros clash with Qt names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace quillora;
using Kind = RecordingState::Kind;

namespace {

constexpr int CaptureTimeoutMs = 5000;

// Milliseconds from the key event to each stage; negative: not reached.
struct Press {
    double keySeen = -1;      // the keyboard service reported Fn down
    double takeStarting = -1; // the controller began the take (token checked)
    double recording = -1;    // the recording service returned, the recorder running
    double firstBuffer = -1;  // the first captured samples reached the encoder
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
        if (line.startsWith("model name"))
            return QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
    }
    return QStringLiteral("unknown");
}

class Bench final {
public:
    Bench(Display *display, RecordingViewModel &vm) : m_display(display), m_vm(vm)
    {
        m_fnKey = XKeysymToKeycode(display, XK_Control_R);
        KeyboardService &keys = vm.keyboardService();
        // Wrapped, not replaced: the controller's own reaction still runs.
        auto pressed = keys.onFnKeyPressed;
        keys.onFnKeyPressed = [this, pressed](bool option, bool shift) {
            mark(m_press.keySeen);
            pressed(option, shift);
        };
        QObject::connect(&vm, &RecordingViewModel::recordingStateChanged, &m_context, [this](const RecordingState &s) {
            if (s.kind() == Kind::Recording)
                mark(m_press.takeStarting);
            wake();
        });
        AudioRecordingService &service = vm.audioService();
        QObject::connect(&service, &AudioRecordingService::isRecordingChanged, &m_context, [this, &service](bool on) {
            if (!on)
                return;
            mark(m_press.recording);
            // The first batch is read on a later turn of the event loop, never inside the start.
            if (auto *recorder = dynamic_cast<AacFileRecorder *>(service.audioRecorder()))
                QObject::connect(recorder, &AacFileRecorder::samplesCaptured, &m_context,
                                 [this] {
                                     mark(m_press.firstBuffer);
                                     wake();
                                 });
        });
    }

    // Runs the event loop (as the app does, never a sleep between its turns) until `done`
    // holds or `timeoutMs` has passed; `done` is looked at whenever a stage is reached.
    bool runUntil(std::function<bool()> done, int timeoutMs)
    {
        if (done && done())
            return true;
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        m_loop = &loop;
        m_done = std::move(done);
        loop.exec();
        m_loop = nullptr;
        return m_done && m_done();
    }

    std::optional<Press> press()
    {
        m_press = Press{};
        m_clock.start();
        XTestFakeKeyEvent(m_display, m_fnKey, True, CurrentTime);
        XFlush(m_display);
        const bool captured = runUntil([this] { return m_press.firstBuffer >= 0; }, CaptureTimeoutMs);
        XTestFakeKeyEvent(m_display, m_fnKey, False, CurrentTime);
        XFlush(m_display);
        // Released before half a second, the take is thrown away and the controller goes idle.
        const bool idle = runUntil([this] { return m_vm.recordingState().kind() == Kind::Idle; }, CaptureTimeoutMs);
        if (!captured || !idle)
            return std::nullopt;
        return m_press;
    }

private:
    void wake()
    {
        if (m_loop && m_done && m_done())
            m_loop->quit();
    }

    void mark(double &stage)
    {
        if (stage < 0)
            stage = m_clock.nsecsElapsed() / 1e6;
    }

    Display *m_display;
    RecordingViewModel &m_vm;
    KeyCode m_fnKey = 0;
    QElapsedTimer m_clock;
    Press m_press;
    QEventLoop *m_loop = nullptr;
    std::function<bool()> m_done;
    QObject m_context; // ends the connections with the benchmark
};

void printPress(const char *label, const Press &p)
{
    std::printf("%-34s first buffer %6.1f ms  (key seen %.1f, take starting %.1f, recorder running %.1f)\n", label,
                p.firstBuffer, p.keySeen, p.takeStarting, p.recording);
}

void printSeries(const char *label, const std::vector<Press> &presses)
{
    std::vector<double> first;
    std::vector<double> seen;
    std::vector<double> starting;
    std::vector<double> running;
    for (const Press &p : presses) {
        first.push_back(p.firstBuffer);
        seen.push_back(p.keySeen);
        starting.push_back(p.takeStarting - p.keySeen);
        running.push_back(p.recording - p.takeStarting);
    }
    std::printf("%-34s first buffer median %6.1f ms  max %6.1f  min %6.1f over %zu presses\n", label, median(first),
                *std::max_element(first.begin(), first.end()), *std::min_element(first.begin(), first.end()),
                presses.size());
    std::printf("%-34s   stages (median/max): key seen %.1f/%.1f, to take start %.1f/%.1f, start call %.1f/%.1f\n", "",
                median(seen), *std::max_element(seen.begin(), seen.end()), median(starting),
                *std::max_element(starting.begin(), starting.end()), median(running),
                *std::max_element(running.begin(), running.end()));
}

int intArgument(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "PULSE_SERVER or DISPLAY is not set: run inside scripts/test-env.sh\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int presses = intArgument(args, QStringLiteral("--presses"), 20);
    const int gapMs = intArgument(args, QStringLiteral("--gap"), 400);
    const int idleSeconds = intArgument(args, QStringLiteral("--idle"), 60);
    const int idleRounds = intArgument(args, QStringLiteral("--idle-rounds"), 2);
    test::sharedLogSink(); // keep the app's lines off the system log

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 2;
    }
    std::printf("machine: %d processors, %s\n", QThread::idealThreadCount(), qPrintable(cpuModel()));

    // The app at launch: the desktop's services, key watching on.
    test::FakeAccountSession session;
    RecordingViewModel::Dependencies deps = RecordingViewModel::Dependencies::system();
    deps.session = &session;
    RecordingViewModel vm(std::move(deps));
    vm.keyboardService().startMonitoring();
    if (!vm.keyboardService().isMonitoring()) {
        std::fprintf(stderr, "key watching did not start (XInput 2.2 and XTEST needed)\n");
        return 2;
    }
    if (vm.audioService().availableDevices().isEmpty()) {
        std::fprintf(stderr, "no microphone on the audio server\n");
        return 2;
    }

    Bench bench(display, vm);
    bench.runUntil({}, 1000); // launch settles

    std::printf("key-to-capture: %d presses %d ms apart; the first press after %d s idle, %d times\n", presses, gapMs,
                idleSeconds, idleRounds);
    auto fail = [&](const char *what) {
        std::fprintf(stderr, "%s captured nothing\n", what);
        std::fprintf(stderr, "%s\n", qPrintable(test::sharedLogSink().messages().join(QLatin1Char('\n'))));
        return 1;
    };
    const auto first = bench.press();
    if (!first)
        return fail("the first press");
    printPress("first press after launch", *first);

    std::vector<Press> series;
    for (int i = 0; i < presses; ++i) {
        bench.runUntil({}, gapMs);
        const auto p = bench.press();
        if (!p)
            return fail("a press of the series");
        series.push_back(*p);
    }
    if (!series.empty())
        printSeries("series", series);

    std::vector<Press> afterIdle;
    for (int round = 0; round < idleRounds; ++round) {
        bench.runUntil({}, idleSeconds * 1000);
        const auto p = bench.press();
        if (!p)
            return fail("a press after idle");
        printPress(qPrintable(QStringLiteral("first press after %1 s idle").arg(idleSeconds)), *p);
        afterIdle.push_back(*p);
    }
    if (!afterIdle.empty())
        printSeries("after idle", afterIdle);
    XCloseDisplay(display);
    return 0;
}
