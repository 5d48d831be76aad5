#include "services/HttpClient.h"

#include "services/BundleVersion.h"
#include "services/URLError.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <vector>

namespace quillora {

namespace {

// Errors that mean the transport itself failed. The others (content, server, 400 and 407
// classes) are only Qt's reading of the HTTP status, which the caller judges itself.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ProtocolInvalidOperationError:    // from status 400
    case QNetworkReply::ProxyAuthenticationRequiredError: // from status 407
        return false;
    default:
        break;
    }
    const int code = int(error);
    return (code >= 1 && code <= 199) || (code >= 301 && code <= 399);
}

URLError::Code codeFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::UnknownProxyError:
        return URLError::CannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::UnknownNetworkError:
        return URLError::NetworkConnectionLost;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return URLError::CannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return URLError::TimedOut;
    case QNetworkReply::OperationCanceledError:
        return URLError::Cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return URLError::SecureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return URLError::NotConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError:
        return URLError::HTTPTooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return URLError::SecureConnectionRequired;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return URLError::UserAuthenticationRequired;
    case QNetworkReply::ProtocolUnknownError:
        return URLError::UnsupportedURL;
    case QNetworkReply::NoError:
        return URLError::Unknown;
    default:
        return URLError::BadServerResponse;
    }
}

// Owns the reply for one send. A reply abandoned before it finished (its coroutine was
// destroyed) must not resume anything any more: silence it before aborting.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (!reply->isFinished()) {
            reply->blockSignals(true);
            reply->abort();
        }
        reply->deleteLater();
    }
};

// Connections whose slots reach into the sending coroutine's frame: cut before it goes.
class ScopedConnections final {
public:
    ScopedConnections() = default;
    ScopedConnections(const ScopedConnections &) = delete;
    ScopedConnections &operator=(const ScopedConnections &) = delete;
    ~ScopedConnections() { disconnectAll(); }

    void add(QMetaObject::Connection connection) { m_connections.push_back(std::move(connection)); }
    void disconnectAll()
    {
        for (const auto &connection : m_connections)
            QObject::disconnect(connection);
        m_connections.clear();
    }

private:
    std::vector<QMetaObject::Connection> m_connections;
};

enum class AbortReason { None, TimedOut, Cancelled, TooLarge };

// Whether `json` stops inside a string, object or array: the start of a JSON text, not a
// whole one. (A whole but malformed text is for the caller's decoder to refuse.)
bool endsInsideJson(const QByteArray &json)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : json) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return inString || depth > 0;
}

} // namespace

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

HttpClient &HttpClient::shared()
{
    static HttpClient *client = new HttpClient;
    return *client;
}

QNetworkAccessManager &HttpClient::manager()
{
    if (!m_manager) {
        m_manager = std::make_unique<QNetworkAccessManager>();
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_manager->setAutoDeleteReplies(false);
    }
    return *m_manager;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, CancellationToken token)
{
    if (token.isCancelled())
        throw URLError(URLError::Cancelled);
    const QUrl url = request.url;
    if (!url.isValid() || url.isRelative())
        throw URLError(URLError::BadURL);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw URLError(URLError::UnsupportedURL);
    if (url.host().isEmpty())
        throw URLError(URLError::BadURL);
    // A line break in a field would end it early and smuggle whatever follows onto the wire.
    for (const HttpHeaders::Field &field : request.headers.fields()) {
        for (const QByteArray &part : {field.first, field.second}) {
            if (part.contains('\r') || part.contains('\n') || part.contains('\0'))
                throw URLError(URLError::BadURL);
        }
    }

    QNetworkRequest networkRequest(url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    for (const HttpHeaders::Field &field : request.headers.fields())
        networkRequest.setRawHeader(field.first, field.second);
    if (!request.headers.contains("User-Agent"))
        networkRequest.setRawHeader("User-Agent", "Quillora/" + appVersion().toUtf8());
    // Bodies as sent, so their length can be checked against Content-Length below.
    if (!request.headers.contains("Accept-Encoding"))
        networkRequest.setRawHeader("Accept-Encoding", "identity");

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        manager().sendCustomRequest(networkRequest, request.method, request.body));
    QNetworkReply *const raw = reply.get();

    // Declared after the reply: destroyed first, so no slot outlives this frame.
    ScopedConnections connections;
    AbortReason aborted = AbortReason::None;
    auto abortFor = [raw, &aborted](AbortReason reason) {
        if (aborted != AbortReason::None || raw->isFinished())
            return;
        aborted = reason;
        raw->abort(); // finishes the reply at once
    };

    auto *idleTimer = new QTimer(raw);
    idleTimer->setSingleShot(true);
    auto *totalTimer = new QTimer(raw);
    totalTimer->setSingleShot(true);
    connections.add(QObject::connect(idleTimer, &QTimer::timeout, raw, [abortFor]() { abortFor(AbortReason::TimedOut); }));
    connections.add(QObject::connect(totalTimer, &QTimer::timeout, raw, [abortFor]() { abortFor(AbortReason::TimedOut); }));
    // Any byte moving either way restarts the idle limit.
    auto stillMoving = [idleTimer]() { idleTimer->start(); };
    connections.add(QObject::connect(raw, &QNetworkReply::uploadProgress, raw, stillMoving));
    connections.add(QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, stillMoving));
    connections.add(QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                                     [abortFor, stillMoving, limit = request.maxResponseBytes](qint64 received, qint64 announced) {
                                         stillMoving();
                                         if (received > limit || announced > limit)
                                             abortFor(AbortReason::TooLarge);
                                     }));
    connections.add(QObject::connect(token.state(), &detail::CancellationState::cancelledNow, raw,
                                     [abortFor]() { abortFor(AbortReason::Cancelled); }));
    idleTimer->start(std::max<qint64>(1, request.idleTimeout.count()));
    totalTimer->start(std::max<qint64>(1, request.totalTimeout.count()));

    co_await raw;

    connections.disconnectAll();
    idleTimer->stop();
    totalTimer->stop();

    switch (aborted) {
    case AbortReason::TimedOut:
        throw URLError(URLError::TimedOut);
    case AbortReason::Cancelled:
        throw URLError(URLError::Cancelled);
    case AbortReason::TooLarge:
        throw URLError(URLError::DataLengthExceedsMaximum);
    case AbortReason::None:
        break;
    }

    const QNetworkReply::NetworkError error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer counts only when it arrived whole: a failure of the transport after the
    // status line (the connection dropped mid-body) is still a transport failure.
    if (error != QNetworkReply::NoError && (!status.isValid() || isTransportFailure(error)))
        throw URLError(codeFor(error));

    // Small answers may arrive whole before any progress is reported.
    if (raw->bytesAvailable() > request.maxResponseBytes)
        throw URLError(URLError::DataLengthExceedsMaximum);
    const QByteArray body = raw->readAll();

    // Qt sometimes takes a connection closed mid-body for the end of the body (when it
    // sees the close before the error): a body shorter than announced is a lost connection.
    const int statusCode = status.isValid() ? status.toInt() : 0;
    const bool bodyExpected = request.method != "HEAD" && statusCode >= 200 && statusCode != 204 && statusCode != 304;
    const QByteArray announced = raw->rawHeader("Content-Length").trimmed();
    if (bodyExpected && !announced.isEmpty()) {
        bool valid = false;
        const qint64 length = announced.toLongLong(&valid);
        if (valid && body.size() < length)
            throw URLError(URLError::NetworkConnectionLost);
    }
    // Without a length (chunked, or ended by the close) Qt gives no sign of a cut at all;
    // a JSON body that stops inside its JSON was cut.
    const bool isJson = raw->rawHeader("Content-Type").toLower().contains("json");
    if (bodyExpected && announced.isEmpty() && isJson && endsInsideJson(body))
        throw URLError(URLError::NetworkConnectionLost);

    HttpResponse response;
    response.statusCode = statusCode;
    for (const auto &pair : raw->rawHeaderPairs())
        response.headers.append(pair.first, pair.second);
    response.body = body;
    response.url = raw->url();
    co_return response;
}

} // namespace quillora
