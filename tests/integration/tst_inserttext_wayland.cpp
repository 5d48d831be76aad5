#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "PasteTarget.h"
#include "TypedInto.h"
#include "SwaySession.h"

#include "platform/linux/wayland/WaylandSeat.h"
#include "services/keyboard/ClipboardPaster.h"
#include "services/keyboard/KeyboardService.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

using test::askHelper;
using test::readReply;
using test::runProgram;
using test::spinUntil;
using test::wlPaste;

} // namespace

// insertText in a wlroots session (a headless sway, scripts/sway-env.sh) into native Wayland
// applications of each toolkit and an XWayland one, this process on XWayland like the app:
// the text goes in through data control and the virtual keyboard, and another client's
// clipboard and primary selection come back afterwards.
class TestInsertTextWayland : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void insertsIntoApplications_data();
    void insertsIntoApplications();
    void nothingFetchedIsNoSuccess();
    void intoEmptySelections();
    void compositorGoneUnderTheSeat();

private:
    std::unique_ptr<ClipboardPaster> m_paster;
    test::ForeignSelections m_selections;
    QProcess m_target;
    QTemporaryDir m_dir;
};

void TestInsertTextWayland::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("SWAYSOCK"))
        QUILLORA_MISSING_COMPONENT("needs a sway session (scripts/sway-env.sh)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("runs on XWayland, as the app does");
    for (const char *program : {"swaymsg", "foot", "wl-copy", "wl-paste"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            QUILLORA_MISSING_COMPONENT(QByteArray(program) + " is not installed");
    }
    QVERIFY(m_dir.isValid());
    test::sharedLogSink().clear();
    // Made once, as the app makes it at start: its virtual keyboard is on the seat from then on.
    m_paster = ClipboardPaster::createSystemPaster();
    // Chosen once the compositor has answered, on the seat's own thread.
    QTRY_COMPARE_WITH_TIMEOUT(m_paster->route(),
                              QStringLiteral("clipboard through zwlr_data_control_manager_v1, primary selection "
                                             "through zwlr_data_control_manager_v1, paste keys through a virtual keyboard"),
                              30000);
    QVERIFY2(test::sharedLogSink().messages().contains(QStringLiteral("⌨️ Typing: ") + m_paster->route()),
             qPrintable(test::sharedLogSink().messages().join(u'\n')));
}

void TestInsertTextWayland::cleanupTestCase()
{
    m_selections.end();
    m_paster.reset();
}

void TestInsertTextWayland::cleanup()
{
    test::endProcesses({&m_target});
    runProgram(QStringLiteral("swaymsg"), {QStringLiteral("workspace"), QStringLiteral("1")});
}

void TestInsertTextWayland::insertsIntoApplications_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM of a Qt target
    QTest::addColumn<bool>("terminal");     // writes what it reads to out.bin in raw mode

    const QStringList gtk{QStringLiteral(WAYLAND_ENTRY_PATH)};
    QTest::newRow("foot") << QStringLiteral("foot") << QStringList{} << QString() << true;
    QTest::newRow("GTK 3 entry") << QStringLiteral("/usr/bin/python3") << gtk + QStringList{QStringLiteral("3")}
                                 << QString() << false;
    QTest::newRow("GTK 4 entry") << QStringLiteral("/usr/bin/python3") << gtk + QStringList{QStringLiteral("4")}
                                 << QString() << false;
    QTest::newRow("Qt line edit") << QStringLiteral(PASTE_TARGET_PATH) << QStringList{} << QStringLiteral("wayland")
                                  << false;
    QTest::newRow("Qt line edit on XWayland")
        << QStringLiteral(PASTE_TARGET_PATH) << QStringList{} << QStringLiteral("xcb") << false;
}

// The text arrives whole by the keys the application pastes with (a terminal in raw mode
// would show a stray control byte), the call says so, and the other client's selections
// are back.
void TestInsertTextWayland::insertsIntoApplications()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(bool, terminal);
    const QString text = QStringLiteral("Grüße ✓ 北京 test 123");
    QVERIFY(m_selections.own());

    const QString out = m_dir.filePath(QStringLiteral("out-%1.bin").arg(QTest::currentDataTag()).replace(u' ', u'-'));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    m_target.setProcessEnvironment(environment);
    if (terminal) {
        const QByteArray bytes = text.toUtf8();
        arguments = {QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("stty raw -echo; head -c %1 > '%2'.part; mv '%2'.part '%2'").arg(bytes.size()).arg(out)};
    }
    m_target.start(program, arguments);
    QVERIFY2(m_target.waitForStarted(), qPrintable(program));
    if (!terminal)
        QVERIFY(readReply(m_target).value_or(QByteArray()).startsWith("ready"));
    // The target's window has the keyboard focus (a terminal's shell is running: stty ran).
    QVERIFY(spinUntil([&] { return test::swayFocusedPid() == m_target.processId(); }));
    if (terminal)
        QVERIFY(spinUntil([&] { return QFile::exists(out + QStringLiteral(".part")); }));
    test::sharedLogSink().clear();

    test::checkTypedInto(m_paster.get(), text, terminal, out, [&] {
        return QString::fromUtf8(QByteArray::fromHex(askHelper(m_target, "text").value_or("?").mid(5)));
    });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_selections.areBack());
}

// With no window to paste into, nobody fetches the text: the call says so, and the
// selections come back all the same.
void TestInsertTextWayland::nothingFetchedIsNoSuccess()
{
    QVERIFY(m_selections.own());
    QVERIFY(runProgram(QStringLiteral("swaymsg"), {QStringLiteral("workspace"), QStringLiteral("9")}));
    QVERIFY(spinUntil([] { return test::swayFocusedPid() == 0; }));
    test::sharedLogSink().clear();

    KeyboardService service(nullptr, m_paster.get());
    QVERIFY(!QCoro::waitFor(service.insertText(QStringLiteral("into nothing"))));

    QVERIFY(!test::sharedLogSink().messages().contains(QStringLiteral("✅ Text inserted")));
    QVERIFY(m_selections.areBack());
}

// Nothing on the clipboard or in the primary selection (nothing copied since the login, or
// the owner ended): the text goes in all the same, and both are empty again afterwards.
void TestInsertTextWayland::intoEmptySelections()
{
    m_selections.end();
    QVERIFY(runProgram(QStringLiteral("wl-copy"), {QStringLiteral("--clear")}));
    QVERIFY(runProgram(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), QStringLiteral("--clear")}));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    m_target.setProcessEnvironment(environment);
    m_target.start(QStringLiteral(PASTE_TARGET_PATH), {});
    QVERIFY(readReply(m_target).value_or(QByteArray()).startsWith("ready"));
    QVERIFY(spinUntil([&] { return test::swayFocusedPid() == m_target.processId(); }));
    // wl-paste finds nothing (and says so by its status).
    QVERIFY(!wlPaste({}) && !wlPaste({QStringLiteral("--primary")}));

    KeyboardService service(nullptr, m_paster.get());
    const QString text = QStringLiteral("into empty selections");
    QVERIFY(QCoro::waitFor(service.insertText(text)));
    QTRY_COMPARE_WITH_TIMEOUT(test::targetTextOf(m_target), text, 10000);
    QVERIFY(spinUntil([] { return !wlPaste({}) && !wlPaste({QStringLiteral("--primary")}); }));
}

// The compositor goes away (restarted, or its session ended) under a connected seat: nothing
// more can be put or typed, and the seat still ends cleanly (in the sanitizer build: without
// a leak or a second destroy of what the lost connection held). A compositor of its own, so
// the session the other tests share stays.
void TestInsertTextWayland::compositorGoneUnderTheSeat()
{
    QProcess compositor;
    compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It ends, with its compositor, once its input closes.
    compositor.start(QStringLiteral("bash"), {QStringLiteral(SWAY_ENV_PATH), QStringLiteral("sh"), QStringLiteral("-c"),
                                             QStringLiteral("echo \"$WAYLAND_DISPLAY\"; cat >/dev/null")});
    const auto endCompositor = qScopeGuard([&] { test::endProcesses({&compositor}); });
    const std::optional<QByteArray> display = readReply(compositor);
    QVERIFY(display && !display->isEmpty());
    QVERIFY(*display != qgetenv("WAYLAND_DISPLAY"));

    auto seat = std::make_shared<WaylandSeat>(QString::fromUtf8(*display));
    QTRY_VERIFY_WITH_TIMEOUT(seat->whenSetUp().isFinished(), 30000);
    const WaylandSeat::Capabilities before = seat->capabilities();
    QVERIFY(before.connected);
    QVERIFY(!before.dataControl.isEmpty());
    QVERIFY(before.virtualKeyboard);

    compositor.closeWriteChannel();
    QVERIFY(compositor.waitForFinished(30000));
    QTRY_VERIFY_WITH_TIMEOUT(!seat->capabilities().connected, 30000);
    const WaylandSeat::Capabilities after = seat->capabilities();
    QVERIFY(after.dataControl.isEmpty());
    QVERIFY(!after.virtualKeyboard);
    QCOMPARE(seat->offer(WaylandSeat::Selection::Clipboard, {{QStringLiteral("text/plain"), "gone"}}), quint64(0));
    seat->sendChord(PasteChord::ShiftInsert, true);
    seat->sendChord(PasteChord::ShiftInsert, false);
    seat.reset();
}

QTEST_MAIN(TestInsertTextWayland)
#include "tst_inserttext_wayland.moc"
