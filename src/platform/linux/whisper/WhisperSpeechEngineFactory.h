#pragma once

#include "platform/ModelStore.h"
#include "platform/SpeechEngineFactory.h"

#include <chrono>
#include <memory>
#include <optional>

namespace quillora {

class WhisperWorker;

// Creates whisper.cpp engines: picks the model, has the model store fetch it when
// needed, checks the file and loads it on the worker thread. Main thread only.
class WhisperSpeechEngineFactory final : public SpeechEngineFactory {
    Q_OBJECT
public:
    struct Options {
        // The model used when the configuration names none; none: the machine's pick.
        std::optional<SpeechModelDescriptor> model;
        std::chrono::milliseconds transferTimeout = std::chrono::seconds(30);
        // Inference threads; 0: WhisperSpeechEngine::defaultThreadCount().
        int threads = 0;
    };

    explicit WhisperSpeechEngineFactory(Options options, QObject *parent = nullptr);
    explicit WhisperSpeechEngineFactory(QObject *parent = nullptr);
    ~WhisperSpeechEngineFactory() override;

    QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration configuration,
                                                            CancellationToken token = {}) override;

private:
    Options m_options;
    std::shared_ptr<WhisperWorker> m_worker;
    Lifetime m_lifetime;
};

} // namespace quillora
