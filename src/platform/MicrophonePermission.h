#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace quillora {

// The user's permission for this application to record the microphone.
class MicrophonePermission {
public:
    enum class Status { NotDetermined, Restricted, Denied, Authorized };

    virtual ~MicrophonePermission() = default;

    virtual Status status() = 0;
    // Asks the user (only meaningful while not determined); true when granted.
    virtual QCoro::Task<bool> request() = 0;
    // What stops any recording now, whatever the permission says ("No audio server", "No input
    // device"); empty when there is a microphone to record from. Asks the audio server and may
    // wait for it up to its time limit: called off the GUI thread, from any thread.
    virtual QString unavailableReason() = 0;
};

} // namespace quillora
