#pragma once

#include "foundation/Async.h"
#include "foundation/QuilloraError.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quillora::test {

// Starts a task and keeps where it ended, so a test can start several, check on them while
// they run, and wait for them on the event loop. (QCoro::waitFor never returns when the
// task throws.)
template<typename T = void>
class TaskOutcome final {
public:
    static std::shared_ptr<TaskOutcome> start(QCoro::Task<T> task)
    {
        auto outcome = std::shared_ptr<TaskOutcome>(new TaskOutcome);
        track(std::move(task), outcome);
        return outcome;
    }

    bool isDone() const { return m_done; }
    // Runs the event loop until the task has ended; false on timeout. A plain event loop,
    // not QTest::qWaitFor, which sleeps between rounds and so slows in-process servers.
    bool wait(int timeoutMs = 10000) const
    {
        if (m_done)
            return true;
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
        return m_done;
    }

    bool succeeded() const { return m_done && !m_exception; }
    bool wasCancelled() const { return m_cancelled; }
    // It threw ObjectDestroyedError: the object it ran on was destroyed while it waited.
    bool wasDestroyed() const { return m_destroyed; }
    // The user-facing text of a QuilloraError it threw.
    std::optional<QString> errorText() const { return m_errorText; }
    std::exception_ptr exception() const { return m_exception; }

    // Its value (after wait()); rethrows what it threw.
    auto value() const
    {
        if (!m_done)
            throw std::runtime_error("the task has not ended");
        if (m_exception)
            std::rethrow_exception(m_exception);
        if constexpr (!std::is_void_v<T>)
            return *m_value;
    }

private:
    TaskOutcome() = default;

    static QCoro::Task<> track(QCoro::Task<T> task, std::shared_ptr<TaskOutcome> outcome)
    {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                outcome->m_value = co_await std::move(task);
        } catch (const QuilloraError &error) {
            outcome->m_errorText = error.errorDescription();
            outcome->m_exception = std::current_exception();
        } catch (const CancelledError &) {
            outcome->m_cancelled = true;
            outcome->m_exception = std::current_exception();
        } catch (const ObjectDestroyedError &) {
            outcome->m_destroyed = true;
            outcome->m_exception = std::current_exception();
        } catch (...) {
            outcome->m_exception = std::current_exception();
        }
        outcome->m_done = true;
        if (outcome->m_loop)
            outcome->m_loop->quit();
    }

    bool m_done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> m_value {};
    std::exception_ptr m_exception;
    std::optional<QString> m_errorText;
    bool m_cancelled = false;
    bool m_destroyed = false;
    mutable QEventLoop *m_loop = nullptr;
};

// Runs `task` to its end on the event loop and returns its value or rethrows its error.
template<typename T>
T await(QCoro::Task<T> task, int timeoutMs = 30000)
{
    const auto outcome = TaskOutcome<T>::start(std::move(task));
    if (!outcome->wait(timeoutMs))
        throw std::runtime_error("the task did not end in time");
    return outcome->value();
}

} // namespace quillora::test
