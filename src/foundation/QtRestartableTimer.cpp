#include "foundation/QtRestartableTimer.h"

namespace quillora {

QtRestartableTimer::QtRestartableTimer()
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        if (onTimeout)
            onTimeout();
    });
}

void QtRestartableTimer::start(std::chrono::milliseconds delay)
{
    // QTimer::start on a running timer starts it over.
    m_timer.start(delay);
}

void QtRestartableTimer::stop()
{
    m_timer.stop();
}

} // namespace quillora
