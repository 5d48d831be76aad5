/*
 * Runs OpenAIService's transcribe and translate calls against a local HttpTestServer and checks
 * the requests it sends, the results and errors it returns, and the log lines it writes. Before
 * each test, init starts a fresh server and stores its address under the "openAIOrigin" user
 * default; cleanup removes that value again. Each service gets a NetworkTiming built by timing(),
 * which records every wait and time limit it is asked for, feeds a fixed jitter value and can
 * shrink limits or stretch waits. The fixtures read the outcomes back through failureText,
 * urlErrorCode and logLines, which flatten the shared in-memory log sink into "level category:
 * message" strings.
 */
#include "CommaDecimalLocale.h"
#include "EndedByDestruction.h"
#include "foundation/UserDefaults.h"
#include "HttpTestServer.h"
#include "MemoryLogSink.h"
#include "services/net/URLError.h"
#include "services/openai/OpenAIService.h"
#include "services/transcription/TranscriptionError.h"
#include "TaskOutcome.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

// Registers these two types with the meta-type system so QTest::addColumn and QFETCH can carry
// them in data rows.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

using namespace quillora;
using test::HttpTestServer;
using test::sharedLogSink;
using namespace std::chrono_literals;

namespace {

// Request targets on the test server; setResponse, enqueue and requests(path) are keyed by them,
// so a wrong path would leave the service's request unanswered.
const QByteArray TranscriptionsPath = "/v1/audio/transcriptions";
const QByteArray ChatPath = "/v1/chat/completions";
// A test key; the tests compare the Authorization header against "Bearer " followed by its UTF-8
// bytes.
const QString ApiKey = QStringLiteral("sk-test-key");

// What a failed call threw, as the user would read it; "<none>" when it did not fail.
template<typename T>
QString failureText(QCoro::Task<T> task)
{
    // test::await drives the task to completion; a QuilloraError or CancelledError is turned into
    // text, and any other exception passes on to the test.
    try {
        test::await(std::move(task));
    } catch (const QuilloraError &error) {
        // errorDescription is the user-facing text, so a QuilloraError subclass such as a
        // transcription failure is compared by wording rather than by type.
        return error.errorDescription();
    } catch (const CancelledError &) {
        // A marker that cannot be confused with an errorDescription, so cancellation is told apart
        // from a failure that carries a message.
        return QStringLiteral("<cancelled>");
    }
    return QStringLiteral("<none>");
}

// The URLError code a call threw; 0 for anything else.
template<typename T>
int urlErrorCode(QCoro::Task<T> task)
{
    // Every other outcome, including success and a QuilloraError that is not a URLError, yields 0,
    // so a test expecting a nonzero code fails on any of them.
    try {
        test::await(std::move(task));
    } catch (const URLError &error) {
        return error.code();
    } catch (...) {
    }
    // Reached on success as well as on a swallowed non-URLError exception.
    return 0;
}

// Maps each LogLevel to the lowercase word that starts every line from logLines; tests compare
// whole lines, so a changed word breaks every log comparison.
QString levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("debug");
    case LogLevel::Info: return QStringLiteral("info");
    case LogLevel::Default: return QStringLiteral("default");
    case LogLevel::Error: return QStringLiteral("error");
    }
    // Only reached for a value outside the four listed enumerators; such a line then starts with a
    // bare space.
    return {};
}

// Every log line so far as "level category: message".
QStringList logLines()
{
    // The lines come out in the order the sink stored them, which lets tests compare exact
    // sequences and use last().
    QStringList lines;
    for (const test::MemoryLogSink::Line &line : sharedLogSink().lines())
        lines << levelName(line.level) + QLatin1Char(' ') + line.category + QStringLiteral(": ") + line.message;
    return lines;
}

// Builds the exact line the service writes under the "Transcription" category, for example
// transcriptionLine("debug", "x") gives "debug Transcription: x".
QString transcriptionLine(const QString &level, const QString &message)
{
    return level + QStringLiteral(" Transcription: ") + message;
}

// The system prompt, piece by piece as the translation instructions are defined.
QString expectedPrompt(const QString &t, const std::optional<QString> &context)
{
    // The target language is spliced in four times here and once more below, which is why
    // systemPrompt expects exactly five occurrences of it.
    QString prompt = QStringLiteral("You are an expert translator and language specialist. Your task is to provide a high-quality, natural translation to ") + t
        + QStringLiteral(".\n\nInstructions:\n- Translate the meaning and intent, not word-for-word\n- Use proper grammar, correct gender agreements, and natural sentence structure for ") + t
        + QStringLiteral("\n- Ensure perfect spelling and punctuation in ") + t
        + QStringLiteral("\n- Adapt idioms, expressions, and cultural references to sound natural in ") + t
        + QStringLiteral("\n- Maintain the original tone (formal, casual, technical, etc.)\n- If the text contains errors or is unclear, interpret the intended meaning intelligently\n- Output ONLY the translated text, nothing else");
    // An engaged optional selects the user-context block; the caller passes std::nullopt when
    // blank context must not appear, as the systemPrompt rows do.
    if (context) {
        prompt += QStringLiteral("\n\nIMPORTANT - User Context:\nThe user has provided the following information about themselves:\n") + *context
            + QStringLiteral("\n\nApply this context intelligently to the translation:\n- Adapt terminology and vocabulary to match their profession and domain\n- Match their preferred writing style (formal, casual, technical, etc.)\n- Use language patterns that align with how they typically write and communicate\n- Ensure the translation feels natural for this specific user, not generic\n- Consider their profession when choosing equivalent terms and expressions\n\nYour goal is to make the translation sound like THIS SPECIFIC USER wrote it naturally in ")
            + t + QStringLiteral(".");
    } else {
        // The closing sentence without context; it is the ending that systemPrompt checks with
        // endsWith.
        prompt += QStringLiteral("\n\nYour goal is to make it sound like a native ") + t + QStringLiteral(" speaker wrote it originally.");
    }
    return prompt;
}

// Builds a chat completion reply with one choice per string, compact and with the id "chatcmpl-1".
QByteArray chatAnswer(const QStringList &contents)
{
    QJsonArray choices;
    // choices.size() is read before the append, so the indexes run 0, 1, 2 in order.
    for (const QString &content : contents)
        choices.append(QJsonObject{{QStringLiteral("index"), choices.size()},
                                   {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                          {QStringLiteral("content"), content}}}});
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("chatcmpl-1")}, {QStringLiteral("choices"), choices}})
        .toJson(QJsonDocument::Compact);
}

// A response flagged to hang; tests use it where the server must not answer, to reach time limits,
// cancellation or destruction while a request is open.
HttpTestServer::Response hanging()
{
    HttpTestServer::Response response;
    response.hang = true;
    return response;
}

} // namespace

// Test case for OpenAIService; its members carry the injected timing's record and settings, and
// init resets them before every test function.
class TestOpenAIService : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpTestServer> m_server;
    // One temporary folder for the whole run; files written by name are overwritten by later tests
    // that reuse the name.
    QTemporaryDir m_files;
    // What the injected timing was asked for.
    QList<std::chrono::milliseconds> m_sleeps;
    // Seconds passed to timing.timeLimit, in call order, before any scaling.
    QList<double> m_timeLimits;
    // How long a time limit really lasts: real time, unless a test is about the limit.
    double m_timeScale = 1.0;
    // The value timing.random returns; the backoff rows show 0.0, 0.5 and 1.0 giving 2.0, 2.3 and
    // 2.6 s for the first wait.
    double m_random = 0;
    // How long an injected wait really lasts, and who hears that one began.
    std::chrono::milliseconds m_realSleep {0};
    // Called each time a wait starts; tests use it to cancel during a pause or to notice that the
    // service has paused.
    std::function<void()> m_onSleep;

    // Replaces the service's sleep: it records the asked-for duration, fires m_onSleep, then waits
    // only m_realSleep, still honouring the token so a cancel can end a long wait early.
    QCoro::Task<bool> recordSleep(std::chrono::milliseconds duration, CancellationToken token)
    {
        m_sleeps << duration;
        if (m_onSleep)
            m_onSleep();
        // With m_realSleep at its reset value of 0 ms the backoff costs no real time, yet m_sleeps
        // still holds the intended waits.
        co_return co_await sleepFor(m_realSleep, token);
    }

    // Starts from the system timing and overrides only sleep, random and timeLimit; the lambdas
    // capture this, so the service built from it must not outlive the test object.
    NetworkTiming timing()
    {
        NetworkTiming timing = NetworkTiming::system();
        timing.sleep = [this](std::chrono::milliseconds duration, CancellationToken token) {
            return recordSleep(duration, std::move(token));
        };
        // Makes jitter deterministic; every wait in a test uses the same m_random.
        timing.random = [this]() { return m_random; };
        // Records the asked-for seconds unscaled, so m_timeLimits shows the service's own
        // arithmetic even when a test shrinks the real limit.
        timing.timeLimit = [this](double seconds) {
            m_timeLimits << seconds;
            // Example: 10 s at scale 0.01 gives llround(100.0) = 100 ms; at scale 1.0, 11.25 s
            // gives 11250 ms.
            return std::chrono::milliseconds(std::llround(seconds * 1000.0 * m_timeScale));
        };
        return timing;
    }

    void pointOpenAIAt(quint16 port)
    {
        UserDefaults::standard().setValue(QStringLiteral("openAIOrigin"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    // Writes the bytes under the temporary folder and returns a file URL to them.
    QUrl writeFile(const QString &name, const QByteArray &bytes) { return test::writeTestFile(m_files, name, bytes); }

    // Makes a file of exactly size bytes by resizing an empty file, so large sizes such as 25 MB
    // cost no data writing; the added bytes read as zeros.
    QUrl sizedFile(const QString &name, qint64 size)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        // A file that cannot be created or sized aborts the whole run, since no later size check
        // would mean anything.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            qFatal("cannot size %s", qPrintable(path));
        return QUrl::fromLocalFile(path);
    }

    // Extracts the multipart boundary from the Content-Type header, or an empty string when the
    // header does not match the expected form.
    static QString boundaryOf(const HttpTestServer::Request &request)
    {
        // Accepts only "Boundary-" followed by an uppercase hexadecimal UUID in 8-4-4-4-12 groups,
        // anchored at both ends, so extra parameters or lowercase hex fail the match.
        static const QRegularExpression contentType(
            QStringLiteral("^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
        const auto match = contentType.match(QString::fromLatin1(request.header("Content-Type")));
        return match.hasMatch() ? match.captured(1) : QString();
    }

private Q_SLOTS:
    // Runs once before all tests.
    void initTestCase()
    {
        // Called first so the shared sink exists before any service code logs.
        sharedLogSink();
        // Switches QStandardPaths to its test locations before any test touches stored settings or
        // paths.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_files.isValid());
    }

    // Every test starts with a new server, so no request list, queued response or handler carries
    // over from the previous test.
    void init()
    {
        // A fresh HttpTestServer each time also gives a new port, which is written to the user
        // defaults on the next line.
        m_server = std::make_unique<HttpTestServer>();
        pointOpenAIAt(m_server->port());
        m_sleeps.clear();
        m_timeLimits.clear();
        m_timeScale = 1.0;
        m_random = 0;
        // Waits last no real time unless a test sets this; cancelDuringBackoff and
        // destroyedMidCall raise it so the service stays paused.
        m_realSleep = 0ms;
        m_onSleep = nullptr;
        // Log assertions compare whole sequences, so lines from earlier tests must be dropped
        // here.
        sharedLogSink().clear();
    }

    // Runs after each test, even a failed one.
    void cleanup()
    {
        // Destroying the server closes its connections before the next init creates a new one.
        m_server.reset();
        UserDefaults::standard().remove(QStringLiteral("openAIOrigin"));
    }

    // No language and an empty code both leave the language part out of the body; only a non-empty
    // code adds it.
    void transcriptionRequest_data()
    {
        QTest::addColumn<std::optional<QString>>("language");
        QTest::addColumn<QByteArray>("languagePart");
        QTest::newRow("automatic detection") << std::optional<QString>() << QByteArray();
        QTest::newRow("empty code") << std::optional<QString>(QString()) << QByteArray();
        QTest::newRow("German") << std::optional<QString>(QStringLiteral("de"))
                                << QByteArray("Content-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n");
    }
    // Checks the full multipart body byte for byte: model part, optional language part, then the
    // file part with its name and audio/m4a type, and the closing delimiter.
    void transcriptionRequest()
    {
        QFETCH(std::optional<QString>, language);
        QFETCH(QByteArray, languagePart);
        // The audio holds NUL bytes and a fake delimiter line, so the body check proves the file
        // bytes are copied unchanged rather than treated as text or scanned for a boundary.
        const QByteArray audio = QByteArray("\x00\x01", 2) + "fake aac\r\n--Boundary-not-this-one\r\n";
        const QUrl file = writeFile(QStringLiteral("recording_5F1C.m4a"), audio);
        m_server->setResponse(TranscriptionsPath, HttpTestServer::Response::json(
                                                      200, "{\"text\":\"Hallo Welt\",\"duration\":2.5,\"language\":\"german\",\"usage\":{}}"));
        OpenAIService service(timing());

        // The answer's "usage" object is extra; the test expects it to be ignored while text,
        // duration and language are read.
        const TranscriptionResult result = test::await(service.transcribe(file, ApiKey, language));
        QCOMPARE(result.text, QStringLiteral("Hallo Welt"));
        QCOMPARE(result.duration, std::optional<double>(2.5));
        QCOMPARE(result.language, std::optional<QString>(QStringLiteral("german")));

        QCOMPARE(m_server->requests().size(), 1);
        const HttpTestServer::Request request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, TranscriptionsPath);
        QCOMPARE(request.header("Authorization"), "Bearer " + ApiKey.toUtf8());
        // An empty result means the Content-Type did not match the expected boundary form; the
        // header is then printed as the failure message.
        const QByteArray boundary = boundaryOf(request).toLatin1();
        QVERIFY2(!boundary.isEmpty(), request.header("Content-Type").constData());
        const QByteArray delimiter = "--" + boundary + "\r\n";
        // Each part opens with "--" + boundary + CRLF and ends its content with CRLF; the model
        // part always comes first.
        QByteArray expected = delimiter + "Content-Disposition: form-data; name=\"model\"\r\n\r\ngpt-4o-transcribe\r\n";
        if (!languagePart.isEmpty())
            expected += delimiter + languagePart;
        // The final delimiter carries a trailing "--", which closes the multipart body.
        expected += delimiter + "Content-Disposition: form-data; name=\"file\"; filename=\"recording_5F1C.m4a\"\r\n"
            + "Content-Type: audio/m4a\r\n\r\n" + audio + "\r\n" + "--" + boundary + "--\r\n";
        QCOMPARE(request.body, expected);

        // A 5-byte file prints as 0.00 MB and gets the base limit of 10 s; a single successful
        // attempt writes these four lines and no more.
        QCOMPARE(logLines(), (QStringList{
                                 transcriptionLine(QStringLiteral("debug"), QStringLiteral("📤 Audio file size: 0.00 MB")),
                                 transcriptionLine(QStringLiteral("debug"), QStringLiteral("⏱️ Request timeout: 10s for 0.00 MB")),
                                 transcriptionLine(QStringLiteral("debug"), QStringLiteral("🔄 Transcription attempt 1/3")),
                                 transcriptionLine(QStringLiteral("info"), QStringLiteral("✅ Transcription succeeded on attempt 1")),
                             }));
    }

    // An answer with only "text" still succeeds; duration and language stay empty rather than
    // failing the call.
    void answerWithOnlyText()
    {
        m_server->setResponse(TranscriptionsPath, HttpTestServer::Response::json(200, "{\"text\":\"hi\"}"));
        OpenAIService service(timing());
        const TranscriptionResult result =
            test::await(service.transcribe(writeFile(QStringLiteral("a.m4a"), "aac"), ApiKey, std::nullopt));
        QCOMPARE(result.text, QStringLiteral("hi"));
        QVERIFY(!result.duration);
        QVERIFY(!result.language);
    }

    // The limit grows with the file (10 s + 5 s per MB, at most 120 s); above 25 MB nothing is sent.
    void fileSizeAndTimeLimit_data()
    {
        // sizeText is the megabyte figure with two decimals, limitText the logged whole seconds,
        // limit the raw seconds asked of timeLimit; an empty limitText marks a file the service
        // refuses.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<QString>("limitText");
        QTest::addColumn<double>("limit");
        QTest::newRow("empty") << qint64(0) << QStringLiteral("0.00") << QStringLiteral("10") << 10.0;
        // 262144 bytes is 0.25 MB, so the limit is 10 + 5 × 0.25 = 11.25 s, logged as "11".
        QTest::newRow("a quarter MB") << qint64(262144) << QStringLiteral("0.25") << QStringLiteral("11") << 11.25;
        QTest::newRow("one MB") << qint64(1048576) << QStringLiteral("1.00") << QStringLiteral("15") << 15.0;
        // 0.5 MB gives 12.5 s; the expected log text is "12", matching C's %.0f, which rounds a
        // tie to the even neighbour.
        QTest::newRow("half a MB: 12.5 s shown as C shows it") << qint64(524288) << QStringLiteral("0.50") << QStringLiteral("12") << 12.5;
        // 10 + 5 × 25 = 135 s, capped to 120 s; 25 MB itself is still accepted.
        QTest::newRow("exactly 25 MB") << qint64(25 * 1048576) << QStringLiteral("25.00") << QStringLiteral("120") << 120.0;
        // The size prints as 25.00 but the file is refused, so the check uses the byte count and
        // not the rounded figure.
        QTest::newRow("one byte over 25 MB") << qint64(25 * 1048576 + 1) << QStringLiteral("25.00") << QString() << 0.0;
        // 26224886 bytes divided by 1048576 prints as 25.01 MB.
        QTest::newRow("25.01 MB") << qint64(26224886) << QStringLiteral("25.01") << QString() << 0.0;
    }
    // Measures the file, then either rejects it before any request or sends it with the size-based
    // limit.
    void fileSizeAndTimeLimit()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, sizeText);
        QFETCH(QString, limitText);
        QFETCH(double, limit);
        const QUrl file = sizedFile(QStringLiteral("sized.m4a"), bytes);
        m_server->setResponse(TranscriptionsPath, HttpTestServer::Response::json(200, "{\"text\":\"ok\"}"));
        OpenAIService service(timing());

        const QString failure = failureText(service.transcribe(file, ApiKey, std::nullopt));
        const QStringList lines = logLines();
        QCOMPARE(lines.value(0), transcriptionLine(QStringLiteral("debug"), QStringLiteral("📤 Audio file size: %1 MB").arg(sizeText)));
        if (limitText.isEmpty()) {
            QCOMPARE(failure, QStringLiteral("Transcription failed: Audio file too large. Maximum size is 25MB."));
            QCOMPARE(lines.value(1), transcriptionLine(QStringLiteral("default"), QStringLiteral("⚠️ File size exceeds OpenAI limit (25MB)")));
            QCOMPARE(lines.size(), 2);
            // A refused file reaches no server and writes only the size line and a warning.
            QCOMPARE(m_server->requests().size(), 0);
            return;
        }
        QCOMPARE(failure, QStringLiteral("<none>"));
        QCOMPARE(lines.value(1), transcriptionLine(QStringLiteral("debug"),
                                                   QStringLiteral("⏱️ Request timeout: %1s for %2 MB").arg(limitText, sizeText)));
        // Compares the unscaled seconds, for example 11.25 and not the 11 shown in the log.
        QCOMPARE(m_timeLimits.value(0), limit);
        QCOMPARE(m_server->requests().size(), 1);
        // The multipart body wraps the whole file, so it must be larger than the file.
        QVERIFY(m_server->requests().first().body.size() > bytes);
    }

    // Server errors are retried: three uploads, two growing waits with jitter, then the third error.
    void serverErrorsRetriedToExhaustion_data()
    {
        // Each row gives a jitter value and the two waits expected before the second and third
        // attempts.
        QTest::addColumn<double>("random");
        QTest::addColumn<QList<std::chrono::milliseconds>>("waits");
        QTest::addColumn<QStringList>("waitTexts");
        QTest::newRow("no jitter") << 0.0 << QList<std::chrono::milliseconds>{2000ms, 4000ms} << QStringList{"2.0", "4.0"};
        // The rows fit a first wait of 2 s, doubled per retry and multiplied by (1 + 0.3 ×
        // random): 0.5 gives 2000 × 1.15 = 2300 ms and 4000 × 1.15 = 4600 ms.
        QTest::newRow("half jitter") << 0.5 << QList<std::chrono::milliseconds>{2300ms, 4600ms} << QStringList{"2.3", "4.6"};
        QTest::newRow("full jitter") << 1.0 << QList<std::chrono::milliseconds>{2600ms, 5200ms} << QStringList{"2.6", "5.2"};
    }
    // Queues three server errors, 503, 500 and 599, and expects three uploads, two recorded waits
    // and the third error text as the failure.
    void serverErrorsRetriedToExhaustion()
    {
        QFETCH(double, random);
        QFETCH(QList<std::chrono::milliseconds>, waits);
        QFETCH(QStringList, waitTexts);
        m_random = random;
        m_server->enqueue(TranscriptionsPath, HttpTestServer::Response::text(503, "busy 1"));
        m_server->enqueue(TranscriptionsPath, HttpTestServer::Response::text(500, "busy 2"));
        // 599 is still treated as a retryable server error, like 500 and 503.
        m_server->enqueue(TranscriptionsPath, HttpTestServer::Response::text(599, "busy 3"));
        OpenAIService service(timing());

        const QString failure = failureText(service.transcribe(writeFile(QStringLiteral("a.m4a"), "aac"), ApiKey, QStringLiteral("en")));
        QCOMPARE(failure, QStringLiteral("Transcription failed: busy 3"));
        // Only two waits: after the third attempt fails there is no further pause.
        QCOMPARE(m_sleeps, waits);
        const QList<HttpTestServer::Request> requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        // A new boundary for every attempt, the same content otherwise.
        QVERIFY(boundaryOf(requests[0]) != boundaryOf(requests[1]) && boundaryOf(requests[1]) != boundaryOf(requests[2]));
        // Replacing each body's own boundary with "B" shows the attempts differ only in their
        // boundary.
        QCOMPARE(QString::fromLatin1(requests[2].body).replace(boundaryOf(requests[2]), QStringLiteral("B")),
                 QString::fromLatin1(requests[0].body).replace(boundaryOf(requests[0]), QStringLiteral("B")));

        // Builds expected Transcription lines from a level word and a message.
        auto line = [](const char *level, const QString &message) { return transcriptionLine(QLatin1String(level), message); };
        // mid(2) skips the size and time limit lines, which are written once before the first
        // attempt.
        QCOMPARE(logLines().mid(2), (QStringList{
                                        line("debug", QStringLiteral("🔄 Transcription attempt 1/3")),
                                        line("default", QStringLiteral("⚠️ Attempt 1 failed with retryable error: Transcription failed: busy 1")),
                                        line("debug", QStringLiteral("⏳ Retrying in %1s...").arg(waitTexts[0])),
                                        line("debug", QStringLiteral("🔄 Transcription attempt 2/3")),
                                        line("default", QStringLiteral("⚠️ Attempt 2 failed with retryable error: Transcription failed: busy 2")),
                                        line("debug", QStringLiteral("⏳ Retrying in %1s...").arg(waitTexts[1])),
                                        line("debug", QStringLiteral("🔄 Transcription attempt 3/3")),
                                        line("default", QStringLiteral("⚠️ Attempt 3 failed with retryable error: Transcription failed: busy 3")),
                                    }));
    }

    // A 502 followed by a 200 gives one wait, two requests and a success logged on attempt 2.
    void laterAttemptSucceeds()
    {
        m_server->enqueue(TranscriptionsPath, HttpTestServer::Response::text(502, "bad gateway"));
        m_server->enqueue(TranscriptionsPath, HttpTestServer::Response::json(200, "{\"text\":\"second time\"}"));
        OpenAIService service(timing());
        const TranscriptionResult result =
            test::await(service.transcribe(writeFile(QStringLiteral("a.m4a"), "aac"), ApiKey, std::nullopt));
        QCOMPARE(result.text, QStringLiteral("second time"));
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_sleeps.size(), 1);
        QCOMPARE(logLines().last(), transcriptionLine(QStringLiteral("info"), QStringLiteral("✅ Transcription succeeded on attempt 2")));
    }

    // Passing transport failures are retried like server errors and end with their own error.
    void transportFailuresRetried_data()
    {
        // A row sets the server's response, whether connections are refused, the time scale, the
        // expected URLError code and how many requests reach the server.
        QTest::addColumn<HttpTestServer::Response>("response");
        QTest::addColumn<bool>("refuseConnections");
        QTest::addColumn<double>("timeScale");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("requests");
        // Only the row about the limit shrinks it: a 10 s limit lasts 100 ms.
        QTest::newRow("no answer within the limit") << hanging() << false << 0.01 << int(URLError::TimedOut) << 3;
        // The server stops after 10 body bytes, so the reply ends early with an incomplete JSON
        // body.
        auto cut = HttpTestServer::Response::json(200, "{\"text\":\"a complete transcription\"}");
        cut.closeAfterBodyBytes = 10;
        QTest::newRow("answer cut mid-body") << cut << false << 1.0 << int(URLError::NetworkConnectionLost) << 3;
        // No request reaches the test server, but the attempts and the two waits still happen.
        QTest::newRow("nobody listening") << HttpTestServer::Response() << true << 1.0 << int(URLError::CannotConnectToHost) << 0;
    }
    // Each transport failure is retried to three attempts with two waits, and the last one is
    // thrown as a URLError carrying its code.
    void transportFailuresRetried()
    {
        QFETCH(HttpTestServer::Response, response);
        QFETCH(bool, refuseConnections);
        QFETCH(double, timeScale);
        QFETCH(int, code);
        QFETCH(int, requests);
        m_server->setResponse(TranscriptionsPath, response);
        // Takes a free local port, points the service at it and closes the listener, so
        // connections to it are refused.
        if (refuseConnections) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            pointOpenAIAt(closed.serverPort());
            closed.close();
        }
        m_timeScale = timeScale;
        OpenAIService service(timing());

        // The row's scale is set before timing() is called, since the timeLimit lambda reads
        // m_timeScale at each call.
        QCOMPARE(urlErrorCode(service.transcribe(writeFile(QStringLiteral("a.m4a"), "aac"), ApiKey, std::nullopt)), code);
        QCOMPARE(m_server->requests().size(), requests);
        QCOMPARE(m_sleeps.size(), 2);
        // The last log line carries the URLError's own description, built here from the expected
        // code.
        const QString description = URLError(URLError::Code(code)).errorDescription();
        QCOMPARE(logLines().last(),
                 transcriptionLine(QStringLiteral("default"), QStringLiteral("⚠️ Attempt 3 failed with retryable error: ") + description));
    }

    // Each row is one response that must end the call after a single request, with the expected
    // error text.
    void nonRetryableFailures_data()
    {
        QTest::addColumn<HttpTestServer::Response>("response");
        QTest::addColumn<QString>("error");

        // A 401 body is passed through unchanged after the "Transcription failed: " prefix.
        const QByteArray unauthorized = "{\"error\":{\"message\":\"Incorrect API key provided\",\"type\":\"invalid_request_error\"}}";
        QTest::newRow("401") << HttpTestServer::Response::json(401, unauthorized)
                             << QStringLiteral("Transcription failed: ") + QString::fromUtf8(unauthorized);
        QTest::newRow("400") << HttpTestServer::Response::json(400, "{\"error\":\"bad\"}") << QStringLiteral("Transcription failed: {\"error\":\"bad\"}");
        QTest::newRow("413") << HttpTestServer::Response::text(413, "too big") << QStringLiteral("Transcription failed: too big");
        // 429 is not retried, unlike the 5xx rows in serverErrorsRetriedToExhaustion.
        QTest::newRow("429") << HttpTestServer::Response::text(429, "slow down") << QStringLiteral("Transcription failed: slow down");
        // The redirect is not followed, so only one request reaches the server and the redirect
        // body becomes the error.
        QTest::newRow("302 not followed") << HttpTestServer::Response::text(302, "moved").withHeader("Location", "http://127.0.0.1:9/")
                                          << QStringLiteral("Transcription failed: moved");
        // An empty body leaves only the prefix.
        QTest::newRow("empty body") << HttpTestServer::Response::text(404, "") << QStringLiteral("Transcription failed: ");
        // A body that does not decode as UTF-8 is reported as "Unknown error" instead of its
        // bytes.
        QTest::newRow("not UTF-8") << HttpTestServer::Response::text(403, "\xc3\x28 oops") << QStringLiteral("Transcription failed: Unknown error");
        // A long HTML page is cut to its first 300 characters followed by "..." in the error text.
        const QByteArray page = "<!DOCTYPE html><html><body>" + QByteArray(20000, 'p') + "</body></html>";
        QTest::newRow("whole HTML page") << HttpTestServer::Response::text(404, page, "text/html")
                                         << QStringLiteral("Transcription failed: ") + QString::fromLatin1(page.left(300)) + QStringLiteral("...");
        // The last three rows return 200 but with a body that is unusable, each giving a "could
        // not be read" message naming the problem.
        QTest::newRow("200 not JSON") << HttpTestServer::Response::text(200, "<html>ok</html>")
                                      << QStringLiteral("The response could not be read: it is not valid JSON.");
        QTest::newRow("200 without text") << HttpTestServer::Response::json(200, "{\"duration\":1.5}")
                                          << QStringLiteral("The response could not be read: \"text\" is missing.");
        QTest::newRow("200 text null") << HttpTestServer::Response::json(200, "{\"text\":null}")
                                       << QStringLiteral("The response could not be read: \"text\" is null.");
    }
    // Checks one request, no recorded waits, and a final error-level log line that repeats the
    // error text.
    void nonRetryableFailures()
    {
        QFETCH(HttpTestServer::Response, response);
        QFETCH(QString, error);
        m_server->setResponse(TranscriptionsPath, response);
        OpenAIService service(timing());

        QCOMPARE(failureText(service.transcribe(writeFile(QStringLiteral("a.m4a"), "aac"), ApiKey, std::nullopt)), error);
        // A second request here would mean the failure was retried.
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_sleeps.isEmpty());
        QCOMPARE(logLines().last(), QStringLiteral("error Transcription: ❌ Non-retryable error: ") + error);
    }

    // Each row must fail before any request: a missing key, a missing file, a non-file URL or a
    // folder in place of a file.
    void failuresBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        const QString noKey = QStringLiteral("OpenAI API key not configured. Please add your API key in Settings.");
        QTest::newRow("empty key, file present") << QString() << QStringLiteral("present.m4a") << noKey;
        // With both an empty key and a missing file, the key error is the one reported, so the key
        // is checked first.
        QTest::newRow("empty key before missing file") << QString() << QStringLiteral("missing.m4a") << noKey;
        QTest::newRow("missing file") << ApiKey << QStringLiteral("missing.m4a") << QStringLiteral("Audio file not found.");
        // An http URL is not a local file and is reported as not found.
        QTest::newRow("not a file URL") << ApiKey << QStringLiteral("http://127.0.0.1/a.m4a") << QStringLiteral("Audio file not found.");
        // A folder exists at the path but cannot be read as a file, so the error differs from the
        // missing-file rows.
        QTest::newRow("unreadable: a folder") << ApiKey << QStringLiteral("folder.m4a")
                                              << QStringLiteral("The file \u201cfolder.m4a\u201d couldn\u2019t be opened.");
    }
    // Builds the URL from the row, calls transcribe, and checks the error and that the server
    // received nothing.
    void failuresBeforeAnyRequest()
    {
        QFETCH(QString, apiKey);
        QFETCH(QString, file);
        QFETCH(QString, error);
        writeFile(QStringLiteral("present.m4a"), "aac");
        // The folder is created before the call so the "unreadable: a folder" row finds something
        // at its path.
        QDir(m_files.path()).mkpath(QStringLiteral("folder.m4a"));
        // Rows containing a colon are full URLs; the rest are names under the temporary folder.
        const QUrl url = file.contains(QLatin1Char(':')) ? QUrl(file) : QUrl::fromLocalFile(m_files.filePath(file));
        m_server->setResponse(TranscriptionsPath, HttpTestServer::Response::json(200, "{\"text\":\"ok\"}"));
        OpenAIService service(timing());

        QCOMPARE(failureText(service.transcribe(url, apiKey, std::nullopt)), error);
        // Gives a stray request time to arrive before the count is checked.
        QTest::qWait(20);
        QCOMPARE(m_server->requests().size(), 0);
    }

    // The caller's cancel during a wait ends the operation at once, without another attempt.
    void cancelDuringBackoff()
    {
        // Every attempt gets a 503, so after the first one the service starts a backoff wait.
        m_server->setResponse(TranscriptionsPath, HttpTestServer::Response::text(503, "busy"));
        CancellationToken token;
        // Without the cancel, the wait would last 30 s.
        m_realSleep = 30s;
        // The cancel fires 10 ms after the wait begins, so it lands inside the pause and not
        // during a request.
        m_onSleep = [token]() { QTimer::singleShot(10, [token]() { token.cancel(); }); };
        OpenAIService service(timing());

        QElapsedTimer clock;
        clock.start();
        // The test expects CancelledError, shown as "<cancelled>", rather than a URLError.
        QCOMPARE(failureText(service.transcribe(writeFile(QStringLiteral("a.m4a"), "aac"), ApiKey, std::nullopt, token)),
                 QStringLiteral("<cancelled>"));
        QVERIFY(clock.elapsed() < 15000); // the uncancelled wait is 30 s
        QCOMPARE(m_sleeps.size(), 1);
        // Lets any second attempt arrive before the count shows there was none.
        QTest::qWait(20);
        QCOMPARE(m_server->requests().size(), 1);
    }

    // A cancel during the upload aborts it; a cancelled request is not retried.
    void cancelDuringUpload()
    {
        // The server takes the request and never answers, so the cancel finds the upload still
        // open.
        m_server->setResponse(TranscriptionsPath, hanging());
        CancellationToken token;
        // Cancels 10 ms after the server has the request, while the service is waiting for a
        // reply.
        connect(m_server.get(), &HttpTestServer::requestReceived, this,
                [token]() { QTimer::singleShot(10, [token]() { token.cancel(); }); });
        OpenAIService service(timing());

        // A cancel during the upload surfaces as URLError::Cancelled, not as CancelledError.
        QCOMPARE(urlErrorCode(service.transcribe(writeFile(QStringLiteral("a.m4a"), "aac"), ApiKey, std::nullopt, token)),
                 int(URLError::Cancelled));
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_sleeps.isEmpty());
        // The cancelled upload is logged as a non-retryable error with the text "cancelled".
        QCOMPARE(logLines().last(), QStringLiteral("error Transcription: ❌ Non-retryable error: cancelled"));
        // The server's hanging connection count dropping to 0 shows the aborted request's
        // connection was closed.
        QTRY_COMPARE(m_server->hangingConnections(), 0);
    }

    // Destroying the service mid-call ends the call with an error: no read of freed memory
    // when a pause or a request would have resumed, and no caller left waiting.
    void destroyedMidCall_data()
    {
        // The moment at which the service is destroyed: during a backoff pause, an open upload or
        // an open translation request.
        QTest::addColumn<QString>("moment");
        QTest::newRow("during the retry pause") << QStringLiteral("pause");
        QTest::newRow("during the upload") << QStringLiteral("upload");
        QTest::newRow("during a translation") << QStringLiteral("translation");
    }
    // Starts a call, waits until it is paused or its request is open, destroys the service, then
    // expects the call to end with the destruction error and no connection left open.
    void destroyedMidCall()
    {
        QFETCH(QString, moment);
        // The pause row gets a 503 so the service enters a retry wait; the other rows get a reply
        // that never comes.
        m_server->setResponse(TranscriptionsPath, moment == QLatin1String("pause") ? HttpTestServer::Response::text(503, "busy") : hanging());
        m_server->setResponse(ChatPath, hanging());
        // An hour-long real wait keeps the pause row paused until the service is destroyed.
        m_realSleep = 1h;
        bool sleeping = false;
        // Captures a local by reference; the flag is only read in this test, and init resets
        // m_onSleep before the next one.
        m_onSleep = [&sleeping]() { sleeping = true; };
        auto service = std::make_unique<OpenAIService>(timing());
        std::shared_ptr<test::TaskOutcome<TranscriptionResult>> transcription;
        std::shared_ptr<test::TaskOutcome<QString>> translation;
        // test::TaskOutcome::start runs the task without awaiting it, so the test can destroy the
        // service while the call is in progress.
        if (moment == QLatin1String("translation"))
            translation = test::TaskOutcome<QString>::start(
                service->translate(QStringLiteral("Hallo"), QStringLiteral("English"), ApiKey, std::nullopt));
        else
            transcription = test::TaskOutcome<TranscriptionResult>::start(
                service->transcribe(writeFile(QStringLiteral("a.m4a"), "aac"), ApiKey, std::nullopt));
        // The pause row waits until a sleep has begun; the others wait until the server holds the
        // request.
        if (moment == QLatin1String("pause"))
            QTRY_VERIFY(sleeping);
        else
            QVERIFY(m_server->waitForRequests(1));

        // Destroys the service while its call is in progress.
        service.reset();
        if (translation) {
            QVERIFY(translation->wait());
            QVERIFY(test::endedByDestruction(translation->exception()));
        } else {
            QVERIFY(transcription->wait());
            QVERIFY(test::endedByDestruction(transcription->exception()));
        }
        // Exactly one request: the pause row made no second attempt after destruction.
        QCOMPARE(m_server->requests().size(), 1);
        // Destruction also closes the open connection to the hanging server.
        QTRY_COMPARE(m_server->hangingConnections(), 0);
    }

    // The translated text goes into the user message unchanged, even when empty or holding quotes,
    // tabs, backslashes and line breaks.
    void translationRequest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("sentence") << QStringLiteral("Guten Morgen, wie geht's?");
        QTest::newRow("empty text sent unchanged") << QString();
        QTest::newRow("quotes and line breaks") << QStringLiteral("\"Hi\"\n\tthere\\");
    }
    // Checks the chat request's method, path, headers and the JSON body's fields, model,
    // temperature and two messages.
    void translationRequest()
    {
        QFETCH(QString, text);
        m_server->setResponse(ChatPath, HttpTestServer::Response::json(200, chatAnswer({QStringLiteral("Good morning")})));
        OpenAIService service(timing());

        QCOMPARE(test::await(service.translate(text, QStringLiteral("English"), ApiKey, std::nullopt)), QStringLiteral("Good morning"));
        QCOMPARE(m_server->requests().size(), 1);
        const HttpTestServer::Request request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, ChatPath);
        QCOMPARE(request.header("Authorization"), "Bearer " + ApiKey.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

        QJsonParseError error;
        const QJsonObject body = QJsonDocument::fromJson(request.body, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // QJsonObject::keys returns its keys sorted, so this checks the set of keys and not their
        // order in the body.
        QCOMPARE(body.keys(), (QStringList{QStringLiteral("messages"), QStringLiteral("model"), QStringLiteral("temperature")}));
        QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-4.1-mini"));
        // The temperature must be a JSON number, not a string such as "0.3".
        QVERIFY(body.value(QStringLiteral("temperature")).isDouble());
        QCOMPARE(body.value(QStringLiteral("temperature")).toDouble(), 0.3);
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                                      {QStringLiteral("content"), expectedPrompt(QStringLiteral("English"), std::nullopt)}}));
        QCOMPARE(messages[1].toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}));
        // Line breaks in the text are escaped inside JSON strings, so a raw newline can only come
        // from indented output.
        QVERIFY(!request.body.contains('\n')); // compact
        // One translate call asks the timing for two limits, 60 s and then 180 s.
        QCOMPARE(m_timeLimits, (QList<double>{60.0, 180.0}));
        // A successful translation writes no log lines.
        QVERIFY(logLines().isEmpty());
    }

    // Only a context with non-white-space characters is inserted; empty and blank contexts give
    // the no-context prompt.
    void systemPrompt_data()
    {
        QTest::addColumn<std::optional<QString>>("context");
        QTest::addColumn<std::optional<QString>>("inserted");
        QTest::newRow("no context") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("empty context") << std::optional<QString>(QString()) << std::optional<QString>();
        // Blank context made of spaces, tabs and line breaks counts as no context.
        QTest::newRow("only white space") << std::optional<QString>(QStringLiteral(" \n\t \r\n ")) << std::optional<QString>();
        // A non-blank context is inserted as given, with its leading and trailing white space
        // kept.
        QTest::newRow("context kept as given") << std::optional<QString>(QStringLiteral("  Cardiologist in Berlin; I write tersely.\n "))
                                               << std::optional<QString>(QStringLiteral("  Cardiologist in Berlin; I write tersely.\n "));
    }
    // Translates with an unusual target name and compares the system message with expectedPrompt
    // for the row's expected insertion.
    void systemPrompt()
    {
        QFETCH(std::optional<QString>, context);
        QFETCH(std::optional<QString>, inserted);
        const QString target = QStringLiteral("Klingon (tlhIngan)");
        m_server->setResponse(ChatPath, HttpTestServer::Response::json(200, chatAnswer({QStringLiteral("x")})));
        OpenAIService service(timing());
        test::await(service.translate(QStringLiteral("hello"), target, ApiKey, context));

        const QJsonObject body = QJsonDocument::fromJson(m_server->requests().first().body).object();
        const QString prompt = body.value(QStringLiteral("messages")).toArray()[0].toObject().value(QStringLiteral("content")).toString();
        QCOMPARE(prompt, expectedPrompt(target, inserted));
        // Four uses in the instructions plus one in the closing sentence, in both forms of the
        // prompt.
        QCOMPARE(prompt.count(target), 5);
        // The context form ends with the target and a full stop, the other with the native-speaker
        // sentence.
        QVERIFY(prompt.endsWith(inserted ? target + QLatin1Char('.') : QStringLiteral(" speaker wrote it originally.")));
    }

    // Each row is one chat reply and either the expected translation or the expected error text;
    // an empty error means success.
    void translationAnswers_data()
    {
        QTest::addColumn<HttpTestServer::Response>("response");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");
        // With two choices the first one's content is returned.
        QTest::newRow("first of two choices") << HttpTestServer::Response::json(200, chatAnswer({QStringLiteral("one"), QStringLiteral("two")}))
                                              << QStringLiteral("one") << QString();
        QTest::newRow("line breaks kept") << HttpTestServer::Response::json(200, chatAnswer({QStringLiteral("\n  Hallo\n")}))
                                          << QStringLiteral("\n  Hallo\n") << QString();
        // An empty choices array is reported with the "Transcription failed: No translation
        // returned" text.
        QTest::newRow("no choices") << HttpTestServer::Response::json(200, "{\"choices\":[]}") << QString()
                                    << QStringLiteral("Transcription failed: No translation returned");
        // Translation retries neither 429 nor 500; a single request is made.
        QTest::newRow("429 not retried") << HttpTestServer::Response::json(429, "{\"error\":{\"message\":\"Rate limit reached\"}}") << QString()
                                         << QStringLiteral("Transcription failed: {\"error\":{\"message\":\"Rate limit reached\"}}");
        QTest::newRow("500 not retried") << HttpTestServer::Response::text(500, "oops") << QString() << QStringLiteral("Transcription failed: oops");
        QTest::newRow("not UTF-8") << HttpTestServer::Response::text(400, "\xff") << QString() << QStringLiteral("Transcription failed: Unknown error");
        QTest::newRow("choices missing") << HttpTestServer::Response::json(200, "{\"id\":\"x\"}") << QString()
                                         << QStringLiteral("The response could not be read: \"choices\" is missing.");
        QTest::newRow("choice without message") << HttpTestServer::Response::json(200, "{\"choices\":[{\"index\":0}]}") << QString()
                                                << QStringLiteral("The response could not be read: \"choices[0].message\" is missing.");
        // The second choice is checked even though only the first is used, and its non-string
        // content fails the whole call.
        QTest::newRow("second choice broken") << HttpTestServer::Response::json(200, "{\"choices\":[{\"message\":{\"content\":\"a\"}},{\"message\":{\"content\":7}}]}")
                                              << QString() << QStringLiteral("The response could not be read: \"choices[1].message.content\" is not a string.");
    }
    // Runs one translate call per row and checks one request, no waits and no log lines, on
    // success and on failure alike.
    void translationAnswers()
    {
        QFETCH(HttpTestServer::Response, response);
        QFETCH(QString, result);
        QFETCH(QString, error);
        m_server->setResponse(ChatPath, response);
        OpenAIService service(timing());
        // Rows with no error text await the result directly; the rest are read through
        // failureText.
        if (error.isEmpty())
            QCOMPARE(test::await(service.translate(QStringLiteral("Hallo"), QStringLiteral("English"), ApiKey, std::nullopt)), result);
        else
            QCOMPARE(failureText(service.translate(QStringLiteral("Hallo"), QStringLiteral("English"), ApiKey, std::nullopt)), error);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_sleeps.isEmpty());
        QVERIFY(logLines().isEmpty());
    }

    // Checks a translation timeout, a cancel during its request, and a missing key, on one service
    // in that order.
    void translationFailuresOfTheTransport()
    {
        m_server->setResponse(ChatPath, hanging());
        // A 60 s limit lasts 600 ms.
        m_timeScale = 0.01;
        // The scale is set before timing() is built, and the same service is reused for all three
        // checks.
        OpenAIService service(timing());
        QCOMPARE(urlErrorCode(service.translate(QStringLiteral("Hallo"), QStringLiteral("English"), ApiKey, std::nullopt)),
                 int(URLError::TimedOut));
        QCOMPARE(m_server->requests().size(), 1);

        // The cancel lands 5 ms after the server has the second request, which hangs like the
        // first.
        CancellationToken token;
        connect(m_server.get(), &HttpTestServer::requestReceived, this,
                [token]() { QTimer::singleShot(5, [token]() { token.cancel(); }); });
        QCOMPARE(urlErrorCode(service.translate(QStringLiteral("Hallo"), QStringLiteral("English"), ApiKey, std::nullopt, token)),
                 int(URLError::Cancelled));
        QCOMPARE(m_server->requests().size(), 2);

        // With an empty key no request is sent, so the count stays at 2.
        QCOMPARE(failureText(service.translate(QStringLiteral("Hallo"), QStringLiteral("English"), QString(), std::nullopt)),
                 QStringLiteral("OpenAI API key not configured. Please add your API key in Settings."));
        QCOMPARE(m_server->requests().size(), 2);
    }

    // A comma-decimal locale changes none of the numbers written to logs or bodies.
    void numbersIgnoreACommaDecimalLocale()
    {
        // Switches the process to a locale that writes decimals with a comma for the rest of this
        // test.
        test::CommaDecimalLocale comma;
        m_random = 0.5;
        m_server->enqueue(TranscriptionsPath, HttpTestServer::Response::text(500, "busy"));
        m_server->enqueue(TranscriptionsPath, HttpTestServer::Response::json(200, "{\"text\":\"ok\",\"duration\":1.5}"));
        m_server->setResponse(ChatPath, HttpTestServer::Response::json(200, chatAnswer({QStringLiteral("x")})));
        OpenAIService service(timing());

        const TranscriptionResult result = test::await(service.transcribe(sizedFile(QStringLiteral("q.m4a"), 262144), ApiKey, std::nullopt));
        QCOMPARE(result.duration, std::optional<double>(1.5));
        const QStringList lines = logLines();
        QVERIFY(lines.contains(transcriptionLine(QStringLiteral("debug"), QStringLiteral("📤 Audio file size: 0.25 MB"))));
        // 0.25 MB and its 11 s limit must still use a dot, like the "Retrying in 2.3s..." line
        // from m_random of 0.5.
        QVERIFY(lines.contains(transcriptionLine(QStringLiteral("debug"), QStringLiteral("⏱️ Request timeout: 11s for 0.25 MB"))));
        QVERIFY(lines.contains(transcriptionLine(QStringLiteral("debug"), QStringLiteral("⏳ Retrying in 2.3s..."))));

        test::await(service.translate(QStringLiteral("Hallo"), QStringLiteral("English"), ApiKey, std::nullopt));
        // requests(ChatPath) lists only chat requests, so the transcription attempts sent earlier
        // are skipped.
        QVERIFY(m_server->requests(ChatPath).first().body.contains("\"temperature\":0.3"));
        // When the C library locale could not be switched, only Qt's locale was tested, and this
        // line reports that instead of failing.
        if (!comma.cLibraryUsesComma())
            qInfo("no German locale could be compiled: only Qt's default locale was switched");
    }

    // Whatever fails, the key stays out of every log line and error text, even when the
    // server echoes it back.
    void keyNeverLeaks()
    {
        // A key-shaped test string; the test checks that it appears in no error text and no log
        // line.
        const QString key = QStringLiteral("sk-proj-S3CRET-0123456789abcdefXYZ");
        int scenario = 0;
        // One handler answers every path; it reads scenario at each request, so changing scenario
        // in the loop changes the next answers.
        m_server->setHandler([&scenario](const HttpTestServer::Request &request) {
            // mid(7) drops "Bearer " (seven characters), so the server echoes the bare key back in
            // each answer.
            const QByteArray echoed = request.header("Authorization").mid(7);
            const QByteArray message = "{\"error\":{\"message\":\"Incorrect API key provided: " + echoed + "\"}}";
            switch (scenario) {
            case 0: return HttpTestServer::Response::json(401, message);
            case 1: return HttpTestServer::Response::json(503, message);
            case 2: return HttpTestServer::Response::text(200, "not json " + echoed);
            case 3: return HttpTestServer::Response::text(502, "<html><pre>Authorization: Bearer " + echoed + "</pre></html>", "text/html");
            default: return hanging();
            }
        });
        OpenAIService service(timing());
        const QUrl file = writeFile(QStringLiteral("a.m4a"), "aac");
        QStringList errors;
        // Scenarios 0 to 4: a 401, a retried 503, a 200 that is not JSON, a 502 HTML page, then a
        // server that never answers; each runs one transcription and one translation.
        for (scenario = 0; scenario <= 4; ++scenario) {
            // Only the silent server waits out the limits.
            m_timeScale = scenario == 4 ? 0.01 : 1.0;
            errors << failureText(service.transcribe(file, key, QStringLiteral("en")));
            errors << failureText(service.translate(QStringLiteral("Hallo"), QStringLiteral("English"), key, std::nullopt));
        }
        m_timeScale = 1.0;
        CancellationToken token;
        // The last call is cancelled as soon as its request reaches the server.
        connect(m_server.get(), &HttpTestServer::requestReceived, this, [token]() { token.cancel(); });
        errors << failureText(service.transcribe(file, key, std::nullopt, token));

        // At least one transcription and one translation request per scenario gives at least 10.
        QVERIFY(m_server->requests().size() >= 10);
        QCOMPARE(m_server->requests().first().header("Authorization"), "Bearer " + key.toUtf8());
        // At least one error text carries "[redacted]" in place of the echoed key.
        QVERIFY(errors.join(QLatin1Char('\n')).contains(QStringLiteral("[redacted]")));
        for (const QString &error : std::as_const(errors))
            QVERIFY2(!error.contains(key), qPrintable(error));
        const QStringList lines = logLines();
        // More than 20 lines shows the failures were logged, so the loop below checks real output.
        QVERIFY(lines.size() > 20);
        for (const QString &line : lines)
            QVERIFY2(!line.contains(key), qPrintable(line));
    }
};

// Runs the test case with a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(TestOpenAIService)
#include "tst_openaiservice.moc"
