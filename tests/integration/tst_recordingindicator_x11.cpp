#include "FakeRecordingIndicatorSource.h"
#include "MissingComponent.h"
#include "PasteTarget.h"
#include "X11WindowList.h"

#include "app/floating/FloatingWindow.h"
#include "app/indicator/RecordingIndicatorController.h"
#include "app/indicator/RecordingIndicatorView.h"
#include "platform/FrontmostApplication.h"
#include "platform/SystemBackends.h"
#include "platform/WindowOverlay.h"
#include "platform/WindowShape.h"

#include <QApplication>
#include <QEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

// After Qt: Xlib's macros clash with Qt names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

using namespace quillora;
using namespace quillora::test;

namespace {

std::optional<QByteArray> run(const QString &program, const QStringList &arguments)
{
    return runProgram(program, arguments);
}

// Counts the mouse presses a widget gets.
class PressCounter final : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            ++presses;
        return false;
    }
};

// The indicator over a fake source of states, built as the application builds it.
struct IndicatorRig {
    FakeRecordingIndicatorSource source;
    RecordingIndicatorController controller{source, SystemBackends::frontmostApplication(), SystemBackends::windowShape(),
                                            SystemBackends::windowOverlay()};
    IndicatorRig() { source.indicator = &controller; }
};

// The compositing manager's selection on screen 0.
bool compositing(Display *display)
{
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != 0;
}

} // namespace

// The indicator on a real X server under a window manager, while a separate application
// has the focus: it shows without taking the focus, sits where it belongs, and only its
// card takes clicks, with and without a compositing manager.
class TestRecordingIndicatorX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void focusedWindowFrame();
    void showsWithoutTakingTheFocus();
    void clicksOutsideTheCardPassThrough_data();
    void clicksOutsideTheCardPassThrough();
    void dismissByClick();
    void staysOnEveryWorkspace_data();
    void staysOnEveryWorkspace();
    void aboveAFocusedFullScreenWindow_data();
    void aboveAFocusedFullScreenWindow();

private:
    static void addWindowManagerRows();
    // Runs `program` ("openbox", "xfwm4") as the window manager from now on.
    bool useWindowManager(const QString &program);
    QList<Window> windowList(const char *property);
    std::optional<unsigned long> cardinal(Window window, const char *property);
    // The child of the root window that holds `window` (the window manager's frame).
    Window topLevelOf(Window window);
    bool focusTarget();
    QByteArray focusedWindow() { return run(m_xdotool, {QStringLiteral("getwindowfocus")}).value_or("?").trimmed(); }
    // Publishes `state` to the rig's indicator: its window once it is up and the window
    // manager has taken it on, else 0.
    WId showManaged(IndicatorRig &rig, const RecordingState &state);
    bool isViewable(WId window);
    // Whether the window manager has taken `window` on (it decides about focus then).
    bool isManaged(WId window);
    QPoint rootPosition(WId window);
    int targetPresses();
    bool click(QPoint at);
    QList<QRect> shape(WId window, int kind);

    QString m_xdotool;
    QProcess m_windowManager;
    QString m_windowManagerProgram = QStringLiteral("openbox");
    QProcess m_compositor;
    QProcess m_target;
    QByteArray m_targetWindow;
    Display *m_display = nullptr;
};

void TestRecordingIndicatorX11::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY) and the xcb platform");
    m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    for (const char *program : {"xdotool", "openbox", "xfwm4", "xcompmgr", "xwininfo", "xprop", "python3"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QUILLORA_MISSING_COMPONENT(QByteArray("needs ") + program);
    }
    m_display = XOpenDisplay(nullptr);
    QVERIFY(m_display);
    int eventBase = 0;
    int errorBase = 0;
    QVERIFY(XShapeQueryExtension(m_display, &eventBase, &errorBase));

    QVERIFY(startWindowManager(m_windowManager));
    const std::optional<QByteArray> window = startPasteTarget(m_target, QStringLiteral(PASTE_TARGET_PATH));
    QVERIFY(window);
    m_targetWindow = *window;
}

bool TestRecordingIndicatorX11::useWindowManager(const QString &program)
{
    if (program == m_windowManagerProgram && m_windowManager.state() == QProcess::Running)
        return true;
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(10000))
            return false;
    }
    m_windowManagerProgram = program;
    // A window mapped before the window manager runs is not managed as a new one: the
    // application to focus comes again.
    endProcesses({&m_target});
    if (!startWindowManager(m_windowManager, program))
        return false;
    const std::optional<QByteArray> window = startPasteTarget(m_target, QStringLiteral(PASTE_TARGET_PATH));
    m_targetWindow = window.value_or(QByteArray());
    return window && focusTarget();
}

QList<Window> TestRecordingIndicatorX11::windowList(const char *property)
{
    return rootWindowList(m_display, property);
}

std::optional<unsigned long> TestRecordingIndicatorX11::cardinal(Window window, const char *property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &remaining, &data)
            == Success
        && type == XA_CARDINAL && count == 1 && data)
        value = *reinterpret_cast<const unsigned long *>(data) & 0xFFFFFFFFUL; // 32 bits in a long
    if (data)
        XFree(data);
    return value;
}

Window TestRecordingIndicatorX11::topLevelOf(Window window)
{
    Window current = window;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, current, &root, &parent, &children, &count))
            return None;
        if (children)
            XFree(children);
        if (parent == root || parent == None)
            return current;
        current = parent;
    }
}

void TestRecordingIndicatorX11::cleanupTestCase()
{
    if (m_display)
        XCloseDisplay(m_display);
    for (QProcess *process : {&m_target, &m_compositor, &m_windowManager}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        if (process != &m_target)
            process->terminate();
        process->closeWriteChannel();
        if (!process->waitForFinished(3000))
            process->kill();
    }
}

void TestRecordingIndicatorX11::init()
{
    QVERIFY(focusTarget());
}

bool TestRecordingIndicatorX11::focusTarget()
{
    const QString window = QString::fromLatin1(m_targetWindow);
    return run(m_xdotool, {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window})
           && spinUntil([&] { return focusedWindow() == m_targetWindow; });
}

WId TestRecordingIndicatorX11::showManaged(IndicatorRig &rig, const RecordingState &state)
{
    rig.source.publish(state);
    const WId indicator = rig.controller.window()->winId();
    return spinUntil([&] { return isViewable(indicator) && isManaged(indicator); }) ? indicator : 0;
}

bool TestRecordingIndicatorX11::isViewable(WId window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}

bool TestRecordingIndicatorX11::isManaged(WId window)
{
    const Atom list = XInternAtom(m_display, "_NET_CLIENT_LIST", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), list, 0, 1024, False, XA_WINDOW, &type, &format,
                           &count, &remaining, &data)
            == Success
        && data) {
        const auto *windows = reinterpret_cast<const Window *>(data);
        found = std::find(windows, windows + count, Window(window)) != windows + count;
    }
    if (data)
        XFree(data);
    return found;
}

QPoint TestRecordingIndicatorX11::rootPosition(WId window)
{
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return QPoint(x, y);
}

int TestRecordingIndicatorX11::targetPresses()
{
    const std::optional<QByteArray> answer = askHelper(m_target, "presses");
    return answer && answer->startsWith("presses ") ? answer->mid(8).toInt() : -1;
}

bool TestRecordingIndicatorX11::click(QPoint at)
{
    return run(m_xdotool, {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                           QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

QList<QRect> TestRecordingIndicatorX11::shape(WId window, int kind)
{
    int count = 0;
    int ordering = 0;
    XRectangle *rectangles = XShapeGetRectangles(m_display, window, kind, &count, &ordering);
    QList<QRect> result;
    for (int i = 0; i < count; ++i)
        result.append(QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height));
    if (rectangles)
        XFree(rectangles);
    return result;
}

void TestRecordingIndicatorX11::focusedWindowFrame()
{
    // Where the focused window lies, as xwininfo reads it on its own connection.
    const QString info = QString::fromLocal8Bit(
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromLatin1(m_targetWindow)}).value_or(""));
    const auto field = [&](const char *name) {
        const QRegularExpression line(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"));
        return line.match(info).captured(1).toInt();
    };
    const QRect expected(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                         field("Height"));
    QVERIFY2(expected.width() > 0, qPrintable(info));

    const std::optional<RunningApplication> application = SystemBackends::frontmostApplication()->current();
    QVERIFY(application);
    QCOMPARE(application->windowClass, QStringLiteral("paste_target"));
    QCOMPARE(application->frame, expected);
}

void TestRecordingIndicatorX11::showsWithoutTakingTheFocus()
{
    IndicatorRig rig;
    const WId indicator = showManaged(rig, RecordingState::recording());
    QVERIFY(indicator);

    // The window manager has taken it on and the other application keeps the focus.
    QCOMPARE(focusedWindow(), m_targetWindow);
    // Centred, its bottom edge 80 above the bottom of the 1280 × 800 screen without panels.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint expected(screen.x() + (screen.width() - 320) / 2, screen.y() + screen.height() - 80 - 180);
    QVERIFY(spinUntil([&] { return rootPosition(indicator) == expected; }));

    // Processing and an error keep it up, without the focus; idle hides it.
    rig.source.publish(RecordingState::processing());
    rig.source.publish(RecordingState::error(QStringLiteral("The microphone could not be opened.")));
    QVERIFY(isViewable(indicator));
    QCOMPARE(focusedWindow(), m_targetWindow);
    rig.source.publish(RecordingState::idle());
    QVERIFY(spinUntil([&] { return !isViewable(indicator); }));
    QCOMPARE(focusedWindow(), m_targetWindow);
}

void TestRecordingIndicatorX11::clicksOutsideTheCardPassThrough_data()
{
    QTest::addColumn<bool>("withCompositor");
    QTest::addColumn<bool>("withWindowManager");
    QTest::addColumn<bool>("drawnWhole"); // shadow and soft edges shown around the card

    // See-through pixels would show black: the window is cut to its card.
    QTest::newRow("window manager, no compositing manager") << false << true << false;
    // Openbox gives its frame the window's bounding shape, not its input shape.
    QTest::newRow("window manager that frames it, compositing manager") << true << true << false;
    QTest::newRow("compositing manager, no window manager") << true << false << true;
}

void TestRecordingIndicatorX11::clicksOutsideTheCardPassThrough()
{
    QFETCH(bool, withCompositor);
    QFETCH(bool, withWindowManager);
    QFETCH(bool, drawnWhole);
    if (withCompositor) {
        m_compositor.start(QStandardPaths::findExecutable(QStringLiteral("xcompmgr")), {});
        QVERIFY(spinUntil([&] { return compositing(m_display); }));
    }
    if (!withWindowManager) {
        m_windowManager.terminate();
        QVERIFY(m_windowManager.waitForFinished(10000));
    }
    const auto restore = qScopeGuard([&] {
        if (m_compositor.state() != QProcess::NotRunning) {
            m_compositor.terminate();
            m_compositor.waitForFinished(5000);
            spinUntil([&] { return !compositing(m_display); });
        }
        if (m_windowManager.state() == QProcess::NotRunning) // back for the next tests
            startWindowManager(m_windowManager);
    });

    IndicatorRig rig;
    rig.source.publish(RecordingState::recording());
    const WId indicator = rig.controller.window()->winId();
    QVERIFY(spinUntil([&] { return isViewable(indicator) && (!withWindowManager || isManaged(indicator)); }));
    if (withWindowManager) // cut on screen once the window manager has framed it
        QVERIFY(spinUntil([&] { return shape(indicator, ShapeBounding).size() > 1; }));
    const QPoint origin = rootPosition(indicator);
    const QRect card = rig.controller.view()->cardShape().boundingRect().toAlignedRect().translated(origin);
    const QRect window(origin, rig.controller.window()->size());

    // Where the card is, only the card takes input; without a compositor the window is cut to it on screen too.
    const QList<QRect> input = shape(indicator, ShapeInput);
    const QList<QRect> bounding = shape(indicator, ShapeBounding);
    QRegion inputRegion;
    for (const QRect &rect : input)
        inputRegion += rect;
    const QRect inputBounds = inputRegion.boundingRect().translated(origin);
    QVERIFY2(card.adjusted(-1, -1, 1, 1).contains(inputBounds) && inputBounds.adjusted(-2, -2, 2, 2).contains(card),
             qPrintable(QStringLiteral("input %1,%2 %3x%4")
                            .arg(inputBounds.x())
                            .arg(inputBounds.y())
                            .arg(inputBounds.width())
                            .arg(inputBounds.height())));
    QVERIFY(!inputRegion.contains(card.topLeft() - origin)); // the card's rounded corner
    if (drawnWhole)
        QCOMPARE(bounding, QList<QRect>{QRect(QPoint(), window.size())});
    else
        QCOMPARE(bounding, input);

    // The other application lies under the indicator's window, across the card.
    QVERIFY(run(m_xdotool, {QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::fromLatin1(m_targetWindow),
                            QString::number(window.left() - 100), QString::number(card.top() + 4)}));
    QVERIFY(spinUntil([&] { return rootPosition(m_targetWindow.toULong()).y() > card.top(); }));
    const QRect target(rootPosition(m_targetWindow.toULong()), QSize(480, 40));
    const int y = std::max(card.top(), target.top()) + 8;
    QVERIFY(target.contains(QPoint(window.left() + 10, y)) && window.contains(QPoint(window.left() + 10, y)));
    QVERIFY(card.contains(QPoint(card.center().x(), y)) && target.contains(QPoint(card.center().x(), y)));

    // Beside the card, inside the indicator's window: the click reaches the application beneath.
    PressCounter onCard;
    rig.controller.view()->installEventFilter(&onCard);
    const int before = targetPresses();
    QVERIFY(click(QPoint(window.left() + 10, y)));
    QVERIFY(spinUntil([&] { return targetPresses() == before + 1; }));
    QCOMPARE(onCard.presses, 0);
    // On the card: the indicator takes it (the server gives a press to one window only).
    QVERIFY(click(QPoint(card.center().x(), y)));
    QVERIFY(spinUntil([&] { return onCard.presses == 1; }));
    QCOMPARE(targetPresses(), before + 1);
    QVERIFY(isViewable(indicator));
}

void TestRecordingIndicatorX11::dismissByClick()
{
    IndicatorRig rig;
    const WId indicator =
        showManaged(rig, RecordingState::error(QStringLiteral("The microphone could not be opened: the device is busy.")));
    QVERIFY(indicator);
    const QSize size = rig.controller.window()->size();
    QVERIFY(size.width() > 320);
    // It grew from the bottom anchor: its bottom edge is where the 320 × 180 window's is.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(spinUntil([&] { return rootPosition(indicator).y() + size.height() == screen.bottom() + 1 - 80; }));

    const QPoint button = rootPosition(indicator) + rig.controller.view()->dismissButtonRect().center().toPoint();
    QVERIFY(click(button));
    QVERIFY(spinUntil([&] { return rig.source.writes.size() == 2; }));
    QCOMPARE(rig.source.writes, (QStringList{QStringLiteral("errorMessage null"), QStringLiteral("recordingState idle")}));
    QVERIFY(spinUntil([&] { return !isViewable(indicator); }));
    // Clicking the card did not take the focus from the application.
    QCOMPARE(focusedWindow(), m_targetWindow);
}

void TestRecordingIndicatorX11::addWindowManagerRows()
{
    QTest::addColumn<QString>("windowManager");
    QTest::newRow("openbox") << QStringLiteral("openbox");
    QTest::newRow("xfwm4") << QStringLiteral("xfwm4");
}

void TestRecordingIndicatorX11::staysOnEveryWorkspace_data()
{
    addWindowManagerRows();
}

// The user switches workspace while the microphone records: the indicator comes along.
void TestRecordingIndicatorX11::staysOnEveryWorkspace()
{
    QFETCH(QString, windowManager);
    QVERIFY(useWindowManager(windowManager));
    const auto backToOpenbox = qScopeGuard([&] { useWindowManager(QStringLiteral("openbox")); });

    IndicatorRig rig;
    const WId indicator = showManaged(rig, RecordingState::recording());
    QVERIFY(indicator);
    // The window manager keeps it on all desktops.
    QCOMPARE(cardinal(indicator, "_NET_WM_DESKTOP"), std::optional<unsigned long>(0xFFFFFFFFUL));

    const Window target = m_targetWindow.toULong();
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("1")}));
    // The application on the first workspace is hidden: the switch is done.
    QVERIFY(spinUntil([&] { return !isViewable(target); }));
    QVERIFY(isViewable(indicator));
    QCOMPARE(cardinal(DefaultRootWindow(m_display), "_NET_CURRENT_DESKTOP"), std::optional<unsigned long>(1));

    // A state change on the other workspace shows it there as well.
    rig.source.publish(RecordingState::processing());
    QVERIFY(isViewable(indicator));
    QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("0")}));
    QVERIFY(spinUntil([&] { return isViewable(target); }));
    QVERIFY(isViewable(indicator));
    rig.source.publish(RecordingState::idle());
    QVERIFY(spinUntil([&] { return !isViewable(indicator); }));
}

void TestRecordingIndicatorX11::aboveAFocusedFullScreenWindow_data()
{
    addWindowManagerRows();
}

// A video or a game fills the screen and has the focus; the user dictates into it.
void TestRecordingIndicatorX11::aboveAFocusedFullScreenWindow()
{
    QFETCH(QString, windowManager);
    QVERIFY(useWindowManager(windowManager));
    const auto backToOpenbox = qScopeGuard([&] { useWindowManager(QStringLiteral("openbox")); });

    QProcess gtk;
    const auto endGtk = qScopeGuard([&] { endProcesses({&gtk}); });
    const std::optional<quint64> gtkWindow = startFullScreenGtkWindow(gtk, QStringLiteral(GTK_HELPER_PATH));
    QVERIFY(gtkWindow);
    const Window fullScreen = *gtkWindow;
    QVERIFY(run(m_xdotool, {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(fullScreen)}));
    QVERIFY(spinUntil([&] { return focusedWindow() == QByteArray::number(quint64(fullScreen)); }));
    QVERIFY(spinUntil([&] { return windowList("_NET_CLIENT_LIST_STACKING").endsWith(fullScreen); }));

    IndicatorRig rig;
    const Window indicator = showManaged(rig, RecordingState::recording());
    QVERIFY(indicator);

    // Above it as the window manager stacks its windows, and as the X server shows them.
    const auto above = [&](const QList<Window> &stacking, Window upper, Window lower) {
        return stacking.contains(upper) && stacking.contains(lower) && stacking.indexOf(upper) > stacking.indexOf(lower);
    };
    QVERIFY2(spinUntil([&] { return above(windowList("_NET_CLIENT_LIST_STACKING"), indicator, fullScreen); }),
             qPrintable(QStringLiteral("stacking %1").arg(windowList("_NET_CLIENT_LIST_STACKING").size())));
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    QVERIFY(XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count));
    const QList<Window> serverOrder(children, children + count);
    XFree(children);
    QVERIFY(above(serverOrder, topLevelOf(indicator), topLevelOf(fullScreen)));
    // It is still full-screen, and it keeps the focus.
    QCOMPARE(focusedWindow(), QByteArray::number(quint64(fullScreen)));
    const QByteArray state = run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(fullScreen),
                                                          QStringLiteral("_NET_WM_STATE")})
                                 .value_or(QByteArray());
    QVERIFY2(state.contains("_NET_WM_STATE_FULLSCREEN"), state.constData());
    const auto wrapsIt = [&] {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.cbegin(), windows.cend(), [&](QWindow *window) {
            return window->type() == Qt::ForeignWindow && window->winId() == WId(fullScreen);
        });
    };
    QVERIFY(wrapsIt()); // how the indicator stacks itself over it

    rig.source.publish(RecordingState::idle());
    QVERIFY(spinUntil([&] { return !isViewable(indicator); }));
    // The wrapper goes with the indicator: the other program's window is not left looking
    // like one of ours to whoever lists our windows.
    QVERIFY(!wrapsIt());
}

QTEST_MAIN(TestRecordingIndicatorX11)
#include "tst_recordingindicator_x11.moc"
