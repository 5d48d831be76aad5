#pragma once

#include "foundation/Async.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace quillora {

// Everything time and chance that the network clients depend on, in one place so tests
// can replace it: no test waits for a real backoff or a real time limit.
struct NetworkTiming {
    // Waits between attempts: true when the full time passed, false when `token` cut it short.
    std::function<QCoro::Task<bool>(std::chrono::milliseconds, CancellationToken)> sleep;
    // A number drawn uniformly from 0 to 1, both ends possible.
    std::function<double()> random;
    // How long a time limit of `seconds` really lasts.
    std::function<std::chrono::milliseconds(double seconds)> timeLimit;
    // A monotonic clock in milliseconds, for elapsed times.
    std::function<qint64()> now;

    // The real clock, the real event-loop sleep and the system's random generator.
    static NetworkTiming system();
};

} // namespace quillora
