#pragma once

#include "platform/MicrophonePermission.h"

#include "Gate.h"

#include <QCoro/QCoroFuture>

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
    QString unavailableReason() override { return unavailable; }
};

} // namespace quillora::test
