#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace quillora::test {

// An HTTP/1.1 server on 127.0.0.1 (a free port) inside the test process, running on the
// thread that creates it (its event loop must run for it to answer). Each answer is
// scripted: per path a queue of responses (the last one repeats), else a handler, else
// 404. Every request is recorded with its raw bytes.
class HttpTestServer final : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Response {
        int status = 200;
        Headers headers;          // sent as given, after the status line
        QByteArray body;
        // Wait this long before sending anything.
        std::chrono::milliseconds delayBeforeHeaders {0};
        // Read the request and never answer (the connection stays open).
        bool hang = false;
        // Send the headers (announcing the whole body) and only this many body bytes,
        // then close the connection.
        std::optional<qint64> closeAfterBodyBytes;
        // Announce the body with Content-Length (else the end of the body closes the
        // connection). A Content-Length in `headers` replaces the computed one.
        bool sendContentLength = true;
        // Send the body in pieces of this many bytes, this far apart (0: all at once).
        qint64 chunkSize = 0;
        std::chrono::milliseconds chunkInterval {0};
        // Send a chunked body that never ends, as fast as the client takes it (at most
        // EndlessStreamCap bytes, so that a client that never stops cannot fill the machine).
        bool endlessChunks = false;
        // Send exactly these bytes as the whole answer (no status line or headers of its
        // own), then close the connection; empty: close without answering.
        std::optional<QByteArray> rawReply;

        static Response text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
        static Response json(int status, const QByteArray &body);
        Response &withHeader(const QByteArray &name, const QByteArray &value);
    };

    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QByteArray path;   // without the query
        QByteArray version;
        Headers headers;   // as sent, in order
        QByteArray body;   // decoded when sent in chunks
        QByteArray raw;    // every byte of the request as received
        // The first header of that name (case-insensitive); empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    using Handler = std::function<Response(const Request &)>;

    static constexpr qint64 EndlessStreamCap = qint64(1) << 30;

    explicit HttpTestServer(QObject *parent = nullptr);
    ~HttpTestServer() override;

    quint16 port() const;
    // http://127.0.0.1:<port><path>
    QUrl url(const QString &path = QStringLiteral("/")) const;

    // Answers the next request for `path` (without query; a key with a query matches
    // that exact target first). Queued answers go in order; the last one stays.
    void enqueue(const QByteArray &path, Response response);
    // Replaces the queue of `path` with this one answer.
    void setResponse(const QByteArray &path, Response response);
    // For requests no queue answers.
    void setHandler(Handler handler);
    void reset(); // forget queues, handler and recorded requests

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(const QByteArray &path) const;
    // Runs the event loop until `count` requests have arrived in all, or `timeout` passed.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Connections accepted so far (a client may reuse one for several requests).
    int connectionCount() const { return m_connectionCount; }
    // Connections currently held open by hanging answers.
    int hangingConnections() const;
    // Sends `response` on every connection a hanging answer holds open, as a late answer;
    // returns how many got it.
    int answerHanging(const Response &response);
    // Body bytes of endless answers the system has taken from the server so far.
    qint64 endlessBytesSent() const { return m_endlessBytesSent; }

Q_SIGNALS:
    void requestReceived();
    // A delayed answer's time came: it went out, unless its connection was already gone.
    void delayedAnswerDue();

private:
    void acceptConnections();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    void send(QTcpSocket *socket, const Response &response);
    void streamWithoutEnd(QTcpSocket *socket);
    Response responseFor(const Request &request);

    QTcpServer *m_server;
    QHash<QByteArray, QList<Response>> m_queues;
    Handler m_handler;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_hanging;
    int m_connectionCount = 0;
    qint64 m_endlessBytesSent = 0;
};

} // namespace quillora::test

// For QTest data tables.
Q_DECLARE_METATYPE(quillora::test::HttpTestServer::Response)
Q_DECLARE_METATYPE(quillora::test::HttpTestServer::Request)
