#pragma once

#include <QCoro/QCoroTask>

namespace quillora {

// The user's permission for this application to record the microphone.
class MicrophonePermission {
public:
    enum class Status { NotDetermined, Restricted, Denied, Authorized };

    virtual ~MicrophonePermission() = default;

    virtual Status status() = 0;
    // Asks the user (only meaningful while not determined); true when granted.
    virtual QCoro::Task<bool> request() = 0;
};

} // namespace quillora
