#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <list>
#include <memory>
#include <optional>

namespace quillora {

namespace detail {
class CancellationState final : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
Q_SIGNALS:
    void cancelledNow();
};
} // namespace detail

// Cooperative cancellation shared by copies: whoever holds a copy can cancel, and every
// copy sees it. Main thread only.
class CancellationToken final {
public:
    CancellationToken() : m_state(std::make_shared<detail::CancellationState>()) {}

    void cancel() const
    {
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        // Keep the state alive while resumed waiters drop their copies.
        auto keep = m_state;
        Q_EMIT keep->cancelledNow();
    }
    bool isCancelled() const { return m_state->cancelled; }
    detail::CancellationState *state() const { return m_state.get(); }

    // A new token that is cancelled as soon as either `first` or `second` is.
    static CancellationToken anyOf(const CancellationToken &first, const CancellationToken &second);

private:
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::CancellationState> m_state;
};

// Thrown to the caller of a member coroutine whose object was destroyed while it waited.
class ObjectDestroyedError final : public std::exception {
public:
    const char *what() const noexcept override { return "the object was destroyed while the call was running"; }
};

// The one rule for member coroutines: an object that has them holds a `Lifetime` as its
// LAST data member, so it is destroyed before anything a resumed coroutine could reach.
// Each member coroutine, on entry:
//     const Lifetime::Guard alive = m_lifetime.guard(token);   // token: the caller's, if any
// passes alive.token() to every await that can end early (sleeps, requests), and calls
//     alive.check();
// right after every co_await, before it touches a member. Destroying the object cancels
// alive.token(), so pending sleeps and requests end at once, and check() then throws
// ObjectDestroyedError instead of reading freed memory.
class Lifetime final {
public:
    class Guard final {
    public:
        // Throws ObjectDestroyedError when the object is gone.
        void check() const
        {
            if (m_object.isCancelled())
                throw ObjectDestroyedError();
        }
        bool isAlive() const { return !m_object.isCancelled(); }
        // Cancelled when the caller cancels or the object is destroyed.
        const CancellationToken &token() const { return m_combined; }

    private:
        friend class Lifetime;
        Guard(CancellationToken object, CancellationToken combined)
            : m_object(std::move(object)), m_combined(std::move(combined))
        {
        }
        CancellationToken m_object;
        CancellationToken m_combined;
    };

    Lifetime() = default;
    ~Lifetime() { m_token.cancel(); }
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    Guard guard(const CancellationToken &callerToken = CancellationToken()) const
    {
        return Guard(m_token, CancellationToken::anyOf(m_token, callerToken));
    }

private:
    CancellationToken m_token;
};

// Thrown to a waiter whose own token was cancelled while it waited.
class CancelledError final : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// Waits `duration` on the event loop without blocking it. Ends at once when `token` is
// (or gets) cancelled: true when the full time passed, false when cut short.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token = {});

// Runs `task` on its own, nobody awaiting it. One whose object was destroyed while it waited
// ends quietly.
void detach(QCoro::Task<> task);

// One result awaited by any number of waiters (a QCoro task has a single awaiter).
// The producer calls setValue or setException once; waiters that arrive later get the
// stored outcome at once. A waiter may leave early through its own token without
// affecting the others or the producer. Main thread only.
template<typename T>
class SharedResult final : public std::enable_shared_from_this<SharedResult<T>> {
public:
    static std::shared_ptr<SharedResult> create() { return std::shared_ptr<SharedResult>(new SharedResult); }

    // Runs `task` to completion and shares its outcome.
    static std::shared_ptr<SharedResult> fromTask(QCoro::Task<T> task)
    {
        auto result = create();
        [](QCoro::Task<T> running, std::shared_ptr<SharedResult> target) -> QCoro::Task<> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(running);
                    target->setValue();
                } else {
                    target->setValue(co_await std::move(running));
                }
            } catch (...) {
                target->setException(std::current_exception());
            }
        }(std::move(task), result);
        return result;
    }

    bool isFinished() const { return m_finished; }

    template<typename... V>
    void setValue(V &&...value)
    {
        if (m_finished)
            return;
        if constexpr (!std::is_void_v<T>)
            m_value.emplace(std::forward<V>(value)...);
        finish();
    }
    void setException(std::exception_ptr error)
    {
        if (m_finished)
            return;
        m_error = error;
        finish();
    }

    // Awaits the shared outcome: its value, or its exception rethrown; CancelledError when
    // `token` is cancelled first.
    QCoro::Task<T> wait(CancellationToken token = {})
    {
        // A named awaiter: GCC 12 destroys a temporary built inside a co_await twice.
        Awaiter awaiter{this->shared_from_this(), token};
        co_await awaiter;
        if (token.isCancelled() && !m_finished)
            throw CancelledError();
        if (m_error)
            std::rethrow_exception(m_error);
        // A copy: QCoro's co_return of a non-const lvalue moves from it, which would empty the
        // stored value for the next waiter.
        if constexpr (!std::is_void_v<T>)
            co_return T(*m_value);
    }

private:
    SharedResult() = default;

    struct Waiter {
        std::coroutine_handle<> handle;
        QMetaObject::Connection cancelConnection;
    };

    struct Awaiter {
        std::shared_ptr<SharedResult> result;
        CancellationToken token;
        bool await_ready() const noexcept { return result->m_finished || token.isCancelled(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            auto &waiters = result->m_waiters;
            auto it = waiters.insert(waiters.end(), Waiter{handle, {}});
            std::weak_ptr<SharedResult> weak = result;
            it->cancelConnection = QObject::connect(token.state(), &detail::CancellationState::cancelledNow,
                                                    token.state(), [weak, it]() {
                                                        auto self = weak.lock();
                                                        if (!self || self->m_finished)
                                                            return;
                                                        const auto resume = it->handle;
                                                        QObject::disconnect(it->cancelConnection);
                                                        self->m_waiters.erase(it);
                                                        resume.resume();
                                                    });
        }
        void await_resume() const noexcept {}
    };

    void finish()
    {
        m_finished = true;
        // Resume in arrival order; a resumed waiter may add or drop others, so take the list first.
        std::list<Waiter> waiters;
        waiters.swap(m_waiters);
        for (Waiter &waiter : waiters)
            QObject::disconnect(waiter.cancelConnection);
        for (Waiter &waiter : waiters)
            waiter.handle.resume();
    }

    bool m_finished = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> m_value{};
    std::exception_ptr m_error;
    std::list<Waiter> m_waiters;
};

} // namespace quillora
