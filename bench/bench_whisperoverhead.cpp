// Engine overhead: a 5 s recording through OnDeviceTranscriptionEngine::transcribe (m4a
// decode, the worker thread, result back on the main thread, logging) against a plain
// whisper_full call on the same samples, with the same parameters and thread count, on a
// model of the real "tiny" shape (state 384, 6 heads, 4 layers). Both take turns, 15 runs
// each after one warm-up, and the medians are compared. Target: ratio <= 1.05.
//   bench_whisperoverhead [runs]
// Needs espeak-ng and ffmpeg. Run on an otherwise idle machine.
#include "TaskOutcome.h"
#include "WhisperBenchFixture.h"

#include "platform/linux/media/codecs/SpeechAudioDecoder.h"
#include "platform/linux/whisper/WhisperSpeechEngine.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillora;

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

    // The plain program: the same model, samples, parameters and threads, no wrapper.
    whisper_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
    whisper_context_params contextParameters = whisper_context_default_params();
    contextParameters.use_gpu = false;
    whisper_context *plain = whisper_init_from_file_with_params(qPrintable(fixture.modelPath()), contextParameters);
    if (!plain)
        bench::WhisperBenchFixture::fail("the plain context did not load");
    const std::vector<float> samples = SpeechAudioDecoder::decode(recording);
    SpeechDecodingOptions decoding = OnDeviceTranscriptionEngine::defaultDecodingOptions();
    decoding.skipSpecialTokens = true;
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
