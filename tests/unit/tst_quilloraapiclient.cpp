/*
 * Tests the cloud API client and the cloud transcription engine against a local HTTP test server,
 * using a fake secret store, a session manager on a fixed clock, a fake duration reader and
 * injected network timing. initTestCase points both service origins at the one server, init
 * rebuilds the store, session and fakes before every test, and cleanup releases any held duration
 * read, drops the session and lets aborted replies settle. Each test sets server answers (fixed,
 * queued or by handler), builds a client with makeClient, runs a call through test::await or
 * TaskOutcome, then checks the recorded requests, the pauses and time limits the timing was asked
 * for, and the Transcription log lines. The timing lambdas capture the fixture, so a member a test
 * changes after building the client still takes effect.
 */
#include "CommaDecimalLocale.h"
#include "EndedByDestruction.h"
#include "FakeSecretStore.h"
#include "foundation/UserDefaults.h"
#include "HttpTestServer.h"
#include "MemoryLogSink.h"
#include "platform/linux/media/codecs/AacM4aWriter.h"
#include "platform/MediaDurationError.h"
#include "platform/MediaDurationReader.h"
#include "platform/SystemBackends.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"
#include "services/app/BundleVersion.h"
#include "services/cloud/QuilloraAPIClient.h"
#include "services/cloud/QuilloraAPIError.h"
#include "services/net/FormatFixed.h"
#include "services/net/URLError.h"
#include "services/transcription/CloudTranscriptionEngine.h"
#include "services/transcription/TranscriptionError.h"
#include "TaskOutcome.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

using namespace quillora;
using namespace std::chrono_literals;
using quillora::test::FakeSecretStore;
using quillora::test::HttpTestServer;
using quillora::test::TaskOutcome;
using Response = HttpTestServer::Response;

// Lets QTest data columns hold optional values, so a row can tell an absent language or duration
// apart from an empty string or zero.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Fixed epoch seconds that the session's clock returns; token expiries in accessToken are set
// relative to it.
constexpr double kNow = 1'700'000'000;
// The server routes answers by these paths; the auth path is where token refreshes arrive.
const QByteArray kTranscribePath = "/api/transcribe";
const QByteArray kTranslatePath = "/api/translate";
const QByteArray kAuthPath = "/auth/v1/token";
// Keychain keys under which the session finds the access and refresh tokens.
const QString kAccessKey = QStringLiteral("auth_access_token");
const QString kRefreshKey = QStringLiteral("auth_refresh_token");
const QString kRefreshToken = QStringLiteral("refresh-secret-0f9e8d7c");
const QString kNewRefreshToken = QStringLiteral("refresh-secret-rotated-1a2b");
// Sentinels produced by outcomeText; the angle brackets keep them apart from any user-facing error
// text.
const QString kOk = QStringLiteral("<ok>");
const QString kCancelled = QStringLiteral("<cancelled>");

// Base64url without padding, as the segments of a JSON web token use; three input bytes give four
// characters and no trailing '='.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A token the session reads like the service's: `secondsLeft` from expiry at kNow.
QString accessToken(const QString &tag, double secondsLeft)
{
    // The header and the constant third segment are the same for every token built here; only the
    // claims differ.
    const QByteArray header = R"({"alg":"HS256","typ":"JWT"})";
    // The exp claim is kNow plus secondsLeft, so 3600 expires an hour after the session's clock;
    // the jti tag keeps two tokens with the same expiry from being equal.
    const QByteArray claims = QJsonDocument(QJsonObject{{QStringLiteral("email"), QStringLiteral("lena@example.com")},
                                                        {QStringLiteral("exp"), kNow + secondsLeft},
                                                        {QStringLiteral("jti"), tag}})
                                  .toJson(QJsonDocument::Compact);
    // Joins the three segments with dots, giving the header.claims.signature shape the session
    // parses.
    return base64Url(header) + QLatin1Char('.') + base64Url(claims) + QStringLiteral(".c2lnLW5vdC1jaGVja2Vk");
}

// Both tokens have an hour left, far enough from expiry that the session uses them without
// refreshing; the expiring-token tests use 100 or 10 seconds instead.
const QString kAccessToken = accessToken(QStringLiteral("first"), 3600);
const QString kNewAccessToken = accessToken(QStringLiteral("renewed"), 3600);

// Builds the service's error envelope with retryable always true; rows that need an envelope
// without that flag write the JSON by hand.
QByteArray errorBody(const QString &code, const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                                           {QStringLiteral("message"), message},
                                                                           {QStringLiteral("retryable"), true}}}})
        .toJson(QJsonDocument::Compact);
}

// A JSON error answer with the given HTTP status and code, and a generic message unless a test
// needs a specific one.
Response errorAnswer(int status, const QString &code, const QString &message = QStringLiteral("Something failed"))
{
    return Response::json(status, errorBody(code, message));
}

// The extra bytes are spliced in before the closing brace, so they must start with a comma, for
// example the `,"request":{...}` echo the serverEcho rows add.
Response transcribed(const QByteArray &extra = {})
{
    return Response::json(200, "{\"text\":\"Hallo Welt\",\"duration\":2.5,\"language\":\"german\"" + extra + "}");
}

// Same as transcribed, for the translation path; both translatedText and targetLanguage are
// present, which translateAnswers shows are both required.
Response translated(const QByteArray &extra = {})
{
    return Response::json(200, "{\"translatedText\":\"Hello you\",\"targetLanguage\":\"English\"" + extra + "}");
}

// The default auth answer set in init: it rotates both tokens, so a resend can be recognised by
// its new bearer.
Response renewedTokens()
{
    return Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("access_token"), kNewAccessToken},
                                                         {QStringLiteral("refresh_token"), kNewRefreshToken}})
                                   .toJson(QJsonDocument::Compact));
}

// A response with hang set: the server takes the request and never answers, which drives the
// timeout, cancellation and destruction tests.
Response hanging()
{
    Response response;
    response.hang = true;
    return response;
}

// How a task ended, as a test compares it: "<ok>", "<cancelled>", or the user-facing text.
template<typename T>
QString outcomeText(const std::shared_ptr<TaskOutcome<T>> &outcome)
{
    // The checks run in this order, so a task that is still running is reported before success,
    // cancellation or failure is looked at.
    if (!outcome->isDone())
        return QStringLiteral("<still running>");
    if (outcome->succeeded())
        return kOk;
    if (outcome->wasCancelled())
        return kCancelled;
    // A failed task whose error offers no text shows up as a distinct marker, never as an empty
    // match.
    return outcome->errorText().value_or(QStringLiteral("<unexpected error>"));
}

// Rethrows the task's exception through value() and catches only Error; success or an exception of
// any other type yields nullopt, so QVERIFY(error) also fails on the wrong error type.
template<typename Error, typename T>
std::optional<Error> errorOf(const std::shared_ptr<TaskOutcome<T>> &outcome)
{
    try {
        outcome->value();
    } catch (const Error &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// "level: message" of every Transcription line so far.
QStringList transcriptionLines()
{
    // Keeps only the Transcription category, formatted as the level name, a colon and the message,
    // for example "debug: 📡 POST /api/transcribe → ...".
    QStringList lines;
    for (const auto &line : test::sharedLogSink().lines()) {
        if (line.category == QLatin1String("Transcription"))
            lines << test::levelName(line.level) + QStringLiteral(": ") + line.message;
    }
    return lines;
}

// Narrows the lines to one level by prefix, such as "default: " for the attempt warnings or "info:
// " for the service's echo.
QStringList linesStartingWith(const QString &prefix)
{
    QStringList found;
    for (const QString &line : transcriptionLines()) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

QByteArray boundaryOf(const HttpTestServer::Request &request)
{
    // Accepts only the exact header shape with an upper-case UUID as boundary; any other
    // Content-Type yields an empty boundary, which uploadRequest reports together with the header
    // it saw.
    static const QRegularExpression contentType(QStringLiteral(
        "^multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
    const auto match = contentType.match(QString::fromLatin1(request.header("Content-Type")));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

// One multipart text field with CRLF line ends; formField("B", "duration", "2.50") gives "--B",
// the Content-Disposition line, a blank line, "2.50" and a final CRLF. Data rows pass "<B>" and
// the test swaps in the real boundary.
QByteArray formField(const QByteArray &boundary, const QByteArray &name, const QByteArray &value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Stands in for the media framework: answers a set duration or fails, optionally holding
// the worker thread until released (ignoring cancellation, like a read that cannot stop).
class FakeDurationReader final : public MediaDurationReader {
public:
    // Counts every call, then either blocks or answers at once; the count lets tests prove a given
    // duration skips the measurement.
    double duration(const QString &filePath, const CancelCheck &isCancelled) const override
    {
        ++calls;
        // While blocked, the gate is polled every 5 ms; a seen cancellation is only recorded, so
        // the read keeps going until the gate is released or 30 s pass.
        if (block) {
            QElapsedTimer waited;
            waited.start();
            // Bounded, so that a failing test cannot hang in the client's teardown.
            while (!gate.tryAcquire(1, 5) && waited.elapsed() < 30000) {
                if (isCancelled && isCancelled())
                    sawCancel = true;
            }
        }
        // Set before the throw or return, so a test can see the read ended even when it fails.
        finished = true;
        if (fail)
            throw MediaDurationError::cannotRead(filePath);
        return value;
    }

    // The duration returned when the read succeeds; uploadRequest sets it per row, including NaN
    // and zero.
    double value = 1.0;
    bool fail = false;
    bool block = false;
    // Mutable because duration() is const; the atomics are written on the worker thread that runs
    // the read and read on the test thread. cleanup releases the gate generously so no blocked
    // read outlives a test.
    mutable QSemaphore gate;
    mutable std::atomic<int> calls{0};
    mutable std::atomic<bool> sawCancel{false};
    mutable std::atomic<bool> finished{false};
};

} // namespace

// Holds the fixture shared by all tests; members that the injected timing reads are reset in init
// so no test sees another's settings.
class TestQuilloraAPIClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;
    // Directory for the recordings and the pipe the tests write.
    QTemporaryDir m_files;
    // One server for the whole run, reset in init; its URL is stored as both service origins.
    std::unique_ptr<HttpTestServer> m_server;
    std::shared_ptr<FakeSecretStore> m_store;
    std::unique_ptr<SessionManager> m_session;
    std::shared_ptr<FakeDurationReader> m_durations;
    // Returned by the client's computerName callback each time it asks; deviceName checks that it
    // asks only once.
    QString m_computerName;

    // What the injected timing was asked for, and how it answers.
    QList<std::chrono::milliseconds> m_sleeps;
    // Real sleeps that were cut short.
    int m_sleepsCutShort = 0;
    // Every seconds value the client passed to timeLimit, in call order; uploadTimesOut looks for
    // the request and resource limits.
    QList<double> m_timeLimits;
    // The value the client's random source returns, which sets the jitter of the retry pauses.
    double m_random = 0;
    // When false, pauses return at once so retry tests take no real time; cancellation and
    // destruction tests set it to sleep for real.
    bool m_realSleeps = false;
    std::function<void()> m_onSleep;
    // Milliseconds that a time limit of one second lasts.
    double m_msPerLimitSecond = 1000;
    // Milliseconds returned by timing.now; translateRequest advances it by 42 inside the server
    // handler to fix the logged elapsed time.
    qint64 m_clock = 5000;

    // Records the asked duration and runs the test's hook before either sleeping for real,
    // counting a sleep cut short, or returning at once with true unless the token is already
    // cancelled.
    QCoro::Task<bool> fakeSleep(std::chrono::milliseconds duration, CancellationToken token)
    {
        m_sleeps << duration;
        if (m_onSleep)
            m_onSleep();
        if (m_realSleeps) {
            const bool slept = co_await sleepFor(duration, token);
            if (!slept)
                ++m_sleepsCutShort;
            co_return slept;
        }
        co_return !token.isCancelled();
    }

    // Each lambda reads the fixture at call time; timeLimit rounds seconds times
    // m_msPerLimitSecond, so 60 s at 50 ms per second becomes 3000 ms.
    NetworkTiming timing()
    {
        NetworkTiming timing;
        timing.sleep = [this](std::chrono::milliseconds duration, CancellationToken token) {
            return fakeSleep(duration, std::move(token));
        };
        timing.random = [this]() { return m_random; };
        timing.timeLimit = [this](double seconds) {
            m_timeLimits << seconds;
            return std::chrono::milliseconds(std::llround(seconds * m_msPerLimitSecond));
        };
        timing.now = [this]() { return m_clock; };
        return timing;
    }

    // The environment keeps a raw pointer to the session owned by the fixture, so a client must
    // not outlive cleanup's reset of m_session; without a reader argument the fake one is used.
    std::unique_ptr<QuilloraAPIClient> makeClient(std::shared_ptr<const MediaDurationReader> reader = {})
    {
        QuilloraAPIClient::Environment environment;
        environment.session = m_session.get();
        environment.timing = timing();
        environment.durationReader = reader ? reader : m_durations;
        environment.computerName = [this]() { return m_computerName; };
        return std::make_unique<QuilloraAPIClient>(std::move(environment));
    }

    // Writes straight into the fake store, then makes the keychain drop what it remembers for the
    // key, so the session reads the new value.
    void putItem(const QString &key, const QString &value)
    {
        m_store->items.insert({KeychainService::service(), key}, value.toUtf8());
        KeychainService().forget(key); // changed behind the keychain's back
    }
    QString item(const QString &key) const
    {
        const auto it = m_store->items.constFind({KeychainService::service(), key});
        return it == m_store->items.constEnd() ? QStringLiteral("<none>") : QString::fromUtf8(*it);
    }

    QUrl writeFile(const QString &name, const QByteArray &bytes) { return test::writeTestFile(m_files, name, bytes); }

    // The first eight bytes hold a NUL, 0xff, CRLF, a dash pair, a quote and DEL, so a body built
    // as text rather than bytes would not match the file; the fixed name is what the file part's
    // filename must carry.
    QUrl recording(qsizetype size = 1500)
    {
        QByteArray bytes(size, 'a');
        // Bytes that a text-minded body builder would mangle.
        bytes.replace(0, 8, QByteArray("\x00\xff\r\n--\"\x7f", 8));
        return writeFile(QStringLiteral("recording_5F1C2E3A.m4a"), bytes);
    }

    // Every Authorization header the upload path saw, in order.
    QList<QByteArray> bearers(const QByteArray &path) const
    {
        QList<QByteArray> all;
        for (const auto &request : m_server->requests(path))
            all << request.header("Authorization");
        return all;
    }

    // Converts the recorded pauses to plain counts so they compare against qint64 lists in the
    // data rows.
    QList<qint64> sleepsMs() const
    {
        QList<qint64> all;
        for (const auto sleep : m_sleeps)
            all << sleep.count();
        return all;
    }

private Q_SLOTS:
    // Runs once: sets up the log sink, checks both temporary directories, gives this process its
    // own defaults file and points both service origins at the test server.
    void initTestCase()
    {
        test::sharedLogSink();
        QVERIFY(m_config.isValid());
        QVERIFY(m_files.isValid());
        // This process's own defaults file: test processes run side by side.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        m_server = std::make_unique<HttpTestServer>();
        // Both origins are the one server, which tells upload, translation and refresh requests
        // apart by path.
        UserDefaults::standard().setValue(QStringLiteral("cloudServiceOrigin"), m_server->url().toString());
        UserDefaults::standard().setValue(QStringLiteral("authServiceOrigin"), m_server->url().toString());
    }

    // Runs before every test and data row, so each starts signed in with fresh tokens, a fresh
    // session, default answers and cleared records.
    void init()
    {
        m_store = std::make_shared<FakeSecretStore>();
        // The keychain's default store is the fake, so the session and the client both read these
        // items.
        KeychainService::setDefaultStore(m_store);
        putItem(kAccessKey, kAccessToken);
        putItem(kRefreshKey, kRefreshToken);
        SessionManager::Environment environment;
        // The session's clock is fixed at kNow and its sleep never waits, so its own retries take
        // no time.
        environment.now = []() { return kNow; };
        environment.sleep = [](std::chrono::milliseconds, CancellationToken token) -> QCoro::Task<bool> {
            co_return !token.isCancelled();
        };
        environment.publishableKey = QStringLiteral("sb_publishable_TEST");
        m_session = std::make_unique<SessionManager>(std::move(environment));
        // Pending events from the session's construction run before the server is reset, so
        // whatever they started settles before this test's requests are recorded.
        QCoreApplication::processEvents();

        // reset drops earlier answers and requests, so the default auth answer has to be set again
        // afterwards.
        m_server->reset();
        m_server->setResponse(kAuthPath, renewedTokens());
        m_durations = std::make_shared<FakeDurationReader>();
        m_computerName = QStringLiteral("Lena's ThinkPad");
        m_sleeps.clear();
        m_sleepsCutShort = 0;
        m_timeLimits.clear();
        m_random = 0;
        m_realSleeps = false;
        m_onSleep = nullptr;
        m_msPerLimitSecond = 1000;
        m_clock = 5000;
        // Without a stored id each client makes a new one; deviceId sets one only in the rows that
        // need it.
        UserDefaults::standard().remove(QStringLiteral("QuilloraDeviceId"));
        test::sharedLogSink().clear();
    }

    // Runs after every test, including failed ones.
    void cleanup()
    {
        // Frees any fake read still blocked, so a worker thread does not hold up the session's or
        // client's teardown.
        m_durations->gate.release(100);
        m_session.reset();
        // Let aborted replies and ended tasks settle before the next test.
        QTest::qWait(20);
        // Unsets the default store so nothing keeps using the fake after the test.
        KeychainService::setDefaultStore(nullptr);
    }

    // --- What goes on the wire ----------------------------------------------------------

    void uploadRequest_data()
    {
        // Each row gives the file size, the language and duration handed to transcribe, the value
        // the fake measures, whether a measurement is expected, the expected text fields after the
        // file part, and the expected log tail.
        QTest::addColumn<qsizetype>("fileSize");
        QTest::addColumn<std::optional<QString>>("language");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<double>("measured");
        QTest::addColumn<bool>("measures");
        QTest::addColumn<QByteArray>("parts");
        QTest::addColumn<QString>("logLine");

        // Placeholder boundary, replaced by the real one once the request is seen.
        const QByteArray b = "<B>";
        // A given positive duration is sent with two decimals and not measured; 1023 bytes logs as
        // 0KB, so kilobytes are whole units of 1024 rounded down.
        QTest::newRow("duration given, no language")
            << qsizetype(1023) << std::optional<QString>() << std::optional<double>(2.5) << 0.0 << false
            << formField(b, "duration", "2.50") << QStringLiteral("file=0KB, duration=2.5s, lang=auto");
        // Without a duration the file is measured: 3.14159 is sent as "3.14" and logged as "3.1s",
        // and 2053 bytes log as 2KB.
        QTest::newRow("measured, German")
            << qsizetype(2053) << std::optional<QString>(QStringLiteral("de")) << std::optional<double>() << 3.14159 << true
            << formField(b, "language", "de") + formField(b, "duration", "3.14")
            << QStringLiteral("file=2KB, duration=3.1s, lang=de");
        // A given zero is measured instead, and an empty language is still sent as an empty field;
        // the expected text for 1.005 is "1.00", and 1024 bytes log as 1KB.
        QTest::newRow("zero measured, empty language is sent")
            << qsizetype(1024) << std::optional<QString>(QString()) << std::optional<double>(0.0) << 1.005 << true
            << formField(b, "language", "") + formField(b, "duration", "1.00")
            << QStringLiteral("file=1KB, duration=1.0s, lang=");
        // A negative given duration is measured as well; 0.125 is expected as "0.12" in the field
        // and "0.1s" in the log.
        QTest::newRow("negative given is measured")
            << qsizetype(10) << std::optional<QString>(QStringLiteral("pt")) << std::optional<double>(-4.0) << 0.125 << true
            << formField(b, "language", "pt") + formField(b, "duration", "0.12")
            << QStringLiteral("file=0KB, duration=0.1s, lang=pt");
        // A measured NaN leaves the duration field out of the body while the log line prints it as
        // "nans".
        QTest::newRow("indefinite duration leaves the field out")
            << qsizetype(4096) << std::optional<QString>() << std::optional<double>()
            << std::numeric_limits<double>::quiet_NaN() << true << QByteArray()
            << QStringLiteral("file=4KB, duration=nans, lang=auto");
        // A measured zero also leaves the field out, though the log shows "0.0s".
        QTest::newRow("measured zero leaves the field out")
            << qsizetype(100) << std::optional<QString>() << std::optional<double>() << 0.0 << true << QByteArray()
            << QStringLiteral("file=0KB, duration=0.0s, lang=auto");
    }
    // Uploads the row's recording once, then checks the answer, the measurement count, the request
    // line and headers, the exact multipart body and the debug line.
    void uploadRequest()
    {
        QFETCH(qsizetype, fileSize);
        QFETCH(std::optional<QString>, language);
        QFETCH(std::optional<double>, duration);
        QFETCH(double, measured);
        QFETCH(bool, measures);
        QFETCH(QByteArray, parts);
        QFETCH(QString, logLine);
        // The file is read back so the file part can be compared with the bytes on disk, including
        // the control bytes recording writes.
        const QUrl file = recording(fileSize);
        QFile read(file.toLocalFile());
        QVERIFY(read.open(QIODevice::ReadOnly));
        const QByteArray audio = read.readAll();
        m_durations->value = measured;
        m_server->setResponse(kTranscribePath, transcribed());
        auto client = makeClient();

        const TranscribeResponse response = test::await(client->transcribe(file, language, duration));
        QCOMPARE(response.text, QStringLiteral("Hallo Welt"));
        QCOMPARE(response.language, std::optional<QString>(QStringLiteral("german")));
        // The fake's call count proves a measurement ran only when the row expects one.
        QCOMPARE(m_durations->calls.load(), measures ? 1 : 0);

        QCOMPARE(m_server->requests().size(), 1);
        const HttpTestServer::Request request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, kTranscribePath);
        // The bearer is the stored access token; the device id must be the one the client reports,
        // and the name comes from the computerName callback.
        QCOMPARE(request.header("Authorization"), "Bearer " + kAccessToken.toUtf8());
        QCOMPARE(request.header("x-device-id"), client->deviceId().toUtf8());
        QCOMPARE(request.header("x-device-name"), QByteArray("Lena's ThinkPad"));
        QCOMPARE(request.header("x-app-version"), appVersion().toUtf8());
        const QByteArray boundary = boundaryOf(request);
        QVERIFY2(!boundary.isEmpty(), request.header("Content-Type").constData());

        // The expected body: the file part first with its filename and audio/m4a type and the raw
        // bytes, then the row's fields in order (language before duration), then the closing
        // boundary with its two trailing dashes.
        QByteArray expected = "--" + boundary + "\r\n"
            + "Content-Disposition: form-data; name=\"file\"; filename=\"recording_5F1C2E3A.m4a\"\r\n"
            + "Content-Type: audio/m4a\r\n\r\n" + audio + "\r\n";
        expected += QByteArray(parts).replace("<B>", boundary);
        expected += "--" + boundary + "--\r\n";
        QCOMPARE(request.body, expected);

        // On failure the message lists every Transcription line, so the nearest wrong line is
        // visible.
        QVERIFY2(transcriptionLines().contains(QStringLiteral("debug: 📡 POST /api/transcribe → ") + logLine),
                 qPrintable(transcriptionLines().join(QLatin1Char('\n'))));
    }

    // The cloud engine hands the recording's duration and language to the client, each as
    // what it is, and gives back the service's answer, not its own arguments.
    void cloudEngineArguments_data()
    {
        // Each row gives what the engine is called with, the fields expected on the wire, the
        // service's answer and what the engine's result must carry.
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<std::optional<QString>>("language");
        QTest::addColumn<QByteArray>("parts");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<std::optional<double>>("answeredDuration");
        QTest::addColumn<std::optional<QString>>("answeredLanguage");

        const QByteArray b = "<B>";
        // The answer's duration 7.25 differs from the 2.5 sent, so the result is shown to carry
        // the service's value, not the argument.
        QTest::newRow("duration and language")
            << std::optional<double>(2.5) << std::optional<QString>(QStringLiteral("de"))
            << formField(b, "language", "de") + formField(b, "duration", "2.50")
            << QByteArray(R"({"text":"Hallo Welt","duration":7.25,"language":"german"})") << std::optional<double>(7.25)
            << std::optional<QString>(QStringLiteral("german"));
        // With no language the field is left out, and the answer's "en" comes back as the result
        // language.
        QTest::newRow("detection: no language")
            << std::optional<double>(4.0) << std::optional<QString>() << formField(b, "duration", "4.00")
            << QByteArray(R"({"text":"Hallo Welt","duration":4.5,"language":"en"})") << std::optional<double>(4.5)
            << std::optional<QString>(QStringLiteral("en"));
        // Without a duration the fake's 1.75 is measured and sent; an answer with only text leaves
        // the result's duration and language empty.
        QTest::newRow("no duration: measured from the file")
            << std::optional<double>() << std::optional<QString>(QStringLiteral("fr"))
            << formField(b, "language", "fr") + formField(b, "duration", "1.75")
            << QByteArray(R"({"text":"Hallo Welt"})") << std::optional<double>() << std::optional<QString>();
    }
    // Runs the engine over the client and compares only the body's tail, since the file part is
    // covered by uploadRequest.
    void cloudEngineArguments()
    {
        QFETCH(std::optional<double>, duration);
        QFETCH(std::optional<QString>, language);
        QFETCH(QByteArray, parts);
        QFETCH(QByteArray, answer);
        QFETCH(std::optional<double>, answeredDuration);
        QFETCH(std::optional<QString>, answeredLanguage);
        m_durations->value = 1.75;
        m_server->setResponse(kTranscribePath, Response::json(200, answer));
        auto client = makeClient();
        CloudTranscriptionEngine engine(*client);
        // The engine's display name is fixed whatever the client does.
        QCOMPARE(engine.displayName(), QStringLiteral("Cloud"));

        const TranscriptionResult result = test::await(engine.transcribe(recording(), duration, language));
        QCOMPARE(result.text, QStringLiteral("Hallo Welt"));
        QCOMPARE(result.duration, answeredDuration);
        QCOMPARE(result.language, answeredLanguage);
        // A measurement happens only when the engine was given no duration.
        QCOMPARE(m_durations->calls.load(), duration ? 0 : 1);
        QCOMPARE(m_server->requests().size(), 1);
        const HttpTestServer::Request request = m_server->requests().first();
        QCOMPARE(request.target, kTranscribePath);
        const QByteArray boundary = boundaryOf(request);
        const QByteArray fields = QByteArray(parts).replace("<B>", boundary) + "--" + boundary + "--\r\n";
        QVERIFY2(request.body.endsWith(fields), request.body.right(fields.size() + 40).constData());
    }

    // The client's errors reach the engine's caller unchanged.
    void cloudEngineErrorsPassThrough()
    {
        m_server->setResponse(kTranscribePath,
                              errorAnswer(400, QStringLiteral("BAD_AUDIO"), QStringLiteral("Unsupported audio")));
        auto client = makeClient();
        CloudTranscriptionEngine engine(*client);
        // The client takes language before duration while the engine takes duration before
        // language; both calls here mean no language and one second.
        const auto viaClient = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0));
        QVERIFY(viaClient->wait());
        const auto viaEngine = TaskOutcome<TranscriptionResult>::start(engine.transcribe(recording(), 1.0, std::nullopt));
        QVERIFY(viaEngine->wait());
        QVERIFY(viaClient->errorText());
        // Same text from both paths, and the engine's exception is still the client's error type.
        QCOMPARE(viaEngine->errorText(), viaClient->errorText());
        QVERIFY_THROWS_EXCEPTION(QuilloraAPIError, std::rethrow_exception(viaEngine->exception()));
    }

    // The identifying headers come first, in a fixed order, then the body's type.
    void headerOrder()
    {
        // One upload and one translation, both successful, give two requests whose header order is
        // compared.
        m_server->setResponse(kTranscribePath, transcribed());
        m_server->setResponse(kTranslatePath, translated());
        auto client = makeClient();
        test::await(client->transcribe(recording(), QStringLiteral("en"), 1.0));
        test::await(client->translate(QStringLiteral("Hallo"), QStringLiteral("English"), std::nullopt));
        QCOMPARE(m_server->requests().size(), 2);
        for (const auto &request : m_server->requests()) {
            QList<QByteArray> names;
            for (const auto &header : request.headers) {
                // Header names compare in lower case; only the authorization, x- and content-type
                // headers are kept, so others the network stack adds do not matter.
                const QByteArray name = header.first.toLower();
                if (name == "authorization" || name.startsWith("x-") || name == "content-type")
                    names << name;
            }
            // Both request kinds send the same five headers in this order.
            QCOMPARE(names, (QList<QByteArray>{"authorization", "x-device-id", "x-device-name", "x-app-version", "content-type"}));
        }
        // The translation's body type is JSON, unlike the upload's multipart type.
        QCOMPARE(m_server->requests().at(1).header("Content-Type"), QByteArray("application/json"));
    }

    void translateRequest_data()
    {
        // Each row gives the personalisation context, the expected JSON body and the personalized
        // flag expected in the log line.
        QTest::addColumn<std::optional<QString>>("context");
        QTest::addColumn<QJsonObject>("expected");
        QTest::addColumn<QString>("personalized");
        // Umlauts, ß and an emoji with a skin-tone modifier, which test both the body's encoding
        // and the length in the log.
        const QString text = QStringLiteral("Grüß dich 👋🏽");
        const QJsonObject plain{{QStringLiteral("text"), text}, {QStringLiteral("targetLanguage"), QStringLiteral("English")}};
        QJsonObject withContext = plain;
        withContext.insert(QStringLiteral("personalizationContext"), QStringLiteral("Cardiologist, \"formal\"\nwriter"));
        QTest::newRow("no context") << std::optional<QString>() << plain << QStringLiteral("false");
        // An empty context is left out of the body, yet the log still says personalized=true,
        // because a context was given.
        QTest::newRow("empty context is not sent") << std::optional<QString>(QString()) << plain << QStringLiteral("true");
        // The context holds a quote and a line break, which the JSON body must escape and
        // round-trip.
        QTest::newRow("context") << std::optional<QString>(QStringLiteral("Cardiologist, \"formal\"\nwriter")) << withContext
                                 << QStringLiteral("true");
    }
    void translateRequest()
    {
        QFETCH(std::optional<QString>, context);
        QFETCH(QJsonObject, expected);
        QFETCH(QString, personalized);
        // The answer takes 42 ms on the injected clock.
        m_server->setHandler([this](const HttpTestServer::Request &) {
            m_clock += 42;
            return translated();
        });
        auto client = makeClient();

        const TranslateResponse response =
            test::await(client->translate(QStringLiteral("Grüß dich 👋🏽"), QStringLiteral("English"), context));
        QCOMPARE(response.translatedText, QStringLiteral("Hello you"));

        QCOMPARE(m_server->requests().size(), 1);
        const HttpTestServer::Request request = m_server->requests().first();
        QCOMPARE(request.target, kTranslatePath);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), "Bearer " + kAccessToken.toUtf8());
        QJsonParseError error;
        const QJsonDocument body = QJsonDocument::fromJson(request.body, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Comparing parsed objects ignores key order and whitespace and checks only the fields and
        // their values.
        QCOMPARE(body.object(), expected);

        // Eleven user-perceived characters: the waving hand with its skin tone counts once.
        QCOMPARE(transcriptionLines(),
                 (QStringList{QStringLiteral("debug: 📡 POST /api/translate → lang=English, textLen=11, personalized=") + personalized,
                              QStringLiteral("debug: 📡 POST /api/translate → 200 (42ms) resultLang=English")}));
    }

    // --- The service's echo of what it received ----------------------------------------

    void serverEcho_data()
    {
        // Each row gives the extra JSON spliced into the answer and the info line expected, or an
        // empty string for none.
        QTest::addColumn<QByteArray>("echo");
        QTest::addColumn<QString>("line");
        // The duration 2.25 is logged with one decimal as "2.2s"; the echoed device id is not
        // logged at all.
        QTest::newRow("full") << QByteArray(R"(,"request":{"language":"de","duration":2.25,"fileSizeKB":12,"deviceId":"X","appVersion":"1.4.2"})")
                              << QStringLiteral("info: 📡 Server received: language=de, duration=2.2s, fileSize=12KB, appVersion=1.4.2");
        // An empty echo still logs a line, with "auto" for the language and "?" for every other
        // value.
        QTest::newRow("empty") << QByteArray(R"(,"request":{})")
                               << QStringLiteral("info: 📡 Server received: language=auto, duration=?, fileSize=?, appVersion=?");
        // Null values are logged as if they were absent.
        QTest::newRow("nulls") << QByteArray(R"(,"request":{"language":null,"duration":null})")
                               << QStringLiteral("info: 📡 Server received: language=auto, duration=?, fileSize=?, appVersion=?");
        // No echo at all means no info line.
        QTest::newRow("none") << QByteArray() << QString();
        // In the echo the expected line drops ESC, BEL and the C1 character U+009B, while CR and
        // LF each become a space, which gives the two spaces before FAKE.
        QTest::newRow("control characters") << QByteArray(",\"request\":{\"language\":\"de\\u001b[2J\\r\\nFAKE\",\"appVersion\":\"1.4\\u0007\\u009b\"}")
                                            << QStringLiteral("info: 📡 Server received: language=de[2J  FAKE, duration=?, fileSize=?, appVersion=1.4");
    }
    // Runs one upload with the row's echo and compares the info lines only.
    void serverEcho()
    {
        QFETCH(QByteArray, echo);
        QFETCH(QString, line);
        m_server->setResponse(kTranscribePath, transcribed(echo));
        auto client = makeClient();
        test::await(client->transcribe(recording(), std::nullopt, 1.0));
        QCOMPARE(linesStartingWith(QStringLiteral("info: ")), line.isEmpty() ? QStringList() : QStringList{line});
    }

    void translationEcho_data()
    {
        QTest::addColumn<QByteArray>("echo");
        QTest::addColumn<QString>("line");
        // All four translation values are logged, with the context flag renamed to
        // contextProvided.
        QTest::newRow("full") << QByteArray(R"(,"request":{"targetLanguage":"German","textLen":5,"personalizationContextProvided":true,"personalizationApplied":true})")
                              << QStringLiteral("info: 📡 Server received: targetLanguage=German, textLen=5, contextProvided=true, personalizationApplied=true");
        // Absent booleans are logged as false and absent other values as "?".
        QTest::newRow("false and missing") << QByteArray(R"(,"request":{"personalizationContextProvided":false})")
                                           << QStringLiteral("info: 📡 Server received: targetLanguage=?, textLen=?, contextProvided=false, personalizationApplied=false");
        QTest::newRow("none") << QByteArray() << QString();
        // Here the line feed becomes a space and the NUL is dropped, leaving one trailing space
        // after the language.
        QTest::newRow("control characters") << QByteArray(",\"request\":{\"targetLanguage\":\"Ger\\u001b[0mman\\n\\u0000\"}")
                                            << QStringLiteral("info: 📡 Server received: targetLanguage=Ger[0mman , textLen=?, contextProvided=false, personalizationApplied=false");
    }
    // Runs one translation with the row's echo and compares the info lines only.
    void translationEcho()
    {
        QFETCH(QByteArray, echo);
        QFETCH(QString, line);
        m_server->setResponse(kTranslatePath, translated(echo));
        auto client = makeClient();
        test::await(client->translate(QStringLiteral("Hallo"), QStringLiteral("German"), std::nullopt));
        QCOMPARE(linesStartingWith(QStringLiteral("info: ")), line.isEmpty() ? QStringList() : QStringList{line});
    }

    // --- Installation and computer ------------------------------------------------------

    void deviceId_data()
    {
        // Each row gives the stored value, or none, and whether the client keeps it as its device
        // id.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("kept");
        // With nothing stored a new id is made; the test expects an upper-case version 4 UUID.
        QTest::newRow("none stored") << QVariant() << false;
        QTest::newRow("stored text") << QVariant(QStringLiteral("0A1B2C3D-0000-4000-8000-123456789ABC")) << true;
        // Any non-empty text without line breaks is kept, whatever its shape.
        QTest::newRow("stored text of another shape") << QVariant(QStringLiteral("my-device")) << true;
        // A stored number is not taken as text; a new id replaces it.
        QTest::newRow("a number") << QVariant(42) << false;
        QTest::newRow("empty text") << QVariant(QString()) << false;
        // A value with a line break is replaced, not cleaned, so it cannot add a header.
        QTest::newRow("text with a line break") << QVariant(QStringLiteral("ABC\r\nX-Injected: 1")) << false;
    }
    // Sends one translation and checks which id went out, that it was stored back, that the client
    // keeps it, and that a later client takes the stored value.
    void deviceId()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, kept);
        UserDefaults &defaults = UserDefaults::standard();
        if (stored.isValid())
            defaults.setValue(QStringLiteral("QuilloraDeviceId"), stored);
        m_server->setResponse(kTranslatePath, translated());
        auto client = makeClient();

        test::await(client->translate(QStringLiteral("a"), QStringLiteral("English"), std::nullopt));
        const QByteArray sent = m_server->requests().constFirst().header("x-device-id");
        if (kept) {
            QCOMPARE(sent, stored.toString().toUtf8());
        } else {
            // The pattern pins the version nibble to 4 and the variant nibble to 8, 9, A or B, all
            // upper case.
            static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
            QVERIFY2(uuid.match(QString::fromLatin1(sent)).hasMatch(), sent.constData());
        }
        // Whatever id was sent is what the defaults now hold, so a generated id persists.
        QCOMPARE(defaults.stringValue(QStringLiteral("QuilloraDeviceId")), std::optional<QString>(QString::fromLatin1(sent)));

        // Kept for the life of the client, whatever happens to the stored value.
        defaults.setValue(QStringLiteral("QuilloraDeviceId"), QStringLiteral("CHANGED-LATER"));
        test::await(client->translate(QStringLiteral("b"), QStringLiteral("English"), std::nullopt));
        QCOMPARE(m_server->requests().at(1).header("x-device-id"), sent);
        // Another client (the next run of the program) takes the stored one.
        auto next = makeClient();
        QCOMPARE(next->deviceId(), QStringLiteral("CHANGED-LATER"));
    }

    void deviceName_data()
    {
        // Each row gives what the computer reports and the exact header bytes expected.
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("plain") << QStringLiteral("Lena's ThinkPad") << QByteArray("Lena's ThinkPad");
        QTest::newRow("not ASCII") << QStringLiteral("Büro-PC ☕") << QStringLiteral("Büro-PC ☕").toUtf8();
        // Tabs and line breaks are removed rather than turned into spaces, so nothing can start a
        // new header line.
        QTest::newRow("line breaks and tabs") << QStringLiteral("Büro\tPC\r\nX-Evil: 1") << QStringLiteral("BüroPCX-Evil: 1").toUtf8();
        // ESC and DEL are removed; the printable rest of the escape sequence stays.
        QTest::newRow("escape and DEL") << QStringLiteral("\x1b[31mred\x7f") << QByteArray("[31mred");
        // The C1 control U+0085 is removed as well.
        QTest::newRow("C1 control") << QStringLiteral("a\u0085b") << QByteArray("ab");
        // An empty name falls back to the fixed name "Mac".
        QTest::newRow("nothing") << QString() << QByteArray("Mac");
        // A name that is empty after cleaning takes the same fallback.
        QTest::newRow("only controls") << QStringLiteral("\n\r\t") << QByteArray("Mac");
    }
    // Sends one translation with the row's name, then changes the callback's answer to show the
    // client does not ask again.
    void deviceName()
    {
        QFETCH(QString, reported);
        QFETCH(QByteArray, sent);
        m_computerName = reported;
        m_server->setResponse(kTranslatePath, translated());
        auto client = makeClient();
        test::await(client->translate(QStringLiteral("a"), QStringLiteral("English"), std::nullopt));
        QCOMPARE(m_server->requests().constFirst().header("x-device-name"), sent);
        // Asked once.
        m_computerName = QStringLiteral("Renamed");
        QCOMPARE(client->deviceName().toUtf8(), sent);
    }

    // --- Upload failures and retries ----------------------------------------------------

    void uploadAnswers_data()
    {
        // Each row gives the answers queued in order, the expected outcome text, the number of
        // uploads, the pauses asked for and the attempt warnings.
        QTest::addColumn<QList<Response>>("answers");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QList<qint64>>("sleeps");
        QTest::addColumn<QStringList>("attemptLines");

        // Builds the expected warnings for the first count attempts, each numbered out of three.
        const auto serverLines = [](int count) {
            QStringList lines;
            for (int attempt = 1; attempt <= count; ++attempt)
                lines << QStringLiteral("default: ⚠️ Transcribe attempt %1/3 server error").arg(attempt);
            return lines;
        };
        // Rows with one answer and three requests expect that answer for every attempt; the pauses
        // are 1000 then 2000 ms with no jitter, and the outcome shows the service's message.
        QTest::newRow("503 with another code, to exhaustion")
            << QList<Response>{errorAnswer(503, QStringLiteral("OVERLOADED"), QStringLiteral("Service busy"))}
            << QStringLiteral("Service busy") << 3 << QList<qint64>{1000, 2000} << serverLines(3);
        // An error body that is not JSON yields the bare status as text, and is still retried.
        QTest::newRow("500 HTML page") << QList<Response>{Response::text(500, "<html><body>Oops</body></html>", "text/html")}
                                       << QStringLiteral("HTTP 500") << 3 << QList<qint64>{1000, 2000} << serverLines(3);
        // A 401 without the error envelope is treated like any server error: retried, with no
        // token refresh.
        QTest::newRow("401 that does not decode is a server error")
            << QList<Response>{Response::json(401, R"({"message":"jwt expired"})")} << QStringLiteral("HTTP 401") << 3
            << QList<qint64>{1000, 2000} << serverLines(3);
        // An envelope without retryable is not decoded, so only the status shows.
        QTest::newRow("error body without retryable")
            << QList<Response>{Response::json(400, R"({"error":{"code":"RATE_LIMITED","message":"slow down"}})")}
            << QStringLiteral("HTTP 400") << 3 << QList<qint64>{1000, 2000} << serverLines(3);
        // A decoded error with an ordinary code is retried to exhaustion and shows its own
        // message.
        QTest::newRow("decodable 400 with another code is retried")
            << QList<Response>{errorAnswer(400, QStringLiteral("BAD_AUDIO"), QStringLiteral("Unsupported audio"))}
            << QStringLiteral("Unsupported audio") << 3 << QList<qint64>{1000, 2000} << serverLines(3);
        // The code match is case sensitive: rate_limited in lower case gets no special handling.
        QTest::newRow("lower-case code is not special")
            << QList<Response>{errorAnswer(429, QStringLiteral("rate_limited"), QStringLiteral("later"))}
            << QStringLiteral("later") << 3 << QList<qint64>{1000, 2000} << serverLines(3);
        // RATE_LIMITED ends the upload after one attempt with a fixed text, whatever the service's
        // message says.
        QTest::newRow("rate limited at once") << QList<Response>{errorAnswer(429, QStringLiteral("RATE_LIMITED"))}
                                              << QStringLiteral("Too many requests. Please wait a moment.") << 1
                                              << QList<qint64>{} << QStringList{};
        // FILE_TOO_LARGE ends at once too, and shows the service's message.
        QTest::newRow("file too large at once")
            << QList<Response>{errorAnswer(413, QStringLiteral("FILE_TOO_LARGE"), QStringLiteral("Audio file exceeds 25 MB"))}
            << QStringLiteral("Audio file exceeds 25 MB") << 1 << QList<qint64>{} << QStringList{};
        // With an empty message the outcome text is the empty string, distinct from the
        // "<unexpected error>" marker.
        QTest::newRow("file too large, empty message")
            << QList<Response>{errorAnswer(413, QStringLiteral("FILE_TOO_LARGE"), QString())} << QString() << 1
            << QList<qint64>{} << QStringList{};
        // A success without text is a decoding failure, not retried; its text starts with a fixed
        // prefix that the test compares alone.
        QTest::newRow("2xx without text") << QList<Response>{Response::json(200, R"({"duration":2.5})")}
                                          << QStringLiteral("The response could not be read: ") << 1 << QList<qint64>{}
                                          << QStringList{};
        QTest::newRow("2xx not JSON") << QList<Response>{Response::text(200, "<html>maintenance</html>", "text/html")}
                                      << QStringLiteral("The response could not be read: ") << 1 << QList<qint64>{}
                                      << QStringList{};
        // The first failure costs one pause; the second attempt succeeds and ends the retries.
        QTest::newRow("server error, then success")
            << QList<Response>{errorAnswer(502, QStringLiteral("UPSTREAM")), transcribed()} << kOk << 2
            << QList<qint64>{1000} << serverLines(1);
        QTest::newRow("two server errors, then success")
            << QList<Response>{errorAnswer(500, QStringLiteral("X")), Response::text(503, "busy"), transcribed()} << kOk
            << 3 << QList<qint64>{1000, 2000} << serverLines(2);
        // A rate limit on the second attempt stops the retries at once.
        QTest::newRow("server error, then rate limited")
            << QList<Response>{errorAnswer(503, QStringLiteral("X")), errorAnswer(429, QStringLiteral("RATE_LIMITED"))}
            << QStringLiteral("Too many requests. Please wait a moment.") << 2 << QList<qint64>{1000} << serverLines(1);

        // The connection closes after ten bytes of the body, which the client reports as a lost
        // connection, one of the retried transport failures.
        Response cut = transcribed();
        cut.closeAfterBodyBytes = 10;
        QTest::newRow("body cut short, to exhaustion")
            << QList<Response>{cut} << URLError::describe(URLError::NetworkConnectionLost) << 3
            << QList<qint64>{1000, 2000}
            << QStringList{QStringLiteral("default: ⚠️ Transcribe attempt 1/3 failed: The network connection was lost."),
                           QStringLiteral("default: ⚠️ Transcribe attempt 2/3 failed: The network connection was lost."),
                           QStringLiteral("default: ⚠️ Transcribe attempt 3/3 failed: The network connection was lost.")};
        // Transport failures outside the retryable set end the upload at once.
        QTest::newRow("answer too large is not retried")
            << QList<Response>{Response::text(200, QByteArray(17 * 1024 * 1024, ' '))}
            << URLError::describe(URLError::DataLengthExceedsMaximum) << 1 << QList<qint64>{} << QStringList{};
    }
    // Queues the row's answers, uploads once, then checks the outcome, the request counts, the
    // pauses, the warnings and that every attempt was identical.
    void uploadAnswers()
    {
        QFETCH(QList<Response>, answers);
        QFETCH(QString, result);
        QFETCH(int, requests);
        QFETCH(QList<qint64>, sleeps);
        QFETCH(QStringList, attemptLines);
        for (const Response &answer : answers)
            m_server->enqueue(kTranscribePath, answer);
        auto client = makeClient();

        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0));
        QVERIFY(outcome->wait());
        // Decoding failures are compared by prefix only, since the decoder's detail follows it.
        if (result.startsWith(QLatin1String("The response could not be read")))
            QVERIFY2(outcomeText(outcome).startsWith(result), qPrintable(outcomeText(outcome)));
        else
            QCOMPARE(outcomeText(outcome), result);
        QCOMPARE(m_server->requests(kTranscribePath).size(), requests);
        // None of these failures asks for a token refresh.
        QCOMPARE(m_server->requests(kAuthPath).size(), 0);
        QCOMPARE(sleepsMs(), sleeps);
        QCOMPARE(linesStartingWith(QStringLiteral("default: ")), attemptLines);
        // Every attempt sends the same request.
        const auto sent = m_server->requests(kTranscribePath);
        for (const auto &request : sent) {
            QCOMPARE(request.body, sent.first().body);
            QCOMPARE(request.header("Content-Type"), sent.first().header("Content-Type"));
            QCOMPARE(request.header("Authorization"), "Bearer " + kAccessToken.toUtf8());
        }
        // A rate-limited error keeps its case and a retry-after of 60 seconds.
        if (result == QLatin1String("Too many requests. Please wait a moment.")) {
            const auto error = errorOf<QuilloraAPIError>(outcome);
            QVERIFY(error);
            QCOMPARE(error->errorCase(), QuilloraAPIError::Case::RateLimited);
            QCOMPARE(error->retryAfter(), 60.0);
        }
    }

    void retryPauses_data()
    {
        QTest::addColumn<double>("random");
        QTest::addColumn<QList<qint64>>("sleeps");
        // The rows fit a pause of the base times one plus 0.3 times the random value: half jitter
        // gives 1000 × 1.15 = 1150 and 2000 × 1.15 = 2300, full jitter 1300 and 2600.
        QTest::newRow("no jitter") << 0.0 << QList<qint64>{1000, 2000};
        QTest::newRow("half jitter") << 0.5 << QList<qint64>{1150, 2300};
        QTest::newRow("full jitter") << 1.0 << QList<qint64>{1300, 2600};
    }
    // Every attempt answers 503, so both pauses are taken and the outcome is the bare status.
    void retryPauses()
    {
        QFETCH(double, random);
        QFETCH(QList<qint64>, sleeps);
        m_random = random;
        m_server->setResponse(kTranscribePath, Response::text(503, "busy"));
        auto client = makeClient();
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0));
        QVERIFY(outcome->wait());
        QCOMPARE(outcomeText(outcome), QStringLiteral("HTTP 503"));
        QCOMPARE(sleepsMs(), sleeps);
    }

    // The answer says the token is not accepted: one refresh, then the same upload again.
    void uploadUnauthorized_data()
    {
        // Each row gives the queued upload answers, the auth answer, the outcome, and the counts
        // of uploads, refreshes and pauses.
        QTest::addColumn<QList<Response>>("answers");
        QTest::addColumn<Response>("authAnswer");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("uploads");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<QList<qint64>>("sleeps");

        // The envelope the client reads as a rejected token.
        const Response unauthorized = errorAnswer(401, QStringLiteral("UNAUTHORIZED"), QStringLiteral("Invalid token"));
        // One refresh and one resend with the new token; no pause is taken before the resend.
        QTest::newRow("then accepted") << QList<Response>{unauthorized, transcribed()} << renewedTokens() << kOk << 2 << 1
                                       << QList<qint64>{};
        // A second rejection ends the upload as expired, without a second refresh.
        QTest::newRow("twice") << QList<Response>{unauthorized, unauthorized} << renewedTokens()
                               << QStringLiteral("Session expired. Please sign in again.") << 2 << 1 << QList<qint64>{};
        // The resend counts as attempt 2, so after its 503 only one more attempt follows, after
        // the 2000 ms pause, for three uploads in all.
        QTest::newRow("then server errors: the pause follows attempt 2")
            << QList<Response>{unauthorized, Response::text(503, "busy")} << renewedTokens() << QStringLiteral("HTTP 503")
            << 3 << 1 << QList<qint64>{2000};
        // The auth service rejecting the refresh token ends the upload as expired, after one
        // refresh request.
        QTest::newRow("refresh token rejected") << QList<Response>{unauthorized} << Response::json(401, R"({"error":"invalid_grant"})")
                                                << QStringLiteral("Session expired. Please sign in again.") << 1 << 1
                                                << QList<qint64>{};
        // A refresh that keeps failing reaches the auth service three times and surfaces its own
        // error; the upload is not sent again.
        QTest::newRow("refresh fails") << QList<Response>{unauthorized} << Response::text(500, "down")
                                       << QStringLiteral("Token refresh: HTTP 500") << 1 << 3 << QList<qint64>{};
        // UNAUTHORIZED triggers the refresh even with status 403.
        QTest::newRow("the code decides, not the status")
            << QList<Response>{errorAnswer(403, QStringLiteral("UNAUTHORIZED")), transcribed()} << renewedTokens() << kOk
            << 2 << 1 << QList<qint64>{};
    }
    // Uploads once and checks the counts, the old bearer on the first request, the new bearer and
    // identical body on every later one, and the single refresh line.
    void uploadUnauthorized()
    {
        QFETCH(QList<Response>, answers);
        QFETCH(Response, authAnswer);
        QFETCH(QString, result);
        QFETCH(int, uploads);
        QFETCH(int, refreshes);
        QFETCH(QList<qint64>, sleeps);
        for (const Response &answer : answers)
            m_server->enqueue(kTranscribePath, answer);
        m_server->setResponse(kAuthPath, authAnswer);
        auto client = makeClient();

        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), QStringLiteral("de"), 1.5));
        QVERIFY(outcome->wait());
        QCOMPARE(outcomeText(outcome), result);
        QCOMPARE(m_server->requests(kTranscribePath).size(), uploads);
        QCOMPARE(m_server->requests(kAuthPath).size(), refreshes);
        QCOMPARE(sleepsMs(), sleeps);

        const auto sent = m_server->requests(kTranscribePath);
        QCOMPARE(sent.first().header("Authorization"), "Bearer " + kAccessToken.toUtf8());
        for (qsizetype i = 1; i < sent.size(); ++i) {
            // The resend carries the new token, the same body and the same boundary.
            QCOMPARE(sent[i].header("Authorization"), "Bearer " + kNewAccessToken.toUtf8());
            QCOMPARE(sent[i].body, sent.first().body);
            QCOMPARE(sent[i].header("Content-Type"), sent.first().header("Content-Type"));
            QCOMPARE(sent[i].header("x-device-id"), sent.first().header("x-device-id"));
        }
        QCOMPARE(linesStartingWith(QStringLiteral("debug: 🔄")), QStringList{QStringLiteral("debug: 🔄 Transcribe got 401, refreshing token...")});
    }

    // A forced refresh needs a stored token: gone meanwhile (signed out elsewhere), the
    // upload ends as not signed in, without asking the authentication service.
    void uploadUnauthorizedAfterSignOut()
    {
        // While answering the first upload with a rejection, the handler removes the access token,
        // as if signed out elsewhere.
        m_server->setHandler([this](const HttpTestServer::Request &) {
            m_store->items.remove({KeychainService::service(), kAccessKey});
            KeychainService().forget(kAccessKey); // changed behind the keychain's back
            return errorAnswer(401, QStringLiteral("UNAUTHORIZED"));
        });
        auto client = makeClient();
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0));
        QVERIFY(outcome->wait());
        QCOMPARE(outcomeText(outcome), QStringLiteral("Sign in to use this feature."));
        QCOMPARE(m_server->requests(kTranscribePath).size(), 1);
        QCOMPARE(m_server->requests(kAuthPath).size(), 0);
    }

    // A token about to expire is refreshed before the first request is built.
    void expiringTokenIsRefreshedFirst()
    {
        // With 100 seconds left the session treats the token as expiring and refreshes before any
        // upload.
        putItem(kAccessKey, accessToken(QStringLiteral("stale"), 100));
        m_server->setResponse(kTranscribePath, transcribed());
        auto client = makeClient();
        test::await(client->transcribe(recording(), std::nullopt, 1.0));
        QCOMPARE(m_server->requests(kAuthPath).size(), 1);
        // Only the new bearer ever reaches the upload path.
        QCOMPARE(bearers(kTranscribePath), QList<QByteArray>{"Bearer " + kNewAccessToken.toUtf8()});
        // The rotated refresh token is stored.
        QCOMPARE(item(kRefreshKey), kNewRefreshToken);
    }

    // --- Translation failures ------------------------------------------------------------

    void translateAnswers_data()
    {
        // Each row gives the queued translation answers, the outcome, and the counts of
        // translation and refresh requests.
        QTest::addColumn<QList<Response>>("answers");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("refreshes");

        const Response unauthorized = errorAnswer(401, QStringLiteral("UNAUTHORIZED"));
        // For translation even a 401 without the envelope leads to one refresh and a resend,
        // unlike the upload.
        QTest::newRow("401, then accepted") << QList<Response>{Response::text(401, "nope"), translated()} << kOk << 2 << 1;
        QTest::newRow("401 twice with the code") << QList<Response>{unauthorized, unauthorized}
                                                 << QStringLiteral("Session expired. Please sign in again.") << 2 << 1;
        // The one queued answer serves both requests; the second undecodable 401 shows the bare
        // status.
        QTest::newRow("401 twice, undecodable") << QList<Response>{Response::text(401, "nope")} << QStringLiteral("HTTP 401")
                                                << 2 << 1;
        // A second 401 with a different code is not a rejected token again; its message is shown.
        QTest::newRow("401, then another code") << QList<Response>{unauthorized, errorAnswer(401, QStringLiteral("BANNED"), QStringLiteral("Account suspended"))}
                                                << QStringLiteral("Account suspended") << 2 << 1;
        // Translation does not retry a server error, so the queued success is never used.
        QTest::newRow("server error is not retried")
            << QList<Response>{errorAnswer(500, QStringLiteral("TRANSLATOR_DOWN"), QStringLiteral("Translator down")), translated()}
            << QStringLiteral("Translator down") << 1 << 0;
        QTest::newRow("503 page") << QList<Response>{Response::text(503, "<html>busy</html>", "text/html")}
                                  << QStringLiteral("HTTP 503") << 1 << 0;
        QTest::newRow("rate limited") << QList<Response>{errorAnswer(429, QStringLiteral("RATE_LIMITED"))}
                                      << QStringLiteral("Too many requests. Please wait a moment.") << 1 << 0;
        // A success without translatedText is a decoding failure.
        QTest::newRow("2xx without translatedText") << QList<Response>{Response::json(200, R"({"targetLanguage":"English"})")}
                                                    << QStringLiteral("The response could not be read: ") << 1 << 0;
        // A missing targetLanguage fails decoding as well.
        QTest::newRow("2xx without targetLanguage") << QList<Response>{Response::json(200, R"({"translatedText":"Hi"})")}
                                                    << QStringLiteral("The response could not be read: ") << 1 << 0;
    }
    // Translates once with a context, then checks the outcome and counts, that no pause was ever
    // asked for, and for a resend that it carries the new token and the same JSON body.
    void translateAnswers()
    {
        QFETCH(QList<Response>, answers);
        QFETCH(QString, result);
        QFETCH(int, requests);
        QFETCH(int, refreshes);
        for (const Response &answer : answers)
            m_server->enqueue(kTranslatePath, answer);
        auto client = makeClient();

        const auto outcome = TaskOutcome<TranslateResponse>::start(
            client->translate(QStringLiteral("Hallo"), QStringLiteral("English"), QStringLiteral("ctx")));
        QVERIFY(outcome->wait());
        if (result.startsWith(QLatin1String("The response could not be read")))
            QVERIFY2(outcomeText(outcome).startsWith(result), qPrintable(outcomeText(outcome)));
        else
            QCOMPARE(outcomeText(outcome), result);
        QCOMPARE(m_server->requests(kTranslatePath).size(), requests);
        QCOMPARE(m_server->requests(kAuthPath).size(), refreshes);
        QVERIFY(m_sleeps.isEmpty());
        const auto sent = m_server->requests(kTranslatePath);
        if (sent.size() == 2) {
            QCOMPARE(sent[1].header("Authorization"), "Bearer " + kNewAccessToken.toUtf8());
            QCOMPARE(sent[1].body, sent[0].body);
            QCOMPARE(sent[1].header("Content-Type"), QByteArray("application/json"));
            // Translation logs its own refresh line, worded unlike the upload's.
            QCOMPARE(linesStartingWith(QStringLiteral("debug: 🔄")),
                     QStringList{QStringLiteral("debug: 🔄 Got 401, refreshing token and retrying...")});
        }
    }

    // --- Time limits and cancellation ---------------------------------------------------

    void uploadTimesOut()
    {
        // A time limit of one second lasts 50 ms: 3 s per attempt, time enough for the
        // request to reach the server even on a loaded machine.
        m_msPerLimitSecond = 50;
        // Every attempt hangs until the time limit ends it.
        m_server->setResponse(kTranscribePath, hanging());
        auto client = makeClient();
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0));
        // The wait allows for three real 3 s limits; the pauses cost nothing, since fakeSleep
        // returns at once.
        QVERIFY(outcome->wait(60000));
        const auto error = errorOf<URLError>(outcome);
        QVERIFY(error);
        QCOMPARE(error->code(), URLError::TimedOut);
        QCOMPARE(m_server->requests(kTranscribePath).size(), 3);
        // A timed-out attempt is retried with the usual pauses.
        QCOMPARE(sleepsMs(), (QList<qint64>{1000, 2000}));
        QCOMPARE(linesStartingWith(QStringLiteral("default: ")),
                 (QStringList{QStringLiteral("default: ⚠️ Transcribe attempt 1/3 failed: The request timed out."),
                              QStringLiteral("default: ⚠️ Transcribe attempt 2/3 failed: The request timed out."),
                              QStringLiteral("default: ⚠️ Transcribe attempt 3/3 failed: The request timed out.")}));
        // The request's limit and the session's resource limit.
        QVERIFY(m_timeLimits.contains(60.0));
        // 180 seconds at 50 ms per second lasts 9 s, longer than the three attempts, so only the
        // request limit ends them.
        QVERIFY(m_timeLimits.contains(180.0));
    }

    void translationTimesOutOnce()
    {
        // The same scaling as the upload: the translation's 60 s limit lasts 3 s.
        m_msPerLimitSecond = 50;
        m_server->setResponse(kTranslatePath, hanging());
        auto client = makeClient();
        const auto outcome = TaskOutcome<TranslateResponse>::start(
            client->translate(QStringLiteral("Hallo"), QStringLiteral("English"), std::nullopt));
        QVERIFY(outcome->wait(60000));
        const auto error = errorOf<URLError>(outcome);
        QVERIFY(error);
        QCOMPARE(error->code(), URLError::TimedOut);
        // A timed-out translation is not retried.
        QCOMPARE(m_server->requests(kTranslatePath).size(), 1);
    }

    void uploadCannotConnect()
    {
        // A port nothing listens on: every attempt fails to connect, and is tried again.
        quint16 closedPort = 0;
        {
            // The probe's port is free again once it goes out of scope.
            HttpTestServer probe;
            closedPort = probe.port();
        }
        UserDefaults::standard().setValue(QStringLiteral("cloudServiceOrigin"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
        auto client = makeClient();
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0));
        const bool ended = outcome->wait();
        // The origin is restored before the result is checked, so a failed check does not leave
        // later tests pointing at the closed port.
        UserDefaults::standard().setValue(QStringLiteral("cloudServiceOrigin"), m_server->url().toString());
        QVERIFY(ended);
        const auto error = errorOf<URLError>(outcome);
        QVERIFY(error);
        QCOMPARE(error->code(), URLError::CannotConnectToHost);
        // A refused connection is retried with the usual pauses.
        QCOMPARE(sleepsMs(), (QList<qint64>{1000, 2000}));
    }

    void cancelDuringPause()
    {
        // The pause runs for real, so the cancel can end it early.
        m_realSleeps = true;
        m_server->setResponse(kTranscribePath, Response::text(503, "busy"));
        CancellationToken cancel;
        // Each pause schedules the cancel for the next turn of the event loop, so it lands during
        // the first 1000 ms pause.
        m_onSleep = [cancel]() { QTimer::singleShot(0, [cancel]() { cancel.cancel(); }); };
        auto client = makeClient();
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0, cancel));
        QVERIFY(outcome->wait());
        QCOMPARE(outcomeText(outcome), kCancelled);
        // Cut short, not waited out.
        QCOMPARE(m_sleepsCutShort, 1);
        QCOMPARE(m_server->requests(kTranscribePath).size(), 1);
        // One upload, one pause, and no second attempt after the cancel.
        QCOMPARE(sleepsMs(), QList<qint64>{1000});
    }

    void cancelDuringRequest_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("translation") << false;
    }
    // Cancels a call whose request hangs on the server, for the upload or the translation.
    void cancelDuringRequest()
    {
        QFETCH(bool, upload);
        m_server->setResponse(upload ? kTranscribePath : kTranslatePath, hanging());
        auto client = makeClient();
        CancellationToken cancel;
        std::shared_ptr<TaskOutcome<TranscribeResponse>> uploadOutcome;
        std::shared_ptr<TaskOutcome<TranslateResponse>> translateOutcome;
        if (upload)
            uploadOutcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0, cancel));
        else
            translateOutcome = TaskOutcome<TranslateResponse>::start(
                client->translate(QStringLiteral("Hallo"), QStringLiteral("English"), std::nullopt, cancel));
        // The cancel waits until the server holds the request, so it hits the request itself and
        // not its preparation.
        QVERIFY(m_server->waitForRequests(1));
        cancel.cancel();
        std::optional<URLError> error;
        if (upload) {
            QVERIFY(uploadOutcome->wait());
            error = errorOf<URLError>(uploadOutcome);
        } else {
            QVERIFY(translateOutcome->wait());
            error = errorOf<URLError>(translateOutcome);
        }
        QVERIFY(error);
        QCOMPARE(error->code(), URLError::Cancelled);
        // A short wait shows no further request follows the cancel.
        QTest::qWait(20);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_sleeps.isEmpty());
    }

    void cancelWhileTokenRefreshes()
    {
        // Ten seconds left forces a refresh before the upload, and the refresh hangs.
        putItem(kAccessKey, accessToken(QStringLiteral("stale"), 10));
        m_server->setResponse(kAuthPath, hanging());
        auto client = makeClient();
        CancellationToken cancel;
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0, cancel));
        // The first request to arrive is the refresh; the upload has not been sent.
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(!outcome->isDone());
        cancel.cancel();
        QVERIFY(outcome->wait());
        QCOMPARE(outcomeText(outcome), kCancelled);
        // The upload path is never reached after the cancel.
        QCOMPARE(m_server->requests(kTranscribePath).size(), 0);
    }

    // Destroying the client mid-call ends the call with an error at once: no read of freed
    // memory when a pause, a request or the file work would have resumed, no caller left
    // waiting, and no teardown held up by a read that blocks.
    void destroyedMidCall_data()
    {
        // Each row names the moment at which the client is destroyed.
        QTest::addColumn<QString>("moment");
        QTest::newRow("during the retry pause") << QStringLiteral("pause");
        QTest::newRow("during the upload") << QStringLiteral("upload");
        QTest::newRow("during a translation") << QStringLiteral("translation");
        QTest::newRow("while the token refreshes") << QStringLiteral("token");
        QTest::newRow("during the file read") << QStringLiteral("read");
    }
    // Starts a call, waits for the row's moment, destroys the client, and checks the call ended at
    // once by destruction and left no hanging connection.
    void destroyedMidCall()
    {
        QFETCH(QString, moment);
        m_realSleeps = true;
        // Only the pause row needs a 503, so that the client enters a real retry pause; the other
        // rows hang.
        m_server->setResponse(kTranscribePath, moment == QLatin1String("pause") ? Response::text(503, "busy") : hanging());
        m_server->setResponse(kTranslatePath, hanging());
        QUrl file = recording();
        if (moment == QLatin1String("token")) {
            putItem(kAccessKey, accessToken(QStringLiteral("stale"), 10));
            m_server->setResponse(kAuthPath, hanging());
        }
        // A pipe: its read blocks on the worker thread until the test ends it.
        const QByteArray pipe = QFile::encodeName(m_files.filePath(QStringLiteral("pipe.m4a")));
        int writer = -1;
        // Closes the write end on every exit, a failed check included.
        auto closeWriter = qScopeGuard([&writer]() {
            if (writer >= 0)
                ::close(writer);
        });
        if (moment == QLatin1String("read")) {
            ::unlink(pipe.constData());
            QVERIFY(::mkfifo(pipe.constData(), 0600) == 0);
            file = QUrl::fromLocalFile(QFile::decodeName(pipe));
        }
        auto client = makeClient();
        std::shared_ptr<TaskOutcome<TranscribeResponse>> upload;
        std::shared_ptr<TaskOutcome<TranslateResponse>> translation;
        if (moment == QLatin1String("translation"))
            translation = TaskOutcome<TranslateResponse>::start(
                client->translate(QStringLiteral("Hallo"), QStringLiteral("English"), std::nullopt));
        else
            upload = TaskOutcome<TranscribeResponse>::start(client->transcribe(file, std::nullopt, 1.0));

        if (moment == QLatin1String("pause")) {
            // The pause has started once a sleep is recorded.
            QTRY_VERIFY(!m_sleeps.isEmpty());
        } else if (moment == QLatin1String("read")) {
            // Opening the writing end succeeds once the worker has the pipe open; what is
            // written now leaves the worker waiting for the rest.
            QTRY_VERIFY((writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK)) >= 0);
            // Three bytes are written and the write end stays open, so the worker waits for more.
            QCOMPARE(::write(writer, "aac", 3), ssize_t(3));
        } else {
            QVERIFY(m_server->waitForRequests(1));
        }

        client.reset();
        if (translation) {
            QVERIFY(translation->wait());
            // Every moment, the blocked read included, ends with the destruction error once the
            // client is gone.
            QVERIFY(test::endedByDestruction(translation->exception()));
        } else {
            QVERIFY(upload->wait());
            QVERIFY(test::endedByDestruction(upload->exception()));
        }
        // (The token refresh is the session's, shared with its other waiters: it goes on.)
        if (moment != QLatin1String("token"))
            QTRY_COMPARE(m_server->hangingConnections(), 0);
        // Only the pause and upload rows reach the upload path; the others end before any upload
        // is sent.
        QCOMPARE(m_server->requests(kTranscribePath).size(), moment == QLatin1String("pause") || moment == QLatin1String("upload") ? 1 : 0);
    }

    // --- Preparing an upload ------------------------------------------------------------

    void missingFile_data()
    {
        // Each row gives a URL that cannot name a readable local file.
        QTest::addColumn<QUrl>("url");
        QTest::newRow("no such file") << QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("quillora-no-such-recording.m4a")));
        QTest::newRow("not a file URL") << QUrl(QStringLiteral("https://example.com/recording.m4a"));
        // An empty URL is rejected the same way as the others.
        QTest::newRow("empty") << QUrl();
    }
    void missingFile()
    {
        QFETCH(QUrl, url);
        auto client = makeClient();
        // Clears the store calls made before the upload, so the check below sees only this call's.
        m_store->calls.clear();
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(url, std::nullopt, std::nullopt));
        QVERIFY(outcome->wait());
        const auto error = errorOf<TranscriptionError>(outcome);
        QVERIFY(error);
        // All three URLs give the audio-file-not-found case.
        QCOMPARE(error->errorCase(), TranscriptionError::Case::AudioFileNotFound);
        // Nothing else happens: no token, no measurement, no request.
        QVERIFY(m_store->calls.isEmpty());
        QCOMPARE(m_durations->calls.load(), 0);
        QCOMPARE(m_server->requests().size(), 0);
    }

    // The preparations' results are examined in a fixed order: file, duration, token.
    void preparationFailures_data()
    {
        // Each row marks which preparations fail and gives the one expected text.
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<bool>("durationFails");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<QString>("result");
        // The expected texts use curly quotes and a curly apostrophe.
        const QString unreadable = QStringLiteral("The file \u201crecording.m4a\u201d couldn\u2019t be opened.");
        const QString unmeasurable = QStringLiteral("The duration of \u201crecording.m4a\u201d couldn\u2019t be read.");
        const QString signIn = QStringLiteral("Sign in to use this feature.");
        // The file error wins over the duration error, which wins over the sign-in error,
        // whichever combination fails.
        QTest::newRow("file unreadable") << true << false << false << unreadable;
        QTest::newRow("duration unreadable") << false << true << false << unmeasurable;
        QTest::newRow("signed out") << false << false << true << signIn;
        QTest::newRow("file and duration") << true << true << false << unreadable;
        QTest::newRow("duration and token") << false << true << true << unmeasurable;
        QTest::newRow("all three") << true << true << true << unreadable;
    }
    void preparationFailures()
    {
        QFETCH(bool, readFails);
        QFETCH(bool, durationFails);
        QFETCH(bool, signedOut);
        QFETCH(QString, result);
        QUrl file;
        if (readFails) {
            // Exists, but is no file to read (also for root, who may read anything else).
            QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("unreadable/recording.m4a")));
            file = QUrl::fromLocalFile(m_files.filePath(QStringLiteral("unreadable/recording.m4a")));
        } else {
            file = writeFile(QStringLiteral("recording.m4a"), "aac");
        }
        // The fake throws a read error for the duration when asked to fail.
        m_durations->fail = durationFails;
        if (signedOut) {
            m_store->items.remove({KeychainService::service(), kAccessKey});
            KeychainService().forget(kAccessKey); // changed behind the keychain's back
        }
        auto client = makeClient();
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(file, std::nullopt, std::nullopt));
        QVERIFY(outcome->wait());
        QCOMPARE(outcomeText(outcome), result);
        // Whatever fails, no request goes out.
        QCOMPARE(m_server->requests().size(), 0);
    }

    // A failure stops the other preparations and waits for them before it is thrown.
    void failureWaitsForTheOtherPreparations()
    {
        // A directory in the file's place makes the read fail quickly while the measurement is
        // held.
        QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("dir/recording.m4a")));
        m_durations->block = true;
        auto client = makeClient();
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(
            QUrl::fromLocalFile(m_files.filePath(QStringLiteral("dir/recording.m4a"))), std::nullopt, std::nullopt));
        // The fake seeing the cancellation shows the client told the other preparations to stop.
        QTRY_VERIFY(m_durations->sawCancel.load());
        QTest::qWait(30);
        // The read ignores cancellation, so the upload must still be waiting for it after this
        // pause.
        QVERIFY2(!outcome->isDone(), "the error left before the measurement ended");
        m_durations->gate.release();
        QVERIFY(outcome->wait());
        // The measurement ended before the error was given out.
        QVERIFY(m_durations->finished.load());
        QCOMPARE(outcomeText(outcome), QStringLiteral("The file \u201crecording.m4a\u201d couldn\u2019t be opened."));
    }

    // The token is fetched while the file work runs, not after it.
    void preparationsRunAtOnce()
    {
        // The measurement is held while a stale token forces a refresh.
        m_durations->block = true;
        putItem(kAccessKey, accessToken(QStringLiteral("stale"), 10));
        m_server->setResponse(kTranscribePath, transcribed());
        auto client = makeClient();
        const auto outcome = TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, std::nullopt));
        // The refresh request goes out while the measurement is still held.
        QVERIFY(m_server->waitForRequests(1));
        // The refresh reaches the server while the measurement is still held.
        QCOMPARE(m_server->requests().constFirst().path, kAuthPath);
        QVERIFY(!m_durations->finished.load());
        m_durations->gate.release();
        QVERIFY(outcome->wait());
        QCOMPARE(outcomeText(outcome), kOk);
        // On success nothing is cancelled.
        QVERIFY(!m_durations->sawCancel.load());
    }

    // The real media framework measures a real recording.
    void measuresARealRecording()
    {
        const QString path = m_files.filePath(QStringLiteral("recording_real.m4a"));
        {
            // Writes a short real recording to measure; the scope ends the writer before the file
            // is read.
            AacM4aWriter writer(path, 16000, 1, 32000);
            // 8000 samples of a sine at amplitude 0.2; the check below expects about half a
            // second.
            std::vector<float> samples(16000 / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.2f * float(std::sin(double(i) * 0.1));
            QVERIFY(writer.write(samples.data(), qsizetype(samples.size())));
            QVERIFY(writer.finish());
        }
        // The system's reader, not the fake.
        const std::shared_ptr<const MediaDurationReader> reader = SystemBackends::mediaDurationReader();
        const double measured = reader->duration(path);
        QVERIFY2(measured > 0.45 && measured < 0.65, QByteArray::number(measured).constData());
        m_server->setResponse(kTranscribePath, transcribed());
        auto client = makeClient(reader);
        test::await(client->transcribe(QUrl::fromLocalFile(path), std::nullopt, std::nullopt));
        const QByteArray body = m_server->requests(kTranscribePath).constFirst().body;
        // The duration field must carry the measured value formatted to two decimals.
        QVERIFY(body.contains(formField(boundaryOf(m_server->requests(kTranscribePath).constFirst()), "duration",
                                        formatFixed(measured, 2).toUtf8())));
    }

    // --- Numbers and secrets -------------------------------------------------------------

    void commaDecimalLocale()
    {
        // The locale stays active for the test; numbers on the wire and in the log must still use
        // a decimal point.
        const test::CommaDecimalLocale locale;
        m_server->setResponse(kTranscribePath, transcribed(R"(,"request":{"duration":3.75})"));
        auto client = makeClient();
        test::await(client->transcribe(recording(), QStringLiteral("de"), 2.5));
        const auto request = m_server->requests(kTranscribePath).constFirst();
        // 2.5 is sent as "2.50", not with a comma.
        QVERIFY(request.body.contains(formField(boundaryOf(request), "duration", "2.50")));
        const QStringList lines = transcriptionLines();
        QVERIFY2(lines.contains(QStringLiteral("debug: 📡 POST /api/transcribe → file=1KB, duration=2.5s, lang=de")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // The echoed 3.75 is logged as "3.8s".
        QVERIFY2(lines.contains(QStringLiteral("info: 📡 Server received: language=auto, duration=3.8s, fileSize=?, appVersion=?")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // The failure paths never put a token into a log line or an error text, even when the
    // service echoes the credential it was sent.
    void noSecretsInLogsOrErrors()
    {
        // The reset drops the default auth answer; the handler below answers every path.
        m_server->reset();
        int status = 503;
        QString code = QStringLiteral("X");
        // The code of a resend after a rejected token.
        QString resendCode;
        bool refreshWorks = true;
        m_server->setHandler([&](const HttpTestServer::Request &request) -> Response {
            if (request.path == kAuthPath)
                return refreshWorks ? renewedTokens() : Response::text(500, "refresh with " + request.body + " failed");
            // Every other answer puts the bearer it was sent into its error message.
            const QString echoed = QStringLiteral("credential %1 rejected").arg(QString::fromUtf8(request.header("Authorization")));
            // A request with the new token is a resend after a refresh.
            const bool resend = request.header("Authorization") == "Bearer " + kNewAccessToken.toUtf8();
            return errorAnswer(status, resend && !resendCode.isEmpty() ? resendCode : code, echoed);
        });
        QStringList errors;
        // Keeps the text of each call that ends with one.
        auto collect = [&errors](const auto &outcome) {
            if (outcome->wait() && outcome->errorText())
                errors << *outcome->errorText();
        };
        auto client = makeClient();
        auto upload = [&]() { collect(TaskOutcome<TranscribeResponse>::start(client->transcribe(recording(), std::nullopt, 1.0))); };
        auto translation = [&]() {
            collect(TaskOutcome<TranslateResponse>::start(client->translate(QStringLiteral("a"), QStringLiteral("English"), std::nullopt)));
        };

        // A 503 upload that is retried to exhaustion.
        upload();
        status = 413;
        code = QStringLiteral("FILE_TOO_LARGE");
        // A 413 upload that ends after one attempt.
        upload();
        status = 500;
        code = QStringLiteral("X");
        // A 500 translation, not retried.
        translation();
        // A rejected token whose refresh fails, with the refresh token in the failure's body.
        status = 401;
        code = QStringLiteral("UNAUTHORIZED");
        refreshWorks = false;
        // A rejected token whose refresh keeps failing.
        upload();
        // A rejected token, refreshed, then a resend that fails otherwise.
        refreshWorks = true;
        resendCode = QStringLiteral("X");
        // A translation whose token is refreshed, whose resend then fails with another code.
        translation();
        // The old access token is put back, so the next upload is rejected first and then resent.
        m_store->items.insert({KeychainService::service(), kAccessKey}, kAccessToken.toUtf8());
        KeychainService().forget(kAccessKey); // changed behind the keychain's back
        upload();
        status = 400;
        code = QStringLiteral("X");
        // The store now holds the new token, so this translation is a resend from the start and
        // fails with code X.
        translation();

        // Seven calls ended with a text: six with the bearer redacted, and the refresh failure's
        // own text.
        QCOMPARE(errors.size(), 7);
        QCOMPARE(errors.count(QStringLiteral("credential Bearer [redacted] rejected")), 6);
        QVERIFY(errors.contains(QStringLiteral("Token refresh: HTTP 500")));
        const QStringList secrets{kAccessToken, kNewAccessToken, kRefreshToken, kNewRefreshToken};
        QStringList everything = errors;
        for (const auto &line : test::sharedLogSink().lines())
            everything << line.message;
        for (const QString &text : std::as_const(everything)) {
            for (const QString &secret : secrets) {
                // The claims identify an access token; its header and signature are shared.
                const QString identifying = secret.contains(QLatin1Char('.')) ? secret.section(QLatin1Char('.'), 1, 1) : secret;
                // Every error and every log message is searched for each token, or for the claims
                // of a dotted token.
                QVERIFY2(!text.contains(identifying), qPrintable(text));
            }
        }
    }
};

// Runs the tests with a core application and no GUI; the moc include supplies the meta-object code
// for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestQuilloraAPIClient)
#include "tst_quilloraapiclient.moc"
