#pragma once

#include "foundation/Async.h"
#include "services/transcription/TranscriptionEngine.h"

#include <memory>

namespace quillora {

class KeychainService;
class OpenAIService;

// OpenAI's transcription API with the user's own key as a transcription engine.
// Main thread only.
class OpenAITranscriptionEngine final : public TranscriptionEngine {
public:
    explicit OpenAITranscriptionEngine(std::shared_ptr<KeychainService> keychain);
    // For tests: over a given client.
    OpenAITranscriptionEngine(std::unique_ptr<OpenAIService> openAIService, std::shared_ptr<KeychainService> keychain);
    ~OpenAITranscriptionEngine() override;

    QString displayName() const override { return QStringLiteral("Cloud"); }
    // noApiKey without a readable, non-empty key; the client's errors otherwise.
    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, std::optional<double> duration,
                                                std::optional<QString> language) override;

private:
    std::unique_ptr<OpenAIService> m_openAIService;
    std::shared_ptr<KeychainService> m_keychain;
    Lifetime m_lifetime;
};

} // namespace quillora
