#pragma once

#include "platform/MicrophonePermission.h"

namespace quillora {

// A desktop session on PulseAudio or PipeWire has no per-application microphone
// permission: any process of the user may record. So the answer is always "authorized",
// and there is nothing to ask. Whether a microphone is actually there is a different
// question, answered when recording starts (no server or no device fails the start with
// its own log line), so it is not folded into a permission that would read as "denied".
class OpenMicrophonePermission final : public MicrophonePermission {
public:
    Status status() override { return Status::Authorized; }
    QCoro::Task<bool> request() override { co_return true; }
};

} // namespace quillora
