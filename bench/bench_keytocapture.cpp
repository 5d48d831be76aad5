// Key-to-capture: from the startRecording call to the first captured samples reaching the
// encoder, over 20 takes, against the audio server in PULSE_SERVER (run it inside
// scripts/test-env.sh for the private PulseAudio). Twice: recording the system default
// input, and with a chosen device, which adds the routing round trips to the server.
// Prints median, minimum and maximum, and how much of it the call itself took.
//   bash scripts/test-env.sh build-audio/bench/bench_keytocapture
#include "MemoryLogSink.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/audio/AacFileRecorder.h"
#include "platform/linux/audio/AacFileRecorderFactory.h"
#include "platform/linux/audio/OpenMicrophonePermission.h"
#include "platform/linux/audio/QtAudioDeviceDiscovery.h"
#include "platform/linux/pulse/PulseSystemDefaultInput.h"
#include "services/audio/AudioRecordingService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace quillora;

namespace {

constexpr int Takes = 20;
constexpr int Warmup = 2;

struct Sample {
    double callMs;
    double captureMs;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QCoro::Task<> finish(AudioRecordingService &service)
{
    co_await service.stopRecording();
    service.deleteRecordingFile();
}

std::optional<Sample> takeOnce(AudioRecordingService &service)
{
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<QUrl> starting = service.startRecording();
    const double callMs = clock.nsecsElapsed() / 1e6;
    // The permission is settled, so the start has run to its end within the call.
    if (!starting.isReady() || !service.isRecording())
        return std::nullopt;
    auto *recorder = dynamic_cast<AacFileRecorder *>(service.audioRecorder());
    if (!recorder)
        return std::nullopt;
    double captureMs = -1;
    QObject::connect(recorder, &AacFileRecorder::samplesCaptured, recorder, [&] {
        if (captureMs < 0)
            captureMs = clock.nsecsElapsed() / 1e6;
    });
    (void)QTest::qWaitFor([&] { return captureMs >= 0; }, 3000);
    QCoro::waitFor(finish(service));
    if (captureMs < 0)
        return std::nullopt;
    return Sample{callMs, captureMs};
}

bool runSeries(const char *label, AudioRecordingService &service)
{
    std::vector<double> capture;
    std::vector<double> call;
    for (int i = 0; i < Warmup + Takes; ++i) {
        const auto sample = takeOnce(service);
        if (!sample) {
            std::fprintf(stderr, "%s: take %d captured nothing\n", label, i + 1);
            return false;
        }
        if (i == 0)
            std::printf("%-22s first take of the series: first buffer %.1f ms, call %.1f ms\n", label, sample->captureMs,
                        sample->callMs);
        if (i >= Warmup) {
            capture.push_back(sample->captureMs);
            call.push_back(sample->callMs);
        }
        QTest::qWait(300); // keys are not pressed back to back
    }
    std::printf("%-22s first buffer: median %6.1f ms  min %6.1f  max %6.1f | startRecording call: median %5.1f ms  max %5.1f\n",
                label, median(capture), *std::min_element(capture.begin(), capture.end()),
                *std::max_element(capture.begin(), capture.end()), median(call), *std::max_element(call.begin(), call.end()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "PULSE_SERVER is not set: run inside scripts/test-env.sh\n");
        return 2;
    }
    quillora::test::sharedLogSink(); // keep the service's lines off the system log
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8()); // the recordings land in dir
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    QtAudioDeviceDiscovery discovery;
    PulseSystemDefaultInput defaultInput;
    OpenMicrophonePermission permission;
    AacFileRecorderFactory factory;
    AudioRecordingService service({&discovery, &defaultInput, &permission, &factory, &defaults, {}});
    if (service.availableDevices().isEmpty()) {
        std::fprintf(stderr, "no microphone on the audio server\n");
        return 2;
    }

    std::printf("key-to-capture over %d takes (after %d warm-up takes), target <= 150 ms\n", Takes, Warmup);
    if (!runSeries("system default input", service))
        return 1;
    service.selectDevice(service.availableDevices().first().id);
    if (!runSeries("chosen device", service))
        return 1;
    return 0;
}
