// Model choice: the compute of a 5 s dictation for each catalog model's real shape (tiny,
// base, small, medium: their hyper-parameters, generated random weights) at 1, 2, 4 and 8
// threads, as the table in WhisperModelCatalog uses it, with the language left to detection
// and with a fixed language, in turns.
//   bench_whispermodelchoice [runs] [--threads=1,2,4,8] [model...]
// One dictation is a whisper_full call with the engine's parameters on a 5 s recording
// (mel, the encoder's full 30 s window, language detection when asked, the prompt) plus the
// decoder steps of its text. The generated models decode one text token and stop, so the steps a
// real dictation takes beyond that are added at the per-step cost the same run measured.
// Prints the median (and minimum) over `runs` after one warm-up, and the resident memory
// each model adds. Needs espeak-ng and ffmpeg. Run on an otherwise idle machine.
#include "WhisperBenchFixture.h"

#include "platform/linux/whisper/PhysicalCores.h"
#include "platform/linux/media/codecs/SpeechAudioDecoder.h"
#include "platform/linux/whisper/WhisperSpeechEngine.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <whisper.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace quillora;

namespace {

// Sampled tokens of a 5 s dictation: about 13 words of speech in some 17 text tokens, the
// two timestamps of its segment and the end of text.
constexpr int DictationTokens = 20;
// A generated model samples two: its text token and the end of text.
constexpr int GeneratedTokens = 2;

struct Shape {
    const char *name;
    int state, heads, layers;
};

// The released models' hyper-parameters (n_audio_state, n_audio_head, n_audio_layer; the
// text side is the same).
constexpr Shape Shapes[] = {
    {"tiny", 384, 6, 4},
    {"base", 512, 8, 6},
    {"small", 768, 12, 12},
    {"medium", 1024, 16, 24},
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QStringList wanted;
    QList<int> threadCounts {1, 2, 4, 8};
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("--threads="))) {
            threadCounts = bench::WhisperBenchFixture::threadCounts(argument.mid(10));
        } else if (!argument.startsWith(QLatin1String("--cpu-code="))) { // the fixture's
            wanted << argument;
        }
    }

    bench::WhisperBenchFixture fixture;
    bench::WhisperBenchFixture::printMachine();
    const int cores = PhysicalCores::ofThisProcess();
    std::printf("physical cores available: %d; load average at start: %s\n", cores, bench::WhisperBenchFixture::loadAverage().constData());
    const std::vector<float> samples = SpeechAudioDecoder::decode(fixture.makeRecording());
    SpeechDecodingOptions decoding = OnDeviceTranscriptionEngine::defaultDecodingOptions();
    decoding.skipSpecialTokens = true;
    std::printf("recording: %.1f s; runs: %d; dictation = whisper_full + %d decoder steps\n",
                double(samples.size()) / 16000, runs, DictationTokens - GeneratedTokens);
    std::printf("%-7s %7s %-9s %12s %12s %14s %14s\n", "model", "threads", "language", "full ms", "step ms",
                "dictation ms", "(min)");

    whisper_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
    for (const Shape &shape : Shapes) {
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(shape.name)))
            continue;
        test::WhisperTestModel::Dimensions dimensions;
        dimensions.state = shape.state;
        dimensions.heads = shape.heads;
        dimensions.layers = shape.layers;
        const QString path = fixture.writeModel(QLatin1String(shape.name), dimensions);

        const long residentBefore = bench::WhisperBenchFixture::residentKiB();
        whisper_context_params contextParameters = whisper_context_default_params();
        contextParameters.use_gpu = false;
        whisper_context *context = whisper_init_from_file_with_params(qPrintable(path), contextParameters);
        if (!context)
            bench::WhisperBenchFixture::fail("the model did not load");
        QFile::remove(path);

        for (int threads : threadCounts) {
            if (threads > cores)
                continue;
            // Detected (the default), and fixed: one per turn, so both see the same load.
            std::string detected, fixed;
            SpeechDecodingOptions fixedDecoding = decoding;
            fixedDecoding.language = QStringLiteral("en");
            whisper_full_params parameters[] = {WhisperSpeechEngine::fullParams(decoding, threads, detected),
                                                WhisperSpeechEngine::fullParams(fixedDecoding, threads, fixed)};
            std::vector<double> fullMs[2], stepMs[2], dictationMs[2];
            for (int run = -1; run < runs; ++run) { // run -1: the warm-up
                for (int kind = 0; kind < 2; ++kind) {
                    // A generated model never samples a timestamp, and whisper.cpp takes a window
                    // without one as failed and decodes it again at every fallback temperature
                    // and further offset. Without timestamps its text ends the window, as a
                    // dictation's last timestamp does; the steps cost the same either way.
                    parameters[kind].no_timestamps = true;
                    whisper_reset_timings(context);
                    QElapsedTimer timer;
                    timer.start();
                    if (whisper_full(context, parameters[kind], samples.data(), int(samples.size())) != 0)
                        bench::WhisperBenchFixture::fail("whisper_full failed");
                    const double full = double(timer.nsecsElapsed()) / 1e6;
                    const std::unique_ptr<whisper_timings> timings(whisper_get_timings(context));
                    if (run < 0)
                        continue;
                    fullMs[kind].push_back(full);
                    stepMs[kind].push_back(timings->decode_ms);
                    dictationMs[kind].push_back(full + (DictationTokens - GeneratedTokens) * timings->decode_ms);
                }
            }
            for (int kind = 0; kind < 2; ++kind) {
                std::printf("%-7s %7d %-9s %12.1f %12.2f %14.1f %14.1f\n", shape.name, threads,
                            kind == 0 ? "detected" : "fixed", bench::WhisperBenchFixture::median(fullMs[kind]),
                            bench::WhisperBenchFixture::median(stepMs[kind]),
                            bench::WhisperBenchFixture::median(dictationMs[kind]),
                            *std::min_element(dictationMs[kind].begin(), dictationMs[kind].end()));
            }
            std::fflush(stdout);
        }
        std::printf("%-7s resident memory added: %ld MiB\n", shape.name, (bench::WhisperBenchFixture::residentKiB() - residentBefore) / 1024);
        std::fflush(stdout);
        whisper_free(context);
    }
    std::printf("load average at end: %s\n", bench::WhisperBenchFixture::loadAverage().constData());
    return 0;
}
