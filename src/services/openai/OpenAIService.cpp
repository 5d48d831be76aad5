/*
 * Wraps three OpenAI calls: uploading an audio file for transcription, translating text through a
 * chat completion, and checking a key against the models list. Only transcription retries.
 * transcribe validates the file and sizes a timeout, then loops over performTranscriptionRequest.
 * Non-2xx answers are wrapped in StatusFailure so isRetryableError can see the status, and
 * rethrowForCaller strips the wrapper again. Each coroutine takes a lifetime guard first and
 * checks it after every await.
 */
#include "services/openai/OpenAIService.h"

#include "foundation/ErrorDescription.h"
#include "services/logging/Logger.h"
#include "services/net/FileSystemError.h"
#include "services/net/FormatFixed.h"
#include "services/net/HttpClient.h"
#include "services/net/JsonBody.h"
#include "services/net/MultipartBody.h"
#include "services/net/ResponseText.h"
#include "services/net/ServiceEndpoints.h"
#include "services/net/URLError.h"
#include "services/openai/ChatResponse.h"
#include "services/openai/WhisperResponse.h"
#include "services/transcription/TranscriptionError.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

// Sizes are measured in mebibytes, so the 25 MB limit is 26,214,400 bytes.
constexpr double BytesPerMB = 1048576.0;
constexpr double MaxFileSizeMB = 25.0;

// A non-2xx answer to a transcription attempt: the error the caller gets, and the status
// that decides whether the attempt is tried again.
struct StatusFailure {
    TranscriptionError error;
    int status;
};

// A StatusFailure contributes its wrapped error's description; any other exception goes through
// describeError.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const StatusFailure &failure) {
        return failure.error.errorDescription();
    } catch (...) {
        return describeError(std::current_exception());
    }
}

// Throws `error` as the caller sees it.
[[noreturn]] void rethrowForCaller(const std::exception_ptr &error)
{
    // Only StatusFailure is caught and replaced by its wrapped TranscriptionError; every other
    // exception leaves the rethrow unchanged, so the function never returns.
    try {
        std::rethrow_exception(error);
    } catch (const StatusFailure &failure) {
        throw failure.error;
    }
}

QByteArray bearer(const QString &apiKey)
{
    return "Bearer " + apiKey.toUtf8();
}

} // namespace

OpenAIService::OpenAIService() : OpenAIService(NetworkTiming::system()) {}

// The three endpoints are joined from the configured OpenAI origin once, here, so a changed user
// default affects only services constructed afterwards.
OpenAIService::OpenAIService(NetworkTiming timing)
    : transcriptionEndpoint(ServiceEndpoints::join(ServiceEndpoints::openAI(), QStringLiteral("/v1/audio/transcriptions"))),
      chatEndpoint(ServiceEndpoints::join(ServiceEndpoints::openAI(), QStringLiteral("/v1/chat/completions"))),
      modelsEndpoint(ServiceEndpoints::join(ServiceEndpoints::openAI(), QStringLiteral("/v1/models"))),
      m_timing(std::move(timing))
{
}

OpenAIService::~OpenAIService() = default;

HttpClient &OpenAIService::urlSession()
{
    // The client is created on first use and then shared by every request this service sends.
    if (!m_urlSession)
        m_urlSession = std::make_unique<HttpClient>();
    return *m_urlSession;
}

QCoro::Task<TranscriptionResult> OpenAIService::transcribe(QUrl audioURL, QString apiKey, std::optional<QString> language,
                                                           CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    const LogHandle &log = Logger::shared().transcriptionLogger;
    // The key is checked before the file, so a missing key is reported even when the file is also
    // missing.
    if (apiKey.isEmpty())
        throw TranscriptionError::noApiKey();
    // Only file URLs are accepted; any other scheme leaves the path empty and is reported as a
    // missing file.
    const QString path = audioURL.isLocalFile() ? audioURL.toLocalFile() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw TranscriptionError::audioFileNotFound();

    const double size = double(info.size()) / BytesPerMB;
    log.debug(QStringLiteral("📤 Audio file size: ") + formatFixed(size, 2) + QStringLiteral(" MB"));
    // The comparison is strict: a file of exactly 25.00 MB is still sent, while 25.01 MB is
    // refused before any network work.
    if (size > MaxFileSizeMB) {
        log.notice(QStringLiteral("⚠️ File size exceeds OpenAI limit (25MB)"));
        throw TranscriptionError::transcriptionFailed(QStringLiteral("Audio file too large. Maximum size is 25MB."));
    }
    // A 10 s base plus 5 s per MB, clamped to 10..120 s: 4 MB gives 30 s, 25 MB would give 135 s
    // and is capped at 120 s, and an empty file gets 10 s.
    const double timeout = std::max(std::min(10.0 + 5.0 * size, 120.0), 10.0);
    log.debug(QStringLiteral("⏱️ Request timeout: ") + formatFixed(timeout, 0) + QStringLiteral("s for ") + formatFixed(size, 2)
              + QStringLiteral(" MB"));

    for (int attempt = 1; attempt <= maxRetries; ++attempt) {
        log.debug(QStringLiteral("🔄 Transcription attempt %1/%2").arg(attempt).arg(maxRetries));
        // The failure is kept and handled after the catch block, because C++ forbids co_await
        // inside a handler and the backoff below must await.
        std::exception_ptr failure;
        try {
            TranscriptionResult result =
                co_await performTranscriptionRequest(audioURL, apiKey, language, timeout, alive.token());
            alive.check();
            log.info(QStringLiteral("✅ Transcription succeeded on attempt %1").arg(attempt));
            co_return result;
        } catch (...) {
            failure = std::current_exception();
        }
        // The guard is checked again before the failure is classified, logged or retried.
        alive.check();

        // Non-retryable failures, such as a 4xx status, a decoding error or an unreadable file,
        // leave at once as the caller's error.
        if (!isRetryableError(failure)) {
            log.error(QStringLiteral("❌ Non-retryable error: ") + describe(failure));
            rethrowForCaller(failure);
        }
        log.notice(QStringLiteral("⚠️ Attempt %1 failed with retryable error: ").arg(attempt) + describe(failure));
        // After the last attempt a retryable failure is rethrown instead of sleeping, so the
        // caller sees that attempt's error.
        if (attempt >= maxRetries)
            rethrowForCaller(failure);

        // Exponential backoff with up to 30% jitter: attempt 1 waits 1.0 to 1.3 times
        // initialRetryDelay, attempt 3 waits 4.0 to 5.2 times it.
        const double delay = initialRetryDelay * std::pow(2.0, attempt - 1) * (1.0 + 0.3 * m_timing.random());
        log.debug(QStringLiteral("⏳ Retrying in ") + formatFixed(delay, 1) + QStringLiteral("s..."));
        const bool slept = co_await m_timing.sleep(std::chrono::milliseconds(std::llround(delay * 1000.0)), alive.token());
        alive.check();
        // A sleep cut short by the token ends the whole transcription with CancelledError instead
        // of starting another attempt.
        if (!slept)
            throw CancelledError();
    }
    // Not reached: the last attempt returns or throws.
    throw TranscriptionError::invalidResponse();
}

QCoro::Task<TranscriptionResult> OpenAIService::performTranscriptionRequest(QUrl audioURL, QString apiKey,
                                                                            std::optional<QString> language,
                                                                            double timeout, CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    // Each attempt gets a fresh boundary, and the same bytes go into the Content-Type header and
    // the body, which must agree for the parts to be split.
    const QByteArray boundary = "Boundary-" + MultipartBody::uuidBoundary();
    HttpRequest request;
    request.method = "POST";
    request.url = transcriptionEndpoint;
    request.headers.append("Authorization", bearer(apiKey));
    request.headers.append("Content-Type", "multipart/form-data; boundary=" + boundary);
    // The attempt's own time limit both as the request's limit and as the race timer that
    // ends the whole upload; the session's resource limit (180 s) is never the shorter.
    request.idleTimeout = m_timing.timeLimit(timeout);
    request.totalTimeout = m_timing.timeLimit(std::min(timeout, 180.0));
    request.body = createMultipartBody(audioURL, boundary, language);

    const HttpResponse response = co_await urlSession().send(std::move(request), alive.token());
    alive.check();
    // An answer without an HTTP status becomes invalidResponse, which isRetryableError does not
    // retry.
    if (!response.isHttp())
        throw TranscriptionError::invalidResponse();
    if (response.isSuccess()) {
        WhisperResponse whisper = WhisperResponse::decode(response.body);
        co_return TranscriptionResult{whisper.text, whisper.duration, whisper.language};
    }
    // The status is carried inside the TranscriptionError for the caller and beside it in the
    // wrapper, where isRetryableError reads it; the body text has the API key redacted.
    throw StatusFailure{TranscriptionError::transcriptionFailed(
                            ResponseText::fromBody(response.body, QStringLiteral("Unknown error"), {apiKey}),
                            response.statusCode),
                        response.statusCode};
}

QByteArray OpenAIService::createMultipartBody(const QUrl &audioURL, const QByteArray &boundary,
                                              const std::optional<QString> &language) const
{
    const QString path = audioURL.toLocalFile();
    QFile file(path);
    // The file is opened again on every attempt, so it becoming unreadable after the check in
    // transcribe surfaces here as FileSystemError, which is not retried.
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::cannotRead(path);
    const QByteArray bytes = file.readAll();
    // A file that opens but fails while reading also counts as unreadable, so a partial file is
    // never uploaded.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError::cannotRead(path);

    // The 500 extra bytes leave room for the part headers and delimiters beside the file's own
    // bytes.
    MultipartBody body(boundary, bytes.size() + 500);
    body.appendField(QStringLiteral("model"), transcriptionModel.toUtf8());
    // An empty language string is treated like none, so no empty language field is sent.
    if (language && !language->isEmpty())
        body.appendField(QStringLiteral("language"), language->toUtf8());
    // The part is always labeled audio/m4a, whatever the file's extension.
    body.appendFile(QStringLiteral("file"), QFileInfo(path).fileName(), "audio/m4a", bytes);
    body.finish();
    return body.data();
}

bool OpenAIService::isRetryableError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLError &failure) {
        switch (failure.code()) {
        case URLError::TimedOut:
        case URLError::CannotFindHost:
        case URLError::CannotConnectToHost:
        case URLError::NetworkConnectionLost:
        case URLError::DNSLookupFailed:
        case URLError::NotConnectedToInternet:
            return true;
        default:
            return false;
        }
    } catch (const StatusFailure &failure) {
        // Only 5xx statuses are retried; 429 and every other 4xx answer fail at once.
        return failure.status >= 500 && failure.status <= 599;
    } catch (...) {
        // Anything else, including cancellations, file errors and JSON decoding errors, is not
        // retried.
        return false;
    }
}

HttpRequest OpenAIService::sessionRequest(const QByteArray &method, const QUrl &url, const QString &apiKey) const
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    // Translation and the connection check share a 60 s idle limit and a 180 s total limit, both
    // passed through timeLimit so tests can shrink them.
    request.idleTimeout = m_timing.timeLimit(60.0);
    request.totalTimeout = m_timing.timeLimit(180.0);
    request.headers.append("Authorization", bearer(apiKey));
    return request;
}

QCoro::Task<QString> OpenAIService::translate(QString text, QString targetLanguage, QString apiKey,
                                              std::optional<QString> personalizationContext, CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    // Unlike checkConnection, translation refuses an empty key before sending anything.
    if (apiKey.isEmpty())
        throw TranscriptionError::noApiKey();

    HttpRequest request = sessionRequest("POST", chatEndpoint, apiKey);
    request.headers.append("Content-Type", "application/json");
    // The system prompt comes first and the text to translate second, sent with a low temperature
    // of 0.3.
    const QJsonArray messages{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                    {QStringLiteral("content"), systemPrompt(targetLanguage, personalizationContext)}},
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}},
    };
    request.body = JsonBody()
                       .set(QStringLiteral("model"), chatModel)
                       .set(QStringLiteral("messages"), messages)
                       .set(QStringLiteral("temperature"), 0.3)
                       .toJson();

    const HttpResponse response = co_await urlSession().send(std::move(request), alive.token());
    alive.check();
    if (!response.isHttp())
        throw TranscriptionError::invalidResponse();
    // No retries here: a non-2xx answer fails at once with the redacted body text and, unlike
    // transcription, without the status code.
    if (!response.isSuccess())
        throw TranscriptionError::transcriptionFailed(
            ResponseText::fromBody(response.body, QStringLiteral("Unknown error"), {apiKey}));
    const ChatResponse chat = ChatResponse::decode(response.body);
    if (chat.choices.isEmpty())
        throw TranscriptionError::transcriptionFailed(QStringLiteral("No translation returned"));
    // Only the first choice is used, although decode has already required every choice to be well
    // formed.
    co_return QString(chat.choices.first().message.content);
}

QCoro::Task<int> OpenAIService::checkConnection(QString apiKey, CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    // The raw status is returned without judgment, so the caller decides what counts as a working
    // key; no empty-key check happens first.
    const HttpResponse response = co_await urlSession().send(sessionRequest("GET", modelsEndpoint, apiKey), alive.token());
    alive.check();
    co_return response.statusCode;
}

QString OpenAIService::systemPrompt(const QString &targetLanguage, const std::optional<QString> &personalizationContext)
{
    const QString &t = targetLanguage;
    QString prompt = QStringLiteral("You are an expert translator and language specialist. Your task is to provide a "
                                    "high-quality, natural translation to ")
        + t
        + QStringLiteral(".\n\nInstructions:\n- Translate the meaning and intent, not word-for-word\n- Use proper grammar, "
                         "correct gender agreements, and natural sentence structure for ")
        + t + QStringLiteral("\n- Ensure perfect spelling and punctuation in ") + t
        + QStringLiteral("\n- Adapt idioms, expressions, and cultural references to sound natural in ") + t
        + QStringLiteral("\n- Maintain the original tone (formal, casual, technical, etc.)\n- If the text contains errors or "
                         "is unclear, interpret the intended meaning intelligently\n- Output ONLY the translated text, "
                         "nothing else");
    // Context that is only whitespace counts as none and selects the native-speaker ending instead
    // of the user-context section.
    if (personalizationContext && !personalizationContext->trimmed().isEmpty()) {
        prompt += QStringLiteral("\n\nIMPORTANT - User Context:\nThe user has provided the following information about "
                                 "themselves:\n")
            + *personalizationContext
            + QStringLiteral("\n\nApply this context intelligently to the translation:\n- Adapt terminology and vocabulary "
                             "to match their profession and domain\n- Match their preferred writing style (formal, casual, "
                             "technical, etc.)\n- Use language patterns that align with how they typically write and "
                             "communicate\n- Ensure the translation feels natural for this specific user, not generic\n- "
                             "Consider their profession when choosing equivalent terms and expressions\n\nYour goal is to "
                             "make the translation sound like THIS SPECIFIC USER wrote it naturally in ")
            + t + QStringLiteral(".");
    } else {
        prompt += QStringLiteral("\n\nYour goal is to make it sound like a native ") + t
            + QStringLiteral(" speaker wrote it originally.");
    }
    return prompt;
}

} // namespace quillora
