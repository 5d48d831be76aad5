// A whole dictation in a wlroots session, the built program run as a user runs it: a headless
// sway (scripts/sway-env.sh) with XWayland for the program's windows, the private PulseAudio,
// a keyring, and a session bus that the compositor's user may use too (with-keyring.sh with
// tests/support/shared-session-bus.conf). The key goes down and up each way that can run
// here: sway's own bindings running `quillora --dictation-key=...` on a key of a virtual
// keyboard, and the desktop portal's GlobalShortcuts (the real frontend with the test's
// backend). The speech goes to the stand-in service, its text is typed into a native Wayland
// application (a Qt line edit on the wayland platform), and another client's clipboard and
// primary selection are back afterwards. The keyboards' input devices cannot be tried here:
// these machines have no /dev/input.
#include "DictationFixture.h"
#include "MissingComponent.h"
#include "PortalDesktop.h"
#include "RunningApp.h"
#include "SwaySession.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/session/WaylandModifierKeySource.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <linux/input-event-codes.h>

#include <csignal>

using namespace quillora;
using namespace quillora::test;

namespace {


QProcessEnvironment sessionOf(const QString &desktop)
{
    QProcessEnvironment session;
    session.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    return session;
}

} // namespace

class tst_AppWayland : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void dictationThroughSwayBindings();
    void dictationThroughPortalShortcuts();

private:
    // One dictation into the target, the key going down and up by `press` and `release`.
    void dictate(const std::function<bool()> &press, const std::function<bool()> &release);
    bool keyboard(const QByteArray &line);
    void quit();
    // A failed check leaves no program running into the next one.
    void endApp();

    RunningApp m_app;
    HttpTestServer *m_server = nullptr;
    QProcess m_target;
    QProcess m_keys;
    ForeignSelections m_selections;
    PortalDesktop m_portal;
};

void tst_AppWayland::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("SWAYSOCK") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsEmpty("DISPLAY"))
        QUILLORA_MISSING_COMPONENT("a headless sway with XWayland around the test (scripts/sway-env.sh --xwayland)");
    if (const std::optional<QByteArray> missing =
            DictationFixture::missingForSpokenDictation({"swaymsg", "wl-copy", "wl-paste"}))
        QUILLORA_MISSING_COMPONENT(*missing);
    if (!QFile::exists(PortalDesktop::Frontend))
        QUILLORA_MISSING_COMPONENT("xdg-desktop-portal (scripts/setup.sh --tests)");

    m_server = new HttpTestServer(this);
    UserDefaults defaults(m_app.settingsPath());
    QVERIFY(DictationFixture::prepareSpokenDictation(m_app.path(QStringLiteral("speech.wav")), *m_server, defaults));
    // Signed in, with the bindings seen once (else the keyboard-access window asks for them).
    DictationFixture::storeSignedInUser();
    defaults.setValue(WaylandModifierKeySource::keyBindingsSeenKey(), true);

    QVERIFY(m_app.startPanel(QStringLiteral(SNI_WATCHER_PATH), sessionOf(QStringLiteral("sway"))));
    // The application to type into, native on the compositor.
    QProcessEnvironment native = QProcessEnvironment::systemEnvironment();
    native.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    m_target.setProcessEnvironment(native);
    m_target.start(QStringLiteral(PASTE_TARGET_PATH), {});
    QVERIFY(readReply(m_target).value_or(QByteArray()).startsWith("ready"));
    m_keys.start(QStringLiteral(VIRTUAL_KEYS_PATH), {});
    QCOMPARE(readReply(m_keys), std::optional<QByteArray>("ready"));
}

void tst_AppWayland::cleanupTestCase()
{
    m_portal.stop();
    m_selections.end();
    endProcesses({&m_keys, &m_target});
}

bool tst_AppWayland::keyboard(const QByteArray &line)
{
    return askHelper(m_keys, line).value_or(QByteArray()).startsWith("done " + line + ' ');
}

void tst_AppWayland::quit()
{
    ::kill(pid_t(m_app.process().processId()), SIGTERM);
    QVERIFY(m_app.waitForNormalExit());
}

void tst_AppWayland::endApp()
{
    if (m_app.isRunning()) {
        m_app.process().kill();
        m_app.process().waitForFinished();
    }
}

void tst_AppWayland::dictate(const std::function<bool()> &press, const std::function<bool()> &release)
{
    QVERIFY(m_selections.own());
    QCOMPARE(askHelper(m_target, "clear"), std::optional<QByteArray>("cleared"));
    // The target has the keyboard focus (a window the program showed at start may have taken it).
    QVERIFY(swayCommand(QStringLiteral("[pid=%1] focus").arg(m_target.processId())));
    QVERIFY(spinUntil([&] { return swayFocusedPid() == m_target.processId(); }));

    const int started = m_app.logCount(QStringLiteral("🎙️ Recording started ("));
    const int inserted = m_app.logCount(QStringLiteral("✅ Text inserted"));
    QVERIFY(press());
    QVERIFY(m_app.waitForLog(QStringLiteral("🎙️ Recording started ("), started + 1));
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), m_app.path(QStringLiteral("speech.wav"))});
    QVERIFY(spinUntil([&] { return player.state() == QProcess::NotRunning; }));
    QVERIFY(release());
    QVERIFY(m_app.waitForLog(QStringLiteral("✅ Text inserted"), inserted + 1));
    QTRY_COMPARE_WITH_TIMEOUT(targetTextOf(m_target), DictationFixture::Transcript, 30000);
    QCOMPARE(swayFocusedPid(), m_target.processId());
    // The other client's selections, every type of them, are back.
    QVERIFY(spinUntil([] { return ForeignSelections::areBack(); }));
}

// The lines the README gives for sway, the right Control key held on a virtual keyboard.
void tst_AppWayland::dictationThroughSwayBindings()
{
    // The programs sway starts run as its user, with its environment: they are told the bus.
    const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").section(u',', 0, 0);
    const QString run = QStringLiteral("exec env DBUS_SESSION_BUS_ADDRESS=") + bus + QLatin1Char(' ')
                        + QStringLiteral(QUILLORA_PATH) + QStringLiteral(" --dictation-key=");
    QVERIFY(swayCommand(QStringLiteral("bindsym --no-repeat Control_R ") + run + QStringLiteral("press")));
    QVERIFY(swayCommand(QStringLiteral("bindsym --release Control_R ") + run + QStringLiteral("release")));

    m_app.setSession(sessionOf(QStringLiteral("sway")));
    QVERIFY(m_app.start(QStringLiteral(QUILLORA_PATH)));
    const auto end = qScopeGuard([&] { endApp(); });
    QVERIFY(m_app.waitForLog(QStringLiteral("⌨️ Keys: key bindings of sway (quillora --dictation-key)")));
    QVERIFY(m_app.waitForLog(QStringLiteral("⌨️ Typing: clipboard through zwlr_data_control_manager_v1, primary "
                                            "selection through zwlr_data_control_manager_v1, paste keys through a "
                                            "virtual keyboard")));
    const QByteArray code = QByteArray::number(KEY_RIGHTCTRL);
    dictate([&] { return keyboard("press " + code); }, [&] { return keyboard("release " + code); });
    if (QTest::currentTestFailed())
        return;
    quit();
}

// A desktop whose portal offers GlobalShortcuts: its "Dictate" shortcut held.
void tst_AppWayland::dictationThroughPortalShortcuts()
{
    QVERIFY(m_portal.start(m_app.path(QStringLiteral("portal")), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral(PORTAL_BACKEND_PATH)));
    m_app.setSession(sessionOf(PortalDesktop::Desktop));
    // Ready once the desktop has bound the shortcuts.
    QVERIFY(m_app.start(QStringLiteral(QUILLORA_PATH), false));
    const auto end = qScopeGuard([&] { endApp(); });
    QCOMPARE(m_portal.nextLine(QStringLiteral("BIND ")),
             std::optional<QString>(QStringLiteral("dictate=Dictate@LOGO+ALT+D;translate=Translate text@LOGO+ALT+T")));
    QVERIFY(m_app.waitForLog(QStringLiteral("⌨️ Keys: desktop shortcuts \"Dictate\" and \"Translate text\" "
                                            "(GlobalShortcuts portal)")));
    dictate([&] { return m_portal.tell("press dictate"); }, [&] { return m_portal.tell("release dictate"); });
    if (QTest::currentTestFailed())
        return;
    quit();
}

QTEST_MAIN(tst_AppWayland)
#include "tst_app_wayland.moc"
