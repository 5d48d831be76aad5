/*
 * Adapts the product's cloud client to the engine interface: it forwards the recording, language
 * and duration with the guard's token, then copies the answer's text, duration and language into a
 * TranscriptionResult.
 */
#include "services/transcription/CloudTranscriptionEngine.h"

#include "services/cloud/QuilloraAPIClient.h"

namespace quillora {

QCoro::Task<TranscriptionResult> CloudTranscriptionEngine::transcribe(QUrl audioURL, std::optional<double> duration,
                                                                      std::optional<QString> language)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const TranscribeResponse response = co_await m_apiClient.transcribe(audioURL, language, duration, alive.token());
    alive.check();
    co_return TranscriptionResult{response.text, response.duration, response.language};
}

} // namespace quillora
