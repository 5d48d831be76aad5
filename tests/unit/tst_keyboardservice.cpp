/*
 * Drives KeyboardService through scripted scenarios against a fake modifier-key source and
 * compares a trace of what happened with an expected list. Each row is a list of step words that
 * scenario() runs in order. Callback calls are traced as they fire. After each step come one
 * "prompt" if the fake counted a prompted trust check, one "+monitor" or "-monitor" per monitor
 * added or removed, and then each new log line. Key steps name a modifier word for the fake to
 * send, and an "own:" prefix sends it to the app's own window.
 */
#include "FakeModifierKeySource.h"
#include "MemoryLogSink.h"

#include "services/keyboard/KeyboardService.h"

#include <QTest>

#include <memory>

using namespace quillora;
using quillora::test::FakeModifierKeySource;

namespace {

// The log lines that startMonitoring leaves, written the way scenario() renders a log record:
// category, level name, then the message.
const QString ReadyLine = QStringLiteral("Keyboard info: ✅ Quillora ready - Hold Fn to record");
const QString UntrustedLine = QStringLiteral("Keyboard error: ❌ Accessibility permissions not granted");

// "fn+ctrl+shift" → flag word; "none" → 0. Nothing when a part is not a key name.
std::optional<quint64> parseFlags(const QString &step)
{
    // "none" is checked first because splitting it gives one part that is no key name, which would
    // return nothing.
    if (step == QLatin1String("none"))
        return 0;
    // Parts are OR-ed in, so order and repeats do not matter: "fn+shift", "shift+fn" and
    // "fn+fn+shift" all give the same word.
    quint64 flags = 0;
    const QStringList parts = step.split(QLatin1Char('+'));
    // Any part that is not a key name, such as "start" or the whole "own:fn", makes the step
    // return nothing, and that is how scenario() falls through to its other step kinds. An empty
    // step splits into one empty part and also returns nothing.
    for (const QString &part : parts) {
        if (part == QLatin1String("fn"))
            flags |= ModifierFlag::Function;
        else if (part == QLatin1String("ctrl"))
            flags |= ModifierFlag::Control;
        else if (part == QLatin1String("opt"))
            flags |= ModifierFlag::Option;
        else if (part == QLatin1String("shift"))
            flags |= ModifierFlag::Shift;
        else if (part == QLatin1String("cmd"))
            flags |= ModifierFlag::Command;
        else
            return std::nullopt;
    }
    // Only reached when every part was a key name.
    return flags;
}

// Renders a flag as "1" or "0", so a trace entry reads like fnPressed(1,0).
QString b(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

class tst_KeyboardService final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Creates the shared sink before any row runs, so each row only needs to clear it.
    void initTestCase() { quillora::test::sharedLogSink(); }

    void scenario_data();
    void scenario();
};

void tst_KeyboardService::scenario_data()
{
    // Both columns hold plain strings, so the expected trace can mix callback entries, monitor
    // markers and rendered log lines.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // Rows about classifying events start watching first.
    auto watching = [](QStringList steps, QStringList expected) {
        // The expected list gets ReadyLine and then "+monitor" prepended, which leaves "+monitor"
        // first, matching scenario(), which traces monitors before log lines.
        steps.prepend(QStringLiteral("start"));
        expected.prepend(ReadyLine);
        expected.prepend(QStringLiteral("+monitor"));
        return std::pair{steps, expected};
    };
    auto row = [](const char *name, std::pair<QStringList, QStringList> r) {
        QTest::newRow(name) << r.first << r.second;
    };

    // Callback flags are the other keys held at that moment: fnPressed(option, shift) and
    // fnReleased(option).
    row("fn alone", watching({"fn", "none"}, {"fnPressed(0,0)", "fnReleased(0)"}));
    row("option then fn",
        watching({"opt", "opt+fn", "opt", "none"}, {"option(1)", "fnPressed(1,0)", "fnReleased(1)", "option(0)"}));
    row("shift then fn", watching({"shift", "shift+fn"}, {"shift(1)", "fnPressed(0,1)"}));
    row("fn held then shift",
        watching({"fn", "fn+shift", "fn", "none"}, {"fnPressed(0,0)", "shift(1)", "shift(0)", "fnReleased(0)"}));
    // Only changes are reported: a second event with the same word produces nothing.
    row("unchanged word repeated", watching({"fn", "fn", "none", "none"}, {"fnPressed(0,0)", "fnReleased(0)"}));
    // All four keys change in one event, and the order is fixed: Fn first, then Shift, Command and
    // Option. On release Option is already up, so fnReleased reports 0.
    row("all changes of one event in order",
        watching({"fn+shift+cmd+opt", "none"},
                 {"fnPressed(1,1)", "shift(1)", "command(1)", "option(1)", "fnReleased(0)", "shift(0)", "command(0)",
                  "option(0)"}));

    // The chord ends the event: Shift pressed during it is reported once Control goes up.
    row("control then fn, shift during the chord",
        watching({"ctrl", "ctrl+fn", "ctrl+fn+shift", "fn+shift", "none"},
                 {"fnCtrl", "shift(1)", "fnReleased(0)", "shift(0)"}));
    // While the chord is held, Option and Command presses are not reported. When only Command
    // remains, Fn release and Command down are reported, and Option goes up silently.
    row("chord hides option and command",
        watching({"ctrl+fn", "ctrl+fn+cmd+opt", "cmd"}, {"fnCtrl", "fnReleased(0)", "command(1)"}));
    row("fn then control", watching({"fn", "fn+ctrl", "fn", "none"}, {"fnPressed(0,0)", "fnCtrl", "fnReleased(0)"}));
    // Each new Control press while Fn stays down fires the chord again, with no Fn release in
    // between.
    row("fn held, control pressed again",
        watching({"fn", "fn+ctrl", "fn", "fn+ctrl"}, {"fnPressed(0,0)", "fnCtrl", "fnCtrl"}));
    row("control held, fn pressed again",
        watching({"ctrl", "ctrl+fn", "ctrl", "ctrl+fn"}, {"fnCtrl", "fnReleased(0)", "fnCtrl"}));
    row("chord at once, then both released", watching({"ctrl+fn", "none"}, {"fnCtrl", "fnReleased(0)"}));

    // Keys that go down in one of our own windows start nothing, but the held keys stay known:
    // a key going up is reported wherever it goes up.
    row("own window: presses start nothing, releases are reported",
        watching({"own:opt", "own:opt+fn", "own:opt+fn+shift+cmd", "own:none"},
                 {"fnReleased(0)", "shift(0)", "command(0)", "option(0)"}));
    // The chord started in the own window is known but not reported. Dropping Control and pressing
    // it again outside fires the chord.
    row("own window: a chord there starts nothing, its keys are known",
        watching({"own:ctrl+fn", "ctrl+fn", "fn", "fn+ctrl"}, {"fnCtrl"}));
    row("chord released in own window, then fn", watching({"ctrl", "ctrl+fn", "own:fn", "own:none", "fn", "none"},
                                                          {"fnCtrl", "fnReleased(0)", "fnPressed(0,0)", "fnReleased(0)"}));
    row("fn held into own window and released there",
        watching({"fn", "own:none", "fn"}, {"fnPressed(0,0)", "fnReleased(0)", "fnPressed(0,0)"}));
    row("fn pressed in own window, released elsewhere",
        watching({"own:fn", "fn", "none", "fn"}, {"fnReleased(0)", "fnPressed(0,0)"}));

    // Missing callbacks are skipped but the state still moves.
    row("no callbacks set", watching({"mute", "fn+shift", "unmute", "fn+shift", "none"}, {"fnReleased(0)", "shift(0)"}));

    // A second start adds no monitor and logs nothing.
    QTest::newRow("start twice") << QStringList{"start", "start", "fn"}
                                 << QStringList{"+monitor", ReadyLine, "fnPressed(0,0)"};
    // Without trust, start logs the error and adds no monitor, so the Fn event is never seen.
    QTest::newRow("untrusted") << QStringList{"untrust", "start", "fn"} << QStringList{UntrustedLine};
    QTest::newRow("untrusted while watching keeps the monitor")
        << QStringList{"start", "untrust", "start", "fn"}
        << QStringList{"+monitor", ReadyLine, UntrustedLine, "fnPressed(0,0)"};
    QTest::newRow("trusted later") << QStringList{"untrust", "start", "trust", "start"}
                                   << QStringList{UntrustedLine, "+monitor", ReadyLine};
    // A refused monitor still logs the ready line, and Fn goes unseen. The next start asks for a
    // monitor again.
    QTest::newRow("monitor refused, next start retries")
        << QStringList{"refuse", "start", "fn", "grant", "start", "fn"}
        << QStringList{ReadyLine, "+monitor", ReadyLine, "fnPressed(0,0)"};
    QTest::newRow("stop ends delivery") << QStringList{"start", "stop", "fn", "stop"}
                                        << QStringList{"+monitor", ReadyLine, "-monitor"};
    // The held Fn is remembered across stop and start, so the first event after restarting reports
    // its release before the Shift press.
    QTest::newRow("stop while fn held, then start")
        << QStringList{"start", "fn", "stop", "start", "shift"}
        << QStringList{"+monitor", ReadyLine, "fnPressed(0,0)", "-monitor", "+monitor", ReadyLine, "fnReleased(0)",
                       "shift(1)"};
    QTest::newRow("request while trusted") << QStringList{"request"} << QStringList{"prompt"};
    // An untrusted request prompts, then adds a monitor and removes it again within the same step.
    QTest::newRow("request while untrusted")
        << QStringList{"untrust", "request"} << QStringList{"prompt", "+monitor", "-monitor"};
    QTest::newRow("request while untrusted, monitor refused")
        << QStringList{"untrust", "refuse", "request"} << QStringList{"prompt"};
    // The temporary monitor of the request comes and goes, and the monitor from start keeps
    // delivering Fn.
    QTest::newRow("request while watching leaves the monitor")
        << QStringList{"start", "untrust", "request", "fn"}
        << QStringList{"+monitor", ReadyLine, "prompt", "+monitor", "-monitor", "fnPressed(0,0)"};
    // The monitor outlives the service; its events then reach nothing.
    QTest::newRow("event after the service is gone")
        << QStringList{"start", "destroy", "fn", "none"} << QStringList{"+monitor", ReadyLine};
}

// Each row gets a fresh fake and service. Callbacks append to trace, and the loop adds the side
// effects each step leaves.
void tst_KeyboardService::scenario()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    auto &logSink = quillora::test::sharedLogSink();
    logSink.clear();
    // The fake is declared before the service, so it outlives it, including after a "destroy"
    // step, and later key steps can still be sent.
    FakeModifierKeySource keys;
    auto service = std::make_unique<KeyboardService>(&keys, nullptr);
    QStringList trace;

    // The callbacks capture trace by reference, and it lives until the comparison at the end.
    auto installCallbacks = [&] {
        service->onFnKeyPressed = [&](bool option, bool shift) {
            trace << QStringLiteral("fnPressed(%1,%2)").arg(b(option), b(shift));
        };
        service->onFnKeyReleased = [&](bool option) { trace << QStringLiteral("fnReleased(%1)").arg(b(option)); };
        service->onShiftKeyChanged = [&](bool pressed) { trace << QStringLiteral("shift(%1)").arg(b(pressed)); };
        service->onCommandKeyChanged = [&](bool pressed) { trace << QStringLiteral("command(%1)").arg(b(pressed)); };
        service->onOptionKeyChanged = [&](bool pressed) { trace << QStringLiteral("option(%1)").arg(b(pressed)); };
        service->onFnCtrlPressed = [&] { trace << QStringLiteral("fnCtrl"); };
    };
    installCallbacks();

    for (const QString &step : std::as_const(steps)) {
        // Counters and the log length are snapshotted before the step, so only what this step
        // caused is traced.
        const int added = keys.monitorsAdded;
        const int removed = keys.monitorsRemoved;
        const int prompts = keys.promptedTrustChecks;
        const qsizetype logged = logSink.lines().size();

        // Plain key words are tried first. An "own:" step fails that parse, and only then is its
        // remainder parsed.
        if (const auto flags = parseFlags(step)) {
            keys.send(*flags);
        } else if (const auto ownFlags = step.startsWith(QLatin1String("own:")) ? parseFlags(step.mid(4)) : std::nullopt) {
            keys.send(*ownFlags, KeyTarget::OwnWindow);
        } else if (step == QLatin1String("start")) {
            service->startMonitoring();
        } else if (step == QLatin1String("stop")) {
            service->stopMonitoring();
        } else if (step == QLatin1String("request")) {
            service->requestAccessibilityPermission();
        } else if (step == QLatin1String("trust") || step == QLatin1String("untrust")) {
            keys.trusted = step == QLatin1String("trust");
        } else if (step == QLatin1String("grant") || step == QLatin1String("refuse")) {
            keys.grantsMonitors = step == QLatin1String("grant");
        } else if (step == QLatin1String("mute")) {
            // Clearing every callback checks that the service skips missing ones while still
            // tracking which keys are held.
            service->onFnKeyPressed = nullptr;
            service->onFnKeyReleased = nullptr;
            service->onShiftKeyChanged = nullptr;
            service->onCommandKeyChanged = nullptr;
            service->onOptionKeyChanged = nullptr;
            service->onFnCtrlPressed = nullptr;
        } else if (step == QLatin1String("unmute")) {
            installCallbacks();
        } else if (step == QLatin1String("destroy")) {
            // After the reset, only key steps may follow, since every other step goes through
            // service.
            service.reset();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step %1").arg(step)));
        }

        // At most one "prompt" per step, however many prompted checks the step made.
        if (keys.promptedTrustChecks != prompts)
            trace << QStringLiteral("prompt");
        // The fixed order of prompt, then added monitors, then removed monitors, then log lines is
        // the order each row's expected list must follow.
        for (int i = added; i < keys.monitorsAdded; ++i)
            trace << QStringLiteral("+monitor");
        for (int i = removed; i < keys.monitorsRemoved; ++i)
            trace << QStringLiteral("-monitor");
        const auto lines = logSink.lines().mid(logged);
        for (const auto &line : lines)
            trace << QStringLiteral("%1 %2: %3").arg(line.category, test::levelName(line.level), line.message);
    }

    QCOMPARE(trace, expected);
}

QTEST_GUILESS_MAIN(tst_KeyboardService)
#include "tst_keyboardservice.moc"
