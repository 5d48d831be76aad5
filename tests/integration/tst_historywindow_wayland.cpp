// The history window in a wlroots session (a headless sway with XWayland,
// scripts/sway-env.sh), this process on XWayland as the app is: a click on a row copies its
// text, and a native Wayland client reads it from the clipboard, whichever window has the
// keyboard focus when the copy is made. sway bridges XWayland's clipboard to its Wayland
// clients only while an XWayland window has the focus; the copy goes through the
// compositor's data control, as typing does, and does not depend on it.
#include "MissingComponent.h"
#include "PasteTarget.h"
#include "SwaySession.h"

#include "app/history/HistoryItemRow.h"
#include "app/history/HistoryPanel.h"
#include "app/history/HistoryWindow.h"
#include "platform/linux/wayland/WaylandSeat.h"
#include "services/history/HistoryService.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace quillora;
using test::runProgram;


class TestHistoryWindowWayland : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void copyReachesWaylandClients_data();
    void copyReachesWaylandClients();

private:
    QProcess m_native; // a native Wayland application, to have the focus
    std::unique_ptr<HistoryPanel> m_panel;
};

void TestHistoryWindowWayland::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("SWAYSOCK"))
        QUILLORA_MISSING_COMPONENT("needs a sway session (scripts/sway-env.sh)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("runs on XWayland, as the app does");
    for (const char *program : {"swaymsg", "wl-copy", "wl-paste"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            QUILLORA_MISSING_COMPONENT(QByteArray(program) + " is not installed");
    }
    QProcessEnvironment native = QProcessEnvironment::systemEnvironment();
    native.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    m_native.setProcessEnvironment(native);
    m_native.start(QStringLiteral(PASTE_TARGET_PATH), {});
    QVERIFY(test::readReply(m_native).value_or(QByteArray()).startsWith("ready"));

    HistoryService store;
    store.clearHistory();
    store.addItem(HistoryItem::create(QStringLiteral("Ein grüner Tee, bitte"), QStringLiteral("A green tea, please ✓"),
                                      true, QStringLiteral("Auto-detected"), QStringLiteral("English")));
    m_panel = std::make_unique<HistoryPanel>();
    HistoryWindow *window = m_panel->showOrRaise();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
    // In the app the compositor has answered long before a window opens.
    const std::shared_ptr<WaylandSeat> seat = WaylandSeat::shared();
    QVERIFY(seat);
    QTRY_VERIFY_WITH_TIMEOUT(seat->whenSetUp().isFinished(), 30000);
    QVERIFY(!seat->capabilities().dataControl.isEmpty());
}

void TestHistoryWindowWayland::cleanupTestCase()
{
    m_panel.reset();
    test::endProcesses({&m_native});
}

void TestHistoryWindowWayland::copyReachesWaylandClients_data()
{
    QTest::addColumn<bool>("windowFocused");
    QTest::newRow("the history window has the focus") << true;
    // As when a copy is made in the window's own time (a translation that arrives later).
    QTest::newRow("a native window has the focus") << false;
}

void TestHistoryWindowWayland::copyReachesWaylandClients()
{
    QFETCH(bool, windowFocused);
    // Another client's text is on the clipboard (wl-copy serves it until it is replaced).
    QProcess owner;
    owner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("before")});
    QVERIFY(test::spinUntil([] { return test::wlPaste() == QByteArray("before"); }));

    HistoryWindow *window = m_panel->showOrRaise();
    const qint64 focus = windowFocused ? QCoreApplication::applicationPid() : m_native.processId();
    QVERIFY(runProgram(QStringLiteral("swaymsg"), {QStringLiteral("[pid=%1] focus").arg(focus)}));
    QVERIFY(test::spinUntil([&] { return test::swayFocusedPid() == focus; }));
    if (windowFocused)
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 30000);

    QCOMPARE(window->rows().size(), 1);
    HistoryItemRow *row = window->rows().constFirst();
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 3, row->height() / 2));
    QVERIFY(row->showsCopiedFeedback());
    std::optional<QByteArray> read;
    QVERIFY2(test::spinUntil([&] { return (read = test::wlPaste()) == QStringLiteral("A green tea, please ✓").toUtf8(); }),
             read ? read->constData() : "nothing read");
    // The other client learnt that its content was replaced, and ended.
    QVERIFY(test::spinUntil([&] { return owner.state() == QProcess::NotRunning; }));
}

QTEST_MAIN(TestHistoryWindowWayland)
#include "tst_historywindow_wayland.moc"
