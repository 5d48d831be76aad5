#pragma once

#include "foundation/RestartableTimer.h"

#include <QList>

namespace quillora::test {

// A restartable timer that fires only when the test says so.
class FakeRestartableTimer final : public RestartableTimer {
public:
    // The delay of every start, in order.
    QList<std::chrono::milliseconds> starts;
    bool active = false;

    void start(std::chrono::milliseconds delay) override
    {
        starts.append(delay);
        active = true;
    }
    void stop() override { active = false; }

    // The armed wait runs out: false when nothing was armed.
    bool fire()
    {
        if (!active)
            return false;
        active = false;
        if (onTimeout)
            onTimeout();
        return true;
    }
};

} // namespace quillora::test
