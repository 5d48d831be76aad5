// Hold-to-talk through the desktop portal's GlobalShortcuts: the real portal frontend
// (xdg-desktop-portal) on a private bus, with a desktop backend of the test's own
// (tests/support/portal_backend) chosen through a .portal file for the desktop the frontend is
// told it runs on. The program asks for its two shortcuts, the backend binds them and reports
// them pressed and released, and the keyboard service makes of them what it makes of Fn and
// Fn+Control. A user who turns the shortcuts down is told what else works.
#include "FakeClipboardPaster.h"
#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "PortalDesktop.h"
#include "ProgramRuns.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/session/WaylandModifierKeySource.h"
#include "services/keyboard/KeyboardService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using quillora::test::spinUntil;

namespace {

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The keyboard service over a Wayland key source that asks this bus's portal.
struct Client {
    std::unique_ptr<WaylandModifierKeySource> source;
    test::FakeClipboardPaster paster;
    std::unique_ptr<KeyboardService> service;
    QStringList calls;
    QStringList log;

    Client(const QString &address, const QString &connectionName)
    {
        WaylandModifierKeySource::Options options;
        options.environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        options.environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        options.inputFolder = QStringLiteral("/nonexistent/input");
        options.portalBus = QDBusConnection::connectToBus(address, connectionName);
        options.appId = QStringLiteral("com.kestrelmoor.Quillora");
        options.program = QStringLiteral("/opt/q/quillora");
        source = std::make_unique<WaylandModifierKeySource>([this](const QString &line) { log << line; }, options);
        service = std::make_unique<KeyboardService>(source.get(), &paster);
        service->onFnKeyPressed = [this](bool option, bool shift) {
            calls << QStringLiteral("fnPressed(%1,%2)").arg(int(option)).arg(int(shift));
        };
        service->onFnKeyReleased = [this](bool option) { calls << QStringLiteral("fnReleased(%1)").arg(int(option)); };
        service->onFnCtrlPressed = [this] { calls << QStringLiteral("fnCtrl"); };
    }
};

} // namespace

class tst_GlobalShortcuts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void shortcutsPlayFnAndFnControl();
    void turnedDownShortcutsLeaveTheBindings();

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    test::PortalDesktop m_portal;
    QString m_address;
};

void tst_GlobalShortcuts::initTestCase()
{
    test::sharedLogSink();
    UserDefaults::standard().remove(WaylandModifierKeySource::keyBindingsSeenKey());
    if (!QFile::exists(test::PortalDesktop::Frontend))
        QUILLORA_MISSING_COMPONENT("xdg-desktop-portal (scripts/setup.sh --tests)");
    QVERIFY(m_dir.isValid());
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("bus.conf")),
                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                          + QFile::encodeName(socket)
                          + "</listen>\n  <auth>EXTERNAL</auth>\n"
                            "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n"));
    m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + m_dir.filePath(QStringLiteral("bus.conf")),
                                                QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    QVERIFY(m_bus.waitForStarted());
    QVERIFY(spinUntil([&] { return QFile::exists(socket); }));
    m_address = QStringLiteral("unix:path=") + socket;

    // Only this test's portal and backend on the bus: no service of the system is found.
    QVERIFY(m_portal.start(m_dir.path(), m_address, QStringLiteral(PORTAL_BACKEND_PATH)));
}

void tst_GlobalShortcuts::cleanupTestCase()
{
    for (const char *name : {"first", "second"})
        QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
    m_portal.stop();
    stop(m_bus);
}

void tst_GlobalShortcuts::shortcutsPlayFnAndFnControl()
{
    Client client(m_address, QStringLiteral("first"));
    // Asked at once; until the desktop has bound them, keys are not watched.
    QVERIFY(!client.service->isAccessibilityTrusted());
    QCOMPARE(m_portal.nextLine(QStringLiteral("BIND ")),
             std::optional<QString>(QStringLiteral("dictate=Dictate@LOGO+ALT+D;translate=Translate text@LOGO+ALT+T")));
    QTRY_VERIFY_WITH_TIMEOUT(client.service->isAccessibilityTrusted(), 30000);
    QCOMPARE(client.service->keyWatchingMethod(),
             QStringLiteral("desktop shortcuts \"Dictate\" and \"Translate text\" (GlobalShortcuts portal); no key "
                            "chords during a recording"));
    QCOMPARE(client.service->untrustedReason(), QString());
    QVERIFY(client.log.contains(QStringLiteral("⌨️ Keys: desktop shortcuts \"Dictate\" and \"Translate text\" "
                                               "(GlobalShortcuts portal); no key chords during a recording")));
    client.service->startMonitoring();
    QVERIFY(client.service->isMonitoring());

    // A desktop may tell a held shortcut again: it is still one press.
    QVERIFY(m_portal.tell("press dictate"));
    QTRY_COMPARE_WITH_TIMEOUT(client.calls, QStringList{"fnPressed(0,0)"}, 30000);
    QVERIFY(m_portal.tell("press dictate"));
    QVERIFY(m_portal.tell("release dictate"));
    QTRY_COMPARE_WITH_TIMEOUT(client.calls, (QStringList{"fnPressed(0,0)", "fnReleased(0)"}), 30000);
    QVERIFY(m_portal.tell("press translate"));
    QVERIFY(m_portal.tell("release translate"));
    QTRY_COMPARE_WITH_TIMEOUT(client.calls, (QStringList{"fnPressed(0,0)", "fnReleased(0)", "fnCtrl", "fnReleased(0)"}),
                              30000);
}

// Turned down in the desktop's dialog: the desktop's own key bindings are the way left, and
// the keyboard-access window says how to set one up on this desktop.
void tst_GlobalShortcuts::turnedDownShortcutsLeaveTheBindings()
{
    QVERIFY(m_portal.tell("refuse"));
    Client client(m_address, QStringLiteral("second"));
    QVERIFY(m_portal.nextLine(QStringLiteral("BIND ")).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(client.service->keyWatchingMethod(),
                              QStringLiteral("key bindings of GNOME (quillora --dictation-key), none received yet"),
                              30000);
    QVERIFY(!client.service->isAccessibilityTrusted());
    const QString advice = client.service->keyAccessAdvice();
    QVERIFY2(advice.contains(QStringLiteral("Add a shortcut in Settings → Keyboard → View and Customize Shortcuts → "
                                            "Custom Shortcuts, with the command \"/opt/q/quillora --dictation-key=toggle\"")),
             qPrintable(advice));
    QVERIFY2(!advice.contains(QStringLiteral("Accept the two shortcuts")), qPrintable(advice));
}

QTEST_MAIN(tst_GlobalShortcuts)
#include "tst_globalshortcuts.moc"
