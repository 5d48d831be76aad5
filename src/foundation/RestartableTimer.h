#pragma once

#include <chrono>
#include <functional>

namespace quillora {

// A single-shot timer that every start re-arms from that moment, so of a burst of starts
// only the last one fires: what a debounce needs. Main thread only.
class RestartableTimer {
public:
    virtual ~RestartableTimer() = default;

    // Runs onTimeout once, `delay` after this call, unless started again or stopped first.
    virtual void start(std::chrono::milliseconds delay) = 0;
    virtual void stop() = 0;

    std::function<void()> onTimeout;
};

} // namespace quillora
