#pragma once

#include "foundation/RestartableTimer.h"

#include <QTimer>

namespace quillora {

// The restartable timer over a Qt single-shot timer on the event loop.
class QtRestartableTimer final : public RestartableTimer {
public:
    QtRestartableTimer();

    void start(std::chrono::milliseconds delay) override;
    void stop() override;

private:
    QTimer m_timer;
};

} // namespace quillora
