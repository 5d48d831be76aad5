/*
 * A small HTTP/1.1 server runs inside the test process on QTcpServer. acceptConnections wires each
 * socket to readFrom, which buffers bytes and cuts off complete requests with parseRequest. Each
 * request is recorded and then answered through responseFor, which tries the path's queue, then
 * the handler, then 404. answer then handles hanging or delayed replies, and send writes a raw,
 * endless, truncated, paced or plain response. Leftover bytes of a partial request stay in
 * m_buffers until the next readyRead or until the socket disconnects.
 */
#include "HttpTestServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <utility>

namespace quillora::test {

namespace {

// Without a blank line, a request may grow to 1 MiB before it counts as malformed.
constexpr qsizetype MaxHeaderBytes = 1 << 20;

// Codes not listed still get a status line, with the generic word "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

bool hasHeaderIn(const HttpTestServer::Headers &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Parses one request from the front of `buffer`: its length when complete, 0 when more
// bytes are needed, -1 when it is malformed.
qsizetype parseRequest(const QByteArray &buffer, HttpTestServer::Request &request)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return buffer.size() > MaxHeaderBytes ? -1 : 0;
    // Splitting on '\n' and trimming each line also drops the '\r' of every CRLF.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Method, target and version must be exactly three space-separated parts, so a double space
    // also fails.
    if (requestLine.size() != 3)
        return -1;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.version = requestLine[2];
    const qsizetype query = request.target.indexOf('?');
    request.path = query < 0 ? request.target : request.target.left(query);
    request.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A header line with no colon, or one that starts with a colon, makes the whole request
        // malformed.
        if (colon <= 0)
            return -1;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    qsizetype position = headerEnd + 4;
    request.body.clear();
    // A chunked body takes precedence, and Content-Length is then ignored.
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        while (true) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", position);
            if (lineEnd < 0)
                return 0;
            bool ok = false;
            // The size is hex, and any extension after ';' is dropped: "1a;ext" gives 26.
            const qsizetype size = buffer.mid(position, lineEnd - position).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return -1;
            position = lineEnd + 2;
            if (size == 0) {
                // Trailers end with an empty line.
                const qsizetype end = buffer.indexOf("\r\n", position);
                if (end < 0)
                    return 0;
                // With no trailers, the request ends right after the empty line that follows the
                // zero chunk.
                if (end == position)
                    return position + 2;
                const qsizetype trailersEnd = buffer.indexOf("\r\n\r\n", position);
                return trailersEnd < 0 ? 0 : trailersEnd + 4;
            }
            // The whole chunk and its closing CRLF must have arrived; otherwise the parse waits
            // for more bytes.
            if (buffer.size() < position + size + 2)
                return 0;
            request.body += buffer.mid(position, size);
            position += size + 2;
        }
    }
    bool ok = true;
    const QByteArray lengthHeader = request.header("Content-Length");
    // A missing Content-Length means an empty body. With the header block ending at 40 and a
    // length of 5, the request is 44 + 5 = 49 bytes long.
    const qsizetype length = lengthHeader.isEmpty() ? 0 : lengthHeader.toLongLong(&ok);
    if (!ok || length < 0)
        return -1;
    if (buffer.size() < position + length)
        return 0;
    request.body = buffer.mid(position, length);
    return position + length;
}

} // namespace

HttpTestServer::Response HttpTestServer::Response::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    Response response;
    response.status = status;
    response.body = body;
    response.headers.append({"Content-Type", contentType});
    return response;
}

HttpTestServer::Response HttpTestServer::Response::json(int status, const QByteArray &body)
{
    return text(status, body, "application/json");
}

// Returns the response itself so that calls can be chained onto text() or json().
HttpTestServer::Response &HttpTestServer::Response::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

QByteArray HttpTestServer::Request::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool HttpTestServer::Request::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

// Port 0 lets the system pick a free port, and a failure to listen stops the whole test run.
HttpTestServer::HttpTestServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("HttpTestServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, &HttpTestServer::acceptConnections);
}

HttpTestServer::~HttpTestServer()
{
    // Sockets from nextPendingConnection are children of the server, so this reaches every
    // connection still alive.
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
}

quint16 HttpTestServer::port() const
{
    return m_server->serverPort();
}

QUrl HttpTestServer::url(const QString &path) const
{
    // The path is appended as given, so it should begin with "/".
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void HttpTestServer::enqueue(const QByteArray &path, Response response)
{
    m_queues[path].append(std::move(response));
}

void HttpTestServer::setResponse(const QByteArray &path, Response response)
{
    // A single entry is never taken off, so this answer repeats for every request.
    m_queues[path] = {std::move(response)};
}

void HttpTestServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

// Open connections, hanging sockets, the connection count and the endless byte count are left as
// they are.
void HttpTestServer::reset()
{
    m_queues.clear();
    m_handler = nullptr;
    m_requests.clear();
}

QList<HttpTestServer::Request> HttpTestServer::requests(const QByteArray &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        // Comparing with the full target as well lets a key with a query select only that exact
        // request.
        if (request.path == path || request.target == path)
            matching.append(request);
    }
    return matching;
}

bool HttpTestServer::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    // qWaitFor keeps the event loop running, which is what lets this server answer while the test
    // waits.
    return QTest::qWaitFor([&]() { return m_requests.size() >= count; }, int(timeout.count()));
}

int HttpTestServer::hangingConnections() const
{
    int open = 0;
    for (const QPointer<QTcpSocket> &socket : m_hanging) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

int HttpTestServer::answerHanging(const Response &response)
{
    int answered = 0;
    // Swapping the list out empties it, so each held socket is answered at most once; sockets
    // already closed are just dropped.
    for (const QPointer<QTcpSocket> &socket : std::exchange(m_hanging, {})) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            send(socket, response);
            ++answered;
        }
    }
    return answered;
}

void HttpTestServer::acceptConnections()
{
    // Drains every pending connection, since one newConnection signal may stand for several.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::readFrom(QTcpSocket *socket)
{
    // Answering may close the socket (and drop its buffer entry): work on a copy.
    const QPointer<QTcpSocket> guarded(socket);
    // Appended in place: a large upload arrives in many pieces.
    QByteArray buffer = m_buffers.take(socket);
    buffer += socket->readAll();
    // Loops so that several pipelined requests in one read are each answered in turn.
    while (!buffer.isEmpty()) {
        Request request;
        const qsizetype length = parseRequest(buffer, request);
        if (length == 0)
            break;
        // The rest of the buffer is dropped, and the client gets a bare 400 before the connection
        // closes.
        if (length < 0) {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        request.raw = buffer.left(length);
        buffer.remove(0, length);
        m_requests.append(request);
        // Emitted before the answer, so a listener sees the request already recorded.
        Q_EMIT requestReceived();
        answer(socket, request);
        // The answer may have closed or deleted the socket; then nothing is stored back for it.
        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState)
            return;
    }
    m_buffers.insert(socket, buffer);
}

HttpTestServer::Response HttpTestServer::responseFor(const Request &request)
{
    for (const QByteArray &key : {request.target, request.path}) {
        auto it = m_queues.find(key);
        if (it != m_queues.end() && !it->isEmpty())
            return it->size() > 1 ? it->takeFirst() : it->first();
    }
    if (m_handler)
        return m_handler(request);
    return Response::text(404, "not found");
}

void HttpTestServer::answer(QTcpSocket *socket, const Request &request)
{
    Response response = responseFor(request);
    // No bytes are written; the socket waits in m_hanging for answerHanging.
    if (response.hang) {
        m_hanging.append(socket);
        return;
    }
    if (request.method == "HEAD")
        response.closeAfterBodyBytes = 0;
    if (response.delayBeforeHeaders.count() > 0) {
        QPointer<QTcpSocket> guarded(socket);
        // The response is copied into the timer, and delayedAnswerDue fires even when the socket
        // is gone by then.
        QTimer::singleShot(response.delayBeforeHeaders, this, [this, guarded, response]() {
            if (guarded)
                send(guarded, response);
            Q_EMIT delayedAnswerDue();
        });
        return;
    }
    send(socket, response);
}

void HttpTestServer::send(QTcpSocket *socket, const Response &response)
{
    // The bytes go out untouched, with no status line or headers; an empty reply just closes the
    // connection.
    if (response.rawReply) {
        socket->write(*response.rawReply);
        socket->disconnectFromHost();
        return;
    }
    // Status and headers are sent, but the body, Content-Length and truncation settings do not
    // apply here.
    if (response.endlessChunks) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto &header : response.headers)
            head += header.first + ": " + header.second + "\r\n";
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        streamWithoutEnd(socket);
        return;
    }
    // 204 and 304 get no body and no computed Content-Length.
    const bool noBody = response.status == 204 || response.status == 304;
    // Without a length, or with a cut-short body, closing the connection is how the client learns
    // the body has ended.
    const bool closeAfter = !response.sendContentLength || response.closeAfterBodyBytes.has_value();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (!noBody && response.sendContentLength && !hasHeaderIn(response.headers, "Content-Length"))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (closeAfter && !hasHeaderIn(response.headers, "Connection"))
        head += "Connection: close\r\n";
    head += "\r\n";

    QByteArray body = noBody ? QByteArray() : response.body;
    if (response.closeAfterBodyBytes)
        body = body.left(*response.closeAfterBodyBytes);
    socket->write(head);

    // With no pacing, or nothing to pace, the whole body goes out in one write.
    if (response.chunkSize <= 0 || body.isEmpty()) {
        socket->write(body);
        if (closeAfter)
            socket->disconnectFromHost();
        return;
    }
    // Paced body: one piece now, the rest on a timer.
    auto offset = std::make_shared<qsizetype>(0);
    QPointer<QTcpSocket> guarded(socket);
    auto timer = new QTimer(this);
    // With a 10-byte body and a piece size of 4, the first 4 bytes go now, then 4 and 2 on timer
    // ticks, after which the timer stops itself.
    auto writePiece = [guarded, body, offset, timer, closeAfter, size = response.chunkSize]() {
        // If the socket is gone, the timer deletes itself and sends nothing more.
        if (!guarded) {
            timer->deleteLater();
            return;
        }
        guarded->write(body.mid(*offset, size));
        *offset += size;
        if (*offset >= body.size()) {
            timer->stop();
            timer->deleteLater();
            if (closeAfter)
                guarded->disconnectFromHost();
        }
    };
    connect(timer, &QTimer::timeout, this, writePiece);
    writePiece();
    // The timer starts only when the first piece did not already finish the body.
    if (*offset < body.size())
        timer->start(response.chunkInterval);
}

void HttpTestServer::streamWithoutEnd(QTcpSocket *socket)
{
    // Refilled as the system takes bytes off the socket, so what was sent is what the
    // client side let in (plus the kernel's buffers), never a pile in this process.
    static const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 's') + "\r\n";
    // About four chunks may wait on the socket at once, so memory stays bounded while the client
    // reads slowly.
    constexpr qint64 Queued = 4 * 0x10000;
    auto sent = std::make_shared<qint64>(0);
    auto refill = [this, socket, sent]() {
        // Writing stops when the socket closes, when the queue is full, or when the payload count
        // reaches EndlessStreamCap; it starts again on the next bytesWritten.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < Queued
               && *sent < EndlessStreamCap) {
            socket->write(chunk);
            *sent += 0x10000;
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, this, [this, refill](qint64 written) {
        // This adds each bytesWritten count, so it also includes the chunk-size lines and CRLFs,
        // while *sent counts only the 0x10000-byte payloads.
        m_endlessBytesSent += written;
        refill();
    });
    refill();
}

} // namespace quillora::test
