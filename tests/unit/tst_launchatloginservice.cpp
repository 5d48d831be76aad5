/*
 * Unit tests for LaunchAtLoginService, run against a fake login item whose status the test presets
 * and whose register and unregister calls it records. Each test builds a Rig. The Rig's factory
 * lambda gives the service a fresh fake and keeps a raw pointer to it. Through that pointer the
 * test sets the starting status and can make the fake refuse changes. It then calls isEnabled or
 * setEnabled and compares the return value, the recorded changes, the final status and the General
 * lines that reached the shared memory log sink.
 */
#include "services/app/LaunchAtLoginService.h"

#include "FakeLoginItem.h"
#include "MemoryLogSink.h"

#include <QTest>

using namespace quillora;
using namespace quillora::test;
using Status = LoginItem::Status;

Q_DECLARE_METATYPE(quillora::LoginItem::Status)

namespace {
// The service over a fake it owns; the test keeps a view of the fake.
struct Rig {
    // Stays null until the service first calls the factory. After that it points at the fake the
    // service owns, so it is usable only while this Rig's service lives.
    FakeLoginItem *item = nullptr;
    // Counts factory calls, so a test can tell whether the service made its handle once or again
    // on each use.
    int handlesMade = 0;
    // Declared after item and handlesMade, so both are already initialised whenever the factory
    // runs. The lambda captures this, so it writes into the Rig that built the service.
    LaunchAtLoginService service{[this] {
        ++handlesMade;
        auto made = std::make_unique<FakeLoginItem>();
        item = made.get();
        return made;
    }};

    FakeLoginItem &fake()
    {
        // item is still null before the first status read, so returning *item without this call
        // would dereference null.
        service.status(); // makes the handle
        return *item;
    }
};

// The General lines written since the sink was last cleared, as "level message".
QStringList generalLines()
{
    QStringList out;
    // Only the General category is kept, so lines from other categories never disturb the
    // comparisons.
    for (const MemoryLogSink::Line &line : sharedLogSink().lines()) {
        if (line.category == QLatin1String("General"))
            out << levelName(line.level) + QLatin1Char(' ') + line.message;
    }
    return out;
}
} // namespace

class TestLaunchAtLoginService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row, so generalLines sees only what the
    // current case logged.
    void init() { sharedLogSink().clear(); }

    // Of the four statuses only Enabled reads as enabled; RequiresApproval and NotFound count as
    // off, like NotRegistered.
    void onlyEnabledReadsAsEnabled_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("not registered") << Status::NotRegistered << false;
        QTest::newRow("enabled") << Status::Enabled << true;
        QTest::newRow("requires approval") << Status::RequiresApproval << false;
        QTest::newRow("not found") << Status::NotFound << false;
    }
    void onlyEnabledReadsAsEnabled()
    {
        QFETCH(Status, status);
        QFETCH(bool, enabled);
        Rig rig;
        rig.fake().current = status;
        QCOMPARE(rig.service.isEnabled(), enabled);
        // Reading the state must not register or unregister anything.
        QVERIFY(rig.item->changes.isEmpty());
    }

    // Each row gives the starting status, the wanted state, whether the fake refuses, the expected
    // return value, the changes the fake should record, the status afterwards and the single
    // General line logged.
    void setEnabled_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<Status>("statusAfter");
        QTest::addColumn<QString>("logged");
        const QString refusal = QStringLiteral("The autostart folder could not be created");

        // A request that matches the current state makes no change and logs an "already" line.
        QTest::newRow("enable when enabled") << Status::Enabled << true << false << true << QStringList()
                                             << Status::Enabled << "info ✅ Launch at login already enabled";
        QTest::newRow("enable when not registered")
            << Status::NotRegistered << true << false << true << QStringList{"register"} << Status::Enabled
            << "info ✅ Launch at login enabled successfully";
        // Enabling registers from every status but Enabled, so a switched-off or missing
        // registration is registered again rather than left as it is.
        QTest::newRow("enable when switched off")
            << Status::RequiresApproval << true << false << true << QStringList{"register"} << Status::Enabled
            << "info ✅ Launch at login enabled successfully";
        QTest::newRow("enable when the program is gone")
            << Status::NotFound << true << false << true << QStringList{"register"} << Status::Enabled
            << "info ✅ Launch at login enabled successfully";
        // A refused change is still attempted once. It returns false, leaves the status as it was
        // and logs the refusal text at error level.
        QTest::newRow("enable refused") << Status::NotRegistered << true << true << false << QStringList{"register"}
                                        << Status::NotRegistered
                                        << "error ❌ Failed to enable launch at login: " + refusal;

        // Disabling unregisters from every status but NotRegistered, including RequiresApproval
        // and NotFound.
        QTest::newRow("disable when not registered")
            << Status::NotRegistered << false << false << true << QStringList() << Status::NotRegistered
            << "info ✅ Launch at login already disabled";
        QTest::newRow("disable when enabled")
            << Status::Enabled << false << false << true << QStringList{"unregister"} << Status::NotRegistered
            << "info ✅ Launch at login disabled successfully";
        QTest::newRow("disable when switched off")
            << Status::RequiresApproval << false << false << true << QStringList{"unregister"} << Status::NotRegistered
            << "info ✅ Launch at login disabled successfully";
        QTest::newRow("disable when the program is gone")
            << Status::NotFound << false << false << true << QStringList{"unregister"} << Status::NotRegistered
            << "info ✅ Launch at login disabled successfully";
        QTest::newRow("disable refused") << Status::Enabled << false << true << false << QStringList{"unregister"}
                                         << Status::Enabled << "error ❌ Failed to disable launch at login: " + refusal;
    }
    void setEnabled()
    {
        QFETCH(Status, status);
        QFETCH(bool, wanted);
        QFETCH(bool, refuse);
        QFETCH(bool, result);
        QFETCH(QStringList, changes);
        QFETCH(Status, statusAfter);
        QFETCH(QString, logged);
        Rig rig;
        rig.fake().current = status;
        // Must be the same text as the refusal in the data rows, since the expected error line
        // ends with it.
        if (refuse)
            rig.item->refusal = QStringLiteral("The autostart folder could not be created");
        QCOMPARE(rig.service.setEnabled(wanted), result);
        QCOMPARE(rig.item->changes, changes);
        QCOMPARE(rig.item->current, statusAfter);
        QCOMPARE(generalLines(), QStringList{logged});
    }

    void enablingTwiceRegistersOnce()
    {
        Rig rig;
        // The fake does not start out enabled, so this call registers. The second call finds
        // Enabled and only logs that it already is.
        QVERIFY(rig.service.setEnabled(true));
        QVERIFY(rig.service.setEnabled(true));
        QCOMPARE(rig.item->changes, QStringList{"register"});
        QCOMPARE(
            generalLines(),
            (QStringList{"info ✅ Launch at login enabled successfully", "info ✅ Launch at login already enabled"}));
    }

    // The handle is made when first needed and then kept.
    void handleMadeOnFirstUseAndKept()
    {
        Rig rig;
        QCOMPARE(rig.handlesMade, 0);
        // The first call makes the handle through the factory. The setEnabled and isEnabled calls
        // after it reuse that handle, so the count stays at one.
        QVERIFY(!rig.service.isEnabled());
        QVERIFY(rig.service.setEnabled(true));
        QVERIFY(rig.service.isEnabled());
        QCOMPARE(rig.handlesMade, 1);
    }
};

QTEST_GUILESS_MAIN(TestLaunchAtLoginService)
#include "tst_launchatloginservice.moc"
