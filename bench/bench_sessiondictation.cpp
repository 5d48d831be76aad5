// Key release → text visible beyond the fixed pause, in each kind of desktop session, in turns
// so that every session meets the same load: the dictation host (the real controller over
// the desktop's services, in a process of its own) per session records a spoken sentence from
// the private PulseAudio microphone, an OpenAI stand-in on 127.0.0.1 answers at once, and the
// text is typed into a separate Qt application of that session, which stamps when its text
// changed on the same monotonic clock as the release.
//   X11     Xvfb; the key by XTest; typed through the X clipboard and XTest.
//   sway    a headless sway; the key by the desktop portal's GlobalShortcuts (the real
//           frontend, the test backend); typed through data control and a virtual keyboard
//           into a native Wayland window.
//   mutter  a headless mutter (GNOME without the shell, started here by scripts/mutter-env.sh
//           on this bus); the key by the same portal; typed through XWayland's clipboard and
//           paste keys by the portal's RemoteDesktop, which the test backend hands to mutter's
//           own remote desktop, into a native Wayland window.
// Another compositor is another entry of sessions() (its environment, its application to type
// into, how its key goes down and up).
#include "BenchFigures.h"
#include "DictationFixture.h"
#include "DictationHost.h"
#include "PasteTarget.h"
#include "PortalDesktop.h"
#include "SwaySession.h"

#include "foundation/UserDefaults.h"
#include "services/keyboard/PasteboardClipboardPaster.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

using namespace quillora;
using namespace quillora::test;
using namespace quillora::bench;

namespace {

constexpr int Warmup = 2;
constexpr int Dictations = 20;

int fail(const QByteArray &why)
{
    std::fprintf(stderr, "bench_sessiondictation: %s\n", why.constData());
    return 1;
}

// A headless mutter on this session bus for as long as it runs (scripts/mutter-env.sh
// --keep-bus, its command waiting for standard input to close); `environment` gets the
// session's variables.
bool startMutter(QProcess &mutter, QProcessEnvironment &environment)
{
    mutter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mutter.start(QStringLiteral("bash"),
                 {QStringLiteral(MUTTER_ENV_PATH), QStringLiteral("--keep-bus"), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("printf '%s\\n' \"$WAYLAND_DISPLAY\" \"$DISPLAY\" \"$XAUTHORITY\"; exec cat >/dev/null")});
    const QStringList names{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("DISPLAY"), QStringLiteral("XAUTHORITY")};
    for (const QString &name : names) {
        if (!spinUntil([&] { return mutter.canReadLine() || mutter.state() == QProcess::NotRunning; }, std::chrono::seconds(60))
            || !mutter.canReadLine())
            return false;
        environment.insert(name, QString::fromLocal8Bit(mutter.readLine().trimmed()));
    }
    environment.remove(QStringLiteral("SWAYSOCK"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    return true;
}

// Runs a program with `environment` to its end; whether it ended well.
bool runIn(const QProcessEnvironment &environment, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    return spinUntil([&] { return process.state() == QProcess::NotRunning; })
           && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One session of the comparison.
struct Session {
    QByteArray name;
    QProcessEnvironment host;   // the dictation host's environment
    QProcessEnvironment target; // the paste target's
    std::function<bool(QProcess &target)> focus;
    std::function<bool()> press;
    std::function<bool()> release;
    // Set up while running.
    std::unique_ptr<DictationHost> dictationHost = std::make_unique<DictationHost>();
    std::unique_ptr<QProcess> targetProcess = std::make_unique<QProcess>();
    QString state; // its host's settings and log
    QList<double> totals, beyondPause;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING")
        || qEnvironmentVariableIsEmpty("SWAYSOCK") || qEnvironmentVariableIsEmpty("QUILLORA_OUTER_DISPLAY"))
        return fail("run inside scripts/test-env.sh, scripts/with-keyring.sh and scripts/sway-env.sh --xwayland "
                    "(see bench/README.md)");
    const QString x11Display = qEnvironmentVariable("QUILLORA_OUTER_DISPLAY");
    Display *x11 = XOpenDisplay(x11Display.toLocal8Bit().constData());
    if (!x11)
        return fail("no X server at QUILLORA_OUTER_DISPLAY");
    const KeyCode fnKey = XKeysymToKeycode(x11, XStringToKeysym("Control_R"));

    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    if (!DictationFixture::speak(speech, QStringLiteral("Please type this sentence into the window for me")))
        return fail("espeak-ng failed");
    DictationFixture::storeSignedInUser();
    HttpTestServer server;
    server.setResponse(DictationFixture::TranscriptionPath, DictationFixture::transcriptionAnswer());

    // mutter offers its remote desktop on this bus, where the portal's backend finds it.
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcess mutter;
    // Ended by closing its input, also on a failure: the script then stops mutter.
    const std::unique_ptr<QProcess, void (*)(QProcess *)> mutterEnd(&mutter, [](QProcess *process) {
        process->closeWriteChannel();
        process->waitForFinished(10000);
    });
    QProcessEnvironment gnome = system;
    if (!startMutter(mutter, gnome))
        return fail("mutter did not start (scripts/mutter-env.sh)");
    PortalDesktop portal;
    if (!portal.start(dir.filePath(QStringLiteral("portal")), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                      QStringLiteral(PORTAL_BACKEND_PATH),
                      {QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts"),
                       QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop")}))
        return fail("the portal did not start");

    // A Wayland session: the host on XWayland as the app runs, the target a native window, the
    // key the portal's shortcut of the host's own shortcuts session (the Nth created: the hosts
    // start one after the other).
    int portalSessions = 0;
    const auto waylandSession = [&](const QByteArray &name, const QProcessEnvironment &environment) {
        Session session;
        session.name = name;
        session.host = environment;
        session.host.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        session.target = environment;
        session.target.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        const QByteArray shortcuts = ' ' + QByteArray::number(portalSessions++);
        session.press = [&portal, shortcuts] { return portal.tell("press dictate" + shortcuts); };
        session.release = [&portal, shortcuts] { return portal.tell("release dictate" + shortcuts); };
        return session;
    };
    std::vector<Session> sessions;
    {
        Session session;
        session.name = "X11 (Xvfb; XTest)";
        session.host = system;
        for (const char *name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "SWAYSOCK"})
            session.host.remove(QString::fromLatin1(name));
        session.host.insert(QStringLiteral("DISPLAY"), x11Display);
        session.host.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        session.target = session.host;
        // session.focus: xdotool on its window, once the window is known.
        session.press = [&] {
            XTestFakeKeyEvent(x11, fnKey, True, CurrentTime);
            XSync(x11, False);
            return true;
        };
        session.release = [&] {
            XTestFakeKeyEvent(x11, fnKey, False, CurrentTime);
            XSync(x11, False);
            return true;
        };
        sessions.push_back(std::move(session));
    }
    {
        QProcessEnvironment sway = system;
        sway.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), PortalDesktop::Desktop);
        Session session = waylandSession("sway (portal key; data control + virtual keyboard)", sway);
        session.focus = [](QProcess &target) {
            return runProgram(QStringLiteral("swaymsg"), {QStringLiteral("[pid=%1] focus").arg(target.processId())})
                   && spinUntil([&] { return swayFocusedPid() == target.processId(); });
        };
        sessions.push_back(std::move(session));
    }
    {
        Session session = waylandSession("mutter (portal key; XWayland clipboard + RemoteDesktop)", gnome);
        // mutter focuses each new window, and the target is the only one of its session.
        session.focus = [](QProcess &) { return true; };
        sessions.push_back(std::move(session));
    }

    for (Session &session : sessions) {
        session.state = dir.filePath(QString::fromLatin1(session.name.left(session.name.indexOf(' '))));
        {
            UserDefaults defaults(session.state + QStringLiteral("/config/quillora/settings.json"));
            DictationFixture::writeSettings(defaults, server);
        }
        session.host.insert(QStringLiteral("XDG_CONFIG_HOME"), session.state + QStringLiteral("/config"));
        session.host.insert(QStringLiteral("XDG_STATE_HOME"), session.state + QStringLiteral("/state"));
        session.targetProcess->setProcessEnvironment(session.target);
        session.targetProcess->start(QStringLiteral(PASTE_TARGET_PATH), {});
        const std::optional<QByteArray> ready = readReply(*session.targetProcess);
        if (!ready || !ready->startsWith("ready "))
            return fail(session.name + ": the paste target did not start");
        if (session.name.startsWith("X11")) {
            const QString window = QString::fromLatin1(ready->mid(6));
            session.focus = [environment = session.target, window](QProcess &) {
                return runIn(environment, QStringLiteral("xdotool"),
                             {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            };
        }
        if (!session.dictationHost->start(QStringLiteral(DICTATION_HOST_PATH), session.host)
            || !session.dictationHost->waitFor("ready"))
            return fail(session.name + ": the dictation host did not get ready");
    }

    const double fixedPauseMs = std::chrono::duration<double, std::milli>(PasteboardClipboardPaster::PutToKeyDown).count();
    const QByteArray startLoad = loadAverage();
    std::printf("round  session                                                  release→visible  beyond the pause (ms)\n");
    for (int round = 0; round < Warmup + Dictations; ++round) {
        for (Session &session : sessions) {
            QProcess &target = *session.targetProcess;
            if (askHelper(target, "clear") != QByteArray("cleared") || !session.focus(target))
                return fail(session.name + ": the paste target cannot be focused");
            if (!session.press() || !session.dictationHost->waitFor("state recording")
                || !session.dictationHost->waitFor("capturing"))
                return fail(session.name + ": no recording began");
            QProcess player;
            player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), speech});
            if (!spinUntil([&] { return player.state() == QProcess::NotRunning; }))
                return fail("paplay hung");
            const qint64 releasedAt = monotonicNs();
            if (!session.release())
                return fail(session.name + ": the key could not be released");
            if (!session.dictationHost->waitFor("state idle")) {
                QFile log(session.state + QStringLiteral("/state/quillora/quillora.log"));
                if (log.open(QIODevice::ReadOnly))
                    std::fprintf(stderr, "%s\n", log.readAll().right(3000).constData());
                return fail(session.name + ": the dictation did not finish");
            }
            const qint64 visibleAt = askHelper(target, "changed").value_or(QByteArray()).mid(8).toLongLong();
            if (targetTextOf(target) != DictationFixture::Transcript || visibleAt == 0)
                return fail(session.name + ": the text did not arrive");
            if (round < Warmup)
                continue;
            const double total = (visibleAt - releasedAt) / 1e6;
            session.totals << total;
            session.beyondPause << total - fixedPauseMs;
            std::printf("%5d  %-56s %15.1f  %21.1f\n", round - Warmup + 1, session.name.constData(), total,
                        total - fixedPauseMs);
        }
    }
    std::printf("\n%d dictations per session, in turns, on %s, %d CPUs (%s); load average at the start %s, at the "
                "end %s\n",
                Dictations, cpuModel().constData(), QThread::idealThreadCount(),
                qPrintable(QSysInfo::prettyProductName()), startLoad.constData(), loadAverage().constData());
    for (const Session &session : sessions) {
        std::printf("%-56s release → visible median %7.1f max %7.1f ms; beyond the fixed %.0f ms pause median %6.1f "
                    "max %6.1f ms\n",
                    session.name.constData(), median(session.totals), maximum(session.totals), fixedPauseMs,
                    median(session.beyondPause), maximum(session.beyondPause));
    }
    for (Session &session : sessions) {
        session.dictationHost->stop();
        session.targetProcess->closeWriteChannel();
        session.targetProcess->waitForFinished(3000);
    }
    XCloseDisplay(x11);
    return 0;
}
