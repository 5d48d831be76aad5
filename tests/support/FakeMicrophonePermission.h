#pragma once

#include "platform/MicrophonePermission.h"

namespace quillora::test {

// A permission in a given state; a request answers `grantsRequest` and settles the state.
class FakeMicrophonePermission final : public MicrophonePermission {
public:
    Status current = Status::Authorized;
    bool grantsRequest = true;
    int requests = 0;

    Status status() override { return current; }
    QCoro::Task<bool> request() override
    {
        ++requests;
        current = grantsRequest ? Status::Authorized : Status::Denied;
        co_return grantsRequest;
    }
};

} // namespace quillora::test
