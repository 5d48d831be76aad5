// The built program in sessions it cannot serve as they are: without an X display it says so
// and ends before it writes anything (nor does the run script install anything); in a Wayland
// session where no way of watching keys works yet (no input device to read, no desktop
// shortcuts), its windows run through XWayland, its log names the way it waits for and its
// keyboard-access window says what to do, and it does not watch keys as if it could, until a
// key binding of the desktop hands it a key through a second start.
#include "MissingComponent.h"
#include "RunningApp.h"


#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

const QByteArray NoDisplay = "Quillora needs an X11 session: DISPLAY is not set\n";

// Every file and folder under `dir`, for a message.
QStringList contentsOf(const QString &dir)
{
    QStringList found;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Runs `program` to its end in `environment`; false when it hung.
bool runToEnd(QProcess &process, const QString &program, const QStringList &arguments,
              const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::minutes(2)))
        return true;
    process.kill();
    process.waitForFinished();
    return false;
}

} // namespace

class tst_AppSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutDisplay_data();
    void withoutDisplay();
    void waylandSession();
};

void tst_AppSession::withoutDisplay_data()
{
    QTest::addColumn<bool>("throughScript");
    QTest::newRow("the program") << false;
    QTest::newRow("the run script") << true;
}

// Before the fix, Qt aborted (status 134) after the script had installed the desktop entry.
void tst_AppSession::withoutDisplay()
{
    QFETCH(bool, throughScript);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(variable), home.path());
    environment.insert(QStringLiteral("QUILLORA_PREFIX"), home.filePath(QStringLiteral("prefix")));

    QProcess process;
    if (throughScript)
        QVERIFY(runToEnd(process, QStringLiteral("bash"), {QStringLiteral(RUN_APP_SCRIPT)}, environment));
    else
        QVERIFY(runToEnd(process, QStringLiteral(QUILLORA_PATH), {}, environment));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardError(), NoDisplay);
    // Nothing installed, no settings, no log: the check came first.
    QCOMPARE(contentsOf(home.path()), QStringList());
}

void tst_AppSession::waylandSession()
{
    if (!RunningApp::desktopAvailable())
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY), the xcb platform, xdotool, openbox and xprop");
    RunningApp desktop;
    QVERIFY(desktop.startDesktop(QStringLiteral(PASTE_TARGET_PATH), QStringLiteral(SNI_WATCHER_PATH)));

    // XWayland's display is the test's X server; the session around it is Wayland.
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    // A desktop without desktop shortcuts to ask for: its own key bindings are the way.
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(QUILLORA_PATH), {});
    QVERIFY(app.waitForStarted());
    const auto stopApp = qScopeGuard([&app] {
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
    });

    const QString waiting =
        QStringLiteral("⌨️ Keys: key bindings of sway (quillora --dictation-key), none received yet");
    QVERIFY2(spinUntil([&] { return desktop.logMessages().contains(waiting) || app.state() == QProcess::NotRunning; },
                       std::chrono::seconds(60))
                 && desktop.logMessages().contains(waiting),
             qPrintable(desktop.logMessages().join(u'\n')));
    QCOMPARE(desktop.logMessages().count(waiting), 1);

    // The keyboard-access window comes up, as another client sees it.
    const auto accessWindowShown = [&] {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), QString::number(app.processId()),
                                                 QStringLiteral("--name"), QStringLiteral("^Quillora$")});
        // xdotool ends with 1 while nothing matches.
        return spinUntil([&] { return search.state() == QProcess::NotRunning; })
               && !search.readAllStandardOutput().trimmed().isEmpty();
    };
    QVERIFY(spinUntil(accessWindowShown, std::chrono::seconds(60)));
    QCOMPARE(app.state(), QProcess::Running);
    // Keys were never reported as watched.
    QCOMPARE(desktop.logCount(QStringLiteral("✅ Quillora ready")), 0);

    // What a key binding of the desktop runs: the program again, with the key's state.
    const auto handOver = [&](const QString &state, QByteArray *error = nullptr) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(QUILLORA_PATH), {QStringLiteral("--dictation-key=") + state});
        if (!spinUntil([&] { return second.state() == QProcess::NotRunning; }))
            return -1;
        if (error)
            *error = second.readAllStandardError();
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    };
    QByteArray error;
    QCOMPARE(handOver(QStringLiteral("hold"), &error), 1);
    QVERIFY2(error.startsWith("Quillora: 'hold' is not a key state (--dictation-key=STATE: STATE is press, "),
             error.constData());
    QCOMPARE(desktop.logCount(QStringLiteral("✅ Quillora ready")), 0);

    // The first key a binding hands over shows the bindings set up: keys are watched from then
    // on. (A release: a press would start a dictation, which asks a signed-out user to sign in
    // in the browser.)
    QCOMPARE(handOver(QStringLiteral("release"), &error), 0);
    QCOMPARE(error, QByteArray());
    const QString ready = QStringLiteral("✅ Quillora ready - Hold Fn to record");
    QVERIFY2(spinUntil([&] { return desktop.logCount(ready) > 0 || app.state() == QProcess::NotRunning; },
                       std::chrono::seconds(60))
                 && desktop.logCount(ready) == 1,
             qPrintable(desktop.logMessages().join(u'\n')));
    QVERIFY(desktop.logMessages().contains(
        QStringLiteral("⌨️ Keys: key bindings of sway (quillora --dictation-key)")));
    QCOMPARE(app.state(), QProcess::Running);
}

QTEST_MAIN(tst_AppSession)
#include "tst_app_session.moc"
