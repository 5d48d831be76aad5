/*
 * Tests for cancellation tokens and for the Lifetime guard in the async foundation.
 * CancellationToken::anyOf links tokens one way, from the sources to the linked token. Sleeper is
 * a member coroutine that takes a guard on its object's Lifetime, sleeps on the guard's token and
 * checks the guard after resuming. The tests run it through TaskOutcome to see how a call ends
 * when its object is destroyed and when its caller cancels.
 */
#include "foundation/Async.h"

#include "TaskOutcome.h"

#include <QTest>

#include <memory>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {
// An object with a member coroutine that follows the house rule.
class Sleeper final {
public:
    QCoro::Task<int> nap(std::chrono::milliseconds duration, CancellationToken token = {})
    {
        // As the tests show, the guard's token ends the sleep when the caller's token is cancelled
        // and also when the object is destroyed.
        const Lifetime::Guard alive = m_lifetime.guard(token);
        const bool slept = co_await sleepFor(duration, alive.token());
        // Checked before slept or m_naps is used. After the object is destroyed this throws
        // ObjectDestroyedError, so the call neither reports a plain cancel nor touches the freed
        // object.
        alive.check();
        if (!slept)
            throw CancelledError();
        // A cancelled call has already thrown, so only completed naps are counted; the first
        // finished nap returns 1.
        co_return ++m_naps;
    }

private:
    int m_naps = 0;
    // Declared after m_naps, so it is destroyed first and ends pending naps while m_naps still
    // exists.
    Lifetime m_lifetime;
};
} // namespace

class TestLifetime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void anyOfFollowsEitherSource();
    void callWithObjectAliveCompletes();
    void destroyingTheObjectEndsItsCallsWithAnError();
    void callerCancelIsNotObjectDeath();
};

void TestLifetime::anyOfFollowsEitherSource()
{
    for (int which = 0; which < 2; ++which) {
        CancellationToken first;
        CancellationToken second;
        const CancellationToken linked = CancellationToken::anyOf(first, second);
        QVERIFY(!linked.isCancelled());
        (which == 0 ? first : second).cancel();
        QVERIFY(linked.isCancelled());
        QCOMPARE((which == 0 ? second : first).isCancelled(), false);
    }
    CancellationToken done;
    done.cancel();
    // A source that is already cancelled makes the linked token cancelled from the start.
    QVERIFY(CancellationToken::anyOf(CancellationToken(), done).isCancelled());

    // A linked token outliving its sources, and sources outliving a dropped linked token.
    CancellationToken kept;
    {
        CancellationToken source;
        kept = CancellationToken::anyOf(source, CancellationToken());
    }
    QVERIFY(!kept.isCancelled());
    CancellationToken source;
    { const CancellationToken dropped = CancellationToken::anyOf(source, CancellationToken()); }
    source.cancel();
    QVERIFY(source.isCancelled());
}

void TestLifetime::callWithObjectAliveCompletes()
{
    Sleeper sleeper;
    auto outcome = TaskOutcome<int>::start(sleeper.nap(10ms));
    QVERIFY(outcome->wait());
    QCOMPARE(outcome->value(), 1);
}

void TestLifetime::destroyingTheObjectEndsItsCallsWithAnError()
{
    auto sleeper = std::make_unique<Sleeper>();
    auto first = TaskOutcome<int>::start(sleeper->nap(1h));
    auto second = TaskOutcome<int>::start(sleeper->nap(1h));
    QVERIFY(!first->isDone());
    // Destroying the Sleeper completes both pending calls before reset returns, so no waiting is
    // needed.
    sleeper.reset();
    // The hour-long sleeps end at once, with the error rather than a read of freed memory.
    QVERIFY(first->isDone());
    QVERIFY(second->isDone());
    QVERIFY_THROWS_EXCEPTION(ObjectDestroyedError, first->value());
    QVERIFY_THROWS_EXCEPTION(ObjectDestroyedError, second->value());
}

void TestLifetime::callerCancelIsNotObjectDeath()
{
    Sleeper sleeper;
    CancellationToken token;
    auto outcome = TaskOutcome<int>::start(sleeper.nap(1h, token));
    // The cancel completes the call at once with CancelledError rather than ObjectDestroyedError,
    // because the object is still alive.
    token.cancel();
    QVERIFY(outcome->isDone());
    QVERIFY_THROWS_EXCEPTION(CancelledError, outcome->value());
    // The object lives on and serves the next call.
    auto next = TaskOutcome<int>::start(sleeper.nap(1ms));
    QVERIFY(next->wait());
    // The result is 1 rather than 2, because the cancelled nap threw before it incremented the
    // counter.
    QCOMPARE(next->value(), 1);
}

QTEST_GUILESS_MAIN(TestLifetime)
#include "tst_lifetime.moc"
