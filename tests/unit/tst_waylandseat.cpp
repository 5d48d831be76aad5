// The program's connection to the Wayland compositor. Whether there is one at all is the
// session's one decision, the same for watching keys, typing and copying. Against a
// compositor that accepts the connection and never says a word (a listening socket of the
// test's own) the start must not wait: the session's paster exists at once, this thread keeps
// handling its events while the seat's own thread waits, typing falls back to XWayland's ways
// once the seat gives up, and the seat ends at once with the paster.
#include "MemoryLogSink.h"

#include "platform/ModifierKeySource.h"
#include "platform/SystemBackends.h"
#include "platform/linux/session/DesktopFacts.h"
#include "platform/linux/session/WaylandModifierKeySource.h"
#include "platform/linux/wayland/WaylandPasteboard.h"
#include "platform/linux/wayland/WaylandSeat.h"
#include "platform/Pasteboard.h"
#include "services/keyboard/ClipboardPaster.h"

#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;

class tst_WaylandSeat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneSessionDecision_data();
    void oneSessionDecision();
    void silentCompositorHoldsUpNothing();
};

void tst_WaylandSeat::oneSessionDecision_data()
{
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<bool>("wayland");
    QTest::newRow("X11 session") << QByteArray("x11") << QByteArray() << false;
    QTest::newRow("no session type, an X display only") << QByteArray() << QByteArray() << false;
    QTest::newRow("Wayland session, started on XWayland") << QByteArray("wayland") << QByteArray("wayland-7") << true;
    QTest::newRow("Wayland session without WAYLAND_DISPLAY") << QByteArray("wayland") << QByteArray() << true;
    QTest::newRow("WAYLAND_DISPLAY without a session type") << QByteArray() << QByteArray("wayland-7") << true;
}

// Keys, typing and copying follow the same answer.
void tst_WaylandSeat::oneSessionDecision()
{
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(bool, wayland);
    // No compositor answers here: the connection fails at once.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("DISPLAY", ":97");
    for (const auto &[name, value] : {std::pair{"XDG_SESSION_TYPE", sessionType}, {"WAYLAND_DISPLAY", waylandDisplay}}) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QCOMPARE(DesktopFacts::isWaylandSession(QProcessEnvironment::systemEnvironment()), wayland);
    QCOMPARE(WaylandSeat::shared() != nullptr, wayland);
    const std::unique_ptr<Pasteboard> clipboard = SystemBackends::clipboard();
    QCOMPARE(dynamic_cast<WaylandPasteboard *>(clipboard.get()) != nullptr, wayland);
    const std::unique_ptr<ModifierKeySource> keys = SystemBackends::modifierKeySource({});
    QCOMPARE(dynamic_cast<WaylandModifierKeySource *>(keys.get()) != nullptr, wayland);
}

void tst_WaylandSeat::silentCompositorHoldsUpNothing()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QLocalServer compositor;
    QVERIFY(compositor.listen(runtime.filePath(QStringLiteral("wayland-silent"))));
    QList<QLocalSocket *> clients;
    connect(&compositor, &QLocalServer::newConnection, this, [&] {
        while (QLocalSocket *client = compositor.nextPendingConnection())
            clients << client;
    });
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("WAYLAND_DISPLAY", "wayland-silent");
    // Started on XWayland alone: a Wayland session all the same.
    qputenv("XDG_SESSION_TYPE", "wayland");
    test::sharedLogSink().clear();

    std::unique_ptr<ClipboardPaster> paster = ClipboardPaster::createSystemPaster();
    // Made without an answer: nothing is chosen yet.
    QCOMPARE(paster->route(), QString());
    // A paste asked for now waits for the choice.
    std::optional<bool> pasted;
    QCoro::connect(paster->pasteViaClipboard(QStringLiteral("early")), this, [&](bool result) { pasted = result; });
    // This thread's event loop runs meanwhile: it takes the seat's connection.
    QTRY_COMPARE_WITH_TIMEOUT(clients.size(), 1, 30000);
    QVERIFY(!pasted);

    // The seat gives up in its own time: XWayland's clipboard and primary selection, said in
    // the log.
    const QString givenUp = QStringLiteral("the Wayland compositor could not be reached, clipboard through XWayland, "
                                           "primary selection through XWayland, paste keys through ");
    QTRY_VERIFY2_WITH_TIMEOUT(paster->route().startsWith(givenUp), qPrintable(paster->route()), 30000);
    QVERIFY(test::sharedLogSink().messages().contains(QStringLiteral("⌨️ Typing: ") + paster->route()));
    // The paste then runs its course the chosen way.
    QTRY_VERIFY_WITH_TIMEOUT(pasted.has_value(), 30000);
    QVERIFY(test::sharedLogSink().messages().contains(QStringLiteral("📋 Using smart clipboard method")));
    QCOMPARE(clients.size(), 1);
    // Its thread is free: the seat ends with the paster (a hung one would hold this call).
    paster.reset();
}

QTEST_MAIN(tst_WaylandSeat)
#include "tst_waylandseat.moc"
