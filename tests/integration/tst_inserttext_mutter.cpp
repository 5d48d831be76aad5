// insertText in a GNOME session (a headless mutter, scripts/mutter-env.sh) into native Wayland
// applications of each toolkit and an XWayland one, this process on XWayland like the app: the
// text goes on XWayland's selections, which mutter hands to Wayland applications, and the paste
// keys through the desktop portal's RemoteDesktop. The portal is the real frontend with the
// test's backend, which hands the keys to mutter's own remote desktop as GNOME's backend does;
// the user's answer to the desktop's dialog is the backend's.
#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "PasteTarget.h"
#include "PortalDesktop.h"
#include "TypedInto.h"
#include "XWaylandSelections.h"

#include "services/keyboard/ClipboardPaster.h"
#include "services/keyboard/KeyboardService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

using test::askHelper;
using test::readReply;
using test::spinUntil;

const QString Selections = QStringLiteral("clipboard through XWayland, primary selection through XWayland, ");
const QString PortalKeys = QStringLiteral("paste keys through the RemoteDesktop portal");

QString typingLine(const QString &keys)
{
    return QStringLiteral("⌨️ Typing: ") + Selections + keys;
}

} // namespace

class TestInsertTextMutter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void insertsIntoApplications_data();
    void insertsIntoApplications();
    void noConsentTypesNothing_data();
    void noConsentTypesNothing();
    void endedSessionTypesNothing();
    void nothingFetchedIsNoSuccess();

private:
    // How a target shows that it has the keyboard focus.
    enum class Focus {
        Ready,    // it says "ready" once its window is active (the GTK entries)
        Reported, // a terminal reports it to its program (focus events), which then makes `focusFile`
        Taken,    // a window that had the focus lost it
    };
    // Starts a target and waits until it has the keyboard focus.
    bool startTarget(const QString &program, QStringList arguments, const QString &platform, Focus focus,
                     const QString &focusFile = {});
    QString fieldText();

    test::PortalDesktop m_portal;
    std::unique_ptr<ClipboardPaster> m_paster;
    QProcess m_witness;
    test::XWaylandSelections m_selections{QStringLiteral(CLIPBOARD_OWNER_PATH), QStringLiteral(GTK_HELPER_PATH)};
    QProcess m_target;
    QTemporaryDir m_dir;
};

void TestInsertTextMutter::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_CURRENT_DESKTOP") != "GNOME"
        || !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.RemoteDesktop")))
        QUILLORA_MISSING_COMPONENT("needs a mutter session (scripts/mutter-env.sh)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("runs on XWayland, as the app does");
    if (!QFile::exists(test::PortalDesktop::Frontend))
        QUILLORA_MISSING_COMPONENT("xdg-desktop-portal (scripts/setup.sh --tests)");
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-terminal")).isEmpty())
        QUILLORA_MISSING_COMPONENT("xfce4-terminal is not installed");
    QVERIFY(m_dir.isValid());
    test::sharedLogSink().clear();
    // On mutter's bus: the backend hands the keys to mutter there.
    QVERIFY(m_portal.start(m_dir.filePath(QStringLiteral("portal")), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral(PORTAL_BACKEND_PATH), {QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop")}));

    // Made once, as the app makes it at start: the portal is asked at once, and the keyboard
    // asked for alone.
    m_paster = ClipboardPaster::createSystemPaster();
    QCOMPARE(m_portal.nextLine(QStringLiteral("DEVICES ")), std::optional<QString>(QStringLiteral("1 0")));
    QVERIFY(m_portal.nextLine(QStringLiteral("START")).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(m_paster->route(), Selections + PortalKeys, 30000);
    const QStringList log = test::sharedLogSink().messages();
    QVERIFY2(log.contains(typingLine(PortalKeys + QStringLiteral(" (not allowed yet: the desktop asks the user)"))),
             qPrintable(log.join(u'\n')));
    QVERIFY2(log.contains(typingLine(PortalKeys)), qPrintable(log.join(u'\n')));
    // The session's opening Shift, which mutter may drop.
    QCOMPARE(m_portal.linesSoFar(QStringLiteral("KEY ")), (QStringList{"KEY 42 1", "KEY 42 0"}));
    m_portal.forget(QStringLiteral("KEY "));
}

void TestInsertTextMutter::cleanupTestCase()
{
    test::endProcesses({&m_target, &m_witness});
    m_paster.reset();
    m_portal.stop();
}

void TestInsertTextMutter::cleanup()
{
    test::endProcesses({&m_target, &m_witness});
}

bool TestInsertTextMutter::startTarget(const QString &program, QStringList arguments, const QString &platform,
                                       Focus focus, const QString &focusFile)
{
    // mutter gives a new window the focus, a GTK 3 one only when no other window has it: those
    // show it themselves.
    if (focus == Focus::Taken) {
        m_witness.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(FOCUS_WITNESS_PATH)});
        if (readReply(m_witness) != QByteArray("active"))
            return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    m_target.setProcessEnvironment(environment);
    m_target.start(program, arguments);
    if (!m_target.waitForStarted())
        return false;
    switch (focus) {
    case Focus::Ready:
        return readReply(m_target).value_or(QByteArray()).startsWith("ready");
    case Focus::Reported:
        return spinUntil([&] { return QFile::exists(focusFile); });
    case Focus::Taken:
        break;
    }
    return readReply(m_witness) == QByteArray("inactive");
}

QString TestInsertTextMutter::fieldText()
{
    return QString::fromUtf8(QByteArray::fromHex(askHelper(m_target, "text").value_or("?").mid(5)));
}

void TestInsertTextMutter::insertsIntoApplications_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM of a Qt target
    QTest::addColumn<bool>("terminal");     // writes what it reads to a file in raw mode
    QTest::addColumn<QStringList>("keys");  // the paste keys, as the portal got them

    const QStringList gtk{QStringLiteral(WAYLAND_ENTRY_PATH)};
    const QStringList shiftInsert{"KEY 42 1", "KEY 110 1", "KEY 110 0", "KEY 42 0"};
    // A VTE terminal (GNOME's terminals are VTE ones), on Wayland: Shift+Insert pastes the
    // primary selection there.
    QTest::newRow("xfce4-terminal") << QStringLiteral("xfce4-terminal")
                                    << QStringList{QStringLiteral("--disable-server"), QStringLiteral("-x")} << QString()
                                    << true << shiftInsert;
    QTest::newRow("GTK 3 entry") << QStringLiteral("/usr/bin/python3") << gtk + QStringList{QStringLiteral("3")}
                                 << QString() << false << shiftInsert;
    QTest::newRow("GTK 4 entry") << QStringLiteral("/usr/bin/python3") << gtk + QStringList{QStringLiteral("4")}
                                 << QString() << false << shiftInsert;
    QTest::newRow("Qt line edit") << QStringLiteral(PASTE_TARGET_PATH) << QStringList{} << QStringLiteral("wayland")
                                  << false << shiftInsert;
    // Its class is known on XWayland: Control+V, as on X11.
    QTest::newRow("Qt line edit on XWayland")
        << QStringLiteral(PASTE_TARGET_PATH) << QStringList{} << QStringLiteral("xcb") << false
        << QStringList{"KEY 29 1", "KEY 47 1", "KEY 47 0", "KEY 29 0"};
}

// The text arrives whole by the keys the application pastes with (a terminal in raw mode
// would show a stray control byte), the call says so, the other application's selections are
// back, and every paste goes through the session allowed at start.
void TestInsertTextMutter::insertsIntoApplications()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(bool, terminal);
    QFETCH(QStringList, keys);
    const QString text = QStringLiteral("Grüße ✓ 北京 test 123");
    QVERIFY(m_selections.own());

    const QString out = m_dir.filePath(QStringLiteral("out-%1.bin").arg(QTest::currentDataTag()).replace(u' ', u'-'));
    Focus focus = program.endsWith(QLatin1String("python3")) ? Focus::Ready : Focus::Taken;
    if (terminal) {
        // Focus events on, which VTE answers at once with the state it is in: the program waits
        // until the terminal has the focus and says so; what it reads after that is the paste.
        const QByteArray bytes = text.toUtf8();
        arguments << QStringLiteral("sh") << QStringLiteral("-c")
                  << QStringLiteral("stty raw -echo; printf '\\033[?1004h'; "
                                    "until [ \"$(head -c 3 | od -An -c | tr -d ' ')\" = '033[I' ]; do :; done; "
                                    ": > '%2'.focus; head -c %1 > '%2'.part; mv '%2'.part '%2'")
                         .arg(bytes.size())
                         .arg(out);
        focus = Focus::Reported;
    }
    QVERIFY2(startTarget(program, arguments, platform, focus, out + QStringLiteral(".focus")), qPrintable(program));
    if (terminal)
        QVERIFY(spinUntil([&] { return QFile::exists(out + QStringLiteral(".part")); }));
    else if (focus == Focus::Taken)
        QVERIFY(readReply(m_target).value_or(QByteArray()).startsWith("ready"));
    test::sharedLogSink().clear();

    test::checkTypedInto(m_paster.get(), text, terminal, out, [&] { return fieldText(); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_selections.areBack());
    QCOMPARE(m_portal.linesSoFar(QStringLiteral("KEY ")), keys);
    m_portal.forget(QStringLiteral("KEY "));
    // The same session as at start: the user was not asked again.
    QCOMPARE(m_portal.linesSoFar(QStringLiteral("START")), QStringList());
}

void TestInsertTextMutter::noConsentTypesNothing_data()
{
    QTest::addColumn<QByteArray>("answer"); // what the backend is told before the program asks
    QTest::addColumn<QString>("keys");      // the route's paste keys while the user has said no

    QTest::newRow("turned down") << QByteArray("deny 1") << PortalKeys + QStringLiteral(" (turned down: no typing until Quillora starts again)");
    QTest::newRow("failed") << QByteArray("deny 2") << PortalKeys + QStringLiteral(" (turned down: no typing until Quillora starts again)");
    QTest::newRow("not answered yet") << QByteArray("hold") << PortalKeys + QStringLiteral(" (not allowed yet: the desktop asks the user)");
}

// Until the user allows the keys, and after they said no, a paste types nothing and says so;
// the selections come back. The dialog stays open for as long as the user takes: allowed
// later, the next paste types.
void TestInsertTextMutter::noConsentTypesNothing()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, keys);
    QVERIFY(m_portal.tell(answer));
    test::sharedLogSink().clear();
    std::unique_ptr<ClipboardPaster> paster = ClipboardPaster::createSystemPaster();
    QVERIFY(m_portal.nextLine(QStringLiteral("START")).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(paster->route(), Selections + keys, 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(test::sharedLogSink().messages().contains(typingLine(keys)),
                              qPrintable(test::sharedLogSink().messages().join(u'\n')), 30000);

    QVERIFY(m_selections.own());
    QVERIFY(startTarget(QStringLiteral("/usr/bin/python3"), {QStringLiteral(WAYLAND_ENTRY_PATH), QStringLiteral("4")}, {},
                        Focus::Ready));
    KeyboardService service(nullptr, paster.get());
    QVERIFY(!QCoro::waitFor(service.insertText(QStringLiteral("not allowed"))));
    QVERIFY(!test::sharedLogSink().messages().contains(QStringLiteral("✅ Text inserted")));
    QVERIFY(m_selections.areBack());

    const QString later = QStringLiteral("allowed later");
    if (answer == "hold") {
        QVERIFY(m_portal.tell("answer"));
        QTRY_COMPARE_WITH_TIMEOUT(paster->route(), Selections + PortalKeys, 30000);
        m_portal.forget(QStringLiteral("KEY "));
        QVERIFY(QCoro::waitFor(service.insertText(later)));
    } else {
        // The window took pastes all along: the allowed session's comes in alone.
        KeyboardService allowed(nullptr, m_paster.get());
        QVERIFY(QCoro::waitFor(allowed.insertText(later)));
    }
    spinUntil([&] { return fieldText() == later; }, 10s);
    QCOMPARE(fieldText(), later);
    m_portal.forget(QStringLiteral("KEY "));
}

// The desktop ends the session (the user stopped it): the log and the route say so, and a
// paste types nothing.
void TestInsertTextMutter::endedSessionTypesNothing()
{
    std::unique_ptr<ClipboardPaster> paster = ClipboardPaster::createSystemPaster();
    QVERIFY(m_portal.nextLine(QStringLiteral("START")).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(paster->route(), Selections + PortalKeys, 30000);
    test::sharedLogSink().clear();
    QVERIFY(m_portal.tell("end"));
    const QString keys = PortalKeys + QStringLiteral(" (ended by the desktop: no typing until Quillora starts again)");
    QTRY_COMPARE_WITH_TIMEOUT(paster->route(), Selections + keys, 30000);
    QVERIFY2(test::sharedLogSink().messages().contains(typingLine(keys)),
             qPrintable(test::sharedLogSink().messages().join(u'\n')));

    QVERIFY(m_selections.own());
    QVERIFY(startTarget(QStringLiteral("/usr/bin/python3"), {QStringLiteral(WAYLAND_ENTRY_PATH), QStringLiteral("4")}, {},
                        Focus::Ready));
    m_portal.forget(QStringLiteral("KEY "));
    KeyboardService service(nullptr, paster.get());
    QVERIFY(!QCoro::waitFor(service.insertText(QStringLiteral("after the end"))));
    QVERIFY(m_selections.areBack());
    QCOMPARE(fieldText(), QString());
    QCOMPARE(m_portal.linesSoFar(QStringLiteral("KEY ")), QStringList());
}

// With the focus on a window that takes no paste, nobody fetches the text (mutter's own
// keeping of the clipboard included): the call says so, and the selections come back.
void TestInsertTextMutter::nothingFetchedIsNoSuccess()
{
    QVERIFY(m_selections.own());
    m_witness.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(FOCUS_WITNESS_PATH)});
    QCOMPARE(readReply(m_witness), std::optional<QByteArray>("active"));
    test::sharedLogSink().clear();

    KeyboardService service(nullptr, m_paster.get());
    QVERIFY(!QCoro::waitFor(service.insertText(QStringLiteral("into nothing"))));

    QVERIFY(!test::sharedLogSink().messages().contains(QStringLiteral("✅ Text inserted")));
    QVERIFY(m_selections.areBack());
    m_portal.forget(QStringLiteral("KEY "));
}

QTEST_MAIN(TestInsertTextMutter)
#include "tst_inserttext_mutter.moc"
