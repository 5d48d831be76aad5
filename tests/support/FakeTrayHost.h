#pragma once

#include "platform/TrayHost.h"

namespace quillora::test {

// A tray host the test brings up by hand.
class FakeTrayHost final : public TrayHost {
public:
    bool available = false;
    int watchCount = 0;

    bool isAvailable() override { return available; }
    void watch(Handler onAvailable) override
    {
        ++watchCount;
        m_onAvailable = std::move(onAvailable);
    }

    // A panel with a tray comes up.
    void appear()
    {
        available = true;
        if (m_onAvailable)
            m_onAvailable();
    }

private:
    Handler m_onAvailable;
};

} // namespace quillora::test
