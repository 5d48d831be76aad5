/*
 * Tests the update manager's check state against a fake updater and a manual clock. init gives
 * each test a fresh manager, built with a factory that wraps the delegate the manager supplies in
 * a FakeUpdater and records it, plus the clock's sleep function so timed resets fire only when the
 * test advances time. Reports go through that delegate and reach the manager later on the main
 * thread, and the report helper waits for them through checkStateChanged. The cases fix when a
 * check starts, how long up-to-date and error states last, that available persists, and that
 * destruction drops pending work.
 */
#include "services/app/UpdateManager.h"
#include "services/app/UpdaterDelegate.h"

#include "ManualClock.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// Stands in for the update framework: the test decides when a check may start and what
// each check reports, through the delegate the manager handed over.
class FakeUpdater final : public Updater {
public:
    // The delegate is held by reference, so tests can report through m_updater->delegate at any
    // point.
    explicit FakeUpdater(UpdaterDelegate &delegate) : delegate(delegate) {}

    // Setting mayCheck to false lets a test refuse a check, which the manager must accept without
    // changing state.
    bool canCheckForUpdates() const override { return mayCheck; }
    // Only counts the checks passed on; the fake never reports by itself, so each test sends its
    // own report.
    void checkForUpdates() override { ++userChecks; }

    UpdaterDelegate &delegate;
    bool mayCheck = true;
    int userChecks = 0;
};

// Every release shares the "2.0" first field and one URL; only the display version varies, since
// that is what available() carries.
UpdateItem release(const QString &displayVersion)
{
    return UpdateItem{QStringLiteral("2.0"), displayVersion, QUrl(QStringLiteral("https://example.invalid/download"))};
}

} // namespace

class TestUpdateManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Declared before the manager, so it outlives the manager's waits.
        m_clock = std::make_unique<ManualClock>();
        // Cleared before the manager is built, so the counts seen by startsTheUpdaterAtCreation
        // come from this manager alone.
        m_updater = nullptr;
        m_factoryCalls = 0;
        m_manager = std::make_unique<UpdateManager>(
            [this](UpdaterDelegate &delegate) {
                ++m_factoryCalls;
                auto updater = std::make_unique<FakeUpdater>(delegate);
                // This raw pointer stays with the test while the returned unique_ptr goes to the
                // manager, so it is only valid while m_manager lives.
                m_updater = updater.get();
                return updater;
            },
            m_clock->sleepFunction());
    }
    void cleanup()
    {
        // The manager is destroyed before the clock whose sleep function it was given, which is
        // the reverse of creation.
        m_manager.reset();
        m_clock.reset();
    }

    void startsTheUpdaterAtCreation()
    {
        QCOMPARE(m_factoryCalls, 1);
        QVERIFY(m_updater);
        // controller() must return the very object the factory built, compared by address.
        QCOMPARE(&m_manager->controller(), static_cast<const Updater *>(m_updater));
        QCOMPARE(m_manager->checkState(), UpdateCheckState::idle());
        // The property the About pane binds to.
        QCOMPARE(m_manager->property("checkState").value<UpdateCheckState>(), UpdateCheckState::idle());
    }

    void checkStartsAndWaitsForTheReport()
    {
        QSignalSpy changes(m_manager.get(), &UpdateManager::checkStateChanged);
        m_manager->checkForUpdates();
        QCOMPARE(m_updater->userChecks, 1);
        QCOMPARE(m_manager->checkState(), UpdateCheckState::checking());
        // Exactly one signal is expected, for the move from idle to checking.
        QCOMPARE(changes.size(), 1);
        // Nothing but a report ends it.
        m_clock->advance(1h);
        // No report is queued, so the state stays checking even after an hour on the clock and a
        // pass of the event loop.
        QCoreApplication::processEvents();
        QCOMPARE(m_manager->checkState(), UpdateCheckState::checking());
    }

    void checkThatMayNotStartChangesNothing_data()
    {
        QTest::addColumn<bool>("fromError");
        QTest::newRow("idle") << false;
        QTest::newRow("showing an error") << true;
    }
    void checkThatMayNotStartChangesNothing()
    {
        QFETCH(bool, fromError);
        // The error report puts the manager into the error state first, so this row checks that a
        // refused check also leaves a shown error untouched.
        if (fromError)
            QVERIFY(report([this] { m_updater->delegate.abortedWithError(QStringLiteral("offline")); }));
        const UpdateCheckState before = m_manager->checkState();
        // This is set only after the error report, so only the following checkForUpdates is
        // refused.
        m_updater->mayCheck = false;
        QSignalSpy changes(m_manager.get(), &UpdateManager::checkStateChanged);
        m_manager->checkForUpdates();
        QCOMPARE(m_updater->userChecks, 0);
        QCOMPARE(m_manager->checkState(), before);
        QCOMPARE(changes.size(), 0);
    }

    // Reports reach the manager on the main thread, after the operation returned.
    void reportsArriveLaterOnTheMainThread()
    {
        m_manager->checkForUpdates();
        QSignalSpy changes(m_manager.get(), &UpdateManager::checkStateChanged);
        QThread *emittedOn = nullptr;
        // With a direct connection, the lambda runs in whichever thread emits the signal, which
        // records where the change was announced.
        connect(m_manager.get(), &UpdateManager::checkStateChanged, this, [&emittedOn] { emittedOn = QThread::currentThread(); },
                Qt::DirectConnection);
        QThread *caller = QThread::create([this] { m_updater->delegate.noUpdateFound(); });
        caller->start();
        QVERIFY(caller->wait(10000));
        delete caller;
        // The worker thread has already returned, yet the state is still checking, so the report
        // was queued rather than applied inside the call.
        QCOMPARE(m_manager->checkState(), UpdateCheckState::checking());
        // QSignalSpy::wait runs the event loop, which is what delivers the queued report.
        QVERIFY(changes.wait(10000));
        QCOMPARE(m_manager->checkState(), UpdateCheckState::upToDate());
        QCOMPARE(emittedOn, QThread::currentThread());

        // Called on the main thread too, the report waits for the event loop.
        m_updater->delegate.updateFound(release(QStringLiteral("2.0 (7)")));
        // The state is unchanged right after a main-thread call, so that report was queued too.
        QCOMPARE(m_manager->checkState(), UpdateCheckState::upToDate());
        // QTRY_COMPARE keeps running the event loop until the queued report applies or the timeout
        // passes.
        QTRY_COMPARE(m_manager->checkState(), UpdateCheckState::available(QStringLiteral("2.0 (7)")));
    }

    void upToDateAndErrorReturnToIdle_data()
    {
        QTest::addColumn<bool>("error");
        QTest::newRow("up to date") << false;
        QTest::newRow("error") << true;
    }
    void upToDateAndErrorReturnToIdle()
    {
        QFETCH(bool, error);
        m_manager->checkForUpdates();
        QVERIFY(report([&] {
            if (error)
                m_updater->delegate.abortedWithError(QStringLiteral("The request timed out."));
            else
                m_updater->delegate.noUpdateFound();
        }));
        const UpdateCheckState shown =
            error ? UpdateCheckState::error(QStringLiteral("The request timed out.")) : UpdateCheckState::upToDate();
        QCOMPARE(m_manager->checkState(), shown);
        // Reaching up to date or error requests exactly one wait, of 5 s, before the reset.
        QCOMPARE(m_clock->requested(), (QList<std::chrono::milliseconds>{5s}));
        m_clock->advance(4999ms);
        QCOMPARE(m_manager->checkState(), shown);
        // At 4999 ms the shown state remains; the extra 1 ms completes the 5000 ms wait and
        // restores idle.
        m_clock->advance(1ms);
        QCOMPARE(m_manager->checkState(), UpdateCheckState::idle());
    }

    void availableIsNeverReset()
    {
        m_manager->checkForUpdates();
        QVERIFY(report([this] { m_updater->delegate.updateFound(release(QStringLiteral("2.0"))); }));
        QCOMPARE(m_manager->checkState(), UpdateCheckState::available(QStringLiteral("2.0")));
        // An available state requests no wait at all, so nothing can reset it.
        QVERIFY(m_clock->requested().isEmpty());
        m_clock->advance(24h);
        QCOMPARE(m_manager->checkState(), UpdateCheckState::available(QStringLiteral("2.0")));
    }

    // The first reset finds a state equal to the one it remembered and clears it, although
    // that state came from the second error.
    void equalErrorsThreeSecondsApart()
    {
        const auto offline = UpdateCheckState::error(QStringLiteral("offline"));
        QVERIFY(report([this] { m_updater->delegate.abortedWithError(QStringLiteral("offline")); }));
        m_clock->advance(3s);
        // The equal second error must still emit checkStateChanged, or report would return false.
        // Worked timeline: the first error at 0 s schedules a reset at 5 s, and the second at 3 s
        // schedules one at 8 s.
        QVERIFY(report([this] { m_updater->delegate.abortedWithError(QStringLiteral("offline")); }));
        QCOMPARE(m_manager->checkState(), offline);
        m_clock->advance(1999ms);
        QCOMPARE(m_manager->checkState(), offline);
        // This is t = 5000 ms: the first reset finds "offline", equal to what it remembered, and
        // clears it.
        m_clock->advance(1ms);
        QCOMPARE(m_manager->checkState(), UpdateCheckState::idle());
        // The second reset finds idle, not what it remembered, and leaves it.
        QSignalSpy changes(m_manager.get(), &UpdateManager::checkStateChanged);
        // This reaches t = 8 s, when the second reset finds idle instead of its "offline" and
        // emits nothing.
        m_clock->advance(3s);
        QCOMPARE(changes.size(), 0);
        // Both waits have now finished, so no reset is left pending.
        QCOMPARE(m_clock->pendingWaits(), 0);
    }

    void resetLeavesAChangedState_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("new check") << QStringLiteral("checking");
        QTest::newRow("other error") << QStringLiteral("error");
        QTest::newRow("update found") << QStringLiteral("available");
    }
    void resetLeavesAChangedState()
    {
        QFETCH(QString, next);
        QVERIFY(report([this] { m_updater->delegate.abortedWithError(QStringLiteral("offline")); }));
        // At t = 2 s the error's reset, due at 5 s, is still pending when the next state arrives.
        m_clock->advance(2s);
        if (next == QLatin1String("checking"))
            m_manager->checkForUpdates();
        else if (next == QLatin1String("error"))
            QVERIFY(report([this] { m_updater->delegate.abortedWithError(QStringLiteral("HTTP 500")); }));
        else
            QVERIFY(report([this] { m_updater->delegate.updateFound(release(QStringLiteral("2.0"))); }));
        const UpdateCheckState changed = m_manager->checkState();
        // The new state must differ from the remembered "offline" error; an equal one would be
        // cleared, as in equalErrorsThreeSecondsApart.
        QVERIFY(changed.kind() != UpdateCheckState::Kind::Error || changed.message() != QLatin1String("offline"));
        // The total is now 5 s, so the reset runs and must leave the changed state alone.
        m_clock->advance(3s); // the first reset is due
        QCOMPARE(m_manager->checkState(), changed);
    }

    // Reports and resets still on their way when the manager goes touch nothing.
    void destroyedWithReportAndResetPending()
    {
        QVERIFY(report([this] { m_updater->delegate.noUpdateFound(); }));
        // The up-to-date report leaves its 5 s reset waiting on the clock.
        QCOMPARE(m_clock->pendingWaits(), 1);
        // This error is queued and not yet delivered when the manager is destroyed on the next
        // line.
        m_updater->delegate.abortedWithError(QStringLiteral("late"));
        m_manager.reset();
        // Destroying the manager ends its outstanding wait.
        QCOMPARE(m_clock->pendingWaits(), 0);
        QCoreApplication::processEvents();
        // Running the event loop delivers the orphaned report, and passing the reset time fires
        // any leftover wait; neither may reach the destroyed manager.
        m_clock->advance(10s);
    }

private:
    // Lets `operation` report; true once the report has reached the manager.
    [[nodiscard]] bool report(const std::function<void()> &operation)
    {
        // The spy is connected before operation runs, so a change caused by the operation cannot
        // be missed.
        QSignalSpy changes(m_manager.get(), &UpdateManager::checkStateChanged);
        operation();
        // Waits up to 10 s; false means the report never changed the manager's state.
        return changes.wait(10000);
    }

    // m_clock is declared before m_manager, so it outlives the manager even without cleanup's
    // explicit order.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<UpdateManager> m_manager;
    FakeUpdater *m_updater = nullptr;
    int m_factoryCalls = 0;
};

QTEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_updatemanager.moc"
