#pragma once

#include "services/audio/AudioRecordingService.h"

#include "Gate.h"

#include <QCoro/QCoroFuture>

#include <memory>

namespace quillora::test {

// The recording service over its usual backends, whose stop, when `stopGate` is set, hands
// its result back only once the test opens the gate: a recorder that takes its time to
// finish the file. The microphone itself stops at once, as the real one does.
class GatedAudioRecordingService final : public AudioRecordingService {
public:
    using AudioRecordingService::AudioRecordingService;

    std::shared_ptr<Gate> stopGate;
    int stopsWaiting = 0;

    QCoro::Task<std::optional<RecordingResult>> stopRecording() override
    {
        const Lifetime::Guard alive = m_lifetime.guard();
        std::optional<RecordingResult> result = co_await AudioRecordingService::stopRecording();
        alive.check();
        if (const std::shared_ptr<Gate> waitFor = stopGate) {
            ++stopsWaiting;
            co_await waitFor->future();
            alive.check();
            --stopsWaiting;
        }
        co_return result;
    }

private:
    Lifetime m_lifetime; // last: see Lifetime
};

} // namespace quillora::test
