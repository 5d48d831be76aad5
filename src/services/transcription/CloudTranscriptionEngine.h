#pragma once

#include "foundation/Async.h"
#include "services/transcription/TranscriptionEngine.h"

namespace quillora {

class QuilloraAPIClient;

// The product's cloud service as a transcription engine. Main thread only.
class CloudTranscriptionEngine final : public TranscriptionEngine {
public:
    explicit CloudTranscriptionEngine(QuilloraAPIClient &apiClient) : m_apiClient(apiClient) {}

    QString displayName() const override { return QStringLiteral("Cloud"); }
    // The client's errors pass through unchanged.
    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, std::optional<double> duration,
                                                std::optional<QString> language) override;

private:
    QuilloraAPIClient &m_apiClient;
    Lifetime m_lifetime;
};

} // namespace quillora
