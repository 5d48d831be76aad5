#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace quillora {

// The one thread that runs whisper.cpp: jobs run one after another in the order given, so
// calls into a context never overlap. Results come back as futures; a QCoro co_await on
// one resumes on the awaiting thread.
class WhisperWorker final {
public:
    WhisperWorker();
    // Asks running inference to stop (see isStopping) and waits for the thread to end.
    ~WhisperWorker();

    WhisperWorker(const WhisperWorker &) = delete;
    WhisperWorker &operator=(const WhisperWorker &) = delete;

    template<typename T>
    QFuture<T> run(std::function<T()> job)
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        post([promise, job = std::move(job)]() {
            if constexpr (std::is_void_v<T>)
                job();
            else
                promise->addResult(job());
            promise->finish();
        });
        return future;
    }

    // Runs `job` on the worker thread after the jobs before it.
    void post(std::function<void()> job);

    // True once the worker is shutting down: long jobs should give up.
    bool isStopping() const { return m_stopping.load(); }

private:
    QThread m_thread;
    QObject *m_context;
    std::atomic<bool> m_stopping {false};
};

} // namespace quillora
