/*
 * Tests the tray icon against a real StatusNotifierWatcher process that it starts on the session
 * bus. initTestCase launches the watcher, waits for its ready line, builds the fixture, menu and
 * tray, then takes the item's bus service from the watcher's next output line. Both tests then
 * query that item only over D-Bus: its Status and icon pixmaps as the recording state changes, and
 * its exported menu through GetLayout, Event, AboutToShow and Activate. The watcher's output lines
 * are consumed in order, so registeredItem must run right after the tray is shown.
 */
#include "app/tray/MenuBarIcon.h"
#include "app/tray/MenuBarView.h"
#include "app/tray/TrayIcon.h"
#include "viewmodels/RecordingState.h"

#include "MemoryLogSink.h"
#include "MenuBarFixture.h"
#include "MissingComponent.h"
#include "TrayBus.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <optional>

using namespace quillora;
using namespace quillora::test;

using namespace quillora::test::tray;

class TestTrayIcon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void itemRegistersAndFollowsTheState();
    void menuOverDBus();

private:
    // The item's service and path as the watcher was told them.
    QString registeredItem();
    MenuNode layout();
    // Sends the same message a panel sends when a row is clicked, addressed by the row's menu id.
    void click(const MenuNode &node);

    QProcess m_watcher;
    std::unique_ptr<MenuBarFixture> m_fixture;
    std::unique_ptr<MenuBarView> m_menu;
    std::unique_ptr<TrayIcon> m_tray;
    // The item's unique bus name, taken from the watcher's output and used as the destination of
    // every call.
    QString m_itemService;
    // Filled by the menu's open callbacks in the order they fire.
    QStringList m_opened;
};

void TestTrayIcon::initTestCase()
{
    sharedLogSink();
    if (!QDBusConnection::sessionBus().isConnected())
        QUILLORA_MISSING_COMPONENT("no D-Bus session bus (run inside scripts/test-env.sh)");
    // A watcher already on the bus would own the name, so the tray would register there and this
    // watcher would never print its REGISTERED line.
    QVERIFY2(!QDBusConnection::sessionBus().interface()->isServiceRegistered(WatcherService),
             "another StatusNotifierWatcher is on this session bus");

    m_watcher.setProgram(QStringLiteral(SNI_WATCHER_PATH));
    m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_watcher.start();
    QVERIFY2(m_watcher.waitForStarted(Patience), qPrintable(m_watcher.errorString()));
    // readyRead can arrive with only part of a line, so the wait repeats until a whole line is
    // buffered or Patience runs out.
    while (!m_watcher.canReadLine()) {
        QSignalSpy output(&m_watcher, &QProcess::readyReadStandardOutput);
        QVERIFY2(output.wait(Patience), "the watcher never said it was ready");
    }
    // Only the ready line is read here; the registration line that follows is left for
    // registeredItem.
    QCOMPARE(m_watcher.readLine().trimmed(), QByteArray("WATCHER READY"));

    // With a watcher and its host on the bus, the desktop has a tray.
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());

    m_fixture = std::make_unique<MenuBarFixture>();
    m_menu = std::make_unique<MenuBarView>(*m_fixture->recording, *m_fixture->settings);
    m_menu->onOpenHistory = [this] { m_opened << QStringLiteral("history"); };
    m_menu->onOpenTranslation = [this] { m_opened << QStringLiteral("text-translation"); };
    m_menu->onOpenSettings = [this] { m_opened << QStringLiteral("settings"); };
    m_tray = std::make_unique<TrayIcon>(*m_fixture->recording, *m_menu);
    // Cleared just before showing, so the empty-log check below covers only what showing the tray
    // logged.
    sharedLogSink().clear();
    m_tray->show();
    QVERIFY(!m_tray->noTrayWindow());
    QVERIFY(sharedLogSink().lines().isEmpty());

    const QString item = registeredItem();
    QVERIFY2(item.endsWith(QLatin1String("/StatusNotifierItem")), qPrintable(item));
    // The service is everything before the first slash, so an item given as
    // ":1.42/StatusNotifierItem" yields ":1.42".
    m_itemService = item.section(QLatin1Char('/'), 0, 0);
    QVERIFY(!m_itemService.isEmpty());
}

void TestTrayIcon::cleanupTestCase()
{
    // Torn down in reverse order of construction, since the tray holds the menu and both hold
    // parts of the fixture.
    m_tray.reset();
    m_menu.reset();
    m_fixture.reset();
    if (m_watcher.state() != QProcess::NotRunning) {
        m_watcher.terminate();
        // The watcher gets Patience to stop on SIGTERM before it is killed.
        if (!m_watcher.waitForFinished(Patience))
            m_watcher.kill();
    }
}

// Returns an empty string on timeout, the raw line if it is not a registration, or the item
// prefixed with "not listed: " if the watcher's property lacks it, so a failing check prints the
// cause.
QString TestTrayIcon::registeredItem()
{
    // The watcher answers from its own process: waiting for its line is waiting for the event.
    while (!m_watcher.canReadLine()) {
        QSignalSpy output(&m_watcher, &QProcess::readyReadStandardOutput);
        if (!output.wait(Patience))
            return {};
    }
    const QString line = QString::fromUtf8(m_watcher.readLine().trimmed());
    if (!line.startsWith(QLatin1String("REGISTERED ")))
        return line;
    // 11 is the length of "REGISTERED " including its space.
    const QString item = line.mid(11);
    // The watcher lists it as a panel would read it.
    const QStringList items = busProperty(WatcherService, QStringLiteral("/StatusNotifierWatcher"), WatcherService,
                                          QStringLiteral("RegisteredStatusNotifierItems"))
                                  .toStringList();
    return items.contains(item) ? item : QStringLiteral("not listed: ") + item;
}

MenuNode TestTrayIcon::layout()
{
    const QDBusObjectPath menuPath =
        busProperty(m_itemService, QStringLiteral("/StatusNotifierItem"), ItemInterface, QStringLiteral("Menu"))
            .value<QDBusObjectPath>();
    QDBusMessage getLayout =
        QDBusMessage::createMethodCall(m_itemService, menuPath.path(), MenuInterface, QStringLiteral("GetLayout"));
    // Parent id 0 is the root, depth -1 asks for every level, and an empty property list asks for
    // all properties.
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage reply = call(getLayout);
    MenuNode root;
    // A good reply carries the layout revision and then the tree; any other reply leaves the root
    // default-constructed.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        readNode(reply.arguments().at(1).value<QDBusArgument>(), root);
    return root;
}

void TestTrayIcon::click(const MenuNode &node)
{
    // The path is fixed here; menuOverDBus checks that the item's Menu property points to it.
    QDBusMessage event = QDBusMessage::createMethodCall(m_itemService, QStringLiteral("/MenuBar"), MenuInterface,
                                                        QStringLiteral("Event"));
    // The timestamp is sent as an unsigned value because the method expects a uint32 there.
    event << node.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    const QDBusMessage reply = call(event);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

void TestTrayIcon::itemRegistersAndFollowsTheState()
{
    QCOMPARE(busProperty(m_itemService, QStringLiteral("/StatusNotifierItem"), ItemInterface, QStringLiteral("Status")),
             QVariant(QStringLiteral("Active")));

    // Idle at 1x and 2x: the bars are holes in an opaque bubble of the palette's colour.
    const QColor color = menuBarIconColor(QGuiApplication::palette());
    const std::optional<QImage> idle1x = iconOfWidth(m_itemService, 18);
    const std::optional<QImage> idle2x = iconOfWidth(m_itemService, 36);
    QVERIFY(idle1x && idle2x);
    QCOMPARE(idle2x->pixelColor(18, 13).alpha(), 0);          // middle bar (9, 6.5)
    QCOMPARE(idle2x->pixelColor(5, 13).rgba(), color.rgba()); // body (2.5, 6.5)
    QCOMPARE(idle2x->pixelColor(18, 5).alpha(), 255);         // above the idle bar (9, 2.75)
    QCOMPARE(idle2x->pixelColor(0, 0).alpha(), 0);
    // At 1x the bar falls on blended edge pixels, so a nearly transparent value is accepted
    // instead of exactly zero.
    QVERIFY(idle1x->pixelColor(9, 6).alpha() <= 32);
    QCOMPARE(idle1x->pixelColor(2, 6).alpha(), 255);

    SignalCounter newIcon;
    // The signal is subscribed before any state change so that the first NewIcon is not missed.
    QVERIFY(QDBusConnection::sessionBus().connect(m_itemService, QStringLiteral("/StatusNotifierItem"), ItemInterface,
                                                  QStringLiteral("NewIcon"), &newIcon, SLOT(received())));

    // Recording: the item announces a new icon whose middle bar reaches higher.
    m_fixture->recording->setRecordingState(RecordingState::recording());
    QTRY_VERIFY_WITH_TIMEOUT(newIcon.count >= 1, Patience);
    const std::optional<QImage> recording2x = iconOfWidth(m_itemService, 36);
    QVERIFY(recording2x);
    QVERIFY(*recording2x != *idle2x);
    // The pixel above the idle bar was opaque; the taller recording bar cuts through it.
    QVERIFY(recording2x->pixelColor(18, 5).alpha() < 64);

    // Error: the warning triangle, whose top is where the bubble had its body.
    const int before = newIcon.count;
    m_fixture->recording->setRecordingState(RecordingState::error(QStringLiteral("The microphone is gone")));
    QTRY_VERIFY_WITH_TIMEOUT(newIcon.count > before, Patience);
    const std::optional<QImage> error2x = iconOfWidth(m_itemService, 36);
    QVERIFY(error2x);
    QCOMPARE(error2x->pixelColor(5, 13).alpha(), 0);  // left of the triangle's upper half
    QCOMPARE(error2x->pixelColor(18, 16).alpha(), 0); // the exclamation mark (9, 8)

    // Back to idle: the first icon again.
    const int beforeIdle = newIcon.count;
    m_fixture->recording->setRecordingState(RecordingState::idle());
    QTRY_VERIFY_WITH_TIMEOUT(newIcon.count > beforeIdle, Patience);
    // Comparing the optionals requires the idle icon to come back pixel for pixel.
    QCOMPARE(iconOfWidth(m_itemService, 36), idle2x);
}

void TestTrayIcon::menuOverDBus()
{
    QCOMPARE(busProperty(m_itemService, QStringLiteral("/StatusNotifierItem"), ItemInterface, QStringLiteral("Menu"))
                 .value<QDBusObjectPath>()
                 .path(),
             QStringLiteral("/MenuBar"));
    MenuNode root = layout();
    // In this row list, "---" marks a separator and " >" a submenu.
    QCOMPARE(root.rows(),
             (QStringList{QStringLiteral("History"), QStringLiteral("Translate Text"), QStringLiteral("---"),
                          QStringLiteral("Translate >"), QStringLiteral("---"), QStringLiteral("Text Case >"),
                          QStringLiteral("---"), QStringLiteral("Microphone >"), QStringLiteral("---"),
                          QStringLiteral("Settings"), QStringLiteral("Quit")}));
    const MenuNode *translate = root.child(QStringLiteral("Translate"));
    QVERIFY(translate);
    // The translation submenu has 60 radio rows, and only None is checked until a language is
    // picked.
    QCOMPARE(translate->children.size(), 60);
    QCOMPARE(translate->checkedLabels(), QStringList{QStringLiteral("None")});
    QCOMPARE(translate->children.constFirst().properties.value(QStringLiteral("toggle-type")).toString(),
             QStringLiteral("radio"));

    // The panel opens the menu: the menu's opening starts key watching.
    QVERIFY(!m_fixture->keyboard->isMonitoring());
    QDBusMessage aboutToShow = QDBusMessage::createMethodCall(m_itemService, QStringLiteral("/MenuBar"), MenuInterface,
                                                              QStringLiteral("AboutToShow"));
    // Id 0 announces that the root menu is about to open.
    aboutToShow << 0;
    QCOMPARE(call(aboutToShow).type(), QDBusMessage::ReplyMessage);
    QVERIFY(m_fixture->keyboard->isMonitoring());
    // Exactly one monitor is added; opening the menu adds no second one.
    QCOMPARE(m_fixture->keySource.monitorsAdded, 1);

    // Rows clicked on the panel.
    for (const QString &label :
         {QStringLiteral("Settings"), QStringLiteral("History"), QStringLiteral("Translate Text")}) {
        const MenuNode *row = root.child(label);
        QVERIFY(row);
        click(*row);
    }
    // Clicks are handled after the call returns, so the test waits for all three before checking
    // their order.
    QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 3, Patience);
    QCOMPARE(m_opened,
             (QStringList{QStringLiteral("settings"), QStringLiteral("history"), QStringLiteral("text-translation")}));

    const MenuNode *german = translate->child(QStringLiteral("German"));
    QVERIFY(german);
    click(*german);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->settings->targetLanguage(), QStringLiteral("German"), Patience);
    QVERIFY(m_fixture->settings->enableTranslation());
    // The layout is fetched again because root is a snapshot taken before the click.
    QCOMPARE(layout().child(QStringLiteral("Translate"))->checkedLabels(), QStringList{QStringLiteral("German")});

    // A setting changed elsewhere reaches the panel's menu too.
    m_fixture->settings->setTextCaseFormat(TextCaseFormat::uppercase);
    QCOMPARE(layout().child(QStringLiteral("Text Case"))->checkedLabels(), QStringList{QStringLiteral("UPPERCASE")});

    // A plain click on the icon opens the same menu.
    QVERIFY(!m_menu->isVisible());
    QDBusMessage activate = QDBusMessage::createMethodCall(m_itemService, QStringLiteral("/StatusNotifierItem"),
                                                           ItemInterface, QStringLiteral("Activate"));
    // Activate takes the screen position of the click.
    activate << 100 << 10;
    QCOMPARE(call(activate).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(m_menu->isVisible(), Patience);
    // Hidden so that the menu is not left open after the test.
    m_menu->hide();
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
