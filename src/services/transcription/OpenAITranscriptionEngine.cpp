#include "services/transcription/OpenAITranscriptionEngine.h"

#include "services/account/KeychainError.h"
#include "services/account/KeychainService.h"
#include "services/openai/OpenAIService.h"
#include "services/transcription/TranscriptionError.h"

namespace quillora {

OpenAITranscriptionEngine::OpenAITranscriptionEngine(std::shared_ptr<KeychainService> keychain)
    : OpenAITranscriptionEngine(std::make_unique<OpenAIService>(), std::move(keychain))
{
}

OpenAITranscriptionEngine::OpenAITranscriptionEngine(std::unique_ptr<OpenAIService> openAIService,
                                                     std::shared_ptr<KeychainService> keychain)
    : m_openAIService(std::move(openAIService)), m_keychain(std::move(keychain))
{
}

OpenAITranscriptionEngine::~OpenAITranscriptionEngine() = default;

QCoro::Task<TranscriptionResult> OpenAITranscriptionEngine::transcribe(QUrl audioURL, std::optional<double>,
                                                                       std::optional<QString> language)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    QString apiKey;
    try {
        apiKey = co_await m_keychain->retrieve();
    } catch (const KeychainError &error) {
        // A locked or absent keyring is told as it is: the user's key may well be stored.
        if (error.isKeyringUnavailable())
            throw;
    }
    alive.check();
    if (apiKey.isEmpty())
        throw TranscriptionError::noApiKey();
    try {
        TranscriptionResult result = co_await m_openAIService->transcribe(audioURL, apiKey, language, alive.token());
        alive.check();
        co_return result;
    } catch (const TranscriptionError &error) {
        // The key was refused: it may have been replaced or revoked outside this app, so the
        // next dictation reads it from the keyring again.
        if (error.httpStatus() == 401 && alive.isAlive())
            m_keychain->forget();
        throw;
    }
}

} // namespace quillora
