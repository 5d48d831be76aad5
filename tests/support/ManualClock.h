#pragma once

#include "foundation/Async.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>

namespace quillora::test {

// A clock that moves only when the test says so. Its sleep function stands in for sleepFor:
// a wait ends when advance() passes its due time (true), or when its token is cancelled
// (false). Waits due at the same time end in the order they began. Main thread only.
class ManualClock final {
public:
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::milliseconds, CancellationToken)>;

    Sleep sleepFunction()
    {
        return [this](std::chrono::milliseconds duration, CancellationToken token) {
            return sleep(this, duration, std::move(token));
        };
    }

    std::chrono::milliseconds now() const { return m_now; }
    // Every duration asked for, in order.
    const QList<std::chrono::milliseconds> &requested() const { return m_requested; }
    // Waits neither ended nor cancelled.
    int pendingWaits() const
    {
        int count = 0;
        for (const Wait &wait : m_waits)
            count += wait.token.isCancelled() ? 0 : 1;
        return count;
    }

    // Moves time on by `step`, ending each wait due by then at its due time, earliest first.
    // A wait begun by a resumed waiter ends in the same call when it falls due in time.
    void advance(std::chrono::milliseconds step)
    {
        const std::chrono::milliseconds target = m_now + step;
        for (;;) {
            qsizetype next = -1;
            for (qsizetype i = 0; i < m_waits.size(); ++i) {
                if (m_waits.at(i).due <= target && (next < 0 || m_waits.at(i).due < m_waits.at(next).due))
                    next = i;
            }
            if (next < 0)
                break;
            const Wait wait = m_waits.takeAt(next);
            m_now = wait.due;
            wait.result->setValue(true);
        }
        m_now = target;
    }

private:
    struct Wait {
        std::chrono::milliseconds due;
        CancellationToken token;
        std::shared_ptr<SharedResult<bool>> result;
    };

    static QCoro::Task<bool> sleep(ManualClock *self, std::chrono::milliseconds duration, CancellationToken token)
    {
        self->m_requested.append(duration);
        auto result = SharedResult<bool>::create();
        self->m_waits.append(Wait{self->m_now + duration, token, result});
        try {
            co_return co_await result->wait(token);
        } catch (const CancelledError &) {
            co_return false;
        }
    }

    std::chrono::milliseconds m_now {0};
    QList<Wait> m_waits;
    QList<std::chrono::milliseconds> m_requested;
};

} // namespace quillora::test
