#include "ClipboardFixture.h"
#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "PasteTarget.h"

#include "platform/KeySynthesizer.h"
#include "platform/SystemBackends.h"
#include "platform/linux/clipboard/QtPasteboard.h"
#include "services/keyboard/ClipboardPaster.h"
#include "services/keyboard/KeyboardService.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "X11KeysDown.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

using test::askHelper;
using test::PasteTarget;
using test::readReply;
using test::spinUntil;

std::optional<QByteArray> run(const QString &program, const QStringList &arguments)
{
    return test::runProgram(program, arguments);
}

std::optional<QByteArray> readLine(QProcess &process)
{
    return readReply(process);
}

std::optional<QByteArray> ask(QProcess &process, const QByteArray &command)
{
    return askHelper(process, command);
}

} // namespace

// insertText against real applications on the X server under a window manager: a separate
// process owns a multi-type clipboard, another has a focused line edit; this process has no
// window at all. Then the same into a table of applications of other toolkits and terminal
// emulators, with a GTK application owning the clipboard and the primary selection.
class TestInsertText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void insertsAndRestoresAnotherOwnersClipboard_data();
    void insertsAndRestoresAnotherOwnersClipboard();
    void onlyTheFocusedTargetsFetchCounts();
    void insertsIntoApplications_data();
    void insertsIntoApplications();
    void chordLetGoWhenTheSynthesizerEnds_data();
    void chordLetGoWhenTheSynthesizerEnds();

private:
    bool focusTarget();
    QString targetText();
    QStringList dumpClipboard();
    bool setLayout(const QString &layout) { return run(m_setxkbmap, {layout}).has_value(); }
    bool keyHeld(const char *keysymName);
    QList<unsigned> keysDown() const { return test::keysDown(m_display); }

    QString m_xdotool;
    QString m_setxkbmap;
    QProcess m_windowManager;
    QProcess m_owner;
    QProcess m_gtkOwner; // a non-Qt owner of the clipboard and the primary selection
    QProcess m_target;
    QByteArray m_targetWindow;
    QString m_heldKey; // released again after each test
    Display *m_display = nullptr;
};

void TestInsertText::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY) and the xcb platform");
    m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    m_setxkbmap = QStandardPaths::findExecutable(QStringLiteral("setxkbmap"));
    if (m_xdotool.isEmpty() || m_setxkbmap.isEmpty())
        QUILLORA_MISSING_COMPONENT("needs xdotool and setxkbmap");
    m_display = XOpenDisplay(nullptr);
    QVERIFY(m_display);
    QVERIFY(setLayout(QStringLiteral("us")));
    test::sharedLogSink();

    // Focus and window classes as on a desktop: the applications' windows are managed.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty(), "openbox is not installed");
    QVERIFY(test::startWindowManager(m_windowManager));
    m_gtkOwner.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_HELPER_PATH), QStringLiteral("owner")});
    QVERIFY2(m_gtkOwner.waitForStarted(), "python3 with GTK 3 (python3-gi) is not installed");

    m_owner.start(QStringLiteral(CLIPBOARD_OWNER_PATH), {});
    QCOMPARE(readLine(m_owner), QByteArray("owned"));
    m_target.start(QStringLiteral(PASTE_TARGET_PATH), {});
    const std::optional<QByteArray> ready = readLine(m_target);
    QVERIFY(ready && ready->startsWith("ready "));
    m_targetWindow = ready->mid(6);
}

void TestInsertText::cleanupTestCase()
{
    if (m_display) {
        setLayout(QStringLiteral("us"));
        XCloseDisplay(m_display);
    }
    test::endProcesses({&m_owner, &m_gtkOwner, &m_target, &m_windowManager});
}

void TestInsertText::cleanup()
{
    if (!m_heldKey.isEmpty())
        run(m_xdotool, {QStringLiteral("keyup"), m_heldKey});
    m_heldKey.clear();
    // A failed check may have left synthetic keys down: none is left for the next.
    for (unsigned keycode : keysDown())
        run(m_xdotool, {QStringLiteral("keyup"), QString::number(keycode)});
    setLayout(QStringLiteral("us"));
}

bool TestInsertText::focusTarget()
{
    const QString window = QString::fromLatin1(m_targetWindow);
    return run(m_xdotool, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) &&
           run(m_xdotool, {QStringLiteral("getwindowfocus")}).value_or(QByteArray()).trimmed() == m_targetWindow;
}

QString TestInsertText::targetText()
{
    return test::targetTextOf(m_target);
}

QStringList TestInsertText::dumpClipboard()
{
    return test::clipboardDump(QStringLiteral(CLIPBOARD_OWNER_PATH));
}

bool TestInsertText::keyHeld(const char *keysymName)
{
    const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    return keycode && (keys[keycode / 8] & (1 << (keycode % 8)));
}

void TestInsertText::insertsAndRestoresAnotherOwnersClipboard_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("heldKey"); // still held by the user when the text goes in

    QTest::newRow("us") << QStringLiteral("us") << QString();
    QTest::newRow("de") << QStringLiteral("de") << QString();
    QTest::newRow("dvorak") << QStringLiteral("dvorak") << QString();
    // Control+Shift+V / Control+Alt+V do not paste in a line edit.
    QTest::newRow("us, Shift held") << QStringLiteral("us") << QStringLiteral("Shift_L");
    QTest::newRow("dvorak, Alt held") << QStringLiteral("dvorak") << QStringLiteral("Alt_L");
    QTest::newRow("de, Fn key (Right Control) held") << QStringLiteral("de") << QStringLiteral("Control_R");
}

void TestInsertText::insertsAndRestoresAnotherOwnersClipboard()
{
    QFETCH(QString, layout);
    QFETCH(QString, heldKey);
    const QString text = QStringLiteral("grüße ✓ 北京");

    QVERIFY(setLayout(layout));
    QCOMPARE(ask(m_owner, "own"), QByteArray("owned"));
    QCOMPARE(ask(m_target, "clear"), QByteArray("cleared"));
    // The target has the focus, not this process (which has no window at all).
    QVERIFY(focusTarget());

    const QStringList before = dumpClipboard();
    for (const auto &[type, data] : test::clipboardFixture())
        QVERIFY2(before.contains(QStringLiteral("data %1 %2").arg(type, QString::fromLatin1(data.toHex()))),
                 qPrintable(before.join(u'\n')));

    QVERIFY(keysDown().isEmpty());
    if (!heldKey.isEmpty()) {
        QVERIFY(run(m_xdotool, {QStringLiteral("keydown"), heldKey}));
        m_heldKey = heldKey;
        QVERIFY(keyHeld(heldKey.toLatin1().constData()));
    }
    // What the user holds (xdotool may add a modifier it thinks the key needs).
    const QList<unsigned> fingers = keysDown();

    std::unique_ptr<ClipboardPaster> paster = ClipboardPaster::createSystemPaster();
    KeyboardService service(nullptr, paster.get());
    QCoro::waitFor(service.insertText(text));

    // The server's key state matches the user's fingers again: nothing of the chord stuck,
    // nothing held left up.
    QCOMPARE(keysDown(), fingers);

    QCOMPARE(targetText(), text);
    QCOMPARE(dumpClipboard(), before);
}

// Clipboard managers fetch new content too; only the paste target's fetch may let the
// restore go ahead, and only one made after the paste key.
void TestInsertText::onlyTheFocusedTargetsFetchCounts()
{
    const QString text = QStringLiteral("nur für das Ziel");
    const QString fetched = QStringLiteral("data text/plain ") + QString::fromLatin1(text.toUtf8().toHex());
    QCOMPARE(ask(m_target, "clear"), QByteArray("cleared"));
    QVERIFY(focusTarget());
    QtPasteboard board;
    QVERIFY(board.setString(text));

    QVERIFY(dumpClipboard().contains(fetched));
    board.watchForPaste();
    QVERIFY(!board.pasteFetched());

    QVERIFY(dumpClipboard().contains(fetched));
    QVERIFY(!board.pasteFetched());

    QVERIFY(run(m_xdotool, {QStringLiteral("key"), QStringLiteral("ctrl+v")}));
    QVERIFY(spinUntil([&] { return board.pasteFetched(); }, 5s));
    QCOMPARE(targetText(), text);
}

void TestInsertText::insertsIntoApplications_data()
{
    QTest::addColumn<int>("kind");
    const QList<PasteTarget::Kind> kinds = PasteTarget::kinds(QStringLiteral(PASTE_TARGET_PATH));
    for (int i = 0; i < kinds.size(); ++i)
        QTest::newRow(qPrintable(kinds.at(i).name)) << i;
}

// The text arrives whole in each application, by the chord it pastes with; nothing stray
// is left for the user's next keys; the clipboard and the primary selection another
// toolkit's application owned come back.
void TestInsertText::insertsIntoApplications()
{
    QFETCH(int, kind);
    const QString text = QStringLiteral("Grüße ✓ 北京 test 123");
    const QString copied = QStringLiteral("copied: ünïcödé 🙂");
    const QString selected = QStringLiteral("selected: 東京 ✓");
    PasteTarget target(PasteTarget::kinds(QStringLiteral(PASTE_TARGET_PATH)).at(kind));
    QVERIFY2(target.start(), qPrintable(target.error()));
    QCOMPARE(ask(m_gtkOwner, "own clipboard " + copied.toUtf8().toHex()), QByteArray("owned"));
    QCOMPARE(ask(m_gtkOwner, "own primary " + selected.toUtf8().toHex()), QByteArray("owned"));
    QVERIFY(target.focus());
    test::sharedLogSink().clear();

    std::unique_ptr<ClipboardPaster> paster = ClipboardPaster::createSystemPaster();
    KeyboardService service(nullptr, paster.get());
    QCoro::waitFor(service.insertText(text));

    // Taken, and said so.
    QVERIFY2(test::sharedLogSink().messages().contains(QStringLiteral("✅ Text inserted")),
             qPrintable(test::sharedLogSink().messages().join(u'\n')));
    if (target.kind().terminal) {
        const QString word = QStringLiteral("word");
        QCOMPARE(target.endTerminalInput(word), (text + u'\n' + word + u'\n').toUtf8());
    } else {
        QCOMPARE(target.fieldText(), text);
    }
    QCOMPARE(ask(m_gtkOwner, "dump clipboard"), "text " + copied.toUtf8().toHex());
    QCOMPARE(ask(m_gtkOwner, "dump primary"), "text " + selected.toUtf8().toHex());
}

void TestInsertText::chordLetGoWhenTheSynthesizerEnds_data()
{
    QTest::addColumn<bool>("quit"); // else destroyed
    QTest::addColumn<QString>("heldKey"); // still held by the user when the chord goes down
    QTest::newRow("destroyed") << false << QString();
    QTest::newRow("destroyed, Shift held") << false << QStringLiteral("Shift_L");
    // Last: the application's event loop runs once and quits.
    QTest::newRow("application quits, Shift held") << true << QStringLiteral("Shift_L");
}

// The program ends between the chord's keys going down and up: the server, which keeps keys
// an XTEST client pressed after it is gone, is left with none of them down, and the
// modifier lifted for the chord is not pressed again with nobody to release it. After the
// quit no chord goes down any more.
void TestInsertText::chordLetGoWhenTheSynthesizerEnds()
{
    QFETCH(bool, quit);
    QFETCH(QString, heldKey);
    QVERIFY(focusTarget());
    QVERIFY(keysDown().isEmpty());
    if (!heldKey.isEmpty()) {
        QVERIFY(run(m_xdotool, {QStringLiteral("keydown"), heldKey}));
        m_heldKey = heldKey;
        QVERIFY(keyHeld(heldKey.toLatin1().constData()));
    }

    std::unique_ptr<KeySynthesizer> keys = SystemBackends::keySynthesizer();
    QVERIFY(keys->createEventSource());
    keys->postPasteKey(true, PasteChord::ControlV);
    QVERIFY(keyHeld("Control_L"));
    QVERIFY(keyHeld("v"));
    if (quit) {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    } else {
        keys.reset();
    }
    QCOMPARE(keysDown(), QList<unsigned>());

    if (quit) {
        keys->postPasteKey(true, PasteChord::ControlV);
        QCOMPARE(keysDown(), QList<unsigned>());
    }
}

QTEST_MAIN(TestInsertText)
#include "tst_inserttext.moc"
