#pragma once

#include "FakeAudioRecorder.h"

#include "foundation/QuilloraError.h"
#include "platform/AudioRecorderFactory.h"

namespace quillora::test {

// Makes FakeAudioRecorders from `script`; `creationError` makes the next creation throw.
class FakeAudioRecorderFactory final : public AudioRecorderFactory {
public:
    FakeAudioRecorder::Script script;
    std::optional<QString> creationError;
    int made = 0;
    int prepared = 0;

    std::unique_ptr<AudioRecorder> makeRecorder(const QString &filePath, const std::optional<QString> &deviceID,
                                                const AudioRecorder::Settings &settings) override
    {
        if (creationError)
            throw QuilloraError(*creationError);
        ++made;
        auto recorder = std::make_unique<FakeAudioRecorder>(filePath, deviceID, settings, script, m_liveCount);
        m_last = recorder.get();
        return recorder;
    }

    void prepare(const AudioRecorder::Settings &) override { ++prepared; }

    // The recorder made last; only while it is alive (the service frees it at the next start).
    FakeAudioRecorder *last() const { return *m_liveCount > 0 ? m_last : nullptr; }
    // Recorders made and not yet freed.
    int alive() const { return *m_liveCount; }

private:
    std::shared_ptr<int> m_liveCount = std::make_shared<int>(0);
    FakeAudioRecorder *m_last = nullptr;
};

} // namespace quillora::test
