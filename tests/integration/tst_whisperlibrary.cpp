// Our build of whisper.cpp itself, on generated models: the language detection's encoder
// pass serves the first window's transcription, and the text stays what two passes gave;
// the CPU code is the widest this processor runs, the baseline runs alone, and the program
// finds its own once installed.
#include "WhisperTestModel.h"

#include "platform/linux/media/codecs/SpeechAudioDecoder.h"
#include "platform/linux/whisper/GgmlCpuBackend.h"
#include "platform/linux/whisper/WhisperSpeechEngine.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"

#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <whisper.h>

#include <memory>
#include <string>
#include <vector>

using namespace quillora;
using namespace quillora::test;

namespace {

// The flags /proc/cpuinfo gives the first processor.
QStringList cpuFlags()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
        if (line.startsWith("flags"))
            return QString::fromLatin1(line.mid(line.indexOf(':') + 1)).split(u' ', Qt::SkipEmptyParts);
    }
    return {};
}

// What ggml_cpu_probe printed (its "name: value" lines), or nothing when it failed.
QHash<QString, QString> probe(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << "probe failed:" << process.readAllStandardError();
        return {};
    }
    QHash<QString, QString> lines;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(u':');
        lines.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return lines;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// whisper.cpp's log lines, kept to read its own count of encoder passes.
QMutex logMutex;
QStringList logLines;

void keepLog(ggml_log_level, const char *text, void *)
{
    QMutexLocker lock(&logMutex);
    logLines << QString::fromUtf8(text);
}

using Context = std::unique_ptr<whisper_context, void (*)(whisper_context *)>;

// What one transcription gave: every token of every segment with its probabilities (which
// follow the encoder's output far more finely than the choice of tokens does), the text and
// the language.
struct Transcript {
    QList<int> tokens;
    QList<float> probabilities;
    QString text;
    int language = -1;
    int encoderPasses = 0;
};

// whisper.cpp counts the encoder passes of a context since its timings were reset, and
// prints the count among its timings.
int encoderPasses(whisper_context *context)
{
    {
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }
    whisper_print_timings(context);
    QMutexLocker lock(&logMutex);
    static const QRegularExpression passes(QStringLiteral("encode time = .* / +(\\d+) runs"));
    for (const QString &line : std::as_const(logLines)) {
        const QRegularExpressionMatch match = passes.match(line);
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return -1;
}

Transcript transcriptOf(whisper_context *context)
{
    Transcript transcript;
    for (int segment = 0; segment < whisper_full_n_segments(context); ++segment) {
        for (int token = 0; token < whisper_full_n_tokens(context, segment); ++token) {
            const whisper_token_data data = whisper_full_get_token_data(context, segment, token);
            transcript.tokens << data.id;
            transcript.probabilities << data.p << data.plog;
        }
        transcript.text += QString::fromUtf8(whisper_full_get_segment_text(context, segment));
    }
    transcript.language = whisper_full_lang_id(context);
    transcript.encoderPasses = encoderPasses(context);
    return transcript;
}

} // namespace

class tst_WhisperLibrary : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_randomModel; // random weights: the text follows the audio
    std::vector<float> m_speech5s;
    std::vector<float> m_speech40s;

    // A fresh context for every transcription: nothing of one run (the sampling state of
    // its decoders) carries over to the next.
    Context load() const
    {
        whisper_context_params parameters = whisper_context_default_params();
        parameters.use_gpu = false;
        return Context(whisper_init_from_file_with_params(qPrintable(m_randomModel), parameters), whisper_free);
    }

    const std::vector<float> &clip(int seconds) const { return seconds == 5 ? m_speech5s : m_speech40s; }

    // The engine's parameters. Without fallbacks: a random model fails every window and would
    // decode each of them at six temperatures, which only makes the test slow.
    static whisper_full_params parameters(std::string &language, const QString &spoken)
    {
        SpeechDecodingOptions options = OnDeviceTranscriptionEngine::defaultDecodingOptions();
        options.skipSpecialTokens = true;
        if (!spoken.isEmpty())
            options.language = spoken;
        whisper_full_params params = WhisperSpeechEngine::fullParams(options, 2, language);
        params.temperature_inc = 0.0f;
        return params;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        whisper_log_set(keepLog, nullptr);
        const std::optional<QString> problem = GgmlCpuBackend::ensureLoaded();
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));

        WhisperTestModel::Dimensions random = WhisperTestModel::smallDimensions();
        random.scriptedTextToken.reset();
        m_randomModel = m_root.filePath(QStringLiteral("random.bin"));
        QVERIFY(WhisperTestModel::write(m_randomModel, random));

        const QString wav = m_root.filePath(QStringLiteral("speech.wav"));
        QVERIFY2(run(QStringLiteral("espeak-ng"),
                     {QStringLiteral("-w"), wav, QStringLiteral("Take a letter to the engine room, and keep it short.")}),
                 "espeak-ng is needed");
        // 5 s, one window; 40 s of the same speech over and over, two windows.
        for (const int seconds : {5, 40}) {
            const QString clip = m_root.filePath(QStringLiteral("speech%1.wav").arg(seconds));
            QVERIFY2(run(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), wav,
                          QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-ar"), QStringLiteral("16000"),
                          QStringLiteral("-ac"), QStringLiteral("1"), clip}),
                     "ffmpeg is needed");
            (seconds == 5 ? m_speech5s : m_speech40s) = SpeechAudioDecoder::decode(clip);
        }
        QCOMPARE(m_speech5s.size(), size_t(5 * 16000));

        // The comparisons below only mean something if the tokens follow the audio.
        std::string language;
        const whisper_full_params params = parameters(language, QStringLiteral("de"));
        Context first = load(), second = load();
        QVERIFY(first && second);
        QCOMPARE(whisper_full(first.get(), params, m_speech5s.data(), int(m_speech5s.size())), 0);
        const std::vector<float> later(m_speech40s.begin() + 16000, m_speech40s.begin() + 6 * 16000);
        QCOMPARE(whisper_full(second.get(), params, later.data(), int(later.size())), 0);
        QVERIFY(!transcriptOf(first.get()).tokens.isEmpty());
        QVERIFY(transcriptOf(first.get()).probabilities != transcriptOf(second.get()).probabilities);
    }

    // whisper.cpp 1.9.1 as fetched detects the language with an encoder pass over the first
    // window and then encodes that window again to transcribe it: the reference below makes
    // those calls one by one. One whisper_full call must give the same tokens with one pass
    // fewer wherever the detection's window and audio context are the transcription's first.
    void detectionEncodingServesTheFirstWindow_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<int>("offsetMs");
        QTest::addColumn<int>("audioContext");
        QTest::addColumn<bool>("reused");

        QTest::newRow("5 s, detected") << 5 << QString() << 0 << 0 << true;
        QTest::newRow("40 s, detected: the second window encoded anew") << 40 << QString() << 0 << 0 << true;
        QTest::newRow("fixed language: no detection to reuse") << 5 << QStringLiteral("de") << 0 << 0 << false;
        QTest::newRow("transcription from 1 s on: another window") << 5 << QString() << 1000 << 0 << false;
        QTest::newRow("shorter audio context: another encoding") << 5 << QString() << 0 << 768 << false;
    }

    void detectionEncodingServesTheFirstWindow()
    {
        QFETCH(int, seconds);
        QFETCH(QString, spoken);
        QFETCH(int, offsetMs);
        QFETCH(int, audioContext);
        QFETCH(bool, reused);
        const std::vector<float> &samples = clip(seconds);

        std::string language;
        whisper_full_params params = parameters(language, spoken);
        params.offset_ms = offsetMs;
        params.audio_ctx = audioContext;

        Context reference = load();
        QVERIFY(reference);
        if (spoken.isEmpty()) {
            QCOMPARE(whisper_pcm_to_mel(reference.get(), samples.data(), int(samples.size()), params.n_threads), 0);
            const int detected = whisper_lang_auto_detect(reference.get(), 0, params.n_threads, nullptr);
            QVERIFY(detected >= 0);
            whisper_full_params known = params;
            known.language = whisper_lang_str(detected);
            // No samples: the spectrogram computed above is transcribed.
            QCOMPARE(whisper_full(reference.get(), known, nullptr, 0), 0);
        } else {
            QCOMPARE(whisper_full(reference.get(), params, samples.data(), int(samples.size())), 0);
        }
        const Transcript expected = transcriptOf(reference.get());

        Context context = load();
        QVERIFY(context);
        QCOMPARE(whisper_full(context.get(), params, samples.data(), int(samples.size())), 0);
        const Transcript actual = transcriptOf(context.get());

        QCOMPARE(actual.tokens, expected.tokens);
        QCOMPARE(actual.probabilities, expected.probabilities); // bit for bit
        QCOMPARE(actual.text, expected.text);
        QCOMPARE(actual.language, expected.language);
        QVERIFY(expected.encoderPasses >= (seconds == 40 ? 2 : 1) + (spoken.isEmpty() ? 1 : 0));
        QCOMPARE(actual.encoderPasses, expected.encoderPasses - (reused ? 1 : 0));
    }

    // The CPU code in use computes with the widest vectors this processor has; a build of
    // whisper.cpp for one instruction set (or none found) fails here.
    void cpuCodeUsesTheWholeVectorWidth()
    {
        const QStringList flags = cpuFlags();
        QVERIFY(flags.contains(QStringLiteral("sse2")));
        const auto has = [&flags](std::initializer_list<const char *> names) {
            return std::all_of(names.begin(), names.end(),
                               [&flags](const char *name) { return flags.contains(QLatin1String(name)); });
        };
        const QStringList features = GgmlCpuBackend::features();
        qInfo().noquote() << "CPU code built for:" << features.join(u' ');
        if (has({"avx512f", "avx512cd", "avx512vl", "avx512dq", "avx512bw"}))
            QVERIFY(features.contains(QStringLiteral("AVX512")));
        else if (has({"avx2", "fma", "f16c", "bmi2"}))
            QVERIFY(features.contains(QStringLiteral("AVX2")));
        else if (has({"avx"}))
            QVERIFY(features.contains(QStringLiteral("AVX")));
    }

    // The code for any x86-64 processor, alone in its folder, is taken and transcribes: a
    // processor without the newer instructions runs the engine too.
    void baselineCodeRunsWithoutTheOthers()
    {
        const QString baseline = GgmlCpuBackend::moduleDirectory() + QStringLiteral("/libggml-cpu-x64.so");
        QVERIFY2(QFile::exists(baseline), qPrintable(baseline));
        const QString alone = m_root.filePath(QStringLiteral("x64-only"));
        QVERIFY(QDir().mkpath(alone));
        QVERIFY(QFile::copy(baseline, alone + QStringLiteral("/libggml-cpu-x64.so")));
        const QHash<QString, QString> printed =
            probe(QStringLiteral(GGML_CPU_PROBE_PATH), {QStringLiteral("--from"), alone, m_randomModel});
        QVERIFY(printed.contains(QStringLiteral("segments")));
        for (const QString &feature : printed.value(QStringLiteral("features")).split(u' ', Qt::SkipEmptyParts))
            QVERIFY2(!feature.startsWith(QLatin1String("AVX")) && feature != QLatin1String("F16C")
                         && feature != QLatin1String("FMA") && feature != QLatin1String("SSSE3"),
                     qPrintable(feature));
    }

    // Installed, the program runs on the libraries and CPU code in its own library folder,
    // not on those of the build tree.
    void installedProgramUsesItsOwnLibraries()
    {
        const QString prefix = m_root.filePath(QStringLiteral("prefix"));
        QVERIFY(run(QStringLiteral("cmake"),
                    {QStringLiteral("--install"), QStringLiteral(QUILLORA_BUILD_DIR), QStringLiteral("--prefix"), prefix}));
        const QString libraries = prefix + QStringLiteral("/lib/quillora");
        const QStringList modules = QDir(libraries).entryList({QStringLiteral("libggml-cpu-*.so")}, QDir::Files);
        QVERIFY2(modules.contains(QStringLiteral("libggml-cpu-x64.so")), qPrintable(modules.join(u' ')));

        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {prefix + QStringLiteral("/bin/quillora")});
        QVERIFY(ldd.waitForFinished(60000));
        const QString resolved = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        QVERIFY2(!resolved.contains(QLatin1String("not found")), qPrintable(resolved));
        for (const char *library : {"libwhisper.so", "libggml.so", "libggml-base.so"}) {
            const QRegularExpression line(QStringLiteral("%1\\S* => (\\S+)").arg(QRegularExpression::escape(QLatin1String(library))));
            const QRegularExpressionMatch match = line.match(resolved);
            QVERIFY2(match.hasMatch(), library);
            QCOMPARE(QFileInfo(match.captured(1)).canonicalPath(), QFileInfo(libraries).canonicalFilePath());
        }

        // The program's own way to its CPU code, from where it is installed.
        const QString installedProbe = prefix + QStringLiteral("/bin/ggml_cpu_probe");
        QVERIFY(QFile::copy(QStringLiteral(GGML_CPU_PROBE_PATH), installedProbe));
        const QHash<QString, QString> printed = probe(installedProbe, {m_randomModel});
        QCOMPARE(printed.value(QStringLiteral("modules")), QFileInfo(libraries).canonicalFilePath());
        QVERIFY(printed.contains(QStringLiteral("segments")));
    }

    // The engine's threads (OpenMP's) wait passively in the program: libgomp, as loaded in the
    // process that goes on to run, reports the spin count of its waits (OMP_DISPLAY_ENV). An
    // OMP_WAIT_POLICY the user set stands.
    void programsThreadsWaitPassively_data()
    {
        QTest::addColumn<QString>("userPolicy");
        QTest::addColumn<bool>("spins");
        QTest::newRow("no policy set") << QString() << false;
        QTest::newRow("the user's active policy") << QStringLiteral("active") << true;
    }
    void programsThreadsWaitPassively()
    {
        QFETCH(QString, userPolicy);
        QFETCH(bool, spins);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("OMP_WAIT_POLICY"));
        environment.remove(QStringLiteral("GOMP_SPINCOUNT"));
        if (!userPolicy.isEmpty())
            environment.insert(QStringLiteral("OMP_WAIT_POLICY"), userPolicy);
        environment.insert(QStringLiteral("OMP_DISPLAY_ENV"), QStringLiteral("VERBOSE"));
        // Without a display the program ends just after it has prepared its process.
        environment.remove(QStringLiteral("DISPLAY"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUILLORA_PATH), {});
        QVERIFY(program.waitForFinished(60000));
        const QString printed = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(printed.contains(QLatin1String("DISPLAY is not set")), qPrintable(printed));
        QRegularExpressionMatchIterator counts =
            QRegularExpression(QStringLiteral("GOMP_SPINCOUNT = '(\\d+)'")).globalMatch(printed);
        QString last;
        while (counts.hasNext())
            last = counts.next().captured(1);
        QVERIFY2(!last.isEmpty(), qPrintable(printed));
        QCOMPARE(last != QLatin1String("0"), spins);
    }
};

QTEST_GUILESS_MAIN(tst_WhisperLibrary)
#include "tst_whisperlibrary.moc"
