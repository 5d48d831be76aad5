#pragma once

#include "platform/MicrophonePermission.h"
#include "platform/linux/pulse/PulseSystemDefaultInput.h"

namespace quillora {

// A desktop session on PulseAudio or PipeWire has no per-application microphone
// permission: any process of the user may record. So the answer is always "authorized",
// and there is nothing to ask. Whether a microphone is actually there is a different
// question, answered by the audio server (no server or no device fails a start with its own
// log line), so it is not folded into a permission that would read as "denied".
class OpenMicrophonePermission final : public MicrophonePermission {
public:
    Status status() override { return Status::Authorized; }
    QCoro::Task<bool> request() override { co_return true; }
    // Asks the server for its inputs (monitors of outputs are none), bounded by its time limit.
    QString unavailableReason() override;

private:
    PulseSystemDefaultInput m_server;
};

} // namespace quillora
