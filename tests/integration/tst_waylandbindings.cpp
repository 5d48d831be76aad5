// Hold-to-talk through a compositor's own key bindings: a headless sway (scripts/sway-env.sh)
// binds the right Control key to the built program's second start, a virtual keyboard presses
// the key, sway runs the program (as its own user) on the key going down and up, and each
// start hands the key's state to this instance over D-Bus, where the keyboard service turns it
// into the Fn callbacks. A caller that is not the program is refused.
#include "FakeClipboardPaster.h"
#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "ProgramRuns.h"
#include "SwaySession.h"

#include "app/ApplicationBus.h"
#include "foundation/UserDefaults.h"
#include "platform/linux/session/WaylandModifierKeySource.h"
#include "services/keyboard/KeyboardService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using quillora::test::runProgram;
using quillora::test::spinUntil;

namespace {

const QString BusName = QStringLiteral("bindings-bus");



// A bus that sway's user may use too: the compositor runs as another user here, and so do the
// programs its bindings start.
QByteArray busConfig(const QString &socket)
{
    return QByteArrayLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n  <listen>unix:path=")
           + QFile::encodeName(socket)
           + QByteArrayLiteral("</listen>\n  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
                               "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "  </policy>\n</busconfig>\n");
}


} // namespace

class tst_WaylandBindings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void holdToTalkThroughSwayBindings();
    void otherCallersAreRefused();

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
    std::unique_ptr<ApplicationBus> m_application;
    std::unique_ptr<WaylandModifierKeySource> m_source;
    test::FakeClipboardPaster m_paster;
    std::unique_ptr<KeyboardService> m_service;
    QStringList m_calls;
    QStringList m_refusals;
};

void tst_WaylandBindings::initTestCase()
{
    test::sharedLogSink();
    for (const char *tool : {"sway", "swaymsg", "wtype", "dbus-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QUILLORA_MISSING_COMPONENT(QByteArray(tool) + " (scripts/setup.sh --tests)");
    }
    if (qEnvironmentVariableIsEmpty("SWAYSOCK") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        QUILLORA_MISSING_COMPONENT("a headless sway around the test (scripts/sway-env.sh)");

    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                     | QFile::ExeOther));
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(busConfig(socket));
    config.close();
    m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    QVERIFY(m_bus.waitForStarted());
    QVERIFY(spinUntil([&] { return QFile::exists(socket); }));
    m_address = QStringLiteral("unix:path=") + socket;
    QDBusConnection connection = QDBusConnection::connectToBus(m_address, BusName);
    QVERIFY(connection.isConnected());

    // The instance: its bus object, and the key source a Wayland session gets, with the bindings
    // already seen once (the first one is the app session test's).
    UserDefaults::standard().setValue(WaylandModifierKeySource::keyBindingsSeenKey(), true);
    WaylandModifierKeySource::Options options;
    options.inputFolder = m_dir.filePath(QStringLiteral("no-input-devices"));
    options.program = QStringLiteral(QUILLORA_PATH);
    m_source = std::make_unique<WaylandModifierKeySource>(WaylandModifierKeySource::WarningHandler(), options);
    m_service = std::make_unique<KeyboardService>(m_source.get(), &m_paster);
    m_service->onFnKeyPressed = [this](bool option, bool shift) {
        m_calls << QStringLiteral("fnPressed(%1,%2)").arg(int(option)).arg(int(shift));
    };
    m_service->onFnKeyReleased = [this](bool option) { m_calls << QStringLiteral("fnReleased(%1)").arg(int(option)); };
    m_service->onFnCtrlPressed = [this] { m_calls << QStringLiteral("fnCtrl"); };
    m_application = std::make_unique<ApplicationBus>(connection);
    QCOMPARE(m_application->claim(), ApplicationBus::Claim::Primary);
    m_application->setKeyStateHandler([this](const QString &state, qint64 startedAt, qint64 callerPid) {
        const QString refusal = m_service->takeBoundKey(state, startedAt, callerPid);
        if (!refusal.isEmpty())
            m_refusals << refusal;
        return refusal;
    });
    QVERIFY2(m_service->isAccessibilityTrusted(), qPrintable(m_service->keyWatchingMethod()));
    QCOMPARE(m_service->keyWatchingMethod(), QStringLiteral("key bindings of sway (quillora --dictation-key)"));
    m_service->startMonitoring();
    QVERIFY(m_service->isMonitoring());
}

void tst_WaylandBindings::cleanupTestCase()
{
    m_application.reset();
    QDBusConnection::disconnectFromBus(BusName);
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        if (!m_bus.waitForFinished(10000)) {
            m_bus.kill();
            m_bus.waitForFinished();
        }
    }
}

// The lines the keyboard-access window gives for sway, run by sway itself.
void tst_WaylandBindings::holdToTalkThroughSwayBindings()
{
    const QString run = QStringLiteral("exec env DBUS_SESSION_BUS_ADDRESS=") + m_address + QLatin1Char(' ')
                        + QStringLiteral(QUILLORA_PATH) + QStringLiteral(" --dictation-key=");
    QVERIFY(test::swayCommand(QStringLiteral("bindsym --no-repeat Control_R ") + run + QStringLiteral("press")));
    QVERIFY(test::swayCommand(QStringLiteral("bindsym --release Control_R ") + run + QStringLiteral("release")));
    QVERIFY(test::swayCommand(QStringLiteral("bindsym --no-repeat Control+Control_R ") + run + QStringLiteral("press+control")));
    QVERIFY(test::swayCommand(QStringLiteral("bindsym --release Control+Control_R ") + run + QStringLiteral("release")));

    // Held for a while, as a dictation is (a new virtual keyboard loses its first moments).
    QProcess keys;
    keys.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("300"), QStringLiteral("-P"),
                                          QStringLiteral("Control_R"), QStringLiteral("-s"), QStringLiteral("1500"),
                                          QStringLiteral("-p"), QStringLiteral("Control_R")});
    QVERIFY(spinUntil([&] { return keys.state() == QProcess::NotRunning; }));
    QCOMPARE(keys.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_calls, (QStringList{"fnPressed(0,0)", "fnReleased(0)"}), 30000);

    // Left Control held, then the Fn key: the text-translation chord.
    m_calls.clear();
    keys.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("300"), QStringLiteral("-M"),
                                          QStringLiteral("ctrl"), QStringLiteral("-P"), QStringLiteral("Control_R"),
                                          QStringLiteral("-s"), QStringLiteral("1000"), QStringLiteral("-p"),
                                          QStringLiteral("Control_R"), QStringLiteral("-m"), QStringLiteral("ctrl")});
    QVERIFY(spinUntil([&] { return keys.state() == QProcess::NotRunning; }));
    QCOMPARE(keys.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_calls, (QStringList{"fnCtrl", "fnReleased(0)"}), 30000);
    QCOMPARE(m_refusals, QStringList());
}

// Anything on the session bus can call the action; only the program's own second start (and
// the compositor) get a key taken. This test program is neither.
void tst_WaylandBindings::otherCallersAreRefused()
{
    m_calls.clear();
    QDBusConnection caller = QDBusConnection::connectToBus(m_address, QStringLiteral("other-caller"));
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("other-caller")); });
    QDBusMessage call = QDBusMessage::createMethodCall(ApplicationBus::applicationId(), ApplicationBus::objectPath(),
                                                       QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("ActivateAction"));
    call << QStringLiteral("dictation-key") << QVariantList{QStringLiteral("press")} << QVariantMap();
    // The instance answers on this thread: the call must not block it.
    QDBusPendingCall answer = caller.asyncCall(call, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 30000);
    QVERIFY(answer.isError());
    QCOMPARE(answer.error().message(), QStringLiteral("Only Quillora itself or the compositor may hand keys over."));
    QCOMPARE(m_calls, QStringList());
}

QTEST_MAIN(tst_WaylandBindings)
#include "tst_waylandbindings.moc"
