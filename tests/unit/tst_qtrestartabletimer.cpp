#include "foundation/QtRestartableTimer.h"

#include <QTest>

using namespace quillora;
using namespace std::chrono_literals;

namespace {
// Runs the event loop until a timer started now with `delay` has fired: an earlier timer
// that was going to fire has fired by then. The hang guard is generous.
void waitPast(std::chrono::milliseconds delay)
{
    QtRestartableTimer later;
    bool fired = false;
    later.onTimeout = [&] { fired = true; };
    later.start(delay);
    QTRY_VERIFY_WITH_TIMEOUT(fired, 30000);
}
} // namespace

class TestQtRestartableTimer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startOverTakesTheNewDelay();
    void burstFiresOnce();
    void stopCancels();
};

void TestQtRestartableTimer::startOverTakesTheNewDelay()
{
    QtRestartableTimer timer;
    int fired = 0;
    timer.onTimeout = [&] { ++fired; };
    timer.start(1h);
    timer.start(1ms);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 30000);
}

void TestQtRestartableTimer::burstFiresOnce()
{
    QtRestartableTimer timer;
    int fired = 0;
    timer.onTimeout = [&] { ++fired; };
    for (int i = 0; i < 3; ++i)
        timer.start(1ms);
    waitPast(50ms);
    QCOMPARE(fired, 1);
}

void TestQtRestartableTimer::stopCancels()
{
    QtRestartableTimer timer;
    int fired = 0;
    timer.onTimeout = [&] { ++fired; };
    timer.start(1ms);
    timer.stop();
    waitPast(20ms);
    QCOMPARE(fired, 0);
}

QTEST_GUILESS_MAIN(TestQtRestartableTimer)
#include "tst_qtrestartabletimer.moc"
