// The recording indicator in a Wayland session (a headless sway with XWayland,
// scripts/sway-env.sh): while a native Wayland application has the focus, full screen, the
// indicator comes up through XWayland without taking the focus, above that application, and
// goes again.
#include "FakeRecordingIndicatorSource.h"
#include "MissingComponent.h"
#include "ProgramRuns.h"

#include "app/floating/FloatingWindow.h"
#include "app/indicator/RecordingIndicatorController.h"
#include "platform/FrontmostApplication.h"
#include "platform/SystemBackends.h"
#include "platform/WindowOverlay.h"
#include "platform/WindowShape.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// After Qt: Xlib's macros clash with Qt names.
#include <X11/Xlib.h>

using namespace quillora;
using quillora::test::runProgram;
using quillora::test::spinUntil;
using namespace quillora::test;

namespace {



// sway's views, each as its node in the tree.
QList<QJsonObject> views()
{
    QList<QJsonObject> found;
    const std::optional<QByteArray> tree = runProgram(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &node) {
        if (node.contains(QStringLiteral("pid")))
            found << node;
        for (const char *children : {"nodes", "floating_nodes"}) {
            for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
                walk(child.toObject());
        }
    };
    if (tree)
        walk(QJsonDocument::fromJson(*tree).object());
    return found;
}

qint64 focusedPid()
{
    for (const QJsonObject &view : views()) {
        if (view.value(QStringLiteral("focused")).toBool())
            return view.value(QStringLiteral("pid")).toInteger();
    }
    return 0;
}

std::optional<QJsonObject> viewOf(qint64 pid)
{
    for (const QJsonObject &view : views()) {
        if (view.value(QStringLiteral("pid")).toInteger() == pid)
            return view;
    }
    return std::nullopt;
}

struct IndicatorRig {
    FakeRecordingIndicatorSource source;
    RecordingIndicatorController controller{source, SystemBackends::frontmostApplication(), SystemBackends::windowShape(),
                                            SystemBackends::windowOverlay()};
    IndicatorRig() { source.indicator = &controller; }
};

} // namespace

class TestRecordingIndicatorWayland : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void aboveAFocusedFullScreenApplication();

private:
    // The screen's pixels in `area`, as the compositor shows them.
    QImage shot(const QRect &area);

    QTemporaryDir m_dir;
    QProcess m_application;
    Display *m_display = nullptr;
    int m_shots = 0;
};

void TestRecordingIndicatorWayland::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("SWAYSOCK") || qEnvironmentVariableIsEmpty("DISPLAY")
        || QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("a headless sway with XWayland around the test (scripts/sway-env.sh --xwayland)");
    for (const char *program : {"swaymsg", "foot", "grim"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QUILLORA_MISSING_COMPONENT(QByteArray("needs ") + program + " (scripts/setup.sh --tests)");
    }
    m_display = XOpenDisplay(nullptr);
    QVERIFY(m_display);
    // A native Wayland application, focused and full screen.
    m_application.start(QStringLiteral("foot"), {});
    QVERIFY(m_application.waitForStarted());
    QVERIFY(spinUntil([&] { return focusedPid() == m_application.processId(); }));
    QVERIFY(runProgram(QStringLiteral("swaymsg"),
                {QStringLiteral("[pid=%1] fullscreen enable").arg(m_application.processId())}));
    QVERIFY(spinUntil([&] {
        const std::optional<QJsonObject> view = viewOf(m_application.processId());
        return view && view->value(QStringLiteral("fullscreen_mode")).toInt() == 1;
    }));
}

void TestRecordingIndicatorWayland::cleanupTestCase()
{
    if (m_application.state() != QProcess::NotRunning) {
        m_application.terminate();
        if (!m_application.waitForFinished(10000)) {
            m_application.kill();
            m_application.waitForFinished();
        }
    }
    if (m_display)
        XCloseDisplay(m_display);
}

QImage TestRecordingIndicatorWayland::shot(const QRect &area)
{
    const QString file = m_dir.filePath(QStringLiteral("shot%1.png").arg(++m_shots));
    const QString geometry =
        QStringLiteral("%1,%2 %3x%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    if (!runProgram(QStringLiteral("grim"), {QStringLiteral("-g"), geometry, file}))
        return {};
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

void TestRecordingIndicatorWayland::aboveAFocusedFullScreenApplication()
{
    IndicatorRig rig;
    rig.source.publish(RecordingState::recording());
    QVERIFY(rig.controller.window());
    const WId indicator = rig.controller.window()->winId();
    QVERIFY(spinUntil([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, Window(indicator), &attributes) && attributes.map_state == IsViewable;
    }));
    const QRect area = rig.controller.window()->geometry();
    QVERIFY(!area.isEmpty());

    // No window manager's window: the compositor neither focuses it nor lists it among its views.
    XWindowAttributes attributes{};
    QVERIFY(XGetWindowAttributes(m_display, Window(indicator), &attributes));
    QVERIFY(attributes.override_redirect);
    QCOMPARE(viewOf(QCoreApplication::applicationPid()), std::nullopt);
    QCOMPARE(focusedPid(), m_application.processId());

    // What shows there without it, once the compositor has drawn its going: two equal shots
    // alone may both be taken before a busy compositor repaints, so the area must also have
    // changed from what it showed with the indicator.
    const auto viewable = [&] {
        XWindowAttributes now{};
        return XGetWindowAttributes(m_display, Window(indicator), &now) && now.map_state == IsViewable;
    };
    QImage shown;
    QVERIFY(spinUntil([&] {
        shown = shot(area);
        return !shown.isNull();
    }));
    rig.source.publish(RecordingState::idle());
    QVERIFY(spinUntil([&] { return !viewable(); }));
    QImage without;
    QVERIFY(spinUntil([&] {
        const QImage previous = without;
        without = shot(area);
        return !without.isNull() && without != shown && without == previous;
    }));

    // Shown again, it is drawn above the full-screen application, which keeps the focus.
    rig.source.publish(RecordingState::processing());
    QVERIFY(spinUntil(viewable));
    QImage with;
    QVERIFY(spinUntil([&] {
        with = shot(area);
        return !with.isNull() && with != without;
    }));
    QCOMPARE(focusedPid(), m_application.processId());
    QCOMPARE(viewOf(m_application.processId())->value(QStringLiteral("fullscreen_mode")).toInt(), 1);
    rig.source.publish(RecordingState::idle());
    // Gone from the screen again (what lies beneath may have redrawn meanwhile).
    QVERIFY(spinUntil([&] {
        const QImage now = shot(area);
        return !now.isNull() && now != with;
    }));
}

QTEST_MAIN(TestRecordingIndicatorWayland)
#include "tst_recordingindicator_wayland.moc"
