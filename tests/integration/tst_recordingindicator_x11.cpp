#include "FakeRecordingIndicatorSource.h"
#include "MissingComponent.h"
#include "PasteTarget.h"

#include "app/FloatingWindow.h"
#include "app/RecordingIndicatorController.h"
#include "app/RecordingIndicatorView.h"
#include "platform/FrontmostApplication.h"
#include "platform/SystemBackends.h"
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

private:
    bool focusTarget();
    QByteArray focusedWindow() { return run(m_xdotool, {QStringLiteral("getwindowfocus")}).value_or("?").trimmed(); }
    bool isViewable(WId window);
    // Whether the window manager has taken `window` on (it decides about focus then).
    bool isManaged(WId window);
    QPoint rootPosition(WId window);
    int targetPresses();
    bool click(QPoint at);
    QList<QRect> shape(WId window, int kind);

    QString m_xdotool;
    QProcess m_windowManager;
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
    for (const char *program : {"xdotool", "openbox", "xcompmgr", "xwininfo"}) {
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
    FakeRecordingIndicatorSource source;
    RecordingIndicatorController controller(source, SystemBackends::frontmostApplication(), SystemBackends::windowShape());
    source.indicator = &controller;
    source.publish(RecordingState::recording());
    const WId indicator = controller.window()->winId();
    QVERIFY(spinUntil([&] { return isViewable(indicator) && isManaged(indicator); }));

    // The window manager has taken it on and the other application keeps the focus.
    QCOMPARE(focusedWindow(), m_targetWindow);
    // Centred, its bottom edge 80 above the bottom of the 1280 × 800 screen without panels.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint expected(screen.x() + (screen.width() - 320) / 2, screen.y() + screen.height() - 80 - 180);
    QVERIFY(spinUntil([&] { return rootPosition(indicator) == expected; }));

    // Processing and an error keep it up, without the focus; idle hides it.
    source.publish(RecordingState::processing());
    source.publish(RecordingState::error(QStringLiteral("The microphone could not be opened.")));
    QVERIFY(isViewable(indicator));
    QCOMPARE(focusedWindow(), m_targetWindow);
    source.publish(RecordingState::idle());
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

    FakeRecordingIndicatorSource source;
    RecordingIndicatorController controller(source, SystemBackends::frontmostApplication(), SystemBackends::windowShape());
    source.indicator = &controller;
    source.publish(RecordingState::recording());
    const WId indicator = controller.window()->winId();
    QVERIFY(spinUntil([&] { return isViewable(indicator) && (!withWindowManager || isManaged(indicator)); }));
    if (withWindowManager) // cut on screen once the window manager has framed it
        QVERIFY(spinUntil([&] { return shape(indicator, ShapeBounding).size() > 1; }));
    const QPoint origin = rootPosition(indicator);
    const QRect card = controller.view()->cardShape().boundingRect().toAlignedRect().translated(origin);
    const QRect window(origin, controller.window()->size());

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
    controller.view()->installEventFilter(&onCard);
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
    FakeRecordingIndicatorSource source;
    RecordingIndicatorController controller(source, SystemBackends::frontmostApplication(), SystemBackends::windowShape());
    source.indicator = &controller;
    source.publish(RecordingState::error(QStringLiteral("The microphone could not be opened: the device is busy.")));
    const WId indicator = controller.window()->winId();
    QVERIFY(spinUntil([&] { return isViewable(indicator) && isManaged(indicator); }));
    const QSize size = controller.window()->size();
    QVERIFY(size.width() > 320);
    // It grew from the bottom anchor: its bottom edge is where the 320 × 180 window's is.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(spinUntil([&] { return rootPosition(indicator).y() + size.height() == screen.bottom() + 1 - 80; }));

    const QPoint button = rootPosition(indicator) + controller.view()->dismissButtonRect().center().toPoint();
    QVERIFY(click(button));
    QVERIFY(spinUntil([&] { return source.writes.size() == 2; }));
    QCOMPARE(source.writes, (QStringList{QStringLiteral("errorMessage null"), QStringLiteral("recordingState idle")}));
    QVERIFY(spinUntil([&] { return !isViewable(indicator); }));
    // Clicking the card did not take the focus from the application.
    QCOMPARE(focusedWindow(), m_targetWindow);
}

QTEST_MAIN(TestRecordingIndicatorX11)
#include "tst_recordingindicator_x11.moc"
