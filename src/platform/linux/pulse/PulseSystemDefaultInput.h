#pragma once

#include "platform/AudioInputDevice.h"
#include "platform/SystemDefaultInput.h"

#include <chrono>
#include <memory>
#include <mutex>

struct pa_operation;

namespace quillora {

// The default source of the PulseAudio (or PipeWire-pulse) server, over libpulse.
// IDs are source names, the same strings Qt Multimedia uses as device IDs.
// Calls are synchronous on the calling thread over a connection of this object's own,
// each bounded by `timeout`; calls from several threads are served one at a time. Error
// codes are libpulse's (PA_ERR_*); a server that cannot be reached gives
// PA_ERR_CONNECTIONREFUSED or the like, never a hang or an autospawned daemon.
class PulseSystemDefaultInput final : public SystemDefaultInput {
public:
    explicit PulseSystemDefaultInput(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~PulseSystemDefaultInput() override;

    PulseSystemDefaultInput(const PulseSystemDefaultInput &) = delete;
    PulseSystemDefaultInput &operator=(const PulseSystemDefaultInput &) = delete;

    std::optional<QStringList> inputDeviceIDs() override;
    std::optional<QString> defaultInputID() override;
    int setDefaultInput(const QString &id) override;

    // Connects (or reconnects after the server went away) ahead of the calls: 0 when
    // connected, else the libpulse error code.
    int connect();

    // The input this process's newest capture stream records from (the server may have moved
    // it since it was opened); nothing when there is no such stream or the server does not answer.
    std::optional<AudioInputDevice> captureStreamInput();

private:
    // connect() for a call that holds the mutex.
    int connectLocked();
    // Runs the connection's loop until `done` or the timeout; cancels on timeout; releases `operation`.
    bool awaitOperation(pa_operation *operation, const bool &done);
    struct Connection;

    std::chrono::milliseconds m_timeout;
    // Held by each call: libpulse's loop and context are not safe to use from two threads at once.
    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;
};

} // namespace quillora
