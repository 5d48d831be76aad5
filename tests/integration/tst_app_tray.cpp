// The built program on a desktop whose panel comes up after it, as when both are login items:
// meanwhile the no-tray window shows without taking the keyboard, so that the Fn press it
// invites starts a dictation, and a second start brings it forward; once the panel's tray
// watcher is up, the program's tray item registers, the window goes and the menu works over
// DBusMenu; a second start then brings the settings window forward with the focus.
#include "DictationFixture.h"
#include "MissingComponent.h"
#include "RunningApp.h"
#include "X11WindowList.h"

#include "foundation/UserDefaults.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

class tst_AppTray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void noTrayWindowLeavesTheKeysToTheApplication();
    void secondStartShowsTheNoTrayWindow();
    void trayWatcherComingLater();
    void secondStartOpensSettings();
    void cleanupTestCase();

private:
    QString windowName(Window window) const;
    QList<Window> stacking() const;

    RunningApp m_app;
    HttpTestServer *m_server = nullptr;
    QElapsedTimer m_sinceStart;
    Window m_noTrayWindow = None;
};

void tst_AppTray::initTestCase()
{
    if (!RunningApp::desktopAvailable())
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY), the xcb platform, xdotool, openbox and xprop");
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
        QUILLORA_MISSING_COMPONENT("needs the private PulseAudio and keyring of scripts/test-env.sh and with-keyring.sh");

    m_server = new HttpTestServer(this);
    m_server->setResponse(DictationFixture::TranscriptionPath, DictationFixture::transcriptionAnswer());
    UserDefaults defaults(m_app.settingsPath());
    DictationFixture::writeSettings(defaults, *m_server);
    DictationFixture::storeSignedInUser();

    // No panel yet.
    QVERIFY(m_app.startDesktop(QStringLiteral(PASTE_TARGET_PATH), QStringLiteral(SNI_WATCHER_PATH), false));
    QVERIFY(m_app.focusTarget());
    m_sinceStart.start();
    QVERIFY(m_app.start(QStringLiteral(QUILLORA_PATH), false));
    QVERIFY(m_app.waitForLog(QStringLiteral("🔐 Session restored for dictation@example.com")));
}

void tst_AppTray::cleanupTestCase()
{
    m_app.end();
}

QString tst_AppTray::windowName(Window window) const
{
    char *title = nullptr;
    if (!XFetchName(m_app.display(), window, &title) || !title)
        return {};
    const QString name = QString::fromUtf8(title);
    XFree(title);
    return name;
}

// The window manager's windows, bottom first.
QList<Window> tst_AppTray::stacking() const
{
    return rootWindowList(m_app.display(), "_NET_CLIENT_LIST_STACKING");
}

void tst_AppTray::noTrayWindowLeavesTheKeysToTheApplication()
{
    // After a grace for the panel, the window says that there is no tray.
    QVERIFY(m_app.waitForLog(QStringLiteral("⚠️ No system tray on this desktop")));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().size() == 1; }));
    m_noTrayWindow = m_app.visibleWindows().constFirst();
    QCOMPARE(windowName(m_noTrayWindow), QStringLiteral("Quillora"));

    // The user clicks into it to read it; the keyboard stays with the application in front.
    const Window target = Window(m_app.targetWindow().toULong());
    const std::optional<QRect> frame = m_app.frame(m_noTrayWindow);
    QVERIFY(frame);
    QVERIFY(m_app.click(m_noTrayWindow, QPoint(frame->width() / 2, 20)));
    QCOMPARE(m_app.focusedWindow(), target);

    // The Fn press the window invites starts a dictation.
    const int startsBefore = m_app.logCount(QStringLiteral("🎙️ Recording started"));
    QVERIFY(m_app.key("keydown", "Control_R"));
    QVERIFY(m_app.waitForLog(QStringLiteral("🎙️ Recording started"), startsBefore + 1));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().size() == 2; }));
    QVERIFY(m_app.key("keyup", "Control_R"));
    // The take ends (too short to keep, or typed): only the no-tray window is left.
    QVERIFY(spinUntil([&] { return m_app.visibleWindows() == QList<Window>{m_noTrayWindow}; }));
    QCOMPARE(m_app.focusedWindow(), target);
}

void tst_AppTray::secondStartShowsTheNoTrayWindow()
{
    // The application in front covers the window; starting the program again brings it up.
    QVERIFY(m_app.focusTarget());
    QVERIFY(spinUntil([&] { return stacking().endsWith(Window(m_app.targetWindow().toULong())); }));
    QVERIFY(m_app.startAgain(QStringLiteral(QUILLORA_PATH)));
    QVERIFY(spinUntil([&] { return stacking().endsWith(m_noTrayWindow); }));
    QCOMPARE(m_app.visibleWindows(), QList<Window>{m_noTrayWindow});
    QCOMPARE(m_app.focusedWindow(), Window(m_app.targetWindow().toULong()));
}

void tst_AppTray::trayWatcherComingLater()
{
    // The panel comes up five seconds after the program.
    const qint64 early = 5000 - m_sinceStart.elapsed();
    if (early > 0)
        QTest::qWait(int(early));
    QVERIFY(m_app.startWatcher());
    QVERIFY(m_app.waitForTrayItem());
    // The tray has the menu now: the no-tray window goes.
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().isEmpty(); }));

    // The panel's menu works: its Settings row opens the settings window.
    QVERIFY(m_app.clickMenuRow(QStringLiteral("Settings")));
    QVERIFY(spinUntil([&] {
        const QList<Window> windows = m_app.visibleWindows();
        return windows.size() == 1 && windowName(windows.constFirst()) == QStringLiteral("Quillora Settings");
    }));
}

void tst_AppTray::secondStartOpensSettings()
{
    const Window settings = m_app.visibleWindows().value(0, None);
    QVERIFY(settings != None);
    QVERIFY(m_app.focusTarget());
    QVERIFY(m_app.startAgain(QStringLiteral(QUILLORA_PATH)));
    QVERIFY(spinUntil([&] { return m_app.focusedWindow() == settings; }));
    QVERIFY(stacking().endsWith(settings));
}

QTEST_MAIN(tst_AppTray)
#include "tst_app_tray.moc"
