// The built program's text-translation window end to end, in the private test desktop:
// Fn+Control pressed on the X server while another application has the focus opens the
// window with the keyboard focus; a sentence typed there and Return translate it through the
// OpenAI service that this test plays from 127.0.0.1 with the user's own key; the translation
// is on the clipboard for any other process, in the history file, the toast comes and goes
// without taking a click or the focus, and the focus is back where the user was typing.
// Escape closes the window the same way and sends nothing, also when the tray menu's row
// opened it; keys let go of while the window had the focus leave the next Fn hold working.
#include "DictationFixture.h"
#include "MissingComponent.h"
#include "RunningApp.h"

#include "foundation/UserDefaults.h"
#include "services/history/HistoryService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// The program fetches its update feed on its own schedule; everything else it asks the
// server is an answer to what the user did.
const QByteArray UpdateFeedPath = "/update-feed.json";

// What the user typed in the other application just before opening the window.
const QString TypedBefore = QStringLiteral("Note: ");

// A window that went away between its event and the question about it must not end the test.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

// The program's windows that no window manager frames (toasts, cards) as the X server
// reports them coming and going on the root window. Told as events, a window that shows for
// a moment only is not missed, and what it was like is read the moment it appeared.
class UnframedWindows final {
public:
    struct Shown {
        Window window = None;
        QRect frame;
        // The parts of the window that take pointer input: none when clicks pass through.
        int inputRectangles = -1;
        bool gone = false;
    };

    explicit UnframedWindows(qint64 pid) : m_display(XOpenDisplay(nullptr)), m_pid(pid)
    {
        if (!m_display)
            return;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }
    UnframedWindows(const UnframedWindows &) = delete;
    UnframedWindows &operator=(const UnframedWindows &) = delete;
    ~UnframedWindows()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    bool isOpen() const { return m_display; }

    // Everything shown since this watch began, oldest first.
    const QList<Shown> &shown()
    {
        const auto previous = XSetErrorHandler(ignoreErrors);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapNotify && event.xmap.override_redirect && pidOf(event.xmap.window) == m_pid)
                m_shown << describe(event.xmap.window);
            else if (event.type == UnmapNotify)
                markGone(event.xunmap.window);
            else if (event.type == DestroyNotify)
                markGone(event.xdestroywindow.window);
        }
        XSetErrorHandler(previous);
        return m_shown;
    }

private:
    qint64 pidOf(Window window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        qint64 pid = 0;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), 0, 1, False,
                               XA_CARDINAL, &type, &format, &count, &remaining, &data)
                == Success
            && type == XA_CARDINAL && format == 32 && count == 1)
            pid = qint64(*reinterpret_cast<unsigned long *>(data));
        if (data)
            XFree(data);
        return pid;
    }

    Shown describe(Window window) const
    {
        Shown shown;
        shown.window = window;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_display, window, &attributes))
            shown.frame = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
        int ordering = 0;
        if (XRectangle *rectangles = XShapeGetRectangles(m_display, window, ShapeInput, &shown.inputRectangles, &ordering))
            XFree(rectangles);
        return shown;
    }

    void markGone(Window window)
    {
        for (Shown &shown : m_shown) {
            if (shown.window == window)
                shown.gone = true;
        }
    }

    Display *m_display;
    qint64 m_pid;
    QList<Shown> m_shown;
};

} // namespace

class tst_AppTranslation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void translatesToTheClipboard();
    void escapeClosesWithoutSending_data();
    void escapeClosesWithoutSending();
    void fnWorksAfterTheChordWasReleasedInTheWindow();

private:
    // Fn+Control as a user presses it: Control, then the key that plays Fn.
    bool pressChord() const;
    // The tray menu's row, clicked as a panel sends the click.
    bool clickTrayRow() const { return m_app.clickMenuRow(QStringLiteral("Translate Text")); }
    // The program's window that took the X focus after `open`, done while the user types in
    // the paste target (which then holds TypedBefore alone); None when none did.
    Window openedWithFocus(bool (tst_AppTranslation::*open)() const = &tst_AppTranslation::pressChord);
    QByteArray activeWindow() const;
    bool focusIsOnTarget() const;
    // What the program asked the server on the user's behalf.
    QList<HttpTestServer::Request> userRequests() const;

    RunningApp m_app;
    HttpTestServer *m_server = nullptr;
};

void tst_AppTranslation::initTestCase()
{
    if (!RunningApp::desktopAvailable())
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY), the xcb platform, xdotool, openbox and xprop");
    if (qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
        QUILLORA_MISSING_COMPONENT("needs the private keyring of with-keyring.sh");

    m_server = new HttpTestServer(this);
    m_server->setResponse(DictationFixture::ChatPath, DictationFixture::translationAnswer());
    UserDefaults defaults(m_app.settingsPath());
    DictationFixture::writeSettings(defaults, *m_server);
    defaults.setValue(QStringLiteral("updateFeedURL"), m_server->url(QString::fromLatin1(UpdateFeedPath)).toString());
    defaults.setValue(QStringLiteral("targetLanguage"), QStringLiteral("French"));
    // Signed in, with the user's own OpenAI key, which the translation goes through.
    DictationFixture::storeSignedInUser();

    QVERIFY(m_app.startDesktop(QStringLiteral(PASTE_TARGET_PATH), QStringLiteral(SNI_WATCHER_PATH)));
    QVERIFY(m_app.start(QStringLiteral(QUILLORA_PATH)));
    // The chord opens the window only for a session the program has restored.
    QVERIFY(m_app.waitForLog(QStringLiteral("🔐 Session restored for dictation@example.com")));
    QCOMPARE(m_app.visibleWindows(), QList<Window>());
}

bool tst_AppTranslation::pressChord() const
{
    return m_app.key("keydown", "Control_L") && m_app.key("keydown", "Control_R") && m_app.key("keyup", "Control_R")
           && m_app.key("keyup", "Control_L");
}

QByteArray tst_AppTranslation::activeWindow() const
{
    return runProgram(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).value_or(QByteArray()).trimmed();
}

bool tst_AppTranslation::focusIsOnTarget() const
{
    return m_app.focusedWindow() == Window(m_app.targetWindow().toULong());
}

Window tst_AppTranslation::openedWithFocus(bool (tst_AppTranslation::*open)() const)
{
    if (askHelper(m_app.target(), "clear") != QByteArray("cleared") || !m_app.focusTarget()
        || !spinUntil([&] { return focusIsOnTarget(); }))
        return None;
    // A window manager that guards the focus weighs an activation against the user's latest
    // input in the application in front.
    if (!runProgram(QStringLiteral("xdotool"), {QStringLiteral("type"), TypedBefore})
        || !spinUntil([&] { return targetTextOf(m_app.target()) == TypedBefore; }) || !(this->*open)())
        return None;
    Window focus = None;
    if (!spinUntil([&] {
            focus = m_app.focusedWindow();
            return m_app.visibleWindows().contains(focus);
        })) {
        qWarning() << "the X focus is on" << focus << "; the program's windows on screen:" << m_app.visibleWindows();
        return None;
    }
    // The window manager's idea of the active window follows.
    if (!spinUntil([&] { return activeWindow() == QByteArray::number(quint64(focus)); })) {
        qWarning() << "the active window is" << activeWindow() << "not" << focus;
        return None;
    }
    return focus;
}

QList<HttpTestServer::Request> tst_AppTranslation::userRequests() const
{
    QList<HttpTestServer::Request> requests = m_server->requests();
    requests.removeIf([](const HttpTestServer::Request &request) { return request.path == UpdateFeedPath; });
    return requests;
}

void tst_AppTranslation::translatesToTheClipboard()
{
    const Window window = openedWithFocus();
    QVERIFY(window != None);
    UnframedWindows unframed(m_app.process().processId());
    QVERIFY(unframed.isOpen());

    const QString sentence = QStringLiteral("Guten Morgen, wie geht es dir heute?");
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("type"), sentence}));
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));

    // Exactly the typed text goes out, with the user's key, to be put in French.
    QVERIFY(spinUntil([&] { return !m_server->requests(DictationFixture::ChatPath).isEmpty(); }));
    const QList<HttpTestServer::Request> requests = userRequests();
    QCOMPARE(requests.size(), 1);
    const HttpTestServer::Request &request = requests.constFirst();
    QCOMPARE(request.header("Authorization"), "Bearer " + DictationFixture::OpenAIKey.toUtf8());
    const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("messages")).toArray();
    QVERIFY2(messages.size() == 2, request.body.constData());
    QCOMPARE(messages.at(1).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    QCOMPARE(messages.at(1).toObject().value(QStringLiteral("content")).toString(), sentence);
    QVERIFY2(messages.at(0).toObject().value(QStringLiteral("content")).toString().contains(QLatin1String("French")),
             request.body.constData());

    // The window goes and the focus is back where the user was typing.
    QVERIFY(spinUntil([&] { return !m_app.visibleWindows().contains(window); }));
    QVERIFY(spinUntil([&] { return focusIsOnTarget(); }));

    // The toast shows centred above the bottom of the screen, lets clicks through and goes by
    // itself, and the focus stays where it is.
    QVERIFY(spinUntil([&] { return !unframed.shown().isEmpty(); }));
    QVERIFY(spinUntil([&] { return unframed.shown().constFirst().gone; }));
    QCOMPARE(unframed.shown().size(), 1);
    const UnframedWindows::Shown toast = unframed.shown().constFirst();
    QCOMPARE(toast.inputRectangles, 0);
    const Screen *screen = DefaultScreenOfDisplay(m_app.display());
    QVERIFY(!toast.frame.isEmpty());
    QCOMPARE(toast.frame.center().x(), (WidthOfScreen(screen) - 1) / 2);
    QCOMPARE(toast.frame.bottom() + 1, HeightOfScreen(screen) - 80);
    QVERIFY(focusIsOnTarget());

    // Any other application reads the translation from the clipboard.
    const QStringList clipboard = clipboardDump(QStringLiteral(CLIPBOARD_OWNER_PATH));
    QVERIFY2(clipboard.contains(QStringLiteral("data text/plain ")
                                + QString::fromLatin1(DictationFixture::Translation.toUtf8().toHex())),
             qPrintable(clipboard.join(u'\n')));

    // The history in the program's settings file has it.
    QList<HistoryItem> history;
    QVERIFY(spinUntil([&] {
        UserDefaults stored(m_app.settingsPath());
        history = HistoryService(stored).loadHistory();
        return !history.isEmpty();
    }));
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().originalText, sentence);
    QCOMPARE(history.first().translatedText, std::optional<QString>(DictationFixture::Translation));
    QCOMPARE(history.first().targetLanguage, std::optional<QString>(QStringLiteral("French")));
    QVERIFY(history.first().wasTranslated);

    // The key went to the server, never into the log.
    QVERIFY(!m_app.logMessages().join(u'\n').contains(DictationFixture::OpenAIKey));

    // The user pastes it where they were typing.
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+v")}));
    QVERIFY(spinUntil([&] { return targetTextOf(m_app.target()) == TypedBefore + DictationFixture::Translation; }));
}

void tst_AppTranslation::escapeClosesWithoutSending_data()
{
    QTest::addColumn<bool>("fromTrayMenu");
    QTest::newRow("Fn+Control") << false;
    QTest::newRow("tray menu row") << true;
}

void tst_AppTranslation::escapeClosesWithoutSending()
{
    QFETCH(bool, fromTrayMenu);
    const int requestsBefore = int(userRequests().size());
    const Window window =
        openedWithFocus(fromTrayMenu ? &tst_AppTranslation::clickTrayRow : &tst_AppTranslation::pressChord);
    QVERIFY(window != None);
    // Text waits in the window: Escape must not send it.
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("Bis morgen")}));
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));

    QVERIFY(spinUntil([&] { return m_app.visibleWindows().isEmpty(); }));
    QVERIFY(spinUntil([&] { return focusIsOnTarget(); }));
    QCOMPARE(userRequests().size(), requestsBefore);
    // The keys went to the window, not to the application behind it.
    QCOMPARE(targetTextOf(m_app.target()), TypedBefore);
}

// The user lets go of Fn+Control only once the window has the focus, types there, closes it
// with Escape, and holds Fn in the application in front: that first hold records.
void tst_AppTranslation::fnWorksAfterTheChordWasReleasedInTheWindow()
{
    QCOMPARE(askHelper(m_app.target(), "clear"), std::optional<QByteArray>("cleared"));
    QVERIFY(m_app.focusTarget());
    QVERIFY(spinUntil([&] { return focusIsOnTarget(); }));
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("type"), TypedBefore}));
    QVERIFY(spinUntil([&] { return targetTextOf(m_app.target()) == TypedBefore; }));
    QVERIFY(m_app.key("keydown", "Control_L") && m_app.key("keydown", "Control_R"));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().contains(m_app.focusedWindow()); }));
    QVERIFY(m_app.key("keyup", "Control_R") && m_app.key("keyup", "Control_L"));
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("Bis morgen")}));
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().isEmpty(); }));
    QVERIFY(spinUntil([&] { return focusIsOnTarget(); }));

    const int startsBefore = m_app.logCount(QStringLiteral("🎙️ Recording started"));
    QVERIFY(m_app.key("keydown", "Control_R"));
    QVERIFY(m_app.waitForLog(QStringLiteral("🎙️ Recording started"), startsBefore + 1));
    // The indicator shows the take, and goes when it ends.
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().size() == 1; }));
    QVERIFY(m_app.key("keyup", "Control_R"));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().isEmpty(); }));
}

QTEST_MAIN(tst_AppTranslation)
#include "tst_app_translation.moc"
