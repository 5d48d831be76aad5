// The installed program end to end, in the private test desktop: `quillora`, installed from
// the build, runs with every network origin at a server of this test. A signed-out Fn press opens the
// sign-in page; a second `quillora <callback URL>` hands the URL to the running instance and
// ends at once; a callback nobody asked for changes nothing; then a dictation types its text
// into a separate application while the recording indicator shows without taking the focus;
// a second start without a link brings the settings window forward; SIGTERM ends the program
// through its quit steps.
#include "TaskOutcome.h"
#include "DictationFixture.h"
#include "MissingComponent.h"
#include "RunningApp.h"
#include "XdgOpenStandIn.h"

#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/history/HistoryService.h"
#include "services/account/SessionManager.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include "X11KeysDown.h"

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {
// What the app's process stored: read from the keyring, never from what this process kept.
QString storedSecret(const QString &key)
{
    KeychainService keychain;
    keychain.forget(key);
    return quillora::test::await(keychain.retrieve(key));
}
} // namespace

class tst_App : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void signInThenDictate();
    void secondStartOpensSettings();
    void endsOnSigterm();
    void historyRecordSurvivesSigterm();
    void pasteKeysReleasedWhenEndedMidPaste_data();
    void pasteKeysReleasedWhenEndedMidPaste();
    void keyWorksAgainInAFullScreenWindow_data();
    void keyWorksAgainInAFullScreenWindow();
    void desktopEntryIsValid();

private:
    QString program() const { return m_app.installedProgram(); }
    bool runSecondInstance(const QString &url);

    RunningApp m_app;
    HttpTestServer *m_server = nullptr;
    QString m_opened;
};

void tst_App::initTestCase()
{
    if (!RunningApp::desktopAvailable())
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY), the xcb platform, xdotool, openbox and xprop");
    if (const std::optional<QByteArray> missing = DictationFixture::missingForSpokenDictation())
        QUILLORA_MISSING_COMPONENT(*missing);

    m_server = new HttpTestServer(this);
    UserDefaults defaults(m_app.settingsPath());
    QVERIFY(DictationFixture::prepareSpokenDictation(m_app.path(QStringLiteral("speech.wav")), *m_server, defaults));
    // The user's own OpenAI key is stored; the account session is not.
    quillora::test::await(KeychainService().save(DictationFixture::OpenAIKey));
    m_opened = m_app.path(QStringLiteral("opened.txt"));
    QVERIFY(installXdgOpenStandIn(m_app.path(QStringLiteral("bin")), m_opened));

    // The program runs as installed (its media module in the library folder).
    QVERIFY(m_app.install(QStringLiteral(QUILLORA_BUILD_DIR)));

    // A managed desktop (the paste goes to the window that has the focus) with a panel.
    QVERIFY(m_app.startDesktop(QStringLiteral(PASTE_TARGET_PATH), QStringLiteral(SNI_WATCHER_PATH)));
}

void tst_App::cleanup()
{
    // A failed check may leave keys down (this test's Fn key, or a program's paste chord):
    // the next test starts with none.
    if (QTest::currentTestFailed() && m_app.display()) {
        for (unsigned keycode : keysDown(m_app.display()))
            runProgram(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QString::number(keycode)});
    }
}

bool tst_App::runSecondInstance(const QString &url)
{
    return m_app.startAgain(program(), {url});
}

void tst_App::signInThenDictate()
{
    QVERIFY(m_app.start(program()));
    const QString item = m_app.item();
    tray::SignalCounter newIcon;
    QVERIFY(QDBusConnection::sessionBus().connect(item, QStringLiteral("/StatusNotifierItem"), tray::ItemInterface,
                                                  QStringLiteral("NewIcon"), &newIcon, SLOT(received())));
    const std::optional<QImage> idleIcon = tray::iconOfWidth(item, 36);
    QVERIFY(idleIcon);
    // Nothing of the program is on the screen while it waits.
    QCOMPARE(m_app.visibleWindows(), QList<Window>());

    const QString access = DictationFixture::sessionToken();
    const QString callback = QStringLiteral("quillora://auth/callback?access_token=") + access
                             + QStringLiteral("&refresh_token=refresh-of-the-app-test");
    // Nobody started a sign-in: the callback is refused.
    QVERIFY(runSecondInstance(callback));
    QVERIFY(m_app.waitForLog(QStringLiteral("⚠️ Auth callback ignored")));
    QVERIFY_THROWS_EXCEPTION(std::exception, storedSecret(QLatin1String(SessionManager::accessTokenKey)));

    // Fn while signed out opens the sign-in page.
    QVERIFY(m_app.focusTarget());
    QVERIFY(m_app.key("keydown", "Control_R"));
    QVERIFY(m_app.key("keyup", "Control_R"));
    QVERIFY(spinUntil([&] { return QFile::exists(m_opened); }));
    QFile opened(m_opened);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), m_server->url(QStringLiteral("/account/signin")).toEncoded()
                                   + "?redirect=/account/app-auth");

    // The browser's answer arrives through a second start, which ends at once.
    QVERIFY(runSecondInstance(callback));
    QVERIFY(m_app.waitForLog(QStringLiteral("✅ Auth tokens stored, signed in as dictation@example.com")));
    QCOMPARE(storedSecret(QLatin1String(SessionManager::accessTokenKey)), access);

    // Signed in: a dictation types into the focused application.
    QVERIFY(m_app.focusTarget());
    const Window target = Window(m_app.targetWindow().toULong());
    QCOMPARE(m_app.focusedWindow(), target);
    const int iconsBefore = newIcon.count;
    QVERIFY(m_app.key("keydown", "Control_R"));
    QVERIFY(m_app.waitForLog(QStringLiteral("🎙️ Recording started (")));
    // The tray shows the recording, and so does the indicator, which leaves the focus where
    // the text will go.
    QVERIFY(spinUntil([&] { return newIcon.count > iconsBefore; }));
    QVERIFY(tray::iconOfWidth(item, 36) != idleIcon);
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().size() == 1; }));
    // Centred, 80 px above the bottom of the screen (no panel reserves space here).
    const std::optional<QRect> indicator = m_app.frame(m_app.visibleWindows().constFirst());
    QVERIFY(indicator);
    const Screen *screen = DefaultScreenOfDisplay(m_app.display());
    QCOMPARE(indicator->center().x(), (WidthOfScreen(screen) - 1) / 2);
    QCOMPARE(indicator->bottom() + 1, HeightOfScreen(screen) - 80);
    QCOMPARE(m_app.focusedWindow(), target);
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), m_app.path(QStringLiteral("speech.wav"))});
    QVERIFY(spinUntil([&] { return player.state() == QProcess::NotRunning; }));
    QVERIFY(m_app.key("keyup", "Control_R"));
    QVERIFY(m_app.waitForLog(QStringLiteral("✅ Text inserted")));
    QCOMPARE(targetTextOf(m_app.target()), DictationFixture::Transcript);
    QCOMPARE(m_app.focusedWindow(), target);
    // Idle again: the indicator is gone.
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().isEmpty(); }));

    // Quit, clicked in the tray's menu as a panel sends it, ends the program normally.
    QVERIFY(m_app.clickMenuRow(QStringLiteral("Quit")));
    QVERIFY(m_app.waitForNormalExit());
}

// Started again from the applications menu while it runs in the tray: the settings window
// comes forward with the keyboard focus, and the second process ends.
void tst_App::secondStartOpensSettings()
{
    QVERIFY(m_app.start(program()));
    QVERIFY(m_app.focusTarget());
    QCOMPARE(m_app.visibleWindows(), QList<Window>());
    QVERIFY(m_app.startAgain(program()));
    Window settings = None;
    QVERIFY(spinUntil([&] {
        const QList<Window> windows = m_app.visibleWindows();
        settings = windows.value(0, None);
        return windows.size() == 1 && m_app.focusedWindow() == settings;
    }));
    char *title = nullptr;
    QVERIFY(XFetchName(m_app.display(), settings, &title) && title);
    const QString name = QString::fromUtf8(title);
    XFree(title);
    QCOMPARE(name, QStringLiteral("Quillora Settings"));

    // Once more while it is open behind another window: the same window comes forward.
    QVERIFY(m_app.focusTarget());
    QVERIFY(m_app.startAgain(program()));
    QVERIFY(spinUntil([&] { return m_app.focusedWindow() == settings; }));
    QCOMPARE(m_app.visibleWindows(), QList<Window>{settings});

    ::kill(pid_t(m_app.process().processId()), SIGTERM);
    QVERIFY(m_app.waitForNormalExit());
}

void tst_App::endsOnSigterm()
{
    // SIGTERM (a logout, `kill`) runs the quit steps and ends the program normally.
    QVERIFY(m_app.start(program()));
    ::kill(pid_t(m_app.process().processId()), SIGTERM);
    QVERIFY(m_app.waitForNormalExit());
}

// The history record is in memory before the text is typed, and reaches the file from a
// writer thread. A quit right after it (SIGTERM) still leaves it in the file, as another
// process (this test) reads it.
void tst_App::historyRecordSurvivesSigterm()
{
    const QString padding = QStringLiteral("testPadding");
    {
        // A large settings file keeps the writer busy for a while after the record.
        UserDefaults defaults(m_app.settingsPath());
        defaults.setValue(padding, QString(16 << 20, QLatin1Char('x')));
    }
    const qsizetype before = [&] {
        UserDefaults defaults(m_app.settingsPath());
        return HistoryService(defaults).loadHistory().size();
    }();
    QVERIFY(m_app.start(program()));
    QVERIFY(m_app.waitForLog(QStringLiteral("🔐 Session restored for ")));
    QVERIFY(m_app.focusTarget());
    const int recorded = m_app.logCount(QStringLiteral("💾 History: "));
    QVERIFY(m_app.key("keydown", "Control_R"));
    QVERIFY(m_app.waitForLog(QStringLiteral("🎙️ Recording started (")));
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), m_app.path(QStringLiteral("speech.wav"))});
    QVERIFY(spinUntil([&] { return player.state() == QProcess::NotRunning; }));
    QVERIFY(m_app.key("keyup", "Control_R"));
    QVERIFY(m_app.waitForLog(QStringLiteral("💾 History: "), recorded + 1));
    ::kill(pid_t(m_app.process().processId()), SIGTERM);
    QVERIFY(m_app.waitForNormalExit());
    // The quit came before or during the paste, and its teardown turns the event loop once
    // more: none of the paste's keys is left down.
    QCOMPARE(keysDown(m_app.display()), QList<unsigned>());

    UserDefaults defaults(m_app.settingsPath());
    const QList<HistoryItem> items = HistoryService(defaults).loadHistory();
    QCOMPARE(items.size(), before + 1);
    QCOMPARE(items.first().originalText, DictationFixture::Transcript);
    defaults.remove(padding);
}

void tst_App::pasteKeysReleasedWhenEndedMidPaste_data()
{
    QTest::addColumn<QByteArray>("step"); // where the signal comes: see sigterm_in_paste.cpp
    QTest::addColumn<bool>("slowQuit");
    QTest::newRow("the chord's first key goes down") << QByteArray("key") << false;
    // A large settings file keeps the quit's last write going past the wait before the chord:
    // the teardown that follows turns the event loop with that wait over.
    QTest::newRow("the text goes on the clipboard, the quit takes long")
        << QByteArray("clipboard") << true;
}

// SIGTERM (a logout) in the middle of a paste: the program ends through its quit steps and
// leaves none of the paste chord's keys down, so that the user's next keys and the next
// program see no Control held. The signal is raised inside the program at one step of the
// paste, the same in every run.
void tst_App::pasteKeysReleasedWhenEndedMidPaste()
{
    QFETCH(QByteArray, step);
    QFETCH(bool, slowQuit);
    const QString padding = QStringLiteral("testPadding");
    if (slowQuit)
        UserDefaults(m_app.settingsPath()).setValue(padding, QString(16 << 20, QLatin1Char('x')));
    const auto removePadding = qScopeGuard([&] {
        if (slowQuit)
            UserDefaults(m_app.settingsPath()).remove(padding);
    });
    QCOMPARE(keysDown(m_app.display()), QList<unsigned>());
    const int restored = m_app.logCount(QStringLiteral("🔐 Session restored for "));
    const int started = m_app.logCount(QStringLiteral("🎙️ Recording started ("));
    const int pastes = m_app.logCount(QStringLiteral("📋 Using smart clipboard method"));
    QProcessEnvironment preload;
    preload.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SIGTERM_IN_PASTE));
    preload.insert(QStringLiteral("SIGTERM_IN_PASTE"), QString::fromLatin1(step));
    // The policy the program would start itself again for (SystemBackends::
    // prepareSpeechEngineProcess): started again, it would run without the preload.
    preload.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    // In the sanitizer build its runtime refuses to start behind a preloaded library.
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        preload.insert(QStringLiteral("ASAN_OPTIONS"),
                       qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
    QVERIFY(m_app.start(program(), true, preload));
    // A failed check leaves no program running into the next one.
    const auto endApp = qScopeGuard([&] {
        if (m_app.isRunning()) {
            m_app.process().kill();
            m_app.process().waitForFinished();
        }
    });
    QVERIFY(m_app.waitForLog(QStringLiteral("🔐 Session restored for "), restored + 1));
    QVERIFY(m_app.focusTarget());
    QVERIFY(m_app.key("keydown", "Control_R"));
    QVERIFY(m_app.waitForLog(QStringLiteral("🎙️ Recording started ("), started + 1));
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), m_app.path(QStringLiteral("speech.wav"))});
    QVERIFY(spinUntil([&] { return player.state() == QProcess::NotRunning; }));
    QVERIFY(m_app.key("keyup", "Control_R"));
    // Ended by the signal, which came from the paste.
    QVERIFY(m_app.waitForNormalExit());
    QCOMPARE(m_app.logCount(QStringLiteral("📋 Using smart clipboard method")), pastes + 1);
    QCOMPARE(keysDown(m_app.display()), QList<unsigned>());
}

void tst_App::keyWorksAgainInAFullScreenWindow_data()
{
    QTest::addColumn<bool>("workspaceSwitchMidTake");
    QTest::newRow("focus away and back after the take") << false;
    QTest::newRow("workspace switch during the take") << true;
}

// A video or a game fills the screen and has the focus; the user dictates into it, leaves it
// and comes back (Alt+Tab, or another workspace and back during the take). The key still
// starts a dictation there: the indicator stacked itself over that window, which never makes
// the window one of the program's own.
void tst_App::keyWorksAgainInAFullScreenWindow()
{
    QFETCH(bool, workspaceSwitchMidTake);
    QVERIFY(m_app.start(program()));
    // A failed check leaves no program running into the next one.
    const auto endApp = qScopeGuard([&] {
        if (m_app.isRunning()) {
            m_app.process().kill();
            m_app.process().waitForFinished();
        }
    });
    QVERIFY(m_app.waitForLog(QStringLiteral("🔐 Session restored for ")));
    QProcess gtk;
    const auto endGtk = qScopeGuard([&] { endProcesses({&gtk}); });
    const std::optional<quint64> gtkWindow = startFullScreenGtkWindow(gtk, QStringLiteral(GTK_HELPER_PATH));
    QVERIFY(gtkWindow);
    const Window fullScreen = *gtkWindow;
    // GTK may give the focus to a window inside its top-level one: xdotool names the top-level.
    const auto fullScreenFocused = [&] {
        return runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).value_or(QByteArray()).trimmed()
               == QByteArray::number(quint64(fullScreen));
    };
    const auto focusFullScreen = [&] {
        return runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                                      QString::number(fullScreen)})
               && spinUntil(fullScreenFocused);
    };
    QVERIFY(focusFullScreen());

    // One take, its indicator over the full-screen window.
    const int started = m_app.logCount(QStringLiteral("🎙️ Recording started ("));
    QVERIFY(m_app.key("keydown", "Control_R"));
    QVERIFY(m_app.waitForLog(QStringLiteral("🎙️ Recording started ("), started + 1));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().size() == 1; }));
    if (workspaceSwitchMidTake) {
        QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("1")}));
        QVERIFY(spinUntil([&] { return !fullScreenFocused(); }));
        QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("0")}));
    }
    QVERIFY(m_app.key("keyup", "Control_R"));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().isEmpty(); }));
    if (!workspaceSwitchMidTake) {
        QVERIFY(m_app.focusTarget());
        QCOMPARE(m_app.focusedWindow(), Window(m_app.targetWindow().toULong()));
    }
    QVERIFY(focusFullScreen());

    // The second take records.
    QVERIFY(m_app.key("keydown", "Control_R"));
    QVERIFY(m_app.waitForLog(QStringLiteral("🎙️ Recording started ("), started + 2));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().size() == 1; }));
    QVERIFY(m_app.key("keyup", "Control_R"));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().isEmpty(); }));

    ::kill(pid_t(m_app.process().processId()), SIGTERM);
    QVERIFY(m_app.waitForNormalExit());
}

void tst_App::desktopEntryIsValid()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QUILLORA_MISSING_COMPONENT("desktop-file-validate is not installed (desktop-file-utils)");
    const QString prefix = m_app.path(QStringLiteral("prefix"));
    const QString entry = prefix + QStringLiteral("/share/applications/com.kestrelmoor.Quillora.desktop");
    QProcess validate;
    validate.start(validator, {entry});
    QVERIFY(spinUntil([&] { return validate.state() == QProcess::NotRunning; }));
    QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("Exec=" + prefix.toUtf8() + "/bin/quillora %u\n"));
    QVERIFY(text.contains("MimeType=x-scheme-handler/quillora;\n"));
    QVERIFY(text.contains("DBusActivatable=true\n"));
    QFile service(prefix + QStringLiteral("/share/dbus-1/services/com.kestrelmoor.Quillora.service"));
    QVERIFY(service.open(QIODevice::ReadOnly));
    QCOMPARE(service.readAll(), "[D-BUS Service]\nName=com.kestrelmoor.Quillora\nExec=" + prefix.toUtf8() + "/bin/quillora\n");
}

QTEST_MAIN(tst_App)
#include "tst_app.moc"
