/*
 * Talks to the cloud service on the main thread: it builds requests that carry an access token and
 * the device's id, name and app version, uploads a recording for transcription as a multipart
 * form, and sends text for translation as JSON. `transcribe` reads the file and measures its
 * duration on a shared worker pool while it fetches the token, stops all three together through a
 * PreparationCancel when one fails or a cancel arrives, and waits for all of them before it goes
 * on. `sendTranscription` then retries transport and server errors with a growing, jittered delay
 * and renews the token once on a first 401, while `translate` goes through `performRequest`, which
 * renews and resends once on any 401. Each coroutine holds a Lifetime guard and calls `check()`
 * after every await, so a caller's cancel or the client's end stops it at the next step. Error
 * bodies are decoded and turned into QuilloraAPIError by `validateResponse` and `mapAPIError`.
 */
#include "platform/SystemBackends.h"
#include "services/cloud/QuilloraAPIClient.h"

#include "foundation/TextTruncation.h"
#include "foundation/UserDefaults.h"
#include "platform/ComputerName.h"
#include "platform/MediaDurationReader.h"
#include "services/account/SessionManager.h"
#include "services/app/BundleVersion.h"
#include "services/cloud/APIErrorResponse.h"
#include "services/cloud/QuilloraAPIError.h"
#include "services/logging/Logger.h"
#include "services/net/FileSystemError.h"
#include "services/net/FormatFixed.h"
#include "services/net/HttpClient.h"
#include "services/net/JsonBody.h"
#include "services/net/JsonDecodingError.h"
#include "services/net/MultipartBody.h"
#include "services/net/ResponseText.h"
#include "services/net/ServiceEndpoints.h"
#include "services/transcription/TranscriptionError.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quillora {

using namespace std::chrono_literals;

namespace {

// The user-defaults key that keeps the generated device id across runs, so the service sees one id
// per installation.
const QString DeviceIdKey = QStringLiteral("QuilloraDeviceId");
const QString TranscribePath = QStringLiteral("/api/transcribe");
const QString TranslatePath = QStringLiteral("/api/translate");

const LogHandle &log()
{
    return Logger::shared().transcriptionLogger;
}

// What a piece of work on a worker thread ended with, handed back to the main thread.
template<typename T>
struct Outcome {
    // Default-constructed so that an Outcome that carries only an error still holds a T; T must
    // therefore be default-constructible.
    T value{};
    std::exception_ptr error;
};

// Runs `work` on `pool`; the future ends with its value or with what it threw.
template<typename T, typename Work>
QFuture<Outcome<T>> runOnWorker(QThreadPool &pool, Work work)
{
    // Shared because the pool task holds a copy: the promise lives until the worker has finished,
    // even if the future is dropped first.
    auto promise = std::make_shared<QPromise<Outcome<T>>>();
    QFuture<Outcome<T>> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() {
        Outcome<T> outcome;
        try {
            // Anything the work throws, a CancelledError included, is caught here and carried
            // back, so nothing escapes on the pool thread.
            outcome.value = work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // The one result is added before `finish()`, so a future that is awaited sees a value
        // exactly once.
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    return future;
}

// The file reads and duration measurements of every client. Never waited for by a
// client's teardown: the work holds nothing of the client, and a read that blocks (a slow
// disk, a pipe) must not hold up the main thread.
QThreadPool &workerPool()
{
    // Made on first use and never deleted: it outlives every client, and nothing at exit waits for
    // a read that is still blocked.
    static QThreadPool *const pool = [] {
        auto *workers = new QThreadPool;
        // A file read and a duration measurement per upload; two uploads at once at most in practice.
        workers->setMaxThreadCount(4);
        return workers;
    }();
    return *pool;
}

// Waits, on the main thread, for the end of work started with runOnWorker.
template<typename T>
QCoro::Task<T> resultOf(QFuture<Outcome<T>> future)
{
    // The worker's exception is rethrown here, so a caller sees the same error a direct call would
    // throw.
    Outcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return T(outcome.value);
}

// The outcome of one preparation of an upload. The caller's cancel still waits for it (it
// was told to stop, and nothing of an upload outlives the upload); the client's end does not.
template<typename T>
QCoro::Task<T> preparationResult(std::shared_ptr<SharedResult<T>> work, const Lifetime::Guard &alive)
{
    try {
        // The first wait ends early when the guard's token is cancelled, whether by the caller or
        // by the client's end.
        co_return co_await work->wait(alive.token());
    } catch (const CancelledError &) {
        // Also the work's own answer to a cancel: the wait below then gives it back at once.
    }
    // Throws when the client itself has ended, so the client's end does not wait for the work;
    // after a caller's cancel the work is still waited for below.
    alive.check();
    // This wait cannot be cancelled: it gives the work's value or rethrows its error, for example
    // its own CancelledError.
    co_return co_await work->wait();
}

// Stops the preparations of one upload: the wait for the token on the main thread and the
// file work on the worker threads, which look at the flag between their steps.
struct PreparationCancel {
    CancellationToken token;
    // Held through a shared_ptr so that worker lambdas keep the flag alive after this struct's
    // scope ends.
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);

    void cancel() const
    {
        // The flag is set before the token is cancelled, so work that is woken by the token
        // already finds the flag raised.
        flag->store(true);
        token.cancel();
    }
};

// The file's bytes, read in one piece on a worker thread.
QFuture<Outcome<QByteArray>> readAudioData(QThreadPool &pool, const QString &path,
                                            std::shared_ptr<std::atomic<bool>> cancelled)
{
    return runOnWorker<QByteArray>(pool, [path, cancelled]() {
        // Only looked at before the file is opened; once `readAll` has begun, the read runs to its
        // end.
        if (cancelled->load())
            throw CancelledError();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemError::cannotRead(path);
        QByteArray bytes = file.readAll();
        // `readAll` hands back whatever it got even after a failure; `error()` is what tells a
        // short read from a whole one.
        if (file.error() != QFileDevice::NoError)
            throw FileSystemError::cannotRead(path);
        return bytes;
    });
}

// `duration` when it is above 0, else the file's own, measured on a worker thread.
QFuture<Outcome<double>> audioDuration(QThreadPool &pool, std::shared_ptr<const MediaDurationReader> reader,
                                       const QString &path, std::optional<double> duration,
                                       std::shared_ptr<std::atomic<bool>> cancelled)
{
    // A given 3.2 is used as it is; 0, a negative value, NaN (which fails `> 0`) or none sends the
    // file to the reader.
    if (duration && *duration > 0) {
        // An already finished future, so the caller awaits a given duration and a measured one in
        // the same way.
        QPromise<Outcome<double>> given;
        given.start();
        given.addResult(Outcome<double>{*duration, nullptr});
        given.finish();
        return given.future();
    }
    return runOnWorker<double>(pool, [reader, path, cancelled]() {
        // The reader gets a poll function, so a measurement can stop between its steps once the
        // upload is cancelled.
        return reader->duration(path, [cancelled]() { return cancelled->load(); });
    });
}

// True only for a URLError whose code is one of `retryableURLErrorCodes`, with `description` then
// filled in; any other exception, a URLError with another code included, gives false and leaves
// `description` unchanged.
bool isRetryableTransportError(const std::exception_ptr &error, QString &description)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLError &failure) {
        for (const URLError::Code code : QuilloraAPIClient::retryableURLErrorCodes) {
            if (failure.code() == code) {
                description = failure.errorDescription();
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

// The case of a QuilloraAPIError; none for any other exception.
std::optional<QuilloraAPIError::Case> apiErrorCase(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuilloraAPIError &failure) {
        return failure.errorCase();
    } catch (...) {
    }
    return std::nullopt;
}

// The access token a request carries, so that no error text repeats it.
QStringList secretsOf(const HttpRequest &request)
{
    // Only a header that starts with "Bearer " yields a secret: 7 is that prefix's length, so
    // "Bearer abc" gives "abc".
    const QByteArray authorization = request.headers.value("Authorization");
    if (!authorization.startsWith("Bearer "))
        return {};
    return {QString::fromUtf8(authorization.mid(7))};
}

QString optionalText(const std::optional<QString> &value, const QString &fallback)
{
    return value ? *value : fallback;
}

// A value the service echoes back, fit for a log line.
QString echoed(const std::optional<QString> &value, const QString &fallback, const HttpRequest &request)
{
    // An echoed value passes through the same user-text rules as the service's messages, with the
    // request's token held back.
    return value ? ResponseText::forUser(*value, secretsOf(request)) : fallback;
}

QString boolText(const std::optional<bool> &value)
{
    // A missing value counts as false.
    return value.value_or(false) ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QuilloraAPIClient::Environment QuilloraAPIClient::Environment::system()
{
    Environment environment;
    environment.timing = NetworkTiming::system();
    environment.durationReader = SystemBackends::mediaDurationReader();
    environment.computerName = [] { return localizedComputerName(); };
    return environment;
}

QuilloraAPIClient &QuilloraAPIClient::shared()
{
    // Made on the heap and never destroyed, so nothing in it is torn down at exit.
    static auto *client = new QuilloraAPIClient(Environment::system());
    return *client;
}

QuilloraAPIClient::QuilloraAPIClient(Environment environment) : m_environment(std::move(environment))
{
    // A missing duration reader or computer name is filled in with the system's; a missing session
    // is looked up at each use instead (see `session()`).
    if (!m_environment.durationReader)
        m_environment.durationReader = SystemBackends::mediaDurationReader();
    if (!m_environment.computerName)
        m_environment.computerName = [] { return localizedComputerName(); };
}

QuilloraAPIClient::~QuilloraAPIClient() = default;

SessionManager &QuilloraAPIClient::session() const
{
    return m_environment.session ? *m_environment.session : SessionManager::shared();
}

HttpClient &QuilloraAPIClient::urlSession()
{
    // Made on the first send and kept for the client's whole life.
    if (!m_urlSession)
        m_urlSession = std::make_unique<HttpClient>();
    return *m_urlSession;
}

const QString &QuilloraAPIClient::deviceId()
{
    // Worked out once per client; later calls return the cached value without touching the
    // defaults.
    if (!m_deviceId) {
        UserDefaults &defaults = UserDefaults::standard();
        std::optional<QString> stored = defaults.stringValue(DeviceIdKey);
        // An empty text identifies nothing, and a control character could not travel in a header.
        if (stored && (stored->isEmpty() || std::any_of(stored->cbegin(), stored->cend(), [](QChar c) {
                           return c.category() == QChar::Other_Control;
                       })))
            stored.reset();
        // With no usable stored id, a new upper-case UUID without braces is made and stored, so
        // later runs send the same one.
        if (!stored) {
            stored = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            defaults.setValue(DeviceIdKey, *stored);
        }
        m_deviceId = stored;
    }
    return *m_deviceId;
}

const QString &QuilloraAPIClient::deviceName()
{
    if (!m_deviceName) {
        // Control characters are dropped, so a name with a line break still fits in a header; a
        // name that ends up empty falls back to the fixed "Mac".
        const QString reported = m_environment.computerName();
        QString clean;
        clean.reserve(reported.size());
        for (const QChar c : reported) {
            if (c.category() != QChar::Other_Control)
                clean += c;
        }
        m_deviceName = clean.isEmpty() ? QStringLiteral("Mac") : clean;
    }
    return *m_deviceName;
}

QCoro::Task<HttpRequest> QuilloraAPIClient::makeRequest(QString path, QByteArray method, CancellationToken cancel)
{
    // The guard's token is cancelled by the caller's `cancel` and by the client's end alike, and
    // `check()` throws once either has happened.
    const Lifetime::Guard alive = m_lifetime.guard(cancel);
    // `false`: the stored token is used while it is still valid; only `forceTokenRefresh` forces a
    // renewal.
    const QString token = co_await session().getValidAccessToken(false, alive.token());
    alive.check();
    HttpRequest request;
    request.url = ServiceEndpoints::join(ServiceEndpoints::cloudService(), path);
    request.method = method;
    // 60 s without data and 180 s in all, both passed through the environment's timing, which
    // decides the actual limits.
    request.idleTimeout = m_environment.timing.timeLimit(60.0);
    request.totalTimeout = m_environment.timing.timeLimit(180.0);
    request.headers.append("Authorization", "Bearer " + token.toUtf8());
    request.headers.append("x-device-id", deviceId().toUtf8());
    request.headers.append("x-device-name", deviceName().toUtf8());
    request.headers.append("x-app-version", appVersion().toUtf8());
    co_return request;
}

QCoro::Task<> QuilloraAPIClient::forceTokenRefresh(CancellationToken cancel)
{
    const Lifetime::Guard alive = m_lifetime.guard(cancel);
    // Reads the stored token first (notSignedIn without one), then refreshes whatever its expiry.
    co_await session().getValidAccessToken(true, alive.token());
    alive.check();
}

QCoro::Task<TranscribeResponse> QuilloraAPIClient::transcribe(QUrl audioURL, std::optional<QString> language,
                                                              std::optional<double> duration, CancellationToken cancel)
{
    const Lifetime::Guard alive = m_lifetime.guard(cancel);
    // A URL that is not a local file gives an empty path and so fails the same way a missing file
    // does.
    const QString path = audioURL.isLocalFile() ? audioURL.toLocalFile() : QString();
    if (path.isEmpty() || !QFileInfo::exists(path))
        throw TranscriptionError::audioFileNotFound();

    // The three preparations run at once; the caller's cancel and the client's end reach all of them.
    const PreparationCancel preparation;
    // The connection below only catches cancels that come later, so one that has already been made
    // is passed on here.
    if (alive.token().isCancelled())
        preparation.cancel();
    // Connected with the state itself as context, so the connection goes away with the state; it
    // is disconnected explicitly once the preparations are over.
    const QMetaObject::Connection forwardCancel =
        QObject::connect(alive.token().state(), &detail::CancellationState::cancelledNow, alive.token().state(),
                         [preparation]() { preparation.cancel(); });

    const auto bytesWork = SharedResult<QByteArray>::fromTask(resultOf(readAudioData(workerPool(), path, preparation.flag)));
    const auto durationWork = SharedResult<double>::fromTask(
        resultOf(audioDuration(workerPool(), m_environment.durationReader, path, duration, preparation.flag)));
    QCoro::Task<HttpRequest> requestWork = makeRequest(TranscribePath, "POST", preparation.token);

    // Examined in this order; after the first failure the rest are stopped, and still awaited
    // so that nothing of this upload outlives it.
    std::exception_ptr failure;
    QByteArray audio;
    double seconds = 0;
    HttpRequest request;
    try {
        // The file's bytes are examined first; a failure here cancels the duration and the token
        // fetch, and both are still awaited below.
        audio = co_await preparationResult(bytesWork, alive);
    } catch (...) {
        failure = std::current_exception();
        preparation.cancel();
    }
    alive.check();
    try {
        // Only the first failure is kept; a later one, often just the CancelledError that this
        // cancel caused, is dropped.
        seconds = co_await preparationResult(durationWork, alive);
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
            preparation.cancel();
        }
    }
    alive.check();
    try {
        // The token fetch is not cancelled after its own failure, since by then both file steps
        // have ended.
        request = co_await std::move(requestWork);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    alive.check();
    // Disconnected before any rethrow, so a cancel made during the send below no longer reaches
    // the finished preparations.
    QObject::disconnect(forwardCancel);
    if (failure)
        std::rethrow_exception(failure);

    // The size is logged in whole KB by integer division: 1536 bytes shows as 1KB.
    log().debug(QStringLiteral("📡 POST /api/transcribe → file=%1KB, duration=").arg(audio.size() / 1024)
                + formatFixed(seconds, 1) + QStringLiteral("s, lang=") + optionalText(language, QStringLiteral("auto")));

    // The capacity hint is the audio's size plus 1024 bytes for the boundaries and the other
    // fields.
    MultipartBody body(MultipartBody::uuidBoundary(), audio.size() + 1024);
    request.headers.append("Content-Type", body.contentType());
    body.appendFile(QStringLiteral("file"), QFileInfo(path).fileName(), "audio/m4a", audio);
    if (language)
        body.appendField(QStringLiteral("language"), language->toUtf8());
    // The duration field is sent only when it is finite and above 0, with two decimals; with no
    // such value the service is told nothing.
    if (std::isfinite(seconds) && seconds > 0)
        body.appendField(QStringLiteral("duration"), formatFixed(seconds, 2).toUtf8());
    body.finish();
    request.body = body.data();
    // The local copy is released; from here the bytes live only in `request.body`.
    audio.clear();

    TranscribeResponse response = co_await sendTranscription(std::move(request), alive.token());
    alive.check();
    co_return response;
}

std::chrono::milliseconds QuilloraAPIClient::retryDelay(int attempt) const
{
    // Delay = initialRetryDelay × 2^(attempt − 1) × (1 + 0.3 × random): with a base of 1 s,
    // attempt 3 and a random value of 0.5, that is 1 × 4 × 1.15 = 4.6 s.
    const double jitter = 0.3 * m_environment.timing.random();
    const double seconds = initialRetryDelay * std::pow(2.0, attempt - 1) * (1.0 + jitter);
    // Truncated to whole nanoseconds, then to the whole milliseconds the sleep takes.
    const auto nanoseconds = std::chrono::nanoseconds(static_cast<qint64>(seconds * 1e9));
    return std::chrono::duration_cast<std::chrono::milliseconds>(nanoseconds);
}

QCoro::Task<TranscribeResponse> QuilloraAPIClient::sendTranscription(HttpRequest request, CancellationToken cancel)
{
    const Lifetime::Guard alive = m_lifetime.guard(cancel);
    std::exception_ptr lastError;
    // At most `maxRetries` sends in all; the resend after a token renewal also uses up one of
    // them.
    for (int attempt = 1; attempt <= maxRetries; ++attempt) {
        std::exception_ptr failure;
        try {
            const HttpResponse response = co_await urlSession().send(request, alive.token());
            alive.check();
            // Throws QuilloraAPIError for a non-HTTP answer or a status outside 2xx; it is caught
            // and classified below.
            validateResponse(response, request);
            const TranscribeResponse record = TranscribeResponse::decode(response.body);
            if (const auto &echo = record.request) {
                log().info(QStringLiteral("📡 Server received: language=") + echoed(echo->language, QStringLiteral("auto"), request)
                           + QStringLiteral(", duration=")
                           + (echo->duration ? formatFixed(*echo->duration, 1) + QStringLiteral("s") : QStringLiteral("?"))
                           + QStringLiteral(", fileSize=")
                           + (echo->fileSizeKB ? QString::number(*echo->fileSizeKB) + QStringLiteral("KB") : QStringLiteral("?"))
                           + QStringLiteral(", appVersion=") + echoed(echo->appVersion, QStringLiteral("?"), request));
            }
            co_return record;
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancel or the client's end during this attempt stops here, before the failure is
        // classified or retried.
        alive.check();

        const std::optional<QuilloraAPIError::Case> apiCase = apiErrorCase(failure);
        QString transportDescription;
        // Only on the first attempt: the token is renewed and the request resent at once, with no
        // delay. A 401 on any later attempt is rethrown as it is.
        if (apiCase == QuilloraAPIError::Case::Unauthorized && attempt == 1) {
            log().debug(QStringLiteral("🔄 Transcribe got 401, refreshing token..."));
            co_await forceTokenRefresh(alive.token());
            alive.check();
            HttpRequest renewed = co_await makeRequest(TranscribePath, request.method, alive.token());
            alive.check();
            // `makeRequest` builds only the URL, the timeouts and the identity headers, so the
            // multipart body and its Content-Type are carried over by hand.
            renewed.body = request.body;
            if (request.headers.contains("Content-Type"))
                renewed.headers.append("Content-Type", request.headers.value("Content-Type"));
            request = std::move(renewed);
            continue;
        }
        // Retryable transport errors and server errors are kept for a later retry; anything else,
        // such as rate limiting or a file that is too large, is rethrown at once.
        if (isRetryableTransportError(failure, transportDescription)) {
            lastError = failure;
            log().notice(QStringLiteral("⚠️ Transcribe attempt %1/%2 failed: ").arg(attempt).arg(maxRetries)
                         + transportDescription);
        } else if (apiCase == QuilloraAPIError::Case::ServerError) {
            lastError = failure;
            log().notice(QStringLiteral("⚠️ Transcribe attempt %1/%2 server error").arg(attempt).arg(maxRetries));
        } else {
            std::rethrow_exception(failure);
        }
        // No sleep after the last attempt; the loop ends and the last error is rethrown.
        if (attempt < maxRetries) {
            const bool slept = co_await m_environment.timing.sleep(retryDelay(attempt), alive.token());
            alive.check();
            // A sleep that did not run its full time counts as a cancel even when the guard did
            // not throw.
            if (!slept)
                throw CancelledError();
        }
    }
    if (!lastError)
        throw QuilloraAPIError::invalidResponse(); // not reached: every attempt returns, throws or sets it
    std::rethrow_exception(lastError);
}

void QuilloraAPIClient::validateResponse(const HttpResponse &response, const HttpRequest &request)
{
    // An answer that is not HTTP at all is reported as an invalid response, whatever its body.
    if (!response.isHttp())
        throw QuilloraAPIError::invalidResponse();
    if (response.isSuccess())
        return;
    std::optional<APIErrorResponse> record;
    try {
        // A body that is not the service's error format becomes a server error that names only the
        // status, for example "HTTP 502".
        record = APIErrorResponse::decode(response.body);
    } catch (const JsonDecodingError &) {
        throw QuilloraAPIError::serverError(QStringLiteral("HTTP ") + QString::number(response.statusCode));
    }
    throw mapAPIError(*record, request);
}

QuilloraAPIError QuilloraAPIClient::mapAPIError(const APIErrorResponse &record, const HttpRequest &request)
{
    const QString &code = record.error.code;
    if (code == QLatin1String("UNAUTHORIZED"))
        return QuilloraAPIError::unauthorized();
    // Rate limiting always carries the fixed value 60, whatever the body says.
    if (code == QLatin1String("RATE_LIMITED"))
        return QuilloraAPIError::rateLimited(60);
    // The service's own words reach the user: bounded, single-line, and never our token.
    const QString message = ResponseText::forUser(record.error.message, secretsOf(request));
    if (code == QLatin1String("FILE_TOO_LARGE"))
        return QuilloraAPIError::fileTooLarge(message);
    // Every other code, an unknown one included, becomes a server error that carries the service's
    // message.
    return QuilloraAPIError::serverError(message);
}

QCoro::Task<QuilloraAPIClient::Exchange> QuilloraAPIClient::performRequest(HttpRequest request, QString path,
                                                                           QByteArray method, CancellationToken cancel)
{
    const Lifetime::Guard alive = m_lifetime.guard(cancel);
    HttpResponse response = co_await urlSession().send(request, alive.token());
    alive.check();
    // Renewed and resent only once: the second response is returned whatever its status, together
    // with the request that was actually sent.
    if (response.isHttp() && response.statusCode == 401) {
        log().debug(QStringLiteral("🔄 Got 401, refreshing token and retrying..."));
        co_await forceTokenRefresh(alive.token());
        alive.check();
        HttpRequest renewed = co_await makeRequest(path, method, alive.token());
        alive.check();
        renewed.body = request.body;
        if (request.headers.contains("Content-Type"))
            renewed.headers.append("Content-Type", request.headers.value("Content-Type"));
        HttpResponse second = co_await urlSession().send(renewed, alive.token());
        alive.check();
        co_return Exchange{std::move(renewed), std::move(second)};
    }
    co_return Exchange{std::move(request), std::move(response)};
}

QCoro::Task<TranslateResponse> QuilloraAPIClient::translate(QString text, QString targetLanguage,
                                                            std::optional<QString> personalizationContext,
                                                            CancellationToken cancel)
{
    const Lifetime::Guard alive = m_lifetime.guard(cancel);
    log().debug(QStringLiteral("📡 POST /api/translate → lang=") + targetLanguage + QStringLiteral(", textLen=")
                + QString::number(characterCount(text)) + QStringLiteral(", personalized=")
                + (personalizationContext ? QStringLiteral("true") : QStringLiteral("false")));
    // Taken before the token fetch, so the elapsed time logged below covers the whole exchange and
    // is shown as milliseconds.
    const qint64 started = m_environment.timing.now();

    HttpRequest request = co_await makeRequest(TranslatePath, "POST", alive.token());
    alive.check();
    request.headers.append("Content-Type", "application/json");
    JsonBody body;
    body.set(QStringLiteral("text"), text);
    body.set(QStringLiteral("targetLanguage"), targetLanguage);
    // An empty context is left out of the body, just as a missing one is.
    if (personalizationContext && !personalizationContext->isEmpty())
        body.set(QStringLiteral("personalizationContext"), *personalizationContext);
    request.body = body.toJson();

    const Exchange exchange = co_await performRequest(std::move(request), TranslatePath, "POST", alive.token());
    alive.check();
    const qint64 elapsed = m_environment.timing.now() - started;
    // 0 stands for an answer that is not HTTP; it is only used in the log line.
    const int status = exchange.response.isHttp() ? exchange.response.statusCode : 0;

    // Checked against the request that was actually sent, so the token held back from messages is
    // the renewed one after a 401.
    validateResponse(exchange.response, exchange.request);
    TranslateResponse record = TranslateResponse::decode(exchange.response.body);

    log().debug(QStringLiteral("📡 POST /api/translate → %1 (%2ms) resultLang=").arg(status).arg(elapsed)
                + echoed(record.targetLanguage, QString(), exchange.request));
    if (const auto &echo = record.request) {
        log().info(QStringLiteral("📡 Server received: targetLanguage=") + echoed(echo->targetLanguage, QStringLiteral("?"), exchange.request)
                   + QStringLiteral(", textLen=") + (echo->textLen ? QString::number(*echo->textLen) : QStringLiteral("?"))
                   + QStringLiteral(", contextProvided=") + boolText(echo->personalizationContextProvided)
                   + QStringLiteral(", personalizationApplied=") + boolText(echo->personalizationApplied));
    }
    co_return record;
}

} // namespace quillora
