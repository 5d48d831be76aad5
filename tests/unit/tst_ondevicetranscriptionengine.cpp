/*
 * Tests OnDeviceTranscriptionEngine against a FakeSpeechEngineFactory. The fake records each
 * configuration, cancellation token and engine it hands out, and each engine records its calls.
 * Every test builds a Fixture, drives prepare() and transcribe(), and checks three things: what
 * the fake recorded, the engine's state and signals, and the lines logged under the
 * "Transcription" category of the shared memory sink. Cases about concurrency, unloading and
 * destruction hold work back with a Gate. They start the coroutines through TaskOutcome so the
 * state can be inspected mid-flight, then open the gate and wait for the outcome.
 */
#include "FakeSpeechEngineFactory.h"
#include "MemoryLogSink.h"
#include "TaskOutcome.h"

#include "platform/SpeechEngineError.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/TranscriptionError.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Wraps the task in a TaskOutcome so a test can poll isDone(), wait() and read success, the error
// text, cancellation or destruction, rather than awaiting inline.
auto start(QCoro::Task<> task)
{
    return TaskOutcome<>::start(std::move(task));
}

auto start(QCoro::Task<TranscriptionResult> task)
{
    return TaskOutcome<TranscriptionResult>::start(std::move(task));
}

// The sink is shared by all categories, so only Transcription lines are kept; the counts in the
// tests rely on this filter.
QList<MemoryLogSink::Line> transcriptionLines()
{
    QList<MemoryLogSink::Line> lines;
    for (const MemoryLogSink::Line &line : sharedLogSink().lines()) {
        if (line.category == QLatin1String("Transcription"))
            lines.append(line);
    }
    return lines;
}

QStringList transcriptionMessages()
{
    QStringList messages;
    for (const MemoryLogSink::Line &line : transcriptionLines())
        messages << line.message;
    return messages;
}

// Only the local path and its file name matter: the start-of-transcription log line must end with
// "recording-1.m4a".
const QUrl Recording = QUrl::fromLocalFile(QStringLiteral("/tmp/quillora-test/recording-1.m4a"));

// An engine over a fake factory the test keeps a handle on.
struct Fixture {
    // Non-owning: the factory is handed to the engine, so this pointer is not used after engine is
    // reset.
    FakeSpeechEngineFactory *factory;
    std::unique_ptr<OnDeviceTranscriptionEngine> engine;

    Fixture()
    {
        // The raw pointer is taken before the move, because owned is null afterwards.
        auto owned = std::make_unique<FakeSpeechEngineFactory>();
        factory = owned.get();
        engine = std::make_unique<OnDeviceTranscriptionEngine>(std::move(owned));
    }

    // Returns the most recently created engine, or null once it has been released, so a test must
    // call prepare first.
    std::shared_ptr<FakeSpeechEngine> currentEngine() const { return factory->engines.last().lock(); }
};

} // namespace

class tst_OnDeviceTranscriptionEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Creating the sink here makes it exist before the first engine logs anything.
    void initTestCase() { sharedLogSink(); }
    // Clearing before each test makes every line count start from zero.
    void init() { sharedLogSink().clear(); }

    void startsUnprepared()
    {
        Fixture f;
        QCOMPARE(f.engine->displayName(), QStringLiteral("On-Device"));
        QVERIFY(!f.engine->isLoaded());
        QVERIFY(!f.engine->isPreparing());
        QVERIFY(f.factory->configurations.isEmpty()); // nothing is prepared on creation
    }

    void prepareCreatesWarmsUpAndLogs()
    {
        Fixture f;
        QSignalSpy preparing(f.engine.get(), &OnDeviceTranscriptionEngine::isPreparingChanged);
        QSignalSpy loaded(f.engine.get(), &OnDeviceTranscriptionEngine::isLoadedChanged);

        await(f.engine->prepare());

        QVERIFY(f.engine->isLoaded());
        QVERIFY(!f.engine->isPreparing());
        QCOMPARE(preparing.size(), 2); // on, then off
        QCOMPARE(loaded.size(), 1);

        // The warm-up: one second of silence at 16 kHz, default options, no language.
        const QList<FakeSpeechEngine::Call> calls = f.currentEngine()->calls;
        QCOMPARE(calls.size(), 1);
        // The warm-up feeds samples in memory, not a file.
        QVERIFY(!calls[0].fromFile);
        QCOMPARE(calls[0].samples.size(), size_t(16000));
        QVERIFY(std::all_of(calls[0].samples.begin(), calls[0].samples.end(), [](float s) { return s == 0.0f; }));
        QVERIFY(!calls[0].options.language);
        QVERIFY(!calls[0].options.skipSpecialTokens);

        const QList<MemoryLogSink::Line> lines = transcriptionLines();
        QCOMPARE(lines.size(), 3); // a successful warm-up logs nothing
        // The three lines are the announcement, "warming up" and "ready", all at Info.
        QVERIFY(lines[0].message.startsWith(QStringLiteral("⬇️ ")));
        QVERIFY(lines[1].message.startsWith(QStringLiteral("✅ ")));
        QVERIFY(lines[1].message.contains(QStringLiteral("warming up")));
        QVERIFY(lines[2].message.startsWith(QStringLiteral("✅ ")));
        QVERIFY(lines[2].message.contains(QStringLiteral("ready")));
        for (const MemoryLogSink::Line &line : lines)
            QCOMPARE(line.level, LogLevel::Info);
    }

    void prepareConfiguresTheEngine()
    {
        Fixture f;
        await(f.engine->prepare());
        QCOMPARE(f.factory->configurations.size(), 1);
        const SpeechEngineConfiguration &configuration = f.factory->configurations[0];
        // The engine picks the model, its location and repository.
        QVERIFY(!configuration.model);
        QVERIFY(!configuration.modelRepository);
        QVERIFY(!configuration.downloadBase);
        QVERIFY(configuration.verbose);
        QCOMPARE(configuration.logLevel, LogLevel::Debug);
        QVERIFY(configuration.download);
        // The engine's own lines reach the Transcription log at their level.
        QVERIFY(configuration.log);
        // Only the forwarded line may be counted, so the prepare lines are dropped first.
        sharedLogSink().clear();
        configuration.log(LogLevel::Debug, QStringLiteral("engine says hello"));
        QCOMPARE(transcriptionMessages(), QStringList {QStringLiteral("engine says hello")});
        QCOMPARE(transcriptionLines()[0].level, LogLevel::Debug);
    }

    void decodingOptionsAreTheDefaults()
    {
        const SpeechDecodingOptions options = OnDeviceTranscriptionEngine::defaultDecodingOptions();
        // QCOMPARE on doubles uses Qt's fuzzy comparison, so literals such as 0.2 and 2.4 match
        // exactly as written.
        QCOMPARE(options.temperature, 0.0);
        QCOMPARE(options.temperatureIncrementOnFallback, 0.2);
        QCOMPARE(options.temperatureFallbackCount, 5);
        QCOMPARE(options.sampleLength, 224);
        QCOMPARE(options.topK, 5);
        QVERIFY(options.usePrefillPrompt);
        QVERIFY(options.usePrefillCache);
        QVERIFY(!options.language);
        QCOMPARE(options.compressionRatioThreshold, 2.4);
        QCOMPARE(options.logProbThreshold, -1.0);
        QCOMPARE(options.firstTokenLogProbThreshold, -1.5);
        QCOMPARE(options.noSpeechThreshold, 0.6);
    }

    void failedWarmUpIsSwallowed()
    {
        Fixture f;
        // Every engine this factory creates throws on sample input, so the silent warm-up fails.
        f.factory->create = [] {
            auto engine = std::make_shared<FakeSpeechEngine>();
            engine->samplesAnswer = [](const FakeSpeechEngine::Call &) -> QList<SpeechRecognitionResult> {
                throw SpeechEngineError(SpeechEngineError::Kind::InferenceFailed, QStringLiteral("no speech"));
            };
            return engine;
        };
        await(f.engine->prepare());
        QVERIFY(f.engine->isLoaded());
        QVERIFY(!f.engine->isPreparing());

        const QList<MemoryLogSink::Line> lines = transcriptionLines();
        // Four lines: the announcement, "warming up", the Debug note about the failed warm-up, and
        // "ready".
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[2].message, QStringLiteral("⚡ Warmup completed (expected no speech)"));
        QCOMPARE(lines[2].level, LogLevel::Debug);
        QVERIFY(lines[3].message.contains(QStringLiteral("ready")));
    }

    void failedCreationIsThrownUnchanged()
    {
        Fixture f;
        const QString text = QStringLiteral("Could not download the speech model: the server answered HTTP 503");
        f.factory->create = [text]() -> std::shared_ptr<FakeSpeechEngine> {
            throw SpeechEngineError(SpeechEngineError::Kind::DownloadFailed, text);
        };
        // The flag makes the test fail if prepare returns without throwing.
        bool caught = false;
        try {
            await(f.engine->prepare());
        } catch (const SpeechEngineError &error) {
            caught = true;
            QCOMPARE(error.errorDescription(), text);
            QCOMPARE(error.kind(), SpeechEngineError::Kind::DownloadFailed);
        }
        QVERIFY(caught);
        QVERIFY(!f.engine->isLoaded());
        QVERIFY(!f.engine->isPreparing());
        // Only the announcement: the caller logs the failure.
        QCOMPARE(transcriptionLines().size(), 1);
        QVERIFY(transcriptionLines()[0].message.startsWith(QStringLiteral("⬇️ ")));

        // Unprepared again: the next prepare tries anew.
        f.factory->create = [] { return std::make_shared<FakeSpeechEngine>(); };
        await(f.engine->prepare());
        QVERIFY(f.engine->isLoaded());
        // Two configurations: the failed attempt and the retry each asked the factory for an
        // engine.
        QCOMPARE(f.factory->configurations.size(), 2);
    }

    void secondPrepareWaitsForTheRunningOne()
    {
        Fixture f;
        // The gate holds creation, so the first prepare is still running when the second begins.
        f.factory->gate = std::make_shared<Gate>();
        auto first = start(f.engine->prepare());
        auto second = start(f.engine->prepare());
        // This lets both coroutines reach their waits before the state is checked.
        QTest::qWait(20);
        QVERIFY(f.engine->isPreparing());
        // Returning now would report a prepared engine that does not exist yet.
        QVERIFY(!second->isDone());
        QVERIFY(!first->isDone());

        f.factory->gate->open();
        QVERIFY(first->wait());
        QVERIFY(second->wait());
        QVERIFY(first->succeeded() && second->succeeded());
        QVERIFY(f.engine->isLoaded());
        QCOMPARE(f.factory->configurations.size(), 1); // one preparation for both
    }

    void secondPrepareSharesTheFailure()
    {
        Fixture f;
        f.factory->gate = std::make_shared<Gate>();
        // Creation throws once the gate opens; both callers must receive this one error.
        f.factory->create = []() -> std::shared_ptr<FakeSpeechEngine> {
            throw SpeechEngineError(SpeechEngineError::Kind::InvalidModel, QStringLiteral("damaged"));
        };
        auto first = start(f.engine->prepare());
        auto second = start(f.engine->prepare());
        f.factory->gate->open();
        QVERIFY(first->wait());
        QVERIFY(second->wait());
        QCOMPARE(first->errorText(), std::optional<QString>(QStringLiteral("damaged")));
        QCOMPARE(second->errorText(), std::optional<QString>(QStringLiteral("damaged")));
        QVERIFY(!f.engine->isPreparing());
        // One configuration: the waiting caller did not start its own failing attempt.
        QCOMPARE(f.factory->configurations.size(), 1);
    }

    void prepareWhenPreparedDoesNothing()
    {
        Fixture f;
        await(f.engine->prepare());
        sharedLogSink().clear();
        await(f.engine->prepare());
        QCOMPARE(f.factory->configurations.size(), 1);
        // A second prepare neither configures nor logs anything.
        QVERIFY(transcriptionLines().isEmpty());
    }

    void unloadDuringPreparationPreparesAgain()
    {
        Fixture f;
        auto warmUpGate = std::make_shared<Gate>();
        // f is captured by reference so the lambda can see how many engines the factory has
        // already recorded.
        f.factory->create = [&]() {
            auto engine = std::make_shared<FakeSpeechEngine>();
            if (f.factory->engines.isEmpty())
                engine->gate = warmUpGate; // the first engine's warm-up waits
            return engine;
        };
        auto preparation = start(f.engine->prepare());
        // isLoaded turns true when the engine exists, before its warm-up ends, so this polls for
        // up to 10 s until that point.
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->isLoaded(), 10000); // created, warming up
        // Unloading between creation and the end of warm-up must not leave prepare reporting
        // success without an engine.
        f.engine->unload();
        warmUpGate->open();
        QVERIFY(preparation->wait());
        QVERIFY(preparation->succeeded());
        // It never reports success without an engine: it prepared a second one.
        QVERIFY(f.engine->isLoaded());
        QCOMPARE(f.factory->configurations.size(), 2);
    }

    void transcribeResult_data()
    {
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<double>>("segmentEnds");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<double>("expectedDuration"); // -1: none
        QTest::addColumn<QString>("expectedLanguage"); // empty: none
        QTest::addColumn<QString>("expectedError");    // empty: success

        // A null string stands for "no expected value" in the columns below.
        const QString none;
        // Surrounding spaces, newlines and tabs are trimmed, and the duration is the end of the
        // last segment: segments 0–1.5 and 1.5–2.25 give 2.25.
        QTest::newRow("trimmed, duration from the last segment")
            << true << QStringLiteral(" \n Hello world\t\n") << QList<double> {1.5, 2.25} << QStringLiteral("en")
            << QStringLiteral("Hello world") << 2.25 << QStringLiteral("en") << none;
        QTest::newRow("no segments: no duration")
            << true << QStringLiteral("Guten Tag") << QList<double> {} << QStringLiteral("de")
            << QStringLiteral("Guten Tag") << -1.0 << QStringLiteral("de") << none;
        QTest::newRow("no language reported")
            << true << QStringLiteral("Hi") << QList<double> {0.75} << QString() << QStringLiteral("Hi") << 0.75 << none
            << none;
        // After trimming, whitespace-only text counts as empty and is an error.
        QTest::newRow("only spaces and newlines")
            << true << QStringLiteral("  \n \n  ") << QList<double> {1.0} << QStringLiteral("en") << none << -1.0
            << none << QStringLiteral("Transcription failed: Transcription returned empty text");
        QTest::newRow("empty text")
            << true << QString() << QList<double> {} << QStringLiteral("en") << none << -1.0 << none
            << QStringLiteral("Transcription failed: Transcription returned empty text");
        // The fake returns an empty list, which must fail rather than yield an empty result.
        QTest::newRow("no result")
            << false << QString() << QList<double> {} << QString() << none << -1.0 << none
            << QStringLiteral("Transcription failed: No transcription result returned");
    }

    void transcribeResult()
    {
        QFETCH(bool, hasResult);
        QFETCH(QString, text);
        QFETCH(QList<double>, segmentEnds);
        QFETCH(QString, language);
        QFETCH(QString, expectedText);
        QFETCH(double, expectedDuration);
        QFETCH(QString, expectedLanguage);
        QFETCH(QString, expectedError);

        Fixture f;
        await(f.engine->prepare());
        // The lambda captures the fetched row values by reference; this is valid because it runs
        // before the test function returns.
        f.currentEngine()->fileAnswer = [&](const FakeSpeechEngine::Call &) {
            QList<SpeechRecognitionResult> results;
            if (!hasResult)
                return results;
            QList<SpeechSegment> segments;
            double start = 0;
            // Each segment starts where the previous one ended, so only the ends are listed in the
            // data.
            for (double end : segmentEnds) {
                segments.append({start, end, QStringLiteral("piece")});
                start = end;
            }
            results.append(FakeSpeechEngine::result(text, segments, language));
            // Only the first result counts.
            results.append(FakeSpeechEngine::result(QStringLiteral("second"), {{0.0, 9.0, QStringLiteral("second")}}));
            return results;
        };

        auto outcome = start(f.engine->transcribe(Recording, 3.0, std::nullopt));
        QVERIFY(outcome->wait());
        if (!expectedError.isEmpty()) {
            QCOMPARE(outcome->errorText().value_or(QString()), expectedError);
            return;
        }
        QVERIFY2(outcome->succeeded(), qPrintable(outcome->errorText().value_or(QString())));
        const TranscriptionResult result = outcome->value();
        QCOMPARE(result.text, expectedText);
        // The -1 sentinel means the duration must be absent, not zero.
        QCOMPARE(result.duration, expectedDuration < 0 ? std::nullopt : std::optional<double>(expectedDuration));
        QCOMPARE(result.language,
                 expectedLanguage.isEmpty() ? std::nullopt : std::optional<QString>(expectedLanguage));
    }

    void transcribePassesFileAndLanguage_data()
    {
        QTest::addColumn<QString>("language"); // empty: none
        QTest::addColumn<QString>("loggedLanguage");
        // With no language chosen, the log line names it "auto".
        QTest::newRow("detected") << QString() << QStringLiteral("auto");
        QTest::newRow("chosen") << QStringLiteral("de") << QStringLiteral("de");
    }

    void transcribePassesFileAndLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, loggedLanguage);
        Fixture f;
        await(f.engine->prepare());
        sharedLogSink().clear();
        const std::optional<QString> chosen = language.isEmpty() ? std::nullopt : std::optional<QString>(language);
        await(f.engine->transcribe(Recording, std::nullopt, chosen));

        // The last call is the transcription; the first was the warm-up.
        const FakeSpeechEngine::Call call = f.currentEngine()->calls.last();
        QVERIFY(call.fromFile);
        QCOMPARE(call.path, Recording.toLocalFile());
        QCOMPARE(call.options.language, chosen);
        QVERIFY(call.options.skipSpecialTokens);
        // Everything else as in the defaults.
        QCOMPARE(call.options.temperatureFallbackCount, 5);
        QCOMPARE(call.options.noSpeechThreshold, 0.6);

        const QList<MemoryLogSink::Line> lines = transcriptionLines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].level, LogLevel::Debug);
        QVERIFY(lines[0].message.startsWith(QStringLiteral("🎤 ")));
        QVERIFY(lines[0].message.contains(QStringLiteral("On-Device")));
        // The log line ends with the file name and the language, not the full path.
        QVERIFY(lines[0].message.endsWith(QStringLiteral("recording-1.m4a, lang=") + loggedLanguage));
        QCOMPARE(lines[1].level, LogLevel::Info);
        QCOMPARE(lines[1].message, QStringLiteral("✅ On-Device transcription: hello"));
    }

    void transcribedTextIsLoggedShortened_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        // The log limit is 50 user-visible characters; longer text gets 50 of them plus an
        // ellipsis.
        const QString fifty = QString(50, QLatin1Char('a'));
        QTest::newRow("50 characters: whole") << fifty << fifty;
        QTest::newRow("51 characters: 50 and an ellipsis") << fifty + QLatin1Char('b') << fifty + QStringLiteral("…");
        // Characters are what the user sees: an e with a combining accent is one.
        const QString accented = QStringLiteral("e\u0301");
        // Each "e" plus combining accent is two UTF-16 units but one character, so 51 of them (102
        // units) are logged as 50 (100 units) plus "…".
        QTest::newRow("51 combined characters") << accented.repeated(51) << accented.repeated(50) + QStringLiteral("…");
        const QString flag = QStringLiteral("🇩🇪");
        // Each flag is two regional indicators, four UTF-16 units, so 50 flags are 200 units but
        // only 50 characters and are logged whole.
        QTest::newRow("50 flags: whole") << flag.repeated(50) << flag.repeated(50);
    }

    void transcribedTextIsLoggedShortened()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        Fixture f;
        await(f.engine->prepare());
        f.currentEngine()->fileAnswer = [&](const FakeSpeechEngine::Call &) {
            return QList<SpeechRecognitionResult> {FakeSpeechEngine::result(text)};
        };
        sharedLogSink().clear();
        const TranscriptionResult result = await(f.engine->transcribe(Recording, std::nullopt, std::nullopt));
        // The returned text stays whole; only the log line is shortened.
        QCOMPARE(result.text, text); // only the log line is shortened
        QCOMPARE(transcriptionMessages().last(), QStringLiteral("✅ On-Device transcription: ") + logged);
    }

    void transcribeNeedsAPreparedEngine()
    {
        Fixture f;
        auto before = start(f.engine->transcribe(Recording, std::nullopt, std::nullopt));
        QVERIFY(before->wait());
        // Before any prepare, transcribe fails with the engineNotReady description instead of
        // calling the factory.
        QCOMPARE(before->errorText().value_or(QString()), TranscriptionError::engineNotReady().errorDescription());

        await(f.engine->prepare());
        await(f.engine->transcribe(Recording, std::nullopt, std::nullopt));

        sharedLogSink().clear();
        f.engine->unload();
        QVERIFY(!f.engine->isLoaded());
        QCOMPARE(transcriptionLines().size(), 1);
        QVERIFY(transcriptionLines()[0].message.startsWith(QStringLiteral("🔄 ")));
        QCOMPARE(transcriptionLines()[0].level, LogLevel::Debug);
        // The fake is released once the engine drops it; this polls because the release may come
        // after unload returns.
        QTRY_VERIFY_WITH_TIMEOUT(f.factory->engines.last().expired(), 10000); // released

        auto afterUnload = start(f.engine->transcribe(Recording, std::nullopt, std::nullopt));
        QVERIFY(afterUnload->wait());
        QCOMPARE(afterUnload->errorText().value_or(QString()), TranscriptionError::engineNotReady().errorDescription());

        await(f.engine->prepare()); // a new engine
        // A second configuration shows that prepare after unload builds a new engine instead of
        // reusing the old one.
        QCOMPARE(f.factory->configurations.size(), 2);
        const TranscriptionResult result = await(f.engine->transcribe(Recording, std::nullopt, std::nullopt));
        QCOMPARE(result.text, QStringLiteral("hello"));
    }

    void engineErrorsPassThroughUnchanged()
    {
        Fixture f;
        await(f.engine->prepare());
        // The thrown SpeechEngineError must reach the caller with its kind and text intact, not
        // wrapped in a TranscriptionError.
        f.currentEngine()->fileAnswer = [](const FakeSpeechEngine::Call &) -> QList<SpeechRecognitionResult> {
            throw SpeechEngineError(SpeechEngineError::Kind::AudioUnreadable,
                                    QStringLiteral("Could not read the recording: Invalid data found"));
        };
        bool caught = false;
        try {
            await(f.engine->transcribe(Recording, std::nullopt, std::nullopt));
        } catch (const SpeechEngineError &error) {
            caught = true;
            QCOMPARE(error.kind(), SpeechEngineError::Kind::AudioUnreadable);
            QCOMPARE(error.errorDescription(), QStringLiteral("Could not read the recording: Invalid data found"));
        }
        QVERIFY(caught);
    }

    void unloadDuringTranscriptionKeepsTheEngineUntilItEnds()
    {
        Fixture f;
        await(f.engine->prepare());
        std::shared_ptr<FakeSpeechEngine> speech = f.currentEngine();
        const std::shared_ptr<bool> destroyed = speech->destroyed;
        speech->gate = std::make_shared<Gate>();
        const std::shared_ptr<Gate> gate = speech->gate;
        // The test's own reference is dropped so that only the engine and the running
        // transcription hold the fake; otherwise destroyed could never become true.
        speech.reset();

        auto transcription = start(f.engine->transcribe(Recording, std::nullopt, std::nullopt));
        f.engine->unload();
        // This gives unload time to act before the fake is checked as still alive.
        QTest::qWait(10);
        QVERIFY(!*destroyed); // still in use
        gate->open();
        QVERIFY(transcription->wait());
        QCOMPARE(transcription->value().text, QStringLiteral("hello"));
        QTRY_VERIFY_WITH_TIMEOUT(*destroyed, 10000); // and released after
    }

    void cancellationReachesTheEngine()
    {
        Fixture f;
        await(f.engine->prepare());
        auto speech = f.currentEngine();
        speech->gate = std::make_shared<Gate>();
        // The answer throws only if the token passed to the engine was cancelled, so
        // wasCancelled() proves the caller's token reached it.
        speech->fileAnswer = [](const FakeSpeechEngine::Call &call) -> QList<SpeechRecognitionResult> {
            if (call.token.isCancelled())
                throw CancelledError();
            return {FakeSpeechEngine::result(QStringLiteral("too late"))};
        };
        CancellationToken token;
        auto transcription = start(f.engine->transcribe(Recording, std::nullopt, std::nullopt, token));
        // Cancelling happens after the call has started but while the gate still holds it.
        token.cancel();
        speech->gate->open();
        QVERIFY(transcription->wait());
        QVERIFY(transcription->wasCancelled());
    }

    // Destroyed while a call waits: each caller gets an error, never a hang or freed memory.
    void destroyedDuringPreparationFailsItsCallers()
    {
        Fixture f;
        const auto gate = std::make_shared<Gate>();
        f.factory->gate = gate;
        const auto preparing = start(f.engine->prepare());
        const auto waiting = start(f.engine->prepare()); // shares the running one
        // The token the factory received for this creation is copied before the engine, and with
        // it the factory, goes away.
        const CancellationToken creation = f.factory->tokens.last();
        // Destroying the engine while both calls wait must end each of them with a destroyed
        // outcome once the gate opens.
        f.engine.reset();
        QVERIFY(creation.isCancelled()); // a download in flight is told to stop
        gate->open();
        QVERIFY(preparing->wait());
        QVERIFY(waiting->wait());
        QVERIFY(preparing->wasDestroyed());
        QVERIFY(waiting->wasDestroyed());
    }

    void destroyedDuringTranscriptionFailsItsCaller()
    {
        Fixture f;
        await(f.engine->prepare());
        const std::shared_ptr<FakeSpeechEngine> speech = f.currentEngine();
        const auto gate = std::make_shared<Gate>();
        speech->gate = gate;
        const auto transcription = start(f.engine->transcribe(Recording, std::nullopt, std::nullopt));
        f.engine.reset();
        // Destroying the engine cancels the token of the inference in flight; its caller is still
        // resumed with a destroyed outcome.
        QVERIFY(speech->calls.last().token.isCancelled()); // the inference is told to stop
        gate->open();
        QVERIFY(transcription->wait());
        QVERIFY(transcription->wasDestroyed());
    }

    void downloadProgressIsForwarded()
    {
        Fixture f;
        QSignalSpy progress(f.engine.get(), &OnDeviceTranscriptionEngine::downloadProgress);
        // The factory's progress signal is re-emitted by the engine synchronously, since the count
        // is checked without waiting, and its values are unchanged: 512 of 2048.
        Q_EMIT f.factory->downloadProgress(512, 2048);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress[0][0].toLongLong(), 512);
        QCOMPARE(progress[0][1].toLongLong(), 2048);
    }
};

QTEST_GUILESS_MAIN(tst_OnDeviceTranscriptionEngine)
#include "tst_ondevicetranscriptionengine.moc"
