#include "services/net/HttpClient.h"

#include "services/app/BundleVersion.h"
#include "services/net/URLError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <coroutine>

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

// Holds the reply of one send. A reply abandoned before it finished (its coroutine ended
// early) must not resume anything any more: silence it before aborting. A reply that is
// already gone (its manager went first) is left alone.
class OwnedReply final {
public:
    explicit OwnedReply(QNetworkReply *reply) : m_reply(reply) {}
    ~OwnedReply()
    {
        if (!m_reply)
            return;
        if (!m_reply->isFinished()) {
            m_reply->blockSignals(true);
            m_reply->abort();
        }
        // The sender may be resumed inside the reply's own signal.
        m_reply->deleteLater();
    }
    OwnedReply(const OwnedReply &) = delete;
    OwnedReply &operator=(const OwnedReply &) = delete;

    QNetworkReply *get() const { return m_reply.data(); }

private:
    QPointer<QNetworkReply> m_reply;
};

// Waits for the reply to finish, or to be destroyed unfinished: a reply its manager
// deletes never sends `finished`, and its sender must not wait for ever.
class ReplyEnd final {
public:
    explicit ReplyEnd(QNetworkReply *reply) : m_reply(reply) {}
    // Copyable as co_await needs it: a copy made before the wait holds no connection.
    ~ReplyEnd() { disconnect(); }

    bool await_ready() const noexcept { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_finished = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this, handle]() {
            disconnect();
            handle.resume();
        });
        m_destroyed = QObject::connect(m_reply, &QObject::destroyed, [this, handle]() {
            m_gone = true;
            disconnect();
            handle.resume();
        });
    }
    // False when the reply was destroyed before it finished: it must not be touched again.
    bool await_resume() const noexcept { return !m_gone; }

private:
    void disconnect()
    {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_destroyed);
    }

    QNetworkReply *m_reply;
    bool m_gone = false;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_destroyed;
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

// What Qt may hold of an answer body before the client has taken it.
constexpr qint64 ReadBufferBytes = 256 * 1024;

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
    const Lifetime::Guard alive = m_lifetime.guard(token);
    if (alive.token().isCancelled())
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

    const OwnedReply reply(manager().sendCustomRequest(networkRequest, request.method, request.body));
    QNetworkReply *const raw = reply.get();
    // Qt buffers no more than this, and reads from the socket only as the body below takes
    // it: a fast endless answer cannot fill memory before the size limit sees it.
    raw->setReadBufferSize(ReadBufferBytes);

    QByteArray body;
    AbortReason aborted = AbortReason::None;
    // Declared after the reply and what the slots reach: destroyed first, so no slot
    // outlives this frame.
    ScopedConnections connections;
    auto abortFor = [raw, &aborted](AbortReason reason) {
        if (aborted != AbortReason::None || raw->isFinished())
            return;
        aborted = reason;
        raw->abort(); // finishes the reply at once
    };
    const qint64 limit = request.maxResponseBytes;
    auto takeBody = [raw, &body, abortFor, limit]() {
        body += raw->read(std::max<qint64>(0, limit + 1 - body.size()));
        if (body.size() > limit)
            abortFor(AbortReason::TooLarge);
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
    // Qt's transfer thread takes the buffer limit only once its transfer exists, which is
    // after the request was handed over (later still for one with a body): set it again as
    // soon as the transfer shows, before the answer can come, and at the answer's start.
    const auto limitReadBuffer = [raw]() { raw->setReadBufferSize(ReadBufferBytes); };
    connections.add(QObject::connect(raw, &QNetworkReply::socketStartedConnecting, raw, limitReadBuffer));
    connections.add(QObject::connect(raw, &QNetworkReply::requestSent, raw, limitReadBuffer));
    connections.add(QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, limitReadBuffer));
    connections.add(QObject::connect(raw, &QNetworkReply::readyRead, raw, takeBody));
    connections.add(QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                                     [abortFor, stillMoving, limit](qint64, qint64 announced) {
                                         stillMoving();
                                         if (announced > limit)
                                             abortFor(AbortReason::TooLarge);
                                     }));
    connections.add(QObject::connect(alive.token().state(), &detail::CancellationState::cancelledNow, raw,
                                     [abortFor]() { abortFor(AbortReason::Cancelled); }));
    idleTimer->start(std::max<qint64>(1, request.idleTimeout.count()));
    totalTimer->start(std::max<qint64>(1, request.totalTimeout.count()));

    // A named awaiter: GCC 12 destroys a temporary built inside a co_await twice.
    ReplyEnd ended(raw);
    const bool replyLived = co_await ended;
    alive.check();
    // Gone with its timers: nothing of it may be touched.
    if (!replyLived)
        throw URLError(URLError::Cancelled);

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

    // Small answers may arrive whole before any readyRead was handled.
    takeBody();
    if (body.size() > limit)
        throw URLError(URLError::DataLengthExceedsMaximum);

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
