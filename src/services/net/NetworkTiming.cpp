/*
 * Builds the production NetworkTiming by filling its four callables with the real sleep, the
 * global random generator, a seconds-to-milliseconds conversion and a monotonic clock.
 */
#include "services/net/NetworkTiming.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cmath>
#include <limits>

namespace quillora {

NetworkTiming NetworkTiming::system()
{
    NetworkTiming timing;
    timing.sleep = [](std::chrono::milliseconds duration, CancellationToken token) {
        return sleepFor(duration, std::move(token));
    };
    timing.random = []() {
        // generate() covers 0..2^32-1, so both 0 and 1 are reachable.
        return double(QRandomGenerator::global()->generate()) / double(std::numeric_limits<quint32>::max());
    };
    // Seconds are rounded to the nearest millisecond, so 2.5 becomes 2500 ms and 0.0004 becomes 0
    // ms.
    timing.timeLimit = [](double seconds) { return std::chrono::milliseconds(std::llround(seconds * 1000.0)); };
    timing.now = []() {
        // The static timer starts on the first call of now, so readings count from that moment and
        // only differences between them mean anything.
        static QElapsedTimer clock = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return clock.elapsed();
    };
    return timing;
}

} // namespace quillora
