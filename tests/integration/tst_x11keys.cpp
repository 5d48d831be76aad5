#include "MemoryLogSink.h"
#include "MissingComponent.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/x11/SyntheticKeyLedger.h"
#include "platform/linux/x11/X11ModifierKeySource.h"
#include "services/keyboard/KeyboardService.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QWindow>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

// After Qt: Xlib's macros clash with Qt names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace quillora;

namespace {

const QString UntrustedLine = QStringLiteral("❌ Accessibility permissions not granted");

// Sent after each sequence: once its callbacks arrive, every earlier key has been handled.
const QStringList MarkerKeys = {"keydown", "Super_L", "keyup", "Super_L"};
const QStringList MarkerTrace = {"command(1)", "command(0)"};

QString b(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The real key source under the service, with every callback written to a trace.
struct Watch {
    QStringList trace;
    QStringList warnings;
    X11ModifierKeySource source{[this](const QString &warning) { warnings << warning; }};
    KeyboardService service{&source, nullptr};

    Watch()
    {
        service.onFnKeyPressed = [this](bool option, bool shift) {
            trace << QStringLiteral("fnPressed(%1,%2)").arg(b(option), b(shift));
        };
        service.onFnKeyReleased = [this](bool option) { trace << QStringLiteral("fnReleased(%1)").arg(b(option)); };
        service.onShiftKeyChanged = [this](bool pressed) { trace << QStringLiteral("shift(%1)").arg(b(pressed)); };
        service.onCommandKeyChanged = [this](bool pressed) { trace << QStringLiteral("command(%1)").arg(b(pressed)); };
        service.onOptionKeyChanged = [this](bool pressed) { trace << QStringLiteral("option(%1)").arg(b(pressed)); };
        service.onFnCtrlPressed = [this] { trace << QStringLiteral("fnCtrl"); };
    }
    ~Watch() { service.stopMonitoring(); }
};

// Restores DISPLAY when the scope ends.
struct DisplayOverride {
    QByteArray saved = qgetenv("DISPLAY");
    explicit DisplayOverride(const QByteArray &display)
    {
        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
    }
    ~DisplayOverride() { qputenv("DISPLAY", saved); }
};

// Sets one environment variable (unsets it for an empty value), restoring it when the scope ends.
struct EnvironmentOverride {
    const char *name;
    QByteArray saved = qgetenv(name);
    EnvironmentOverride(const char *variable, const QByteArray &value) : name(variable)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentOverride()
    {
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }
};

} // namespace

class tst_X11Keys final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void sequencesInAnotherWindow_data();
    void sequencesInAnotherWindow();
    void ownWindowFocused();
    void wrappedForeignWindowIsNotOurs();
    void ownPopupMenuOpen();
    void chordReleasedInOwnWindow_data();
    void chordReleasedInOwnWindow();
    void ownSyntheticKeysIgnored();
    void noDisplay();
    void serverWithoutXTest();
    void waylandSession_data();
    void waylandSession();

private:
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr);
    bool sendKeys(const QStringList &keys);
    bool focusTarget() { return xdotool({"windowfocus", "--sync", m_targetWindow}); }

    QString m_xdotool;
    Display *m_display = nullptr;
    QProcess m_target;
    QString m_targetWindow;
};

bool tst_X11Keys::xdotool(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(m_xdotool, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        qWarning() << "xdotool timed out:" << arguments;
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "xdotool failed:" << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

// Keys go by keycode: given a modifier's keysym, xdotool also presses the first key of that
// modifier (Control_L for Control_R), which would blur which key did what.
bool tst_X11Keys::sendKeys(const QStringList &keys)
{
    QStringList arguments;
    for (const QString &key : keys) {
        if (key == QLatin1String("keydown") || key == QLatin1String("keyup")) {
            arguments << key;
            continue;
        }
        const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(key.toLatin1().constData()));
        if (keycode == 0) {
            qWarning() << "no key for" << key;
            return false;
        }
        arguments << QString::number(keycode);
    }
    return xdotool(arguments);
}

void tst_X11Keys::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QUILLORA_MISSING_COMPONENT("No X server: DISPLAY is not set");
    quillora::test::sharedLogSink();
    // Keeps the Fn key setting written here away from the user's own settings.
    QStandardPaths::setTestModeEnabled(true);

    m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    QVERIFY2(!m_xdotool.isEmpty(), "xdotool is not installed");
    const QString xmessage = QStandardPaths::findExecutable(QStringLiteral("xmessage"));
    QVERIFY2(!xmessage.isEmpty(), "xmessage is not installed");
    m_display = XOpenDisplay(nullptr);
    QVERIFY(m_display);

    // Another application's window to type into.
    m_target.start(xmessage, {"-name", "quillora-keys-target", "key target"});
    QVERIFY(m_target.waitForStarted());
    QByteArray found;
    QVERIFY(xdotool({"search", "--sync", "--onlyvisible", "--classname", "quillora-keys-target"}, &found));
    m_targetWindow = QString::fromLatin1(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).trimmed();
    QVERIFY(!m_targetWindow.isEmpty());
}

void tst_X11Keys::cleanupTestCase()
{
    if (m_target.state() != QProcess::NotRunning) {
        m_target.kill();
        m_target.waitForFinished();
    }
    UserDefaults::standard().remove(X11ModifierKeySource::fnKeySymSettingKey());
    if (m_display)
        XCloseDisplay(m_display);
}

void tst_X11Keys::cleanup()
{
    // A failed check can leave keys down on the shared server.
    sendKeys({"keyup", "Control_L", "keyup", "Control_R", "keyup", "Shift_L", "keyup", "Shift_R", "keyup", "Alt_L",
              "keyup", "Alt_R", "keyup", "Super_L", "keyup", "Super_R"});
    UserDefaults::standard().remove(X11ModifierKeySource::fnKeySymSettingKey());
}

void tst_X11Keys::sequencesInAnotherWindow_data()
{
    QTest::addColumn<QString>("fnKeySym"); // empty: not set
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("warnings");

    const QStringList none;
    QTest::newRow("fn alone") << QString() << QStringList{"keydown", "Control_R", "keyup", "Control_R"}
                              << QStringList{"fnPressed(0,0)", "fnReleased(0)"} << none;
    QTest::newRow("option then fn")
        << QString() << QStringList{"keydown", "Alt_L", "keydown", "Control_R", "keyup", "Control_R", "keyup", "Alt_L"}
        << QStringList{"option(1)", "fnPressed(1,0)", "fnReleased(1)", "option(0)"} << none;
    QTest::newRow("fn then shift")
        << QString() << QStringList{"keydown", "Control_R", "keydown", "Shift_L", "keyup", "Shift_L", "keyup", "Control_R"}
        << QStringList{"fnPressed(0,0)", "shift(1)", "shift(0)", "fnReleased(0)"} << none;
    QTest::newRow("control then fn")
        << QString()
        << QStringList{"keydown", "Control_L", "keydown", "Control_R", "keyup", "Control_R", "keyup", "Control_L"}
        << QStringList{"fnCtrl", "fnReleased(0)"} << none;
    QTest::newRow("fn then control")
        << QString()
        << QStringList{"keydown", "Control_R", "keydown", "Control_L", "keyup", "Control_L", "keyup", "Control_R"}
        << QStringList{"fnPressed(0,0)", "fnCtrl", "fnReleased(0)"} << none;
    // Shift stays down until the second Shift key goes up.
    QTest::newRow("both shift keys")
        << QString() << QStringList{"keydown", "Shift_L", "keydown", "Shift_R", "keyup", "Shift_L", "keyup", "Shift_R"}
        << QStringList{"shift(1)", "shift(0)"} << none;
    QTest::newRow("altgr is option, super is command")
        << QString()
        << QStringList{"keydown", "ISO_Level3_Shift", "keyup", "ISO_Level3_Shift", "keydown", "Super_R", "keyup", "Super_R"}
        << QStringList{"option(1)", "option(0)", "command(1)", "command(0)"} << none;
    // With Fn elsewhere, Right Control is plain Control again.
    QTest::newRow("configured modifier as fn")
        << QStringLiteral("Super_R")
        << QStringList{"keydown", "Super_R", "keyup", "Super_R", "keydown", "Control_R", "keydown", "Super_R", "keyup",
                       "Super_R", "keyup", "Control_R"}
        << QStringList{"fnPressed(0,0)", "fnReleased(0)", "fnCtrl", "fnReleased(0)"} << none;
    QTest::newRow("configured ordinary key as fn")
        << QStringLiteral("XF86Launch1")
        << QStringList{"keydown", "Alt_R", "keydown", "XF86Launch1", "keyup", "XF86Launch1", "keyup", "Alt_R"}
        << QStringList{"option(1)", "fnPressed(1,0)", "fnReleased(1)", "option(0)"} << none;
    QTest::newRow("unknown fn key falls back")
        << QStringLiteral("NoSuchKey") << QStringList{"keydown", "Control_R", "keyup", "Control_R"}
        << QStringList{"fnPressed(0,0)", "fnReleased(0)"}
        << QStringList{QStringLiteral("⚠️ Unknown Fn key 'NoSuchKey', using Control_R")};
    // A real keysym no key of this keymap produces could never be pressed.
    QTest::newRow("fn key not on the keyboard falls back")
        << QStringLiteral("Thai_kokai") << QStringList{"keydown", "Control_R", "keyup", "Control_R"}
        << QStringList{"fnPressed(0,0)", "fnReleased(0)"}
        << QStringList{QStringLiteral("⚠️ Fn key 'Thai_kokai' is not on the keyboard, using Control_R")};
}

void tst_X11Keys::sequencesInAnotherWindow()
{
    QFETCH(QString, fnKeySym);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, warnings);

    if (!fnKeySym.isEmpty())
        UserDefaults::standard().setValue(X11ModifierKeySource::fnKeySymSettingKey(), fnKeySym);
    QVERIFY(focusTarget());

    Watch watch;
    QVERIFY(watch.source.isTrusted());
    watch.service.startMonitoring();
    QVERIFY(watch.service.isMonitoring());
    QCOMPARE(watch.warnings, warnings);

    QVERIFY(sendKeys(keys + MarkerKeys));
    QTRY_COMPARE_WITH_TIMEOUT(watch.trace, expected + MarkerTrace, 5000);

    // The warning is written once per bad value, not on every start.
    watch.service.stopMonitoring();
    watch.service.startMonitoring();
    QCOMPARE(watch.warnings, warnings);
}

void tst_X11Keys::ownWindowFocused()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("own window"));
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(xdotool({"windowfocus", "--sync", QString::number(window.winId())}));
    QVERIFY(QTest::qWaitForWindowActive(&window));

    Watch watch;
    watch.service.startMonitoring();
    QVERIFY(watch.service.isMonitoring());

    // Fn tapped, then pressed and held, in our own window: no press is reported, only the
    // tap's release...
    QVERIFY(sendKeys({"keydown", "Control_R", "keyup", "Control_R", "keydown", "Control_R"}));
    QVERIFY(focusTarget());
    // ...and the held key is still known to be down once another window has the focus: it
    // starts nothing there either, and its release is reported.
    QVERIFY(sendKeys(QStringList{"keydown", "Shift_L", "keyup", "Shift_L", "keyup", "Control_R"} + MarkerKeys));
    QTRY_COMPARE_WITH_TIMEOUT(watch.trace,
                              (QStringList{"fnReleased(0)", "shift(1)", "shift(0)", "fnReleased(0)"} + MarkerTrace),
                              5000);
}

// Another application's window wrapped in a QWindow (as the indicator does to stack itself
// over a full-screen window) is a top-level window to Qt, yet still the other application's:
// after a focus round trip into it, Fn there starts a dictation.
void tst_X11Keys::wrappedForeignWindowIsNotOurs()
{
    QVERIFY(focusTarget());
    Watch watch;
    watch.service.startMonitoring();
    QVERIFY(watch.service.isMonitoring());
    const std::unique_ptr<QWindow> wrapper(QWindow::fromWinId(WId(m_targetWindow.toULong())));
    QVERIFY(wrapper);
    QVERIFY(QGuiApplication::topLevelWindows().contains(wrapper.get()));
    // Away to a window of no one in particular and back, with the wrapper there.
    const Window elsewhere = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 50, 50, 0, 0, 0);
    const auto destroyElsewhere = qScopeGuard([&] {
        XDestroyWindow(m_display, elsewhere);
        XFlush(m_display);
    });
    XMapWindow(m_display, elsewhere);
    XSync(m_display, False);
    QVERIFY(xdotool({"windowfocus", "--sync", QString::number(elsewhere)}));
    QVERIFY(focusTarget());

    QVERIFY(sendKeys(QStringList{"keydown", "Control_R", "keyup", "Control_R"} + MarkerKeys));
    QTRY_COMPARE_WITH_TIMEOUT(watch.trace, (QStringList{"fnPressed(0,0)", "fnReleased(0)"} + MarkerTrace), 5000);
}

// A popup menu grabs the keyboard without taking the focus from the other application.
void tst_X11Keys::ownPopupMenuOpen()
{
    QVERIFY(focusTarget());
    Watch watch;
    watch.service.startMonitoring();
    QVERIFY(watch.service.isMonitoring());

    QMenu menu;
    menu.addAction(QStringLiteral("an action"));
    menu.popup(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    // The menu holds the keyboard: no other client can grab it now.
    const auto grabbedByOther = [this] {
        const int status = XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync,
                                         GrabModeAsync, CurrentTime);
        if (status == GrabSuccess)
            XUngrabKeyboard(m_display, CurrentTime);
        XSync(m_display, False);
        return status == AlreadyGrabbed;
    };
    QTRY_VERIFY_WITH_TIMEOUT(grabbedByOther(), 5000);
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(m_display, &focus, &revertTo);
    QCOMPARE(QString::number(focus), m_targetWindow);

    // Fn tapped while the menu is open: its press is not reported...
    QVERIFY(sendKeys({"keydown", "Control_R", "keyup", "Control_R"}));
    menu.close();
    QTRY_VERIFY_WITH_TIMEOUT(!grabbedByOther(), 5000);
    // ...and once it is closed, keys in the other application start things again.
    QVERIFY(sendKeys(QStringList{"keydown", "Control_R", "keyup", "Control_R"} + MarkerKeys));
    QTRY_COMPARE_WITH_TIMEOUT(watch.trace, (QStringList{"fnReleased(0)", "fnPressed(0,0)", "fnReleased(0)"} + MarkerTrace),
                              5000);
}

void tst_X11Keys::chordReleasedInOwnWindow_data()
{
    QTest::addColumn<bool>("destroyWhileFocused");
    QTest::newRow("closed with Escape") << false;
    QTest::newRow("destroyed while focused") << true;
}

// Fn+Control opens a window of ours that takes the focus, and the user lets go of the keys
// there: the next Fn hold in another application must start a dictation.
void tst_X11Keys::chordReleasedInOwnWindow()
{
    QFETCH(bool, destroyWhileFocused);
    QVERIFY(focusTarget());
    Watch watch;
    watch.service.startMonitoring();
    QVERIFY(watch.service.isMonitoring());

    QVERIFY(sendKeys({"keydown", "Control_L", "keydown", "Control_R"}));
    QTRY_COMPARE_WITH_TIMEOUT(watch.trace, QStringList{"fnCtrl"}, 5000);

    auto window = std::make_unique<QDialog>();
    auto *field = new QLineEdit(window.get());
    window->resize(200, 60);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(xdotool({"windowfocus", "--sync", QString::number(window->winId())}));
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();

    QVERIFY(sendKeys({"keyup", "Control_R", "keyup", "Control_L"}));
    QVERIFY(xdotool({"type", "hello"}));
    QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("hello"), 5000);
    if (destroyWhileFocused) {
        window.reset();
    } else {
        QVERIFY(xdotool({"key", "Escape"}));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    }

    QVERIFY(focusTarget());
    QVERIFY(sendKeys(QStringList{"keydown", "Control_R", "keyup", "Control_R"} + MarkerKeys));
    QTRY_COMPARE_WITH_TIMEOUT(watch.trace,
                              (QStringList{"fnCtrl", "fnReleased(0)", "fnPressed(0,0)", "fnReleased(0)"} + MarkerTrace),
                              5000);
}

void tst_X11Keys::ownSyntheticKeysIgnored()
{
    QVERIFY(focusTarget());
    Watch watch;
    watch.service.startMonitoring();
    QVERIFY(watch.service.isMonitoring());

    Display *display = m_display;
    const unsigned fnKeycode = XKeysymToKeycode(display, XK_Control_R);
    QVERIFY(fnKeycode != 0);
    auto send = [&](bool press, bool announced) {
        if (announced)
            SyntheticKeyLedger::instance().expect(fnKeycode, press);
        XTestFakeKeyEvent(display, fnKeycode, press ? True : False, CurrentTime);
        XSync(display, False);
    };

    // Our own Fn press and release around a user's Shift: only the Shift is seen.
    send(true, true);
    QVERIFY(sendKeys({"keydown", "Shift_L", "keyup", "Shift_L"}));
    send(false, true);
    // The same keys from this process without the ledger's note are reported.
    send(true, false);
    send(false, false);
    QVERIFY(sendKeys(MarkerKeys));

    QTRY_COMPARE_WITH_TIMEOUT(watch.trace,
                              (QStringList{"shift(1)", "shift(0)", "fnPressed(0,0)", "fnReleased(0)"} + MarkerTrace),
                              5000);
}

void tst_X11Keys::noDisplay()
{
    DisplayOverride noServer{QByteArray()};
    auto &logSink = quillora::test::sharedLogSink();
    logSink.clear();

    Watch watch;
    QVERIFY(!watch.source.isTrusted());
    QVERIFY(!watch.source.isTrustedWithPrompt());
    QVERIFY(!watch.source.addMonitor([](quint64, KeyTarget) {}).has_value());
    watch.service.startMonitoring();
    QVERIFY(!watch.service.isMonitoring());
    watch.service.requestAccessibilityPermission();
    QCOMPARE(logSink.messages(), QStringList{UntrustedLine});
}

void tst_X11Keys::serverWithoutXTest()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    QVERIFY2(!xvfb.isEmpty(), "Xvfb is not installed");
    QProcess server;
    // The server picks a free display number and writes it to stdout when it accepts clients.
    server.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x200x24", "-extension", "XTEST"});
    QVERIFY(server.waitForStarted());
    auto stopServer = qScopeGuard([&] {
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished();
        }
    });
    QByteArray number;
    QDeadlineTimer deadline(10000);
    while (!number.contains('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    QVERIFY2(number.contains('\n'), "Xvfb did not start");

    auto &logSink = quillora::test::sharedLogSink();
    logSink.clear();
    {
        DisplayOverride otherServer{":" + number.trimmed()};
        Watch watch;
        QVERIFY(!watch.source.isTrusted());
        watch.service.startMonitoring();
        QVERIFY(!watch.service.isMonitoring());

        // Keys can still be watched there; only pasting is impossible.
        const auto token = watch.source.addMonitor([](quint64, KeyTarget) {});
        QVERIFY(token.has_value());
        watch.source.removeMonitor(*token);
    }
    QCOMPARE(logSink.messages(), QStringList{UntrustedLine});
}

void tst_X11Keys::waylandSession_data()
{
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<bool>("wayland");
    QTest::newRow("X11 session") << QByteArray("x11") << QByteArray() << false;
    QTest::newRow("no session type") << QByteArray() << QByteArray() << false;
    QTest::newRow("session type wayland") << QByteArray("wayland") << QByteArray() << true;
    QTest::newRow("WAYLAND_DISPLAY set") << QByteArray() << QByteArray("wayland-0") << true;
    QTest::newRow("both") << QByteArray("wayland") << QByteArray("wayland-1") << true;
}

// On this X server (XInput 2.2, XTEST) only the session decides: under Wayland, XWayland
// would show only keys typed into X11 windows, so access reads as not granted, with the
// reason, and the log says so once however often it is asked.
void tst_X11Keys::waylandSession()
{
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(bool, wayland);
    EnvironmentOverride type{"XDG_SESSION_TYPE", sessionType};
    EnvironmentOverride display{"WAYLAND_DISPLAY", waylandDisplay};

    Watch watch;
    QCOMPARE(watch.source.isTrusted(), !wayland);
    QCOMPARE(watch.source.isTrustedWithPrompt(), !wayland);
    QCOMPARE(watch.service.isAccessibilityTrusted(), !wayland);
    QCOMPARE(watch.service.untrustedReason(), wayland ? X11ModifierKeySource::waylandReason() : QString());
    watch.service.startMonitoring();
    QCOMPARE(watch.service.isMonitoring(), !wayland);
    QCOMPARE(watch.warnings,
             wayland ? QStringList{QStringLiteral("⚠️ ") + X11ModifierKeySource::waylandReason()} : QStringList());
}

QTEST_MAIN(tst_X11Keys)
#include "tst_x11keys.moc"
