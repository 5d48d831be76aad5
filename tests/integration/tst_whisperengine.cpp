#include "HttpTestServer.h"
#include "MemoryLogSink.h"
#include "TaskOutcome.h"
#include "WhisperTestModel.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/whisper/HttpModelStore.h"
#include "platform/linux/media/codecs/SpeechAudioDecoder.h"
#include "platform/linux/whisper/WhisperSpeechEngineFactory.h"
#include "platform/SpeechEngineError.h"
#include "platform/SystemBackends.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/TranscriptionError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

const QString RepositoryKey = QStringLiteral("onDeviceModelBaseURL");

SpeechModelDescriptor describe(const QString &name, const QByteArray &bytes)
{
    return SpeechModelDescriptor {name, QStringLiteral("ggml-%1.bin").arg(name), bytes.size(),
                                  QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()};
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// AAC in m4a, as the recorder writes it.
bool encodeM4a(const QStringList &input, const QString &out, int rate, int channels)
{
    return run(QStringLiteral("ffmpeg"), QStringList {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                                      QStringLiteral("error"), QStringLiteral("-y")}
                                             + input
                                             + QStringList {QStringLiteral("-ar"), QString::number(rate),
                                                            QStringLiteral("-ac"), QString::number(channels),
                                                            QStringLiteral("-c:a"), QStringLiteral("aac"),
                                                            QStringLiteral("-b:a"), QStringLiteral("64k"),
                                                            QStringLiteral("-f"), QStringLiteral("ipod"), out});
}

QStringList transcriptionMessages()
{
    QStringList messages;
    for (const MemoryLogSink::Line &line : sharedLogSink().lines()) {
        if (line.category == QLatin1String("Transcription"))
            messages << line.message;
    }
    return messages;
}

} // namespace

class tst_WhisperEngine : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    HttpTestServer *m_server = nullptr;
    QByteArray m_model; // scripted: any audio transcribes to " w1000" in German
    SpeechModelDescriptor m_descriptor;
    QString m_speech;
    int m_rows = 0;

    QString modelsDirectory() const { return m_root.filePath(QStringLiteral("data/quillora/models")); }
    QStringList filesInModels() const
    {
        return QDir(modelsDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    static std::unique_ptr<OnDeviceTranscriptionEngine> engineFor(const SpeechModelDescriptor &model,
                                                                  std::chrono::milliseconds timeout = 5s)
    {
        WhisperSpeechEngineFactory::Options options;
        options.model = model;
        options.transferTimeout = timeout;
        options.threads = 2;
        return std::make_unique<OnDeviceTranscriptionEngine>(std::make_unique<WhisperSpeechEngineFactory>(options));
    }

    QString modelPath() const { return modelsDirectory() + QLatin1Char('/') + m_descriptor.fileName; }

    // The test model, sent a piece every 30 s: a download that stays in flight.
    void serveStalling()
    {
        HttpTestServer::Response stall;
        stall.body = m_model;
        stall.chunkSize = 64 * 1024;
        stall.chunkInterval = 30s;
        m_server->setResponse("/models/" + m_descriptor.fileName.toUtf8(), stall);
    }

    // Engines whose text never ends: decoding runs to the token limit through every
    // temperature fallback, seconds long.
    std::unique_ptr<WhisperSpeechEngineFactory> endlessFactory()
    {
        WhisperTestModel::Dimensions dimensions = WhisperTestModel::smallDimensions();
        dimensions.scriptedTextEnds = false;
        const QByteArray endless = WhisperTestModel::build(dimensions);
        const SpeechModelDescriptor model = describe(QStringLiteral("endless"), endless);
        HttpTestServer::Response response;
        response.body = endless;
        m_server->setResponse("/models/" + model.fileName.toUtf8(), response);
        WhisperSpeechEngineFactory::Options options;
        options.model = model;
        options.threads = 2;
        return std::make_unique<WhisperSpeechEngineFactory>(options);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // Settings and models of this test only.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("data"))));
        sharedLogSink();

        m_server = new HttpTestServer(this);
        UserDefaults::standard().setValue(RepositoryKey, m_server->url(QStringLiteral("/models")).toString());

        m_model = WhisperTestModel::build(WhisperTestModel::smallDimensions());
        m_descriptor = describe(QStringLiteral("test"), m_model);

        // Speech, as the microphone recorder stores it: AAC, 16 kHz mono, in m4a.
        const QString wav = m_root.filePath(QStringLiteral("speech.wav"));
        m_speech = m_root.filePath(QStringLiteral("speech.m4a"));
        QVERIFY2(run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, QStringLiteral("Hello from the test suite")}),
                 "espeak-ng is needed");
        QVERIFY2(encodeM4a({QStringLiteral("-i"), wav}, m_speech, 16000, 1), "ffmpeg is needed");
    }

    void init()
    {
        m_server->reset();
        QDir(modelsDirectory()).removeRecursively();
        UserDefaults::standard().setValue(RepositoryKey, m_server->url(QStringLiteral("/models")).toString());
        sharedLogSink().clear();
    }

    void decoderGives16kMonoOfTheRecordedLength_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("seconds");
        QTest::newRow("16 kHz mono, as recorded") << 16000 << 1 << 2.3;
        QTest::newRow("44.1 kHz stereo") << 44100 << 2 << 1.7;
        QTest::newRow("48 kHz mono, short") << 48000 << 1 << 0.5;
    }

    void decoderGives16kMonoOfTheRecordedLength()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(double, seconds);
        const QString path = m_root.filePath(QStringLiteral("sine.m4a"));
        const QString source = QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds);
        QVERIFY(encodeM4a({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source}, path, rate,
                          channels));

        const std::vector<float> samples = SpeechAudioDecoder::decode(path);
        // Trimmed to the recording: the encoder's last frame is padded to 1024 samples.
        const qint64 expected = std::llround(seconds * 16000);
        QVERIFY2(std::abs(qint64(samples.size()) - expected) <= 2,
                 qPrintable(QStringLiteral("%1 samples, expected %2").arg(samples.size()).arg(expected)));

        // Still a 440 Hz tone at 16 kHz: count rising zero crossings away from the edges.
        const size_t from = samples.size() / 8, to = samples.size() - samples.size() / 8;
        int crossings = 0;
        float peak = 0;
        for (size_t i = from + 1; i < to; ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0)
                ++crossings;
            peak = std::max(peak, std::abs(samples[i]));
        }
        const double frequency = crossings / (double(to - from) / 16000.0);
        QVERIFY2(std::abs(frequency - 440.0) < 8.0, qPrintable(QString::number(frequency)));
        QVERIFY2(peak > 0.05f && peak < 1.0f, qPrintable(QString::number(peak)));
    }

    void decoderRefusesWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("not audio") << QByteArray("just some text, not a recording\n");
        QTest::newRow("cut-off m4a header") << QByteArray("\x00\x00\x00\x20" "ftypM4A ", 12);
    }

    void decoderRefusesWhatItCannotRead()
    {
        QFETCH(QByteArray, content);
        const QString path = m_root.filePath(QStringLiteral("unreadable.m4a"));
        QFile::remove(path);
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        try {
            SpeechAudioDecoder::decode(path);
            QFAIL("decoded something unreadable");
        } catch (const SpeechEngineError &error) {
            QCOMPARE(error.kind(), SpeechEngineError::Kind::AudioUnreadable);
            QVERIFY(error.errorDescription().startsWith(QStringLiteral("Could not read the recording: ")));
        }
    }

    // Only the file named is read: a name that looks like another FFmpeg protocol stays a
    // name (as a URL, this one would name the absent file "absent.m4a").
    void decoderTakesThePathAsAFileName()
    {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_root.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        const QString protocolLike = QStringLiteral("concat:absent.m4a");
        QFile::remove(protocolLike);
        QVERIFY(QFile::copy(m_speech, protocolLike));
        const std::vector<float> samples = SpeechAudioDecoder::decode(protocolLike);
        QCOMPARE(samples.size(), SpeechAudioDecoder::decode(m_speech).size());
    }

    void failedDownloadsLeaveNothingBehind_data()
    {
        QTest::addColumn<HttpTestServer::Response>("response");
        QTest::addColumn<qint64>("sizeChange");   // of the published size
        QTest::addColumn<bool>("wrongHash");
        QTest::addColumn<int>("kind");            // SpeechEngineError::Kind
        QTest::addColumn<QString>("description"); // a part of the error's text

        using R = HttpTestServer::Response;
        using K = SpeechEngineError::Kind;
        R whole;
        whole.body = m_model;

        R truncated = whole;
        truncated.closeAfterBodyBytes = m_model.size() / 2;
        QTest::newRow("connection closed mid-body")
            << truncated << qint64(0) << false << int(K::DownloadFailed) << QStringLiteral("connection was closed");

        QTest::newRow("size differs from the published one")
            << whole << qint64(1) << false << int(K::ModelCorrupt) << QStringLiteral("wrong size");

        R unannounced = whole;
        unannounced.sendContentLength = false;
        QTest::newRow("shorter than published, no length announced")
            << unannounced << qint64(1) << false << int(K::ModelCorrupt) << QStringLiteral("incomplete");
        QTest::newRow("longer than published, no length announced")
            << unannounced << qint64(-1) << false << int(K::ModelCorrupt) << QStringLiteral("larger than expected");

        QTest::newRow("hash differs") << whole << qint64(0) << true << int(K::ModelCorrupt)
                                      << QStringLiteral("integrity check");

        QTest::newRow("server error") << R::text(500, "internal error") << qint64(0) << false
                                      << int(K::DownloadFailed) << QStringLiteral("HTTP 500");
        QTest::newRow("not found") << R::text(404, "no such file") << qint64(0) << false << int(K::DownloadFailed)
                                   << QStringLiteral("HTTP 404");

        R hang;
        hang.hang = true;
        QTest::newRow("server never answers") << hang << qint64(0) << false << int(K::DownloadFailed)
                                              << QStringLiteral("stopped sending");

        R stall = whole;
        stall.chunkSize = 64 * 1024;
        stall.chunkInterval = 30s;
        QTest::newRow("server stalls mid-body") << stall << qint64(0) << false << int(K::DownloadFailed)
                                                << QStringLiteral("stopped sending");
    }

    void failedDownloadsLeaveNothingBehind()
    {
        QFETCH(HttpTestServer::Response, response);
        QFETCH(qint64, sizeChange);
        QFETCH(bool, wrongHash);
        QFETCH(int, kind);
        QFETCH(QString, description);

        SpeechModelDescriptor published = m_descriptor;
        // A file of its own: a request of an earlier row that arrives late is not this one's.
        published.fileName = QStringLiteral("ggml-failing-%1.bin").arg(++m_rows);
        published.size += sizeChange;
        if (wrongHash)
            published.sha1Hex = QByteArray(40, '0');
        const QByteArray path = "/models/" + published.fileName.toUtf8();
        m_server->setResponse(path, response);

        // A short transfer limit only where the server goes silent: elsewhere a busy machine
        // must not turn the failure under test into a timeout.
        const bool goesSilent = response.hang || response.chunkInterval >= 1s;
        auto engine = engineFor(published, goesSilent ? 500ms : 5s);
        const auto preparation = TaskOutcome<>::start(engine->prepare());
        QVERIFY(preparation->wait(20000));
        QVERIFY(!preparation->succeeded());
        try {
            preparation->value();
        } catch (const SpeechEngineError &error) {
            QCOMPARE(int(error.kind()), kind);
            QVERIFY2(error.errorDescription().contains(description), qPrintable(error.errorDescription()));
        }
        QVERIFY2(preparation->errorText(), "not the engine's error");

        // Unprepared, and no file (whole, partial or temporary) is left.
        QVERIFY(!engine->isLoaded());
        QVERIFY(!engine->isPreparing());
        QCOMPARE(filesInModels(), QStringList());
        // One download attempt: the engine does not try again by itself.
        QCOMPARE(m_server->requests(path).size(), 1);
        const auto transcription =
            TaskOutcome<TranscriptionResult>::start(engine->transcribe(QUrl::fromLocalFile(m_speech), {}, {}));
        QVERIFY(transcription->wait());
        QCOMPARE(transcription->errorText(), std::optional(TranscriptionError::engineNotReady().errorDescription()));
    }

    // whisper.cpp aborts the process on such files, or takes a file without tensors for an
    // empty test model and crashes later: they must end as an error, and be deleted.
    void damagedModelsAreRefusedAndDeleted_data()
    {
        QTest::addColumn<QByteArray>("served");
        const WhisperTestModel::Dimensions dimensions = WhisperTestModel::smallDimensions();
        QByteArray allF32 = m_model;
        allF32.replace(4 + 4 * 10, 4, QByteArray(4, '\0'));
        QTest::newRow("all-F32 header") << allF32;
        QTest::newRow("no tensors") << m_model.left(WhisperTestModel::tensorsOffset(dimensions));
        QByteArray badHeads = m_model;
        badHeads.replace(4 + 4 * 3, 4, QByteArray("\x03\x00\x00\x00", 4));
        QTest::newRow("heads do not divide the width") << badHeads;
        // Consistent in itself, but no released model is like it: whisper.cpp loads it and
        // crashes in the warm-up.
        WhisperTestModel::Dimensions shortText = dimensions;
        shortText.textContext = 2;
        QTest::newRow("text context 2") << WhisperTestModel::build(shortText);
    }

    void damagedModelsAreRefusedAndDeleted()
    {
        QFETCH(QByteArray, served);
        const SpeechModelDescriptor published = describe(QStringLiteral("damaged"), served);
        HttpTestServer::Response response;
        response.body = served;
        m_server->setResponse("/models/" + published.fileName.toUtf8(), response);

        auto engine = engineFor(published);
        const auto preparation = TaskOutcome<>::start(engine->prepare());
        QVERIFY(preparation->wait(20000));
        try {
            preparation->value();
            QFAIL("a damaged model was loaded");
        } catch (const SpeechEngineError &error) {
            QCOMPARE(error.kind(), SpeechEngineError::Kind::InvalidModel);
        }
        QVERIFY(!engine->isLoaded());
        QCOMPARE(filesInModels(), QStringList()); // the next preparation fetches it again
    }

    // A stored model of the right size is hashed the first time it is loaded: one that is
    // not the published file is fetched anew; one that is, is remembered by its size and
    // time, privately.
    void storedModelIsHashedOnFirstLoad()
    {
        WhisperTestModel::Dimensions otherWeights = WhisperTestModel::smallDimensions();
        otherWeights.seed = 7;
        const QByteArray foreign = WhisperTestModel::build(otherWeights);
        QCOMPARE(foreign.size(), m_model.size());
        QVERIFY(QDir().mkpath(modelsDirectory()));
        // Writes the model file with this modification time, to the nanosecond.
        auto store = [&](const QByteArray &bytes, const timespec &time) {
            QFile file(modelPath());
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
                return false;
            file.close();
            const timespec times[2] = {{0, UTIME_OMIT}, time};
            return ::utimensat(AT_FDCWD, QFile::encodeName(modelPath()).constData(), times, 0) == 0;
        };
        auto stored = [&]() {
            QFile file(modelPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const timespec past {QDateTime::currentSecsSinceEpoch() - 3 * 24 * 3600, 123456789};
        QVERIFY(store(foreign, past));
        HttpTestServer::Response response;
        response.body = m_model;
        const QByteArray path = "/models/" + m_descriptor.fileName.toUtf8();
        m_server->setResponse(path, response);

        await(engineFor(m_descriptor)->prepare());
        QCOMPARE(m_server->requests(path).size(), 1);
        QVERIFY(stored() == m_model);
        const QString marker = QStringLiteral(".%1.verified").arg(m_descriptor.fileName);
        QCOMPARE(filesInModels(), (QStringList {marker, m_descriptor.fileName}));
        // 0600 (Qt reports the owner's bits twice, as "owner" and as "user").
        QCOMPARE(QFile::permissions(modelsDirectory() + QLatin1Char('/') + marker),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

        // Checked once: the same size and time are trusted.
        struct stat loaded;
        QVERIFY(::stat(QFile::encodeName(modelPath()).constData(), &loaded) == 0);
        QVERIFY(store(foreign, loaded.st_mtim));
        await(engineFor(m_descriptor)->prepare());
        QCOMPARE(m_server->requests(path).size(), 1);
        // Changed since: checked again, and replaced.
        QVERIFY(store(foreign, past));
        await(engineFor(m_descriptor)->prepare());
        QCOMPARE(m_server->requests(path).size(), 2);
        QVERIFY(stored() == m_model);

        // Without downloads: the same error as a damaged download, and the file is gone.
        QVERIFY(store(foreign, past));
        WhisperSpeechEngineFactory::Options options;
        options.model = m_descriptor;
        SpeechEngineConfiguration offline;
        offline.download = false;
        WhisperSpeechEngineFactory factory(options);
        const auto creation = TaskOutcome<std::shared_ptr<SpeechEngine>>::start(factory.createEngine(offline));
        QVERIFY(creation->wait(20000));
        try {
            creation->value();
            QFAIL("a model that is not the published one was loaded");
        } catch (const SpeechEngineError &error) {
            QCOMPARE(error.kind(), SpeechEngineError::Kind::ModelCorrupt);
        }
        QCOMPARE(filesInModels(), QStringList());
        QCOMPARE(m_server->requests(path).size(), 2);
    }

    void repositoryMustBeSecureOrLocal()
    {
        UserDefaults::standard().setValue(RepositoryKey, QStringLiteral("http://models.example.invalid/whisper"));
        auto engine = engineFor(m_descriptor);
        const auto preparation = TaskOutcome<>::start(engine->prepare());
        QVERIFY(preparation->wait());
        QVERIFY(preparation->errorText().value_or(QString()).contains(QStringLiteral("https")));
        QVERIFY(m_server->requests().isEmpty());
    }

    void downloadsLoadsWarmsUpAndTranscribes()
    {
        // What an interrupted earlier attempt left: a short model and a temporary file.
        QVERIFY(QDir().mkpath(modelsDirectory()));
        QFile stale(modelPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(m_model.left(1000));
        stale.close();
        QFile leftover(modelsDirectory() + QStringLiteral("/.") + m_descriptor.fileName + QStringLiteral(".a1b2c3.part"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        HttpTestServer::Response response;
        response.body = m_model;
        response.chunkSize = 1 << 20; // several progress steps
        response.chunkInterval = 5ms;
        m_server->setResponse("/models/" + m_descriptor.fileName.toUtf8(), response);

        auto engine = engineFor(m_descriptor);
        QSignalSpy progress(engine.get(), &OnDeviceTranscriptionEngine::downloadProgress);
        const auto preparation = TaskOutcome<>::start(engine->prepare());
        QVERIFY(preparation->wait(30000));
        QVERIFY2(preparation->succeeded(), qPrintable(preparation->errorText().value_or(QStringLiteral("?"))));
        QVERIFY(engine->isLoaded());
        QVERIFY(!engine->isPreparing());

        // One GET of <repository>/<file>.
        const QByteArray path = "/models/" + m_descriptor.fileName.toUtf8();
        QCOMPARE(m_server->requests(path).size(), 1);
        QCOMPARE(m_server->requests(path).first().method, QByteArray("GET"));
        // Progress: growing, to the whole size.
        QVERIFY(progress.size() >= 3);
        qint64 previous = 0;
        for (const QList<QVariant> &step : progress) {
            QVERIFY(step[0].toLongLong() >= previous);
            QCOMPARE(step[1].toLongLong(), m_descriptor.size);
            previous = step[0].toLongLong();
        }
        QCOMPARE(previous, m_descriptor.size);
        // The verified file alone, under its name, and the note that it was verified.
        QCOMPARE(filesInModels(),
                 (QStringList {QStringLiteral(".%1.verified").arg(m_descriptor.fileName), m_descriptor.fileName}));
        QFile stored(modelPath());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), m_model);

        // The lines of the preparation, and the engine's own output at debug level.
        const QStringList lines = transcriptionMessages();
        QVERIFY(lines.first().startsWith(QStringLiteral("⬇️ ")));
        QVERIFY(lines.filter(QStringLiteral("warming up")).size() == 1);
        QVERIFY(lines.last().startsWith(QStringLiteral("✅ ")) && lines.last().contains(QStringLiteral("ready")));
        QVERIFY(!lines.filter(QStringLiteral("whisper_")).isEmpty());

        // A recorded file, end to end.
        sharedLogSink().clear();
        const TranscriptionResult result = await(engine->transcribe(QUrl::fromLocalFile(m_speech), 1.5, std::nullopt));
        QCOMPARE(result.text, WhisperTestModel::scriptedText(WhisperTestModel::smallDimensions()).trimmed());
        QCOMPARE(result.language, std::optional(WhisperTestModel::scriptedLanguageCode(WhisperTestModel::smallDimensions())));
        QVERIFY(result.duration && *result.duration > 0);
        QVERIFY(transcriptionMessages().contains(QStringLiteral("✅ On-Device transcription: ") + result.text));

        // A chosen language is used as it is.
        const TranscriptionResult french = await(engine->transcribe(QUrl::fromLocalFile(m_speech), {}, QStringLiteral("fr")));
        QCOMPARE(french.language, std::optional(QStringLiteral("fr")));

        // Calls overlap: they run one after another on the one context.
        const auto first = TaskOutcome<TranscriptionResult>::start(engine->transcribe(QUrl::fromLocalFile(m_speech), {}, {}));
        const auto second = TaskOutcome<TranscriptionResult>::start(engine->transcribe(QUrl::fromLocalFile(m_speech), {}, {}));
        QVERIFY(first->wait() && second->wait());
        QCOMPARE(first->value().text, result.text);
        QCOMPARE(second->value().text, result.text);

        // Unloading in the middle of a transcription does not take the context from it.
        const auto during = TaskOutcome<TranscriptionResult>::start(engine->transcribe(QUrl::fromLocalFile(m_speech), {}, {}));
        engine->unload();
        QVERIFY(during->wait());
        QCOMPARE(during->value().text, result.text);

        // A stored model is not fetched again.
        auto again = engineFor(m_descriptor);
        await(again->prepare());
        QVERIFY(again->isLoaded());
        QCOMPARE(m_server->requests(path).size(), 1);
    }

    // Whisper has no Irish, though it is a language the user can pick; an unknown code must
    // not fail every dictation.
    void unknownLanguageIsDetected_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("Irish") << QStringLiteral("ga");
        QTest::newRow("no language at all") << QStringLiteral("xx");
        QTest::newRow("with a region") << QStringLiteral("en-US");
    }

    void unknownLanguageIsDetected()
    {
        QFETCH(QString, language);
        QVERIFY(QDir().mkpath(modelsDirectory()));
        QVERIFY(WhisperTestModel::write(modelPath(), WhisperTestModel::smallDimensions()));
        auto engine = engineFor(m_descriptor);
        await(engine->prepare());
        sharedLogSink().clear();

        const TranscriptionResult result = await(engine->transcribe(QUrl::fromLocalFile(m_speech), {}, language));
        QCOMPARE(result.text, WhisperTestModel::scriptedText(WhisperTestModel::smallDimensions()).trimmed());
        // The model's own choice.
        QCOMPARE(result.language, std::optional(WhisperTestModel::scriptedLanguageCode(WhisperTestModel::smallDimensions())));
        const QStringList fallback = transcriptionMessages().filter(QStringLiteral("\"%1\"").arg(language));
        QCOMPARE(fallback.size(), 1);
        QVERIFY2(fallback.first().contains(QStringLiteral("detect")), qPrintable(fallback.first()));
    }

    // Each object destroyed while its call waits: the caller gets an error at once, never a
    // hang, a late result or freed memory, and no download is left behind.
    void storeDestroyedMidDownloadFailsTheCall()
    {
        serveStalling();
        auto store = std::make_unique<HttpModelStore>(modelsDirectory(), m_server->url(QStringLiteral("/models")));
        QSignalSpy progress(store.get(), &ModelStore::downloadProgress);
        const auto fetching = TaskOutcome<QString>::start(store->ensureModel(m_descriptor, true));
        QVERIFY(progress.wait(10000));
        store.reset();
        QVERIFY(fetching->wait());
        QVERIFY(fetching->wasDestroyed());
        QCOMPARE(filesInModels(), QStringList());
    }

    void factoryDestroyedMidDownloadFailsTheCall()
    {
        serveStalling();
        WhisperSpeechEngineFactory::Options options;
        options.model = m_descriptor;
        auto factory = std::make_unique<WhisperSpeechEngineFactory>(options);
        QSignalSpy progress(factory.get(), &SpeechEngineFactory::downloadProgress);
        const auto creating = TaskOutcome<std::shared_ptr<SpeechEngine>>::start(factory->createEngine({}));
        QVERIFY(progress.wait(10000));
        factory.reset();
        QVERIFY(creating->wait());
        QVERIFY(creating->wasDestroyed());
        QCOMPARE(filesInModels(), QStringList());
    }

    void factoryDestroyedMidLoadFailsTheCall()
    {
        QVERIFY(QDir().mkpath(modelsDirectory()));
        QVERIFY(WhisperTestModel::write(modelPath(), WhisperTestModel::smallDimensions()));
        WhisperSpeechEngineFactory::Options options;
        options.model = m_descriptor;
        options.threads = 2;
        // The first creation has checked the stored model: the next one goes straight to
        // loading it.
        QVERIFY(await(WhisperSpeechEngineFactory(options).createEngine({})));
        auto factory = std::make_unique<WhisperSpeechEngineFactory>(options);
        const auto creating = TaskOutcome<std::shared_ptr<SpeechEngine>>::start(factory->createEngine({}));
        factory.reset();
        QVERIFY(creating->wait(20000));
        QVERIFY(creating->wasDestroyed());
        QVERIFY(m_server->requests("/models/" + m_descriptor.fileName.toUtf8()).isEmpty());
    }

    // Ten 30-second windows of speech for an endless engine: uninterrupted, minutes of work
    // (each window alone takes seconds), so a call that ends within the tests' half-minute
    // guards was stopped.
    std::vector<float> longSpeech() const
    {
        const std::vector<float> speech = SpeechAudioDecoder::decode(m_speech);
        std::vector<float> samples;
        if (speech.empty())
            return samples;
        while (samples.size() < std::size_t(300 * 16000))
            samples.insert(samples.end(), speech.begin(), speech.end());
        return samples;
    }

    // An engine configuration whose log tells when whisper.cpp has begun an inference: it
    // notes the language it detected before it decodes.
    static SpeechEngineConfiguration noticingInference(const std::shared_ptr<std::atomic<bool>> &begun)
    {
        SpeechEngineConfiguration configuration;
        configuration.verbose = true;
        configuration.logLevel = LogLevel::Info;
        configuration.log = [begun](LogLevel, const QString &line) {
            if (line.contains(QLatin1String("auto-detected language")))
                begun->store(true);
        };
        return configuration;
    }

    void engineDestroyedMidTranscriptionFailsTheCall()
    {
        const auto factory = endlessFactory();
        const auto begun = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<SpeechEngine> engine = await(factory->createEngine(noticingInference(begun)));
        const std::vector<float> samples = longSpeech();
        QVERIFY(!samples.empty());

        const auto transcription = TaskOutcome<QList<SpeechRecognitionResult>>::start(
            engine->transcribe(samples, OnDeviceTranscriptionEngine::defaultDecodingOptions()));
        QTRY_VERIFY_WITH_TIMEOUT(begun->load(), 30000);
        QVERIFY2(!transcription->isDone(), "the inference ended before the engine went");
        engine.reset();
        QVERIFY(transcription->wait(30000));
        QVERIFY(transcription->wasDestroyed());
    }

    void cancellingStopsTheInference()
    {
        const auto factory = endlessFactory();
        const auto begun = std::make_shared<std::atomic<bool>>(false);
        const std::shared_ptr<SpeechEngine> engine = await(factory->createEngine(noticingInference(begun)));
        const std::vector<float> samples = longSpeech();
        QVERIFY(!samples.empty());

        CancellationToken token;
        const auto transcription = TaskOutcome<QList<SpeechRecognitionResult>>::start(
            engine->transcribe(samples, OnDeviceTranscriptionEngine::defaultDecodingOptions(), token));
        QTRY_VERIFY_WITH_TIMEOUT(begun->load(), 30000);
        QVERIFY2(!transcription->isDone(), "the inference ended before it could be cancelled");
        token.cancel();
        QVERIFY(transcription->wait(30000));
        QVERIFY(transcription->wasCancelled());

        // Cancelled before it starts: nothing runs.
        const auto early = TaskOutcome<QList<SpeechRecognitionResult>>::start(
            engine->transcribe(std::vector<float>(16000, 0.0f), SpeechDecodingOptions {}, token));
        QVERIFY(early->wait());
        QVERIFY(early->wasCancelled());
    }

    // The engine's threads wait for each other at the end of every step of a transcription.
    // One that waits must leave the processor to the others, not spin on it: a thread that
    // spins holds its processor while the one it waits for cannot run, which is what slowed
    // dictation on a busy machine. Confined to one processor, the engine on four threads then
    // costs about the processor time of the engine on one; with threads that spin it costs tens
    // of times as much (each waiting thread uses up its time slices).
    void waitingThreadsLeaveTheProcessor()
    {
        QVERIFY(QDir().mkpath(modelsDirectory()));
        QVERIFY(WhisperTestModel::write(modelPath(), WhisperTestModel::smallDimensions()));
        const std::vector<float> samples = SpeechAudioDecoder::decode(m_speech);
        QVERIFY(!samples.empty());
        const int processor = sched_getcpu();
        QVERIFY(processor >= 0);
        cpu_set_t allowed, single;
        QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        CPU_ZERO(&single);
        CPU_SET(processor, &single);

        const auto processorMs = [&](int threads) -> double {
            WhisperSpeechEngineFactory::Options options;
            options.model = m_descriptor;
            options.threads = threads;
            // The engine's threads come from its worker, which takes this thread's processors.
            if (sched_setaffinity(0, sizeof single, &single) != 0)
                return -1;
            WhisperSpeechEngineFactory factory(options);
            sched_setaffinity(0, sizeof allowed, &allowed);
            const std::shared_ptr<SpeechEngine> engine = await(factory.createEngine({}));
            const SpeechDecodingOptions decoding = OnDeviceTranscriptionEngine::defaultDecodingOptions();
            await(engine->transcribe(samples, decoding)); // buffers sized by the first one
            double least = -1;
            for (int run = 0; run < 3; ++run) {
                rusage before {}, after {};
                getrusage(RUSAGE_SELF, &before);
                await(engine->transcribe(samples, decoding), 120000);
                getrusage(RUSAGE_SELF, &after);
                const auto ms = [](const rusage &usage) {
                    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
                };
                least = least < 0 ? ms(after) - ms(before) : std::min(least, ms(after) - ms(before));
            }
            return least;
        };
        const double oneThread = processorMs(1);
        const double fourThreads = processorMs(4);
        qInfo("processor time of a transcription on one processor: %.0f ms on 1 thread, %.0f ms on 4", oneThread,
              fourThreads);
        QVERIFY(oneThread > 0 && fourThreads > 0);
        QVERIFY2(fourThreads < 8 * oneThread,
                 qPrintable(QStringLiteral("%1 ms on 4 threads, %2 ms on 1").arg(fourThreads).arg(oneThread)));
    }
};

int main(int argc, char **argv)
{
    // The process prepared as the program prepares its own, so that the engine's threads run
    // here as they run there.
    SystemBackends::prepareSpeechEngineProcess(argv);
    QCoreApplication app(argc, argv);
    tst_WhisperEngine test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_whisperengine.moc"
