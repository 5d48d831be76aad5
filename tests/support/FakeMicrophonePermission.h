#pragma once

#include "platform/MicrophonePermission.h"

#include "Gate.h"

#include <QCoro/QCoroFuture>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

namespace quillora::test {

// A permission in a given state; a request answers `grantsRequest` and settles the state.
class FakeMicrophonePermission final : public MicrophonePermission {
public:
    Status current = Status::Authorized;
    bool grantsRequest = true;
    int requests = 0;
    // What unavailableReason() answers.
    QString unavailable;
    // The thread the latest unavailableReason() ran on.
    std::atomic<QThread *> askedOn = nullptr;
    // When set, unavailableReason() waits until the test releases it (a hung audio server),
    // at most `answerWaitLimit`.
    std::shared_ptr<QSemaphore> answerGate;
    std::chrono::milliseconds answerWaitLimit{5000};
    // When set, a request waits for it (the user still looking at the prompt).
    std::shared_ptr<Gate> requestGate;

    Status status() override { return current; }
    QCoro::Task<bool> request() override
    {
        ++requests;
        if (const std::shared_ptr<Gate> waitFor = requestGate)
            co_await waitFor->future();
        current = grantsRequest ? Status::Authorized : Status::Denied;
        co_return grantsRequest;
    }
    QString unavailableReason() override
    {
        askedOn = QThread::currentThread();
        if (const std::shared_ptr<QSemaphore> gate = answerGate)
            (void)gate->tryAcquire(1, int(answerWaitLimit.count()));
        return unavailable;
    }
};

} // namespace quillora::test
