/*
 * Tests HttpTestServer, the scripted HTTP peer the client tests rely on. Each slot checks one
 * feature through a plain QNetworkAccessManager or a raw QTcpSocket rather than through the client
 * under test. fetch sends any request as a coroutine and collects status, body and error into an
 * Answer; get runs a GET to completion. Servers and managers are made per slot, so queued answers,
 * recorded requests and kept-alive connections stay within one test.
 */
#include "HttpTestServer.h"
#include "TaskOutcome.h"

#include <QBuffer>
#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QtTest>

using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// A status of 0 and an empty body mean nothing was received; error keeps Qt's transport verdict
// apart from the HTTP status.
struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

QCoro::Task<Answer> fetch(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method = "GET",
                          QIODevice *upload = nullptr)
{
    // The coroutine resumes inside the reply's own `finished`, which may come from an event
    // the reply is still handling: deleting it there frees it under its own feet.
    const auto later = [](QNetworkReply *done) { done->deleteLater(); };
    // sendCustomRequest takes any verb. An upload device, when given, must stay open and alive
    // until the reply finishes.
    std::unique_ptr<QNetworkReply, decltype(later)> reply(network.sendCustomRequest(request, method, upload), later);
    // Awaiting the reply pointer resumes the coroutine when the reply emits finished.
    co_await reply.get();
    // The body is read only while the reply is still open. The status attribute converts to 0 when
    // no status line came.
    co_return Answer {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->isOpen() ? reply->readAll() : QByteArray(),
                      reply->error()};
}

Answer get(QNetworkAccessManager &network, const QUrl &url)
{
    // await runs the coroutine to its end before returning the Answer.
    return await(fetch(network, QNetworkRequest(url)));
}

} // namespace

// The server other tests script their HTTP peers with: each feature they rely on.
class tst_HttpTestServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersInOrderAndRepeatsTheLast()
    {
        HttpTestServer server;
        QNetworkAccessManager network;
        // Two answers are queued for /token: the first request gets the 503, the second the 200,
        // and the third repeats the last one.
        server.enqueue("/token", HttpTestServer::Response::json(503, R"({"error":"busy"})"));
        server.enqueue("/token", HttpTestServer::Response::json(200, R"({"ok":1})"));
        const Answer first = get(network, server.url(QStringLiteral("/token")));
        // The query string is ignored when matching, so /token?attempt=2 takes the next queued
        // answer and is recorded under /token.
        const Answer second = get(network, server.url(QStringLiteral("/token?attempt=2")));
        const Answer third = get(network, server.url(QStringLiteral("/token")));
        QCOMPARE(first.status, 503);
        QCOMPARE(first.body, QByteArray(R"({"error":"busy"})"));
        QCOMPARE(second.status, 200);
        QCOMPARE(third.status, 200);
        QCOMPARE(server.requests("/token").size(), 3);
        QCOMPARE(server.connectionCount(), 1); // kept alive between answers
        // A path with nothing scripted gets a 404.
        QCOMPARE(get(network, server.url(QStringLiteral("/elsewhere"))).status, 404);
    }

    void handlerAnswersWhatNoQueueDoes()
    {
        HttpTestServer server;
        QNetworkAccessManager network;
        // The handler answers paths that have no queue or response set; request.path is the path
        // without its query.
        server.setHandler([](const HttpTestServer::Request &request) {
            return HttpTestServer::Response::text(201, "made " + request.path);
        });
        const Answer answer = get(network, server.url(QStringLiteral("/items")));
        QCOMPARE(answer.status, 201);
        QCOMPARE(answer.body, QByteArray("made /items"));
    }

    void recordsEachRequestWhole()
    {
        HttpTestServer server;
        QNetworkAccessManager network;
        QNetworkRequest request(server.url(QStringLiteral("/v1/upload?lang=de")));
        request.setRawHeader("Authorization", "Bearer secret-token");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // The body holds non-ASCII characters as UTF-8 bytes, which must come through byte for
        // byte.
        const QByteArray body = R"({"text":"Grüße"})";
        QBuffer upload;
        upload.setData(body);
        upload.open(QIODevice::ReadOnly);
        await(fetch(network, request, "POST", &upload));

        QCOMPARE(server.requests().size(), 1);
        const HttpTestServer::Request recorded = server.requests().first();
        QCOMPARE(recorded.method, QByteArray("POST"));
        QCOMPARE(recorded.target, QByteArray("/v1/upload?lang=de"));
        QCOMPARE(recorded.path, QByteArray("/v1/upload"));
        // Header lookup ignores case.
        QCOMPARE(recorded.header("authorization"), QByteArray("Bearer secret-token"));
        QVERIFY(!recorded.hasHeader("X-Absent"));
        QCOMPARE(recorded.body, body);
        QVERIFY(recorded.raw.startsWith("POST /v1/upload?lang=de HTTP/1.1\r\n"));
        QVERIFY(recorded.raw.endsWith("\r\n\r\n" + body));
    }

    void decodesAChunkedRequestSentInPieces()
    {
        HttpTestServer server;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(10000));
        // The pieces split a header name and the chunk framing across writes. The second chunk, 8
        // bytes, carries an extension ;ext=1 that must be skipped.
        const QList<QByteArray> pieces {"POST /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Enc",
                                        "oding: chunked\r\n\r\n5\r\nfirst\r\n",
                                        "8;ext=1\r\n, second\r\n0\r\n\r\n"};
        for (const QByteArray &piece : pieces) {
            socket.write(piece);
            socket.flush();
            // The pause between writes makes it likely that each piece arrives in a read of its
            // own.
            QTest::qWait(20);
        }
        QVERIFY(server.waitForRequests(1));
        const HttpTestServer::Request recorded = server.requests().first();
        QCOMPARE(recorded.body, QByteArray("first, second"));
        // raw keeps the bytes as sent, chunk framing included, while body holds the decoded
        // content.
        QCOMPARE(recorded.raw, pieces.join());
        QVERIFY(QTest::qWaitFor([&]() { return socket.bytesAvailable() > 0; }, 10000));
        // Nothing is scripted for /stream, so the answer is a 404.
        QVERIFY(socket.readAll().startsWith("HTTP/1.1 404 Not Found\r\n"));
    }

    void delaysTheAnswer()
    {
        HttpTestServer server;
        QNetworkAccessManager network;
        HttpTestServer::Response slow = HttpTestServer::Response::text(200, "late");
        slow.delayBeforeHeaders = 300ms;
        server.setResponse("/slow", slow);
        QElapsedTimer timer;
        timer.start();
        const Answer answer = get(network, server.url(QStringLiteral("/slow")));
        // 290 rather than 300 leaves room for timer granularity.
        QVERIFY(timer.elapsed() >= 290);
        QCOMPARE(answer.body, QByteArray("late"));
    }

    void closesMidBody()
    {
        HttpTestServer server;
        QNetworkAccessManager network;
        HttpTestServer::Response cut = HttpTestServer::Response::text(200, QByteArray(1000, 'x'));
        cut.closeAfterBodyBytes = 100;
        server.setResponse("/cut", cut);
        const Answer answer = get(network, server.url(QStringLiteral("/cut")));
        QCOMPARE(answer.error, QNetworkReply::RemoteHostClosedError);
        // Exactly the 100 bytes sent before the close arrive.
        QCOMPARE(answer.body.size(), 100);
    }

    void hangsUntilTheClientGivesUp()
    {
        HttpTestServer server;
        QNetworkAccessManager network;
        HttpTestServer::Response hang;
        hang.hang = true;
        server.setResponse("/hang", hang);
        QNetworkRequest request(server.url(QStringLiteral("/hang")));
        // A 300 ms transfer timeout makes the client give up on the hanging server.
        request.setTransferTimeout(300);
        const auto answer = TaskOutcome<Answer>::start(fetch(network, request));
        QVERIFY(server.waitForRequests(1));
        QCOMPARE(server.hangingConnections(), 1);
        QVERIFY(answer->wait());
        QVERIFY(answer->value().error != QNetworkReply::NoError);
        QCOMPARE(answer->value().status, 0); // nothing came
    }

    void answersAHangingRequestLate()
    {
        HttpTestServer server;
        QNetworkAccessManager network;
        HttpTestServer::Response hang;
        hang.hang = true;
        server.setResponse("/late", hang);
        const auto answer = TaskOutcome<Answer>::start(fetch(network, QNetworkRequest(server.url(QStringLiteral("/late")))));
        QVERIFY(server.waitForRequests(1));
        QVERIFY(!answer->isDone());
        // answerHanging answers every request held open and returns how many it answered.
        QCOMPARE(server.answerHanging(HttpTestServer::Response::text(200, "late")), 1);
        QVERIFY(answer->wait());
        QCOMPARE(answer->value().status, 200);
        QCOMPARE(answer->value().body, QByteArray("late"));
        QCOMPARE(server.answerHanging(HttpTestServer::Response::text(200, "again")), 0); // answered once
    }

    void pacesTheBody()
    {
        HttpTestServer server;
        QNetworkAccessManager network;
        HttpTestServer::Response paced = HttpTestServer::Response::text(200, QByteArray(4000, 'p'));
        // 4000 bytes in 1000-byte pieces make four pieces with three 50 ms pauses, 150 ms, checked
        // below with a small margin.
        paced.chunkSize = 1000;
        paced.chunkInterval = 50ms;
        server.setResponse("/paced", paced);
        QElapsedTimer timer;
        timer.start();
        const Answer answer = get(network, server.url(QStringLiteral("/paced")));
        QVERIFY(timer.elapsed() >= 140); // three pauses
        QCOMPARE(answer.body, QByteArray(4000, 'p'));
    }
};

QTEST_GUILESS_MAIN(tst_HttpTestServer)
#include "tst_httptestserver.moc"
