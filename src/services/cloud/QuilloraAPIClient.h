#pragma once

#include "foundation/Async.h"
#include "services/cloud/TranscribeResponse.h"
#include "services/cloud/TranslateResponse.h"
#include "services/net/HttpRequest.h"
#include "services/net/HttpResponse.h"
#include "services/net/NetworkTiming.h"
#include "services/net/URLError.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace quillora {

struct APIErrorResponse;
class HttpClient;
class MediaDurationReader;
class QuilloraAPIError;
class SessionManager;

// Client of the product's cloud service: uploads a recording for transcription and sends a
// text for translation, each with the signed-in user's access token and the headers that
// name the installation, the computer and the build. Main thread only, its teardown
// included; only the file read and the duration measurement of an upload run on worker
// threads.
//
// Cancelling `cancel` aborts the request in flight (URLError::Cancelled), or ends a wait for
// the token, a file preparation or a pause between attempts (CancelledError). Destroying
// the client ends its calls in flight at once with ObjectDestroyedError; file work still
// running on a worker thread finishes on its own.
class QuilloraAPIClient final {
public:
    // What the client depends on; system() gives the real ones.
    struct Environment {
        // The session whose tokens authorise the requests; null: SessionManager::shared().
        SessionManager *session = nullptr;
        NetworkTiming timing;
        std::shared_ptr<const MediaDurationReader> durationReader;
        // The computer's name as the system reports it, before it is cleaned for the wire.
        std::function<QString()> computerName;

        static Environment system();
    };

    // Made on first use, never released.
    static QuilloraAPIClient &shared();

    explicit QuilloraAPIClient(Environment environment);
    ~QuilloraAPIClient();
    QuilloraAPIClient(const QuilloraAPIClient &) = delete;
    QuilloraAPIClient &operator=(const QuilloraAPIClient &) = delete;

    // The number of attempts of a transcription upload, the first one included.
    const int maxRetries = 3;
    // Seconds: the base of the pause between attempts, doubled for each further one.
    const double initialRetryDelay = 1.0;

    // Transport failures after which an upload is tried again.
    static constexpr std::array<URLError::Code, 6> retryableURLErrorCodes{
        URLError::TimedOut,       URLError::NetworkConnectionLost, URLError::NotConnectedToInternet,
        URLError::CannotFindHost, URLError::CannotConnectToHost,   URLError::DNSLookupFailed,
    };

    // The installation's identifier ("QuilloraDeviceId" in the user defaults, made and stored
    // on first use). Read once, then kept for the life of the client.
    const QString &deviceId();
    // The computer's name without control characters, "Mac" when there is none. Read once.
    const QString &deviceName();

    // `audioURL` is a file URL; `language` a language code, none for detection (an empty code
    // is sent as it is); `duration` in seconds, measured from the file when none or not above 0.
    QCoro::Task<TranscribeResponse> transcribe(QUrl audioURL, std::optional<QString> language,
                                               std::optional<double> duration, CancellationToken cancel = {});

    // `targetLanguage` is the display name the settings store ("German"); a
    // `personalizationContext` is sent when it is not empty.
    QCoro::Task<TranslateResponse> translate(QString text, QString targetLanguage,
                                             std::optional<QString> personalizationContext,
                                             CancellationToken cancel = {});

private:
    // A request as it was finally sent, and its answer.
    struct Exchange {
        HttpRequest request;
        HttpResponse response;
    };

    // An authorised request for `path` with the four identifying headers.
    QCoro::Task<HttpRequest> makeRequest(QString path, QByteArray method, CancellationToken cancel);
    // One send; on HTTP 401 one forced token refresh and one resend of the same body.
    QCoro::Task<Exchange> performRequest(HttpRequest request, QString path, QByteArray method,
                                             CancellationToken cancel);
    // The upload loop.
    QCoro::Task<TranscribeResponse> sendTranscription(HttpRequest request, CancellationToken cancel);
    // A new access token, whatever the stored one's expiry; QuilloraAPIError::notSignedIn
    // without a stored one.
    QCoro::Task<> forceTokenRefresh(CancellationToken cancel);
    // Throws unless the answer is HTTP with a 2xx status. `request` names the token to keep
    // out of any error text.
    static void validateResponse(const HttpResponse &response, const HttpRequest &request);
    static QuilloraAPIError mapAPIError(const APIErrorResponse &record, const HttpRequest &request);
    // The pause after failed upload attempt `attempt`.
    std::chrono::milliseconds retryDelay(int attempt) const;

    SessionManager &session() const;
    HttpClient &urlSession();

    Environment m_environment;
    std::unique_ptr<HttpClient> m_urlSession;
    std::optional<QString> m_deviceId;
    std::optional<QString> m_deviceName;
    Lifetime m_lifetime;
};

} // namespace quillora
