// The installed program end to end in a GNOME session (a headless mutter with XWayland,
// scripts/mutter-env.sh), as a GNOME user before version 48 has it: no desktop shortcuts, so
// a custom shortcut runs `quillora --dictation-key=toggle`; the paste keys go through the
// desktop portal's RemoteDesktop (the real frontend, with the test's backend handing them to
// mutter). Speech from the private PulseAudio is transcribed by a stand-in of the service and
// typed into a native Wayland application, and the other application's selections come back.
#include "DictationFixture.h"
#include "MissingComponent.h"
#include "PortalDesktop.h"
#include "RunningApp.h"
#include "XWaylandSelections.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/session/WaylandModifierKeySource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

class tst_AppMutter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void dictationByDesktopShortcutTypesIntoWaylandWindow();

private:
    QString program() const { return m_app.installedProgram(); }

    RunningApp m_app;
    HttpTestServer *m_server = nullptr;
    PortalDesktop m_portal;
    QProcess m_target;
};

void tst_AppMutter::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_CURRENT_DESKTOP") != "GNOME"
        || !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.RemoteDesktop")))
        QUILLORA_MISSING_COMPONENT("needs a mutter session (scripts/mutter-env.sh)");
    if (const std::optional<QByteArray> missing = DictationFixture::missingForSpokenDictation())
        QUILLORA_MISSING_COMPONENT(*missing);
    if (!QFile::exists(PortalDesktop::Frontend))
        QUILLORA_MISSING_COMPONENT("xdg-desktop-portal (scripts/setup.sh --tests)");

    m_server = new HttpTestServer(this);
    UserDefaults defaults(m_app.settingsPath());
    QVERIFY(DictationFixture::prepareSpokenDictation(m_app.path(QStringLiteral("speech.wav")), *m_server, defaults));
    // The custom shortcut was set up at an earlier start.
    defaults.setValue(WaylandModifierKeySource::keyBindingsSeenKey(), true);
    DictationFixture::storeSignedInUser();

    QVERIFY(m_app.install(QStringLiteral(QUILLORA_BUILD_DIR)));

    // The panel's tray, and the desktop's portal.
    QVERIFY(m_app.startPanel(QStringLiteral(SNI_WATCHER_PATH), {}));
    QVERIFY(m_portal.start(m_app.path(QStringLiteral("portal")), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral(PORTAL_BACKEND_PATH), {QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop")}));
}

void tst_AppMutter::cleanupTestCase()
{
    m_app.end();
    endProcesses({&m_target});
    m_portal.stop();
}

void tst_AppMutter::dictationByDesktopShortcutTypesIntoWaylandWindow()
{
    QVERIFY(m_app.start(program(), false));
    QVERIFY(m_app.waitForLog(QStringLiteral("⌨️ Keys: key bindings of GNOME (quillora --dictation-key)")));
    // Allowed in the desktop's dialog at start (the backend allows it at once).
    const QString typing = QStringLiteral("⌨️ Typing: clipboard through XWayland, primary selection through XWayland, "
                                          "paste keys through the RemoteDesktop portal");
    QVERIFY2(spinUntil([&] { return m_app.logMessages().contains(typing); }, std::chrono::seconds(60)),
             qPrintable(m_app.logMessages().join(u'\n')));

    XWaylandSelections selections(QStringLiteral(CLIPBOARD_OWNER_PATH), QStringLiteral(GTK_HELPER_PATH));
    QVERIFY(selections.own());
    // A native GTK 4 window with the focus, where the text is to go.
    m_target.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(WAYLAND_ENTRY_PATH), QStringLiteral("4")});
    QVERIFY(readReply(m_target).value_or(QByteArray()).startsWith("ready"));

    // The shortcut's command starts a hands-free recording; the user speaks; it again ends it.
    QVERIFY(m_app.startAgain(program(), {QStringLiteral("--dictation-key=toggle")}));
    QVERIFY(m_app.waitForLog(QStringLiteral("🎙️ Recording started (")));
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), m_app.path(QStringLiteral("speech.wav"))});
    QVERIFY(spinUntil([&] { return player.state() == QProcess::NotRunning; }));
    QVERIFY(m_app.startAgain(program(), {QStringLiteral("--dictation-key=toggle")}));
    QVERIFY(m_app.waitForLog(QStringLiteral("✅ Text inserted")));

    const auto fieldText = [&] {
        return QString::fromUtf8(QByteArray::fromHex(askHelper(m_target, "text").value_or("?").mid(5)));
    };
    spinUntil([&] { return fieldText() == DictationFixture::Transcript; });
    QCOMPARE(fieldText(), DictationFixture::Transcript);
    QVERIFY(selections.areBack());
    // Through the session the user allowed at start.
    QCOMPARE(m_portal.linesSoFar(QStringLiteral("START")).size(), 1);
    QCOMPARE(m_portal.linesSoFar(QStringLiteral("KEY 110 1")).size(), 1);

    m_app.process().terminate();
    QVERIFY(m_app.waitForNormalExit());
}

QTEST_MAIN(tst_AppMutter)
#include "tst_app_mutter.moc"
