#include "foundation/Async.h"

namespace quillora {

namespace {
// Resumes the sleeping coroutine on the first of: the timer firing, the token cancelling.
class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::milliseconds duration, CancellationToken token)
        : m_duration(duration), m_token(std::move(token))
    {
    }
    ~SleepAwaiter()
    {
        QObject::disconnect(m_timeoutConnection);
        QObject::disconnect(m_cancelConnection);
        // The awaiter may die inside the timer's own signal: let the loop delete it.
        if (m_timer)
            m_timer->deleteLater();
    }

    bool await_ready() const noexcept { return m_token.isCancelled() || m_duration.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_timer = new QTimer();
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        auto resume = [this, handle]() {
            QObject::disconnect(m_timeoutConnection);
            QObject::disconnect(m_cancelConnection);
            m_timer->stop();
            handle.resume();
        };
        m_timeoutConnection = QObject::connect(m_timer, &QTimer::timeout, m_timer, resume);
        m_cancelConnection = QObject::connect(m_token.state(), &detail::CancellationState::cancelledNow, m_timer, resume);
        m_timer->start(m_duration);
    }
    bool await_resume() const noexcept { return !m_token.isCancelled(); }

private:
    std::chrono::milliseconds m_duration;
    CancellationToken m_token;
    QTimer *m_timer = nullptr;
    QMetaObject::Connection m_timeoutConnection;
    QMetaObject::Connection m_cancelConnection;
};
} // namespace

CancellationToken CancellationToken::anyOf(const CancellationToken &first, const CancellationToken &second)
{
    CancellationToken linked;
    if (first.isCancelled() || second.isCancelled()) {
        linked.cancel();
        return linked;
    }
    // The linked state is the connections' context: they end with it, and a weak reference
    // keeps the sources from holding it alive.
    std::weak_ptr<detail::CancellationState> weak = linked.m_state;
    auto forward = [weak]() {
        if (auto state = weak.lock())
            CancellationToken(std::move(state)).cancel();
    };
    QObject::connect(first.state(), &detail::CancellationState::cancelledNow, linked.state(), forward);
    QObject::connect(second.state(), &detail::CancellationState::cancelledNow, linked.state(), forward);
    return linked;
}

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    // A named awaiter: GCC 12 destroys a temporary built inside a co_await twice.
    SleepAwaiter awaiter(duration, token);
    co_return co_await awaiter;
}

void detach(QCoro::Task<> task)
{
    [](QCoro::Task<> running) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (const ObjectDestroyedError &) {
        }
    }(std::move(task));
}

} // namespace quillora
