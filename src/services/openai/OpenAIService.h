#pragma once

#include "foundation/Async.h"
#include "services/net/NetworkTiming.h"
#include "services/transcription/TranscriptionEngine.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

namespace quillora {

class HttpClient;
struct HttpRequest;

// Direct client of OpenAI's API with the user's own key: transcription of a recording
// (retried on passing failures) and translation of a text (one attempt). A plain instance
// with the same constant configuration everywhere; main thread only.
//
// Cancelling `token` aborts the request in flight (URLError::Cancelled) or ends a wait
// between attempts (CancelledError). Destroying the service ends its calls in flight with
// ObjectDestroyedError.
class OpenAIService final {
public:
    OpenAIService();
    // For tests: the waits, randomness and time limits to use.
    explicit OpenAIService(NetworkTiming timing);
    ~OpenAIService();
    OpenAIService(const OpenAIService &) = delete;
    OpenAIService &operator=(const OpenAIService &) = delete;

    const QUrl transcriptionEndpoint;
    const QUrl chatEndpoint;
    const QUrl modelsEndpoint;
    const QString transcriptionModel = QStringLiteral("gpt-4o-transcribe");
    const QString chatModel = QStringLiteral("gpt-4.1-mini");
    // The total number of attempts of a transcription, the first one included.
    const int maxRetries = 3;
    // Seconds before the second attempt; doubled for each further one.
    const double initialRetryDelay = 2.0;

    // `audioURL` is a file URL; `language` a language code, none (or empty) for detection.
    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, QString apiKey, std::optional<QString> language,
                                                CancellationToken token = {});

    // `targetLanguage` is a display name ("English"); `personalizationContext` the user's
    // description of themselves, used when it holds more than white space.
    QCoro::Task<QString> translate(QString text, QString targetLanguage, QString apiKey,
                                   std::optional<QString> personalizationContext, CancellationToken token = {});

    // One authenticated request, the cheapest OpenAI has (the list of models), to learn
    // whether OpenAI can be reached and takes `apiKey`. Resolves with the HTTP status of the
    // answer, whatever it is; throws URLError when no answer came.
    QCoro::Task<int> checkConnection(QString apiKey, CancellationToken token = {});

private:
    // The upload body of one transcription attempt. Throws FileSystemError when the file
    // cannot be read.
    QByteArray createMultipartBody(const QUrl &audioURL, const QByteArray &boundary,
                                   const std::optional<QString> &language) const;
    // The translation's instructions for target language `targetLanguage`.
    static QString systemPrompt(const QString &targetLanguage, const std::optional<QString> &personalizationContext);
    // Whether a failed transcription attempt is worth another one.
    static bool isRetryableError(const std::exception_ptr &error);
    QCoro::Task<TranscriptionResult> performTranscriptionRequest(QUrl audioURL, QString apiKey,
                                                                 std::optional<QString> language, double timeout,
                                                                 CancellationToken token);
    HttpClient &urlSession();
    // A request with the session's time limits (60 s idle, 180 s in all), signed with `apiKey`.
    HttpRequest sessionRequest(const QByteArray &method, const QUrl &url, const QString &apiKey) const;

    NetworkTiming m_timing;
    std::unique_ptr<HttpClient> m_urlSession;
    Lifetime m_lifetime;
};

} // namespace quillora
