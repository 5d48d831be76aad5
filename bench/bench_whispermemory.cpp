// Memory: resident size of the process with a model of the real "tiny" shape loaded and
// warmed up, before and after 20 transcriptions of a 5 s recording (no growth expected).
//   bench_whispermemory [transcriptions]
// Needs espeak-ng and ffmpeg.
#include "TaskOutcome.h"
#include "WhisperBenchFixture.h"

#include "platform/linux/whisper/WhisperSpeechEngine.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <malloc.h>

using namespace quillora;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int transcriptions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    bench::WhisperBenchFixture fixture;
    bench::WhisperBenchFixture::printMachine();
    const SpeechModelDescriptor model = fixture.installTinyModel();
    const QUrl recording = QUrl::fromLocalFile(fixture.makeRecording());

    const long beforeLoad = bench::WhisperBenchFixture::residentKiB();
    WhisperSpeechEngineFactory::Options options;
    options.model = model;
    OnDeviceTranscriptionEngine engine(std::make_unique<WhisperSpeechEngineFactory>(options));
    test::await(engine.prepare(), 120000);
    // One transcription first: buffers sized by the first real input are part of "loaded".
    test::await(engine.transcribe(recording, 5.0, std::nullopt), 120000);
    malloc_trim(0);
    const long loaded = bench::WhisperBenchFixture::residentKiB();

    for (int i = 0; i < transcriptions; ++i)
        test::await(engine.transcribe(recording, 5.0, std::nullopt), 120000);
    malloc_trim(0);
    const long after = bench::WhisperBenchFixture::residentKiB();

    std::printf("model: generated, tiny shape, %lld bytes; threads: %d\n", model.size,
                WhisperSpeechEngine::defaultThreadCount());
    std::printf("RSS before loading: %ld KiB\n", beforeLoad);
    std::printf("RSS loaded and warmed up (after 1 transcription): %ld KiB\n", loaded);
    std::printf("RSS after %d more transcriptions: %ld KiB (growth %+ld KiB)\n", transcriptions, after, after - loaded);
    return 0;
}
