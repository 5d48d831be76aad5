// Engine overhead: a 5 s recording through OnDeviceTranscriptionEngine::transcribe (m4a
// decode, the worker thread, result back on the main thread, logging) against a plain
// whisper_full call on the same samples, with the same parameters and thread count, on a
// model of the real "tiny" shape (state 384, 6 heads, 4 layers). Both take turns, 15 runs
// each after one warm-up, and the medians are compared. Target: ratio <= 1.05.
// Before that, the engine against whisper.cpp's own program, whisper-cli, of the same build
// (same libraries, same CPU code) on the same samples with the same decoding settings, in turns.
// The CLI's compute is its own "total time" less its "load time"; its first file in a process
// also pays for starting up (buffers, threads, caches), so a warm file's cost is the
// difference between a run over 1 + 4 copies of the recording and a run over 1, divided by 4.
// The engine's turn is the same: 1 + 4 transcriptions, the mean of the last 4. Target:
// ratio <= 1.00.
//   bench_whisperoverhead [runs]
// Needs espeak-ng and ffmpeg. Run on an otherwise idle machine.
#include "TaskOutcome.h"
#include "WhisperBenchFixture.h"

#include "platform/linux/media/codecs/SpeechAudioDecoder.h"
#include "platform/linux/whisper/WhisperSpeechEngine.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillora;

namespace {

// One whisper-cli run over `files` copies of the recording: its compute in ms (total less
// load, as it prints them), or -1.
double cliComputeMs(const QString &model, const QString &wav, int files, int threads, const SpeechDecodingOptions &options)
{
    QStringList arguments {QStringLiteral("-m"), model};
    for (int i = 0; i < files; ++i)
        arguments << QStringLiteral("-f") << wav;
    arguments << QStringLiteral("-t") << QString::number(threads) << QStringLiteral("-l") << QStringLiteral("auto")
              << QStringLiteral("-bs") << QStringLiteral("1") << QStringLiteral("-bo") << QString::number(options.topK)
              << QStringLiteral("-tp") << QString::number(options.temperature) << QStringLiteral("-tpi")
              << QString::number(options.temperatureIncrementOnFallback) << QStringLiteral("-et")
              << QString::number(options.compressionRatioThreshold) << QStringLiteral("-lpt")
              << QString::number(options.logProbThreshold) << QStringLiteral("-nth")
              << QString::number(options.noSpeechThreshold);
    QProcess cli;
    cli.start(QStringLiteral(WHISPER_CLI_PATH), arguments);
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0)
        return -1;
    const QString printed = QString::fromUtf8(cli.readAllStandardError());
    const auto timing = [&printed](const char *name) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("%1 time =\\s*([0-9.]+) ms").arg(QLatin1String(name))).match(printed);
        return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
    };
    const double total = timing("total"), load = timing("load");
    return total >= 0 && load >= 0 ? total - load : -1;
}

// 32-bit float mono WAV at 16 kHz.
bool writeFloatWav(const QString &path, const std::vector<float> &samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    const quint32 bytes = quint32(samples.size() * sizeof(float));
    QByteArray header = "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(3) + u16(1) + u32(16000)
                        + u32(16000 * 4) + u16(4) + u16(32) + "data" + u32(bytes);
    return file.write(header) == header.size()
           && file.write(reinterpret_cast<const char *>(samples.data()), bytes) == qint64(bytes);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    bench::WhisperBenchFixture fixture;
    bench::WhisperBenchFixture::printMachine();
    const SpeechModelDescriptor model = fixture.installTinyModel();
    const QString recording = fixture.makeRecording();
    const QUrl recordingUrl = QUrl::fromLocalFile(recording);
    const int threads = WhisperSpeechEngine::defaultThreadCount();
    std::printf("model: generated, tiny shape, %lld bytes; recording: 5.0 s AAC m4a; threads: %d\n",
                model.size, threads);

    // The engine, as the app runs it (the model is already in its store: no download).
    WhisperSpeechEngineFactory::Options options;
    options.model = model;
    options.threads = threads;
    OnDeviceTranscriptionEngine engine(std::make_unique<WhisperSpeechEngineFactory>(options));
    test::await(engine.prepare(), 120000);

    // The samples the engine decodes; the decoding settings it uses.
    const std::vector<float> samples = SpeechAudioDecoder::decode(recording);
    SpeechDecodingOptions decoding = OnDeviceTranscriptionEngine::defaultDecodingOptions();
    decoding.skipSpecialTokens = true;

    // Against whisper-cli first, while the engine's worker is the only thread of this process
    // that runs whisper.cpp, as in the app: a second one (the plain calls below) doubles
    // OpenMP's threads, beyond the processors, and OpenMP then stops spinning between steps.
    // The very samples the engine decodes, for the CLI to read: other samples (ffmpeg keeps the
    // AAC priming, for one) send a generated model down other decoding paths.
    const QString wav = recording + QStringLiteral(".wav");
    if (!writeFloatWav(wav, samples))
        bench::WhisperBenchFixture::fail("cannot write the WAV file");
    constexpr int WarmFiles = 4;
    std::vector<double> turnEngineMs, cliMs;
    cliComputeMs(fixture.modelPath(), wav, 1, threads, decoding); // its warm-up
    for (int i = 0; i < runs; ++i) {
        test::await(engine.transcribe(recordingUrl, 5.0, std::nullopt), 120000);
        QElapsedTimer timer;
        timer.start();
        for (int file = 0; file < WarmFiles; ++file)
            test::await(engine.transcribe(recordingUrl, 5.0, std::nullopt), 120000);
        turnEngineMs.push_back(timer.nsecsElapsed() / 1e6 / WarmFiles);
        const double one = cliComputeMs(fixture.modelPath(), wav, 1, threads, decoding);
        const double more = cliComputeMs(fixture.modelPath(), wav, 1 + WarmFiles, threads, decoding);
        if (one < 0 || more < 0)
            bench::WhisperBenchFixture::fail("whisper-cli failed or printed no timings");
        cliMs.push_back((more - one) / WarmFiles);
    }
    const double turnEngineMedian = bench::WhisperBenchFixture::median(turnEngineMs);
    const double cliMedian = bench::WhisperBenchFixture::median(cliMs);
    std::printf("a warm file: engine transcribe median %.1f ms; whisper-cli median %.1f ms (min %.1f, max %.1f)\n",
                turnEngineMedian, cliMedian, *std::min_element(cliMs.begin(), cliMs.end()),
                *std::max_element(cliMs.begin(), cliMs.end()));
    const double cliRatio = turnEngineMedian / cliMedian;
    std::printf("engine / whisper-cli: %.3f (target <= 1.00): %s\n", cliRatio, cliRatio <= 1.00 ? "met" : "MISSED");

    // The plain program: the same model, samples, parameters and threads, no wrapper.
    whisper_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
    whisper_context_params contextParameters = whisper_context_default_params();
    contextParameters.use_gpu = false;
    whisper_context *plain = whisper_init_from_file_with_params(qPrintable(fixture.modelPath()), contextParameters);
    if (!plain)
        bench::WhisperBenchFixture::fail("the plain context did not load");
    std::string language;
    const whisper_full_params parameters = WhisperSpeechEngine::fullParams(decoding, threads, language);
    {
        const std::vector<float> silence(16000, 0.0f);
        whisper_full(plain, parameters, silence.data(), int(silence.size())); // its warm-up
    }

    std::vector<double> engineMs, plainMs;
    QString text;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const TranscriptionResult result = test::await(engine.transcribe(recordingUrl, 5.0, std::nullopt), 120000);
        engineMs.push_back(timer.nsecsElapsed() / 1e6);
        text = result.text;

        timer.restart();
        if (whisper_full(plain, parameters, samples.data(), int(samples.size())) != 0)
            bench::WhisperBenchFixture::fail("whisper_full failed");
        plainMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    whisper_free(plain);

    const double engineMedian = bench::WhisperBenchFixture::median(engineMs);
    const double plainMedian = bench::WhisperBenchFixture::median(plainMs);
    std::printf("runs: %d; text: \"%s\"\n", runs, qPrintable(text));
    std::printf("engine transcribe: median %.1f ms (min %.1f, max %.1f)\n", engineMedian,
                *std::min_element(engineMs.begin(), engineMs.end()), *std::max_element(engineMs.begin(), engineMs.end()));
    std::printf("plain whisper_full: median %.1f ms (min %.1f, max %.1f)\n", plainMedian,
                *std::min_element(plainMs.begin(), plainMs.end()), *std::max_element(plainMs.begin(), plainMs.end()));
    const double ratio = engineMedian / plainMedian;
    std::printf("ratio: %.3f (target <= 1.05): %s\n", ratio, ratio <= 1.05 ? "met" : "MISSED");
    return 0;
}
