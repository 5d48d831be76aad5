#pragma once

#include "platform/SystemWakeSource.h"

#include <optional>

namespace quillora::test {

// A wake source the test fires by hand; it can also refuse to watch, like a system
// without logind.
class FakeSystemWakeSource final : public SystemWakeSource {
public:
    bool startWatching(Handler onWake, QString &reason) override
    {
        ++startCount;
        if (refuseWith) {
            reason = *refuseWith;
            return false;
        }
        m_onWake = std::move(onWake);
        return true;
    }

    // The system has resumed.
    void wake()
    {
        if (m_onWake)
            m_onWake();
    }

    std::optional<QString> refuseWith;
    int startCount = 0;

private:
    Handler m_onWake;
};

} // namespace quillora::test
