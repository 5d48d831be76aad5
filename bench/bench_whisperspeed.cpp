// Dictation compute before and after the one-encoder-pass change, side by side in one run:
// a 5 s recording on a generated model of the real "base" shape (state 512, 8 heads, 6
// layers), the language left to detection. "two passes" makes the calls whisper.cpp as
// fetched made (the detection's own encoder pass, then the transcription's); "one pass" is
// the whisper_full call the engine makes. Both take turns at each thread count, so both see
// the same load. A dictation is the call plus the decoder steps of a real dictation's text
// at the step cost the same run measured (as bench_whispermodelchoice counts it).
// Then, with a busy process on every CPU, the engine's thread count against one thread per
// core, in turns.
//   bench_whisperspeed [runs] [--threads=2,4,8] [--no-hog] [--cpu-code=DIR]
// Needs espeak-ng and ffmpeg.
#include "WhisperBenchFixture.h"

#include "platform/linux/media/codecs/SpeechAudioDecoder.h"
#include "platform/linux/whisper/PhysicalCores.h"
#include "platform/linux/whisper/WhisperSpeechEngine.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace quillora;

namespace {

// As bench_whispermodelchoice: some 20 sampled tokens in a 5 s dictation, of which the
// generated model samples 2.
constexpr int ExtraSteps = 20 - 2;

class Dictation final {
public:
    Dictation(whisper_context *context, const std::vector<float> &samples) : m_context(context), m_samples(samples) {}

    struct Figures {
        double callMs = 0;      // whisper.cpp's own work on the recording
        double dictationMs = 0; // and the steps of a real dictation's text
    };

    // One dictation at `threads`, in one pass or as two.
    Figures run(int threads, bool twoPasses)
    {
        SpeechDecodingOptions decoding = OnDeviceTranscriptionEngine::defaultDecodingOptions();
        decoding.skipSpecialTokens = true;
        std::string language;
        whisper_full_params params = WhisperSpeechEngine::fullParams(decoding, threads, language);
        // A generated model never samples a timestamp: without them its text ends the window.
        params.no_timestamps = true;
        whisper_reset_timings(m_context);
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        if (twoPasses) {
            status = whisper_pcm_to_mel(m_context, m_samples.data(), int(m_samples.size()), threads);
            const int detected = status == 0 ? whisper_lang_auto_detect(m_context, 0, threads, nullptr) : -1;
            params.language = detected >= 0 ? whisper_lang_str(detected) : "en";
            status = status == 0 ? whisper_full(m_context, params, nullptr, 0) : status;
        } else {
            status = whisper_full(m_context, params, m_samples.data(), int(m_samples.size()));
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        if (status != 0)
            bench::WhisperBenchFixture::fail("whisper.cpp failed");
        const std::unique_ptr<whisper_timings> timings(whisper_get_timings(m_context));
        return {elapsed, elapsed + ExtraSteps * timings->decode_ms};
    }

private:
    whisper_context *m_context;
    const std::vector<float> &m_samples;
};

struct Pair {
    std::vector<double> a, b, ratio;

    void add(double first, double second)
    {
        a.push_back(first);
        b.push_back(second);
        ratio.push_back(second / first);
    }
};

// `runs` turns of a then b after one of each not counted: the calls, and the dictations.
template<typename A, typename B>
std::pair<Pair, Pair> alternate(int runs, A a, B b)
{
    std::pair<Pair, Pair> pairs;
    a();
    b();
    for (int i = 0; i < runs; ++i) {
        const Dictation::Figures first = a();
        const Dictation::Figures second = b();
        pairs.first.add(first.callMs, second.callMs);
        pairs.second.add(first.dictationMs, second.dictationMs);
    }
    return pairs;
}

void print(const char *label, const Pair &pair)
{
    using bench::WhisperBenchFixture;
    std::printf("%-26s %10.1f %10.1f %8.3f   (min %.1f / %.1f)\n", label, WhisperBenchFixture::median(pair.a),
                WhisperBenchFixture::median(pair.b), WhisperBenchFixture::median(pair.ratio),
                *std::min_element(pair.a.begin(), pair.a.end()), *std::min_element(pair.b.begin(), pair.b.end()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    QList<int> threadCounts {2, 4, 8};
    bool hog = true;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("--threads="))) {
            threadCounts = bench::WhisperBenchFixture::threadCounts(argument.mid(10));
        } else if (argument == QLatin1String("--no-hog")) {
            hog = false;
        } else if (argument.startsWith(QLatin1String("--cpu-code="))) {
            continue; // the fixture's
        } else {
            runs = std::max(1, argument.toInt());
        }
    }

    bench::WhisperBenchFixture fixture;
    bench::WhisperBenchFixture::printMachine();
    const int cores = PhysicalCores::ofThisProcess();
    std::printf("physical cores: %d; engine threads: %d; load average at start: %s\n", cores,
                WhisperSpeechEngine::defaultThreadCount(), bench::WhisperBenchFixture::loadAverage().constData());
    const std::vector<float> samples = SpeechAudioDecoder::decode(fixture.makeRecording());

    test::WhisperTestModel::Dimensions base;
    base.state = 512;
    base.heads = 8;
    base.layers = 6;
    const QString path = fixture.writeModel(QStringLiteral("base"), base);
    whisper_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
    whisper_context_params contextParameters = whisper_context_default_params();
    contextParameters.use_gpu = false;
    whisper_context *context = whisper_init_from_file_with_params(qPrintable(path), contextParameters);
    if (!context)
        bench::WhisperBenchFixture::fail("the model did not load");
    Dictation dictation(context, samples);
    std::printf("model: base shape, generated; recording: %.1f s; language: detected; %d runs each, in turns\n",
                double(samples.size()) / 16000, runs);

    std::printf("\n%-26s %10s %10s %8s\n", "ms, medians", "two passes", "one pass", "ratio");
    for (int threads : threadCounts) {
        const auto [calls, dictations] = alternate(runs, [&] { return dictation.run(threads, true); },
                                                   [&] { return dictation.run(threads, false); });
        print(qPrintable(QStringLiteral("%1 threads: call").arg(threads)), calls);
        print(qPrintable(QStringLiteral("%1 threads: dictation").arg(threads)), dictations);
    }

    if (hog) {
        // One busy process per CPU, as a desktop's other programs would be.
        std::vector<std::unique_ptr<QProcess>> hogs;
        for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
            hogs.push_back(std::make_unique<QProcess>());
            hogs.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            hogs.back()->waitForStarted();
        }
        const int engineThreads = WhisperSpeechEngine::threadCountFor(cores);
        std::printf("\nbeside %zu busy processes, load average %s\n", hogs.size(), bench::WhisperBenchFixture::loadAverage().constData());
        std::printf("%-26s %10s %10s %8s\n", "ms, medians",
                    qPrintable(QStringLiteral("%1 thr").arg(cores)), qPrintable(QStringLiteral("%1 thr").arg(engineThreads)),
                    "ratio");
        const auto [calls, dictations] = alternate(runs, [&] { return dictation.run(cores, false); },
                                                   [&] { return dictation.run(engineThreads, false); });
        print("under the hog: call", calls);
        print("under the hog: dictation", dictations);
        for (const std::unique_ptr<QProcess> &process : hogs) {
            process->kill();
            process->waitForFinished();
        }
    }
    whisper_free(context);
    std::printf("\nload average at end: %s\n", bench::WhisperBenchFixture::loadAverage().constData());
    return 0;
}
