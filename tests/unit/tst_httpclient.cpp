/*
 * Unit tests send requests through HttpClient to a scripted local HttpTestServer and check two
 * things: what reaches the wire and what the caller gets back. They then test the body builders
 * and text helpers that go with the client. Each network test builds its own server and client,
 * scripts the answer for one path, and sends through test::await or TaskOutcome. It then compares
 * the outcome with the requests the server recorded. failureCode turns each outcome into a
 * URLError code, where 0 means an answer arrived, whatever its status. Each data-driven slot pairs
 * with a _data table that QTest runs row by row.
 */
#include "CommaDecimalLocale.h"
#include "HttpTestServer.h"
#include "services/net/FormatFixed.h"
#include "services/net/HttpClient.h"
#include "services/net/JsonBody.h"
#include "services/net/MultipartBody.h"
#include "services/net/ResponseText.h"
#include "services/net/URLError.h"
#include "TaskOutcome.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace quillora;
using test::HttpTestServer;
using namespace std::chrono_literals;

namespace {

// The URLError code a send ends with; 0 when it ends with an answer.
int failureCode(QCoro::Task<HttpResponse> task)
{
    try {
        test::await(std::move(task));
    } catch (const URLError &error) {
        // Only URLError is caught, so any other exception passes through and fails the test rather
        // than being counted as a code.
        return error.code();
    }
    return 0;
}

// Sends pieces × 10 bytes of 'x' in 10-byte pieces with the interval between them. pacedBody(50,
// 100ms) is 500 bytes with 49 pauses, about 4.9 s: well over an idle limit of 2 s and above the
// 4500 ms floor. pacedBody(400, 50ms) has 399 pauses, about 20 s, far past a total limit of 600
// ms.
HttpTestServer::Response pacedBody(int pieces, std::chrono::milliseconds interval)
{
    auto response = HttpTestServer::Response::text(200, QByteArray(pieces * 10, 'x'));
    response.chunkSize = 10;
    response.chunkInterval = interval;
    return response;
}

} // namespace

// Each slot builds its own server and client, so no scripted answer, recorded request or open
// connection carries over from one test to the next.
class TestHttpClient : public QObject {
    Q_OBJECT

    HttpRequest requestTo(const HttpTestServer &server, const QString &path = QStringLiteral("/v1/thing"))
    {
        // Every request gets finite idle and total limits, so a test whose server hangs still
        // ends; tests that measure time override both.
        HttpRequest request;
        request.url = server.url(path);
        request.idleTimeout = 5s;
        request.totalTimeout = 10s;
        return request;
    }

private Q_SLOTS:
    void sendsTheRequestAsGiven()
    {
        HttpTestServer server;
        // The answer header is written as X-Request-Id and read back below in lower case, so
        // header lookup on the response must ignore case.
        server.setResponse("/v1/thing", HttpTestServer::Response::json(201, "{\"ok\":true}").withHeader("X-Request-Id", "r-42"));
        HttpClient client;

        // The query string must reach the server unchanged as part of the request target.
        HttpRequest request = requestTo(server, QStringLiteral("/v1/thing?mode=fast"));
        request.headers.append("Authorization", "Bearer tok");
        request.headers.append("Content-Type", "application/octet-stream");
        request.headers.append("x-device-id", "D-1");
        // The length 17 is given because the body starts with a NUL, which would otherwise end the
        // literal. The CR LF and the boundary-like line inside it check that the body is sent byte
        // for byte, not reframed.
        const QByteArray body("\x00\x01\r\n--binary--\r\n\xff", 17);
        request.body = body;

        // No method is set on the request, yet the test expects the server to record POST for it.
        const HttpResponse response = test::await(client.send(request));
        QCOMPARE(response.statusCode, 201);
        QCOMPARE(response.body, QByteArray("{\"ok\":true}"));
        QCOMPARE(response.headers.value("x-request-id"), QByteArray("r-42"));

        QCOMPARE(server.requests().size(), 1);
        const HttpTestServer::Request sent = server.requests().first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.target, QByteArray("/v1/thing?mode=fast"));
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(sent.header("x-device-id"), QByteArray("D-1"));
        QCOMPARE(sent.header("Content-Length"), QByteArray::number(body.size()));
        QCOMPARE(sent.body, body);
        // The raw bytes must end with the blank line and then the body, so nothing is added after
        // the body.
        QVERIFY(sent.raw.endsWith("\r\n\r\n" + body));
        // The client must not add cookies of its own.
        QVERIFY(!sent.hasHeader("Cookie"));
    }

    // Whatever the status, an answer is an answer: the caller judges the status and reads
    // the body, whatever Qt's own reading of that status is.
    void everyStatusIsAnAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("extraHeader");
        for (int status : {200, 202, 204, 400, 401, 403, 404, 405, 409, 410, 413, 418, 422, 429, 500, 501, 502, 503, 504})
            QTest::addRow("%d", status) << status << QByteArray();
        QTest::newRow("401 with a challenge") << 401 << QByteArray("Bearer realm=\"api\"");
        QTest::newRow("407 from the server") << 407 << QByteArray();
    }
    void everyStatusIsAnAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, extraHeader);
        HttpTestServer server;
        // A 204 carries no body, so its expected body is empty. Every other status gets a JSON
        // error naming itself; status 404, for example, gives {"error":{"message":"status 404"}}.
        const QByteArray body = status == 204 ? QByteArray() : "{\"error\":{\"message\":\"status " + QByteArray::number(status) + "\"}}";
        auto response = HttpTestServer::Response::json(status, body);
        if (!extraHeader.isEmpty())
            response.withHeader(status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate", extraHeader);
        server.setResponse("/v1/thing", response);
        HttpClient client;

        const HttpResponse answer = test::await(client.send(requestTo(server)));
        QCOMPARE(answer.statusCode, status);
        QCOMPARE(answer.body, body);
        // A single recorded request shows the client did not send again, not even after a 401 with
        // a challenge.
        QCOMPARE(server.requests().size(), 1);
    }

    // Redirects come back as they are: a Location elsewhere never receives the request
    // (nor its Authorization).
    void redirectsAreNotFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }
    void redirectsAreNotFollowed()
    {
        QFETCH(int, status);
        HttpTestServer server;
        HttpTestServer elsewhere;
        // The Location points at a second server, which would record any request that followed it.
        const QByteArray location = elsewhere.url(QStringLiteral("/collect")).toEncoded();
        server.setResponse("/v1/thing", HttpTestServer::Response::text(status, "moved").withHeader("Location", location));
        HttpClient client;
        HttpRequest request = requestTo(server);
        request.headers.append("Authorization", "Bearer secret-token");

        const HttpResponse answer = test::await(client.send(request));
        QCOMPARE(answer.statusCode, status);
        QCOMPARE(answer.headers.value("Location"), location);
        // The pause gives a followed redirect time to reach the second server before its count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(elsewhere.requests().size(), 0);
        QCOMPARE(server.requests().size(), 1);
    }

    void transportFailures_data()
    {
        QTest::addColumn<HttpTestServer::Response>("response");
        QTest::addColumn<int>("code");

        // The JSON is longer than 12 bytes, so the server closes after only part of the length it
        // announced.
        auto cut = HttpTestServer::Response::json(200, "{\"text\":\"the whole answer is longer than this\"}");
        cut.closeAfterBodyBytes = 12; // a valid-looking prefix would still not be decoded
        QTest::newRow("body cut short of Content-Length") << cut << int(URLError::NetworkConnectionLost);

        auto cutError = HttpTestServer::Response::json(500, "{\"error\":\"a long explanation of the failure\"}");
        // The same cut on an error status must still count as a lost connection, not as a 500
        // answer with a partial body.
        cutError.closeAfterBodyBytes = 5;
        QTest::newRow("error body cut short") << cutError << int(URLError::NetworkConnectionLost);

        // Qt takes a chunked body cut short for a whole one about a third of the time.
        HttpTestServer::Response cutChunked;
        // The first chunk declares 9 bytes and carries exactly {"text":" . The second declares
        // 0x20, that is 32 bytes, but only the 13 of "not all of it" follow before the close, so
        // no zero-size chunk ever ends the body.
        cutChunked.rawReply = QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "9\r\n{\"text\":\"\r\n20\r\nnot all of it");
        QTest::newRow("chunked JSON cut") << cutChunked << int(URLError::NetworkConnectionLost);

        HttpTestServer::Response closed;
        // An empty raw reply means the connection closes without a single byte of answer.
        closed.rawReply = QByteArray();
        QTest::newRow("closed without an answer") << closed << int(URLError::NetworkConnectionLost);

        HttpTestServer::Response garbage;
        garbage.rawReply = QByteArray("this is not HTTP at all\r\n\r\n");
        // Qt reads a garbled answer as a connection closed before the answer came.
        QTest::newRow("not HTTP") << garbage << int(URLError::NetworkConnectionLost);
    }
    void transportFailures()
    {
        QFETCH(HttpTestServer::Response, response);
        QFETCH(int, code);
        HttpTestServer server;
        server.setResponse("/v1/thing", response);
        // One client serves all hundred rounds, so each failed exchange must leave it fit for the
        // next send.
        HttpClient client;
        // Qt sees the close and the end of the data in either order: try both often enough.
        for (int round = 0; round < 100; ++round)
            QCOMPARE(failureCode(client.send(requestTo(server))), code);
    }

    // Bodies without a length end where they end; only JSON that stops inside itself was cut.
    void wholeBodiesWithoutLengthAreAnswers_data()
    {
        QTest::addColumn<HttpTestServer::Response>("response");
        QTest::addColumn<QByteArray>("body");
        // The braces, brackets and escaped quote inside strings mean a check for JSON that stops
        // inside itself must skip string contents. The outer structure does close.
        const QByteArray tricky = "{\"text\":\"a } ] \\\" { [\",\"n\":[1,{\"b\":\"}\"}]}";
        HttpTestServer::Response chunked;
        // The chunk size is written in hex, as chunked framing requires, and a zero-size chunk
        // ends the body, so this body is complete.
        chunked.rawReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
            + QByteArray::number(tricky.size(), 16) + "\r\n" + tricky + "\r\n0\r\n\r\n";
        QTest::newRow("chunked JSON") << chunked << tricky;
        auto closeDelimited = HttpTestServer::Response::json(200, tricky);
        // With neither Content-Length nor chunking, the body ends when the server closes the
        // connection.
        closeDelimited.sendContentLength = false;
        QTest::newRow("JSON ended by the close") << closeDelimited << tricky;
        // Text that is not JSON, even with unbalanced braces, is taken whole when the close ends
        // it.
        auto text = HttpTestServer::Response::text(200, "{{{ not json");
        text.sendContentLength = false;
        QTest::newRow("text ended by the close") << text << QByteArray("{{{ not json");
    }
    void wholeBodiesWithoutLengthAreAnswers()
    {
        QFETCH(HttpTestServer::Response, response);
        QFETCH(QByteArray, body);
        HttpTestServer server;
        server.setResponse("/v1/thing", response);
        HttpClient client;
        const HttpResponse answer = test::await(client.send(requestTo(server)));
        QCOMPARE(answer.statusCode, 200);
        QCOMPARE(answer.body, body);
    }

    void refusedConnectionCannotConnect()
    {
        // Listening on port 0 lets the system pick a free port. Closing the listener at once
        // leaves a port where nothing accepts, so the connect is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        HttpRequest request;
        // No limits are set here: the refusal itself must end the send.
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/v1/thing").arg(port));
        HttpClient client;
        QCOMPARE(failureCode(client.send(request)), int(URLError::CannotConnectToHost));
    }

    void unusableRequestsFailBeforeTheNetwork_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::addColumn<int>("code");
        // An empty url keeps the server's own URL, so this row tests only the header. A CR LF in
        // the value would start a second header line.
        QTest::newRow("line break in a header") << QString() << QByteArray("Bearer x\r\nX-Evil: 1") << int(URLError::BadURL);
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/v1/thing") << QByteArray("ok") << int(URLError::UnsupportedURL);
        QTest::newRow("relative") << QStringLiteral("/v1/thing") << QByteArray("ok") << int(URLError::BadURL);
    }
    void unusableRequestsFailBeforeTheNetwork()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, headerValue);
        QFETCH(int, code);
        HttpTestServer server;
        HttpClient client;
        HttpRequest request = requestTo(server);
        if (!url.isEmpty())
            request.url = QUrl(url);
        request.headers.append("Authorization", headerValue);
        QCOMPARE(failureCode(client.send(request)), code);
        QTest::qWait(50);
        // No recorded request shows that each check ran before any connection was made.
        QCOMPARE(server.requests().size(), 0);
    }

    // The idle limit runs while nothing moves; the total limit bounds the whole exchange.
    // Which limit ended an exchange shows in the outcome and in a lower bound of its time;
    // the upper bounds only tell the limits apart (each far below the other limit) and guard
    // against a hang, so a slow machine cannot trip them.
    void timeLimits_data()
    {
        QTest::addColumn<HttpTestServer::Response>("response");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<bool>("timesOut");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");

        HttpTestServer::Response hang;
        hang.hang = true;
        // The server never answers. With idle 200 ms and total 30 s, the idle limit must end the
        // exchange, after at least 150 ms.
        QTest::newRow("no answer: idle limit") << hang << 200 << 30000 << true << 150 << 25000;
        // With the limits swapped, the total limit of 300 ms ends the exchange first, after at
        // least 250 ms.
        QTest::newRow("no answer: total limit") << hang << 30000 << 300 << true << 250 << 25000;
        // Had the headers come first, the answer would be a 200.
        auto late = HttpTestServer::Response::text(200, "late");
        // The headers come after 3 s while the idle limit is 200 ms, so the idle limit ends the
        // exchange before any answer.
        late.delayBeforeHeaders = 3s;
        QTest::newRow("headers later than the idle limit") << late << 200 << 30000 << true << 150 << 25000;
        // Pieces far apart compared with the timer's accuracy, far closer than the idle limit;
        // the whole body lasts more than twice that limit.
        QTest::newRow("trickle under the idle limit") << pacedBody(50, 100ms) << 2000 << 60000 << false << 4500 << 25000;
        // Left alone the body would take 20 s and end well.
        QTest::newRow("trickle past the total limit") << pacedBody(400, 50ms) << 5000 << 600 << true << 550 << 15000;
    }
    void timeLimits()
    {
        QFETCH(HttpTestServer::Response, response);
        QFETCH(int, idleMs);
        QFETCH(int, totalMs);
        QFETCH(bool, timesOut);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        HttpTestServer server;
        server.setResponse("/v1/thing", response);
        HttpClient client;
        HttpRequest request = requestTo(server);
        // The row's limits replace the defaults from requestTo.
        request.idleTimeout = std::chrono::milliseconds(idleMs);
        request.totalTimeout = std::chrono::milliseconds(totalMs);

        // The clock starts before the send, so the measured span covers connecting as well as
        // waiting.
        QElapsedTimer clock;
        clock.start();
        const int code = failureCode(client.send(request));
        const qint64 elapsed = clock.elapsed();
        // A row that does not time out must end with an answer, code 0, not with any other
        // failure.
        QCOMPARE(code, timesOut ? int(URLError::TimedOut) : 0);
        QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    }

    void timedOutDescribesItself()
    {
        const URLError error(URLError::TimedOut);
        QCOMPARE(error.errorDescription(), QStringLiteral("The request timed out."));
        // Together with the -999 expected for a cancel, this pins the numeric values of the codes,
        // not only their names.
        QCOMPARE(int(error.code()), -1001);
    }

    // A caller's cancel is not a timeout: -999 at once, and the connection is dropped.
    void cancelAbortsTheRequestInFlight()
    {
        HttpTestServer server;
        HttpTestServer::Response hang;
        hang.hang = true;
        server.setResponse("/v1/thing", hang);
        HttpClient client;
        CancellationToken token;
        // The token is copied into the lambdas, and the test relies on a cancel through that copy
        // reaching the send. The zero-delay timer defers the cancel until the server has finished
        // handling requestReceived.
        connect(&server, &HttpTestServer::requestReceived, this, [token]() { QTimer::singleShot(0, [token]() { token.cancel(); }); });

        // The code must be Cancelled, not TimedOut: requestTo's limits of 5 s and 10 s are far
        // from reached when the deferred cancel fires.
        QCOMPARE(failureCode(client.send(requestTo(server), token)), int(URLError::Cancelled));
        QCOMPARE(server.requests().size(), 1);
        // QTRY_COMPARE keeps polling, since the server sees the connection close some time after
        // the send has ended.
        QTRY_COMPARE(server.hangingConnections(), 0);
    }

    void cancelledTokenSendsNothing()
    {
        HttpTestServer server;
        HttpClient client;
        CancellationToken token;
        // The token is cancelled before send is called, so the client must fail without
        // connecting.
        token.cancel();
        QCOMPARE(failureCode(client.send(requestTo(server), token)), int(URLError::Cancelled));
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);
    }

    void oversizedAnswerIsRefused_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced by Content-Length") << true;
        QTest::newRow("ended by closing") << false;
    }
    void oversizedAnswerIsRefused()
    {
        QFETCH(bool, announced);
        HttpTestServer server;
        // A 64 KiB HTML body meets a limit of 4096 bytes. The status is 500, so error answers are
        // limited too.
        auto big = HttpTestServer::Response::text(500, QByteArray(64 * 1024, '<'), "text/html");
        // With Content-Length the size is known from the headers; without it, the limit must catch
        // the body as it is read until the close.
        big.sendContentLength = announced;
        server.setResponse("/v1/thing", big);
        HttpClient client;
        HttpRequest request = requestTo(server);
        request.maxResponseBytes = 4096;
        QCOMPARE(failureCode(client.send(request)), int(URLError::DataLengthExceedsMaximum));
    }

    // An answer streamed without end is cut at the limit while it arrives: the client takes
    // no more off the wire than the limit and Qt's bounded buffer (plus the kernel's).
    void endlessStreamStopsAtTheLimit()
    {
        HttpTestServer server;
        HttpTestServer::Response endless;
        // The server keeps sending chunks and never ends the body, so only the size limit can end
        // the exchange.
        endless.endlessChunks = true;
        server.setResponse("/v1/thing", endless);
        HttpClient client;
        HttpRequest request = requestTo(server);
        request.maxResponseBytes = 1024 * 1024;
        // Long time limits make sure the size limit, not a timeout, ends the exchange.
        request.idleTimeout = 60s;
        request.totalTimeout = 60s;
        QCOMPARE(failureCode(client.send(request)), int(URLError::DataLengthExceedsMaximum));
        const qint64 sent = server.endlessBytesSent();
        // More than 1 MiB must have gone out, or the limit was never reached.
        QVERIFY2(sent > request.maxResponseBytes, QByteArray::number(sent).constData());
        // Loopback socket buffers hold a few MiB at most.
        QVERIFY2(sent < request.maxResponseBytes + 32 * 1024 * 1024, QByteArray::number(sent).constData());
    }

    // Destroying the client ends its sends in flight with an error, never a wait for ever.
    void destroyedClientEndsItsSends()
    {
        HttpTestServer server;
        HttpTestServer::Response hang;
        hang.hang = true;
        server.setResponse("/v1/thing", hang);
        // The client lives behind a unique_ptr so the test can destroy it while its sends are
        // pending.
        auto client = std::make_unique<HttpClient>();
        const auto first = test::TaskOutcome<HttpResponse>::start(client->send(requestTo(server)));
        const auto second = test::TaskOutcome<HttpResponse>::start(client->send(requestTo(server)));
        // Both requests must be hanging on the server before the client goes, so the destruction
        // ends sends that are truly in flight.
        QVERIFY(server.waitForRequests(2));
        client.reset();
        QVERIFY(first->wait());
        QVERIFY(second->wait());
        // Each pending send must end with ObjectDestroyedError, not with a URLError.
        QVERIFY_THROWS_EXCEPTION(ObjectDestroyedError, first->value());
        QVERIFY_THROWS_EXCEPTION(ObjectDestroyedError, second->value());
        // The server's hanging connections must close once the client is gone.
        QTRY_COMPARE(server.hangingConnections(), 0);
    }

    void multipartBodyIsByteExact()
    {
        // The boundary is fixed here so the expected bytes can be written out in full. Each part
        // is the boundary line, its headers, a blank line, the content and a CR LF, and finish
        // adds the closing --boundary-- line.
        MultipartBody body("Boundary-XYZ", 600);
        body.appendField(QStringLiteral("model"), "gpt-4o-transcribe");
        // The file content holds a NUL and a CR LF, so it is given with an explicit length of 6
        // and must be copied byte for byte.
        body.appendFile(QStringLiteral("file"), QStringLiteral("recording_1.m4a"), "audio/m4a", QByteArray("\x00\r\nAAC", 6));
        body.appendField(QStringLiteral("duration"), "2.50");
        body.finish();
        QCOMPARE(body.contentType(), QByteArray("multipart/form-data; boundary=Boundary-XYZ"));
        QCOMPARE(body.data(), QByteArray("--Boundary-XYZ\r\n"
                                         "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
                                         "gpt-4o-transcribe\r\n"
                                         "--Boundary-XYZ\r\n"
                                         "Content-Disposition: form-data; name=\"file\"; filename=\"recording_1.m4a\"\r\n"
                                         "Content-Type: audio/m4a\r\n\r\n"
                                         + QByteArray("\x00\r\nAAC", 6)
                                         + "\r\n"
                                           "--Boundary-XYZ\r\n"
                                           "Content-Disposition: form-data; name=\"duration\"\r\n\r\n"
                                           "2.50\r\n"
                                           "--Boundary-XYZ--\r\n"));
    }

    void multipartNamesCannotBreakTheirHeader()
    {
        MultipartBody body("B");
        // The filename holds a quote, a CR and an LF. The quote becomes %22, CR %0D and LF %0A, so
        // the name can neither close its quotes nor start a new header line. The colon and space
        // stay as they are.
        body.appendFile(QStringLiteral("file"), QStringLiteral("a\"b\r\nX-Evil: 1.m4a"), "audio/m4a", "x");
        // finish is not called; the part's header is already in data() without it.
        QVERIFY(body.data().contains("filename=\"a%22b%0D%0AX-Evil: 1.m4a\"\r\n"));
    }

    void uuidBoundaryIsCanonicalUpperCase()
    {
        const QByteArray boundary = MultipartBody::uuidBoundary();
        // The boundary must be eight, four, four, four and twelve upper-case hex digits, joined by
        // hyphens.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                     .match(QString::fromLatin1(boundary))
                     .hasMatch(),
                 boundary.constData());
        // A second call must give a different boundary.
        QVERIFY(MultipartBody::uuidBoundary() != boundary);
    }

    void jsonBodyLeavesOutAbsentValues()
    {
        // An empty QString is still written, as a key with an empty string, while an empty
        // optional leaves its key out.
        const QByteArray json = JsonBody()
                                    .set(QStringLiteral("text"), QString())
                                    .set(QStringLiteral("targetLanguage"), QStringLiteral("English"))
                                    .set(QStringLiteral("personalizationContext"), std::optional<QString>())
                                    .set(QStringLiteral("temperature"), 0.3)
                                    .toJson();
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        // QJsonObject returns its keys sorted, so this order is alphabetical, not the order of the
        // set calls.
        QCOMPARE(object.keys(), (QStringList{QStringLiteral("targetLanguage"), QStringLiteral("temperature"), QStringLiteral("text")}));
        // The default "absent" would show if the key were missing; an empty string shows the key
        // was written.
        QCOMPARE(object.value(QStringLiteral("text")).toString(QStringLiteral("absent")), QString());
        QVERIFY(json.contains("\"temperature\":0.3"));
        // The JSON must be compact, with no line breaks.
        QVERIFY(!json.contains('\n'));
    }

    // The C formats "%.0f", "%.1f", "%.2f": ties of the binary value round as printf rounds.
    void formatFixedWritesAsC_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0.25 MB") << 0.25 << 2 << QStringLiteral("0.25");
        QTest::newRow("11.25 s") << 11.25 << 0 << QStringLiteral("11");
        // 12.5 and 13.5 are exact binary ties and go to the even neighbour, as 0.125 does at two
        // decimals. 2.675 is stored a little below 2.675, so it rounds down to 2.67.
        QTest::newRow("12.5 to even") << 12.5 << 0 << QStringLiteral("12");
        QTest::newRow("13.5 to even") << 13.5 << 0 << QStringLiteral("14");
        QTest::newRow("0.125 to even") << 0.125 << 2 << QStringLiteral("0.12");
        QTest::newRow("2.675 below the tie") << 2.675 << 2 << QStringLiteral("2.67");
        QTest::newRow("25 MB") << 25.0 << 2 << QStringLiteral("25.00");
        QTest::newRow("2.6 s") << 2.6 << 1 << QStringLiteral("2.6");
        QTest::newRow("5.2 s") << 5.2 << 1 << QStringLiteral("5.2");
        // The stored value of -0.05 lies a little beyond -0.05 in size, so it rounds to -0.1 and
        // keeps its sign.
        QTest::newRow("negative") << -0.05 << 1 << QStringLiteral("-0.1");
        QTest::newRow("large") << 1234567.0 << 1 << QStringLiteral("1234567.0");
        // NaN prints as lower-case nan, as printf writes it.
        QTest::newRow("not a number") << std::nan("") << 1 << QStringLiteral("nan");
    }
    void formatFixedWritesAsC()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, expected);
        QCOMPARE(formatFixed(value, decimals), expected);
    }

    void numbersIgnoreACommaDecimalLocale()
    {
        test::CommaDecimalLocale comma;
        QCOMPARE(QLocale().toString(0.25, 'f', 2), QStringLiteral("0,25")); // the locale is in force
        // formatFixed and JsonBody must write a point whatever the locale, while the default
        // QLocale here writes 0,25.
        QCOMPARE(formatFixed(0.25, 2), QStringLiteral("0.25"));
        QCOMPARE(formatFixed(2.6, 1), QStringLiteral("2.6"));
        QVERIFY(JsonBody().set(QStringLiteral("temperature"), 0.3).toJson().contains("0.3"));
        // When cLibraryUsesComma is false, only Qt's default locale was switched. The test still
        // passes, but it logs that the C library's number formatting went untested.
        if (!comma.cLibraryUsesComma())
            qInfo("no German locale could be compiled: the C library's locale was not switched");
    }

    void responseTextIsFitForUsers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("{\"error\":\"bad\"}") << QStringList() << QStringLiteral("{\"error\":\"bad\"}");
        // An empty body gives empty text, not the fallback; only bytes that are not valid UTF-8
        // give the fallback.
        QTest::newRow("empty") << QByteArray() << QStringList() << QString();
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe bad") << QStringList() << QStringLiteral("Unknown error");
        // ESC, BEL and DEL are dropped, while CR, LF and tab each become a space, which is why red
        // and b end up two spaces apart.
        QTest::newRow("control characters") << QByteArray("a\x1b[31mred\x07\r\nb\tc\x7f") << QStringList()
                                            << QStringLiteral("a[31mred  b c");
        // Each listed secret is replaced by [redacted] wherever it appears in the body.
        QTest::newRow("secret echoed") << QByteArray("Incorrect API key provided: sk-live-123.") << QStringList{QStringLiteral("sk-live-123")}
                                       << QStringLiteral("Incorrect API key provided: [redacted].");
        // Redaction comes before the cut. 295 a's followed by [redacted] run past 300 characters,
        // so the text keeps the 295 a's and [reda, 300 in all, then adds ...
        QTest::newRow("secret at the cut") << QByteArray(295, 'a') + "sk-live-123 tail" << QStringList{QStringLiteral("sk-live-123")}
                                           << QString(QByteArray(295, 'a') + "[reda...");
        // The cut falls at 300 characters: the 12 of <html><body> plus 288 x's, then ...
        QTest::newRow("html page") << "<html><body>" + QByteArray(10000, 'x') + "</body></html>" << QStringList()
                                   << QString("<html><body>" + QByteArray(288, 'x') + "...");
        // The two four-byte UTF-8 sequences after the 299 a's are kept together rather than split
        // at the limit. Only the b is dropped before the ...
        QTest::newRow("emoji not split") << QByteArray(299, 'a') + "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" + "b" << QStringList()
                                         << QString::fromUtf8(QByteArray(299, 'a') + "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd...");
    }
    void responseTextIsFitForUsers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, secrets);
        QFETCH(QString, expected);
        // "Unknown error" is the fallback text for a body that is not valid UTF-8.
        QCOMPARE(ResponseText::fromBody(body, QStringLiteral("Unknown error"), secrets), expected);
    }
};

// Runs the slots under a core application, without a GUI.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
