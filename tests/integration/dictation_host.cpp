// The dictation controller as the app runs it, in a process of its own: the desktop's
// services (keyboard watching on the X server, the microphone, the keyring, the engines, the
// sounds) under the real RecordingViewModel, with no window. A test drives it from outside
// with real key presses and reads what it says on standard output:
//   ready              keys are watched, the session is signed in (and the on-device model,
//                      when one is asked for, is loaded)
//   state <name>       every published dictation state (idle, recording, processing, error)
//   capturing          the first audio level of a take: the microphone delivers
//   failed <why>       it cannot start (keys not watched within 30 s of the start, ...)
// It ends when its standard input closes.
//   dictation_host [--model NAME FILE SIZE SHA1]   the on-device engine over that model
#include "StdinLines.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/whisper/WhisperSpeechEngineFactory.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"
#include "services/cloud/QuilloraAPIClient.h"
#include "services/keyboard/KeyboardService.h"
#include "services/transcription/CloudTranscriptionEngine.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/OpenAITranscriptionEngine.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "viewmodels/RecordingViewModel.h"

#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace quillora;

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The desktop's engines, with the on-device one over the given model instead of the one
// the machine would pick.
std::unique_ptr<TranscriptionEngineManager> engineManagerFor(const SpeechModelDescriptor &model)
{
    WhisperSpeechEngineFactory::Options options;
    options.model = model;
    auto keychain = std::make_shared<KeychainService>();
    TranscriptionEngineManager::Engines engines{
        std::make_unique<OpenAITranscriptionEngine>(keychain),
        std::make_unique<OnDeviceTranscriptionEngine>(std::make_unique<WhisperSpeechEngineFactory>(options)),
        std::make_unique<CloudTranscriptionEngine>(QuilloraAPIClient::shared())};
    return std::make_unique<TranscriptionEngineManager>(std::move(engines), UserDefaults::standard(), keychain);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();

    std::unique_ptr<TranscriptionEngineManager> ownManager;
    RecordingViewModel::Dependencies dependencies = RecordingViewModel::Dependencies::system();
    if (arguments.size() == 6 && arguments.at(1) == QLatin1String("--model")) {
        const SpeechModelDescriptor model{arguments.at(2), arguments.at(3), arguments.at(4).toLongLong(),
                                          arguments.at(5).toLatin1()};
        ownManager = engineManagerFor(model);
        dependencies.engineManager = ownManager.get();
    } else if (arguments.size() != 1) {
        say("failed usage: dictation_host [--model NAME FILE SIZE SHA1]");
        return 2;
    }
    TranscriptionEngineManager &engines = *dependencies.engineManager;
    RecordingViewModel controller(std::move(dependencies));

    bool takeCapturing = false;
    QObject::connect(&controller, &RecordingViewModel::recordingStateChanged, &app,
                     [&takeCapturing](const RecordingState &state) {
                         if (state.kind() != RecordingState::Kind::Recording)
                             takeCapturing = false;
                         say("state " + state.text().toLatin1());
                     });
    QObject::connect(&controller, &RecordingViewModel::audioLevelChanged, &app, [&](float) {
        if (!takeCapturing && controller.recordingState().kind() == RecordingState::Kind::Recording) {
            takeCapturing = true;
            say("capturing");
        }
    });

    bool announced = false;
    const auto announceWhenReady = [&] {
        const bool modelReady = engines.engineType() != TranscriptionEngineType::OnDevice
                                || engines.onDeviceState().kind() == OnDeviceEngineState::Kind::Ready;
        if (!announced && SessionManager::shared().isSignedIn() && controller.keyboardService().isMonitoring()
            && modelReady) {
            announced = true;
            say("ready");
        }
    };
    QObject::connect(&SessionManager::shared(), &SessionManager::isSignedInChanged, &app, announceWhenReady);
    QObject::connect(&engines, &TranscriptionEngineManager::onDeviceStateChanged, &app,
                     [&](const OnDeviceEngineState &state) {
                         if (state.kind() == OnDeviceEngineState::Kind::Error)
                             say("failed model: " + state.message().toUtf8());
                         announceWhenReady();
                     });

    // A desktop may grant key watching a moment after the start (its portal binds the
    // shortcuts): asked again meanwhile, for a while.
    KeyboardService &keyboard = controller.keyboardService();
    QTimer keysWatched;
    keysWatched.setInterval(100);
    QDeadlineTimer keysDeadline(std::chrono::seconds(30));
    const auto watchKeys = [&] {
        if (keyboard.isAccessibilityTrusted())
            keyboard.startMonitoring();
        if (keyboard.isMonitoring()) {
            keysWatched.stop();
            announceWhenReady();
        } else if (keysDeadline.hasExpired()) {
            say("failed keys are not watched");
            app.exit(1);
        }
    };
    QObject::connect(&keysWatched, &QTimer::timeout, &app, watchKeys);
    keysWatched.start();
    watchKeys();

    test::StdinLines input([&](const QByteArray *line) {
        if (!line) {
            controller.stopKeyboardMonitoring();
            app.quit();
        }
    });
    return app.exec();
}
