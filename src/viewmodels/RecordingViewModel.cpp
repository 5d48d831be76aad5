/*
 * Assembles the dictation controller from its dependencies, keeps its published state in setters
 * that each store the value and emit its change signal, and wires the keyboard callbacks and the
 * recorder's signals to the controller. setRecordingState also posts a notification, so observers
 * outside Qt's signals follow every state change. Errors enter through showError, which numbers
 * each entry so that only the latest error's timer can return the state to idle. resetToIdle
 * clears a take's leftovers in a fixed order and ends with the idle state and no current run.
 */
#include "viewmodels/RecordingViewModel.h"

#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "platform/FrontmostApplication.h"
#include "platform/SystemBackends.h"
#include "services/account/AccountSession.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"
#include "services/audio/AudioRecordingService.h"
#include "services/audio/SoundService.h"
#include "services/keyboard/KeyboardService.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "viewmodels/RecordingViewModelDetail.h"
#include "viewmodels/TranslationRoutes.h"

#include <QPointer>
#include <QTimer>

// The controller's construction, published state, wiring and error state. Its other parts:
// the key reactions (RecordingViewModelKeys.cpp), the take (RecordingViewModelTake.cpp) and
// the run from a recording to the inserted text (RecordingViewModelPipeline.cpp).

namespace quillora {

using namespace dictation;

RecordingViewModel::Dependencies::Dependencies() = default;
RecordingViewModel::Dependencies::~Dependencies() = default;
RecordingViewModel::Dependencies::Dependencies(Dependencies &&) noexcept = default;
RecordingViewModel::Dependencies &RecordingViewModel::Dependencies::operator=(Dependencies &&) noexcept = default;

// Each call creates a fresh audio service, translation routes, frontmost-application backend and
// keychain service, while the other services are process-wide singletons. scheduleAfter is left
// empty, so the constructor falls back to a Qt timer, and both intervals keep their defaults.
RecordingViewModel::Dependencies RecordingViewModel::Dependencies::system()
{
    Dependencies dependencies;
    dependencies.audioService = std::make_unique<AudioRecordingService>();
    dependencies.session = &SessionManager::shared();
    dependencies.keyboardService = &KeyboardService::shared();
    dependencies.engineManager = &TranscriptionEngineManager::shared();
    dependencies.soundService = &SoundService::shared();
    dependencies.translation = TranslationRoutes::createServiceRoutes();
    dependencies.frontmostApplication = SystemBackends::frontmostApplication();
    dependencies.keychainService = std::make_shared<KeychainService>();
    dependencies.defaults = &UserDefaults::standard();
    return dependencies;
}

// Members initialise in declaration order; m_historyService reads *m_defaults, which works because
// m_defaults is declared before it. A null defaults pointer would be dereferenced here.
RecordingViewModel::RecordingViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_processingMessage(transcribingMessage()),
      m_audioService(std::move(dependencies.audioService)),
      m_session(dependencies.session),
      m_keyboardService(dependencies.keyboardService),
      m_engineManager(dependencies.engineManager),
      m_soundService(dependencies.soundService),
      m_translation(std::move(dependencies.translation)),
      m_frontmostApplication(std::move(dependencies.frontmostApplication)),
      m_keychainService(std::move(dependencies.keychainService)),
      m_defaults(dependencies.defaults),
      m_historyService(*m_defaults),
      m_tokenMaintenanceInterval(dependencies.tokenMaintenanceInterval),
      m_errorDisplayDuration(dependencies.errorDisplayDuration),
      m_scheduleAfter(std::move(dependencies.scheduleAfter))
{
    if (!m_scheduleAfter) {
        // QTimer::singleShot with a context object drops the action if that object is destroyed
        // before the delay ends.
        m_scheduleAfter = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            QTimer::singleShot(delay, context, std::move(action));
        };
    }
    // Callbacks are installed on the keyboard service, so a second controller sharing that service
    // replaces this one's callbacks.
    setupKeyboardCallbacks();
    bindAudioLevel();
}

RecordingViewModel::~RecordingViewModel() = default;

// MARK: published state

void RecordingViewModel::setRecordingState(const RecordingState &state)
{
    m_recordingState = state;
    Q_EMIT recordingStateChanged(state);
    // The payload carries only state.text(): error("no input") posts "error" without the message,
    // which travels through errorMessage instead.
    NotificationCenter::defaultCenter().post(notificationRecordingStateChanged(), {{QStringLiteral("state"), state.text()}});
}

void RecordingViewModel::setErrorMessage(const QString &message)
{
    m_errorMessage = message;
    Q_EMIT errorMessageChanged(message);
}

void RecordingViewModel::setAudioLevel(float level)
{
    m_audioLevel = level;
    Q_EMIT audioLevelChanged(level);
}

void RecordingViewModel::setTranscribeOnlyMode(bool on)
{
    m_isTranscribeOnlyMode = on;
    Q_EMIT isTranscribeOnlyModeChanged(on);
}

void RecordingViewModel::setHandsFreeMode(bool on)
{
    m_isHandsFreeMode = on;
    Q_EMIT isHandsFreeModeChanged(on);
}

void RecordingViewModel::setPerplexityMode(bool on)
{
    m_isPerplexityMode = on;
    Q_EMIT isPerplexityModeChanged(on);
}

void RecordingViewModel::setProcessingMessage(const QString &message)
{
    m_processingMessage = message;
    Q_EMIT processingMessageChanged(message);
}

void RecordingViewModel::resetModes()
{
    setTranscribeOnlyMode(false);
    setHandsFreeMode(false);
    setPerplexityMode(false);
}

// MARK: wiring

void RecordingViewModel::setupKeyboardCallbacks()
{
    // Each callback only queues its reaction: it runs after the key event has been fully
    // classified, as a task of its own, and not at all once the controller is gone.
    const QPointer<RecordingViewModel> self(this);
    // The QPointer is checked again when the queued call runs, because the controller may be
    // destroyed between the key event and the event loop reaching the call. The coroutine the
    // reaction returns is handed to detach rather than awaited.
    const auto queue = [self](auto reaction) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, reaction]() {
                if (self)
                    detach(reaction(*self));
            },
            Qt::QueuedConnection);
    };
    KeyboardService &keys = *m_keyboardService;
    keys.onFnCtrlPressed = [queue] { queue([](RecordingViewModel &vm) { return vm.handleFnCtrlPressed(); }); };
    keys.onFnKeyPressed = [queue](bool option, bool shift) {
        queue([option, shift](RecordingViewModel &vm) { return vm.handleFnKeyPressed(option, shift); });
    };
    // The flag passed on release is dropped; handleFnKeyReleased takes no arguments.
    keys.onFnKeyReleased = [queue](bool) { queue([](RecordingViewModel &vm) { return vm.handleFnKeyReleased(); }); };
    keys.onCommandKeyChanged = [queue](bool pressed) {
        queue([pressed](RecordingViewModel &vm) { return vm.handleCommandKeyChanged(pressed); });
    };
    keys.onOptionKeyChanged = [queue](bool pressed) {
        queue([pressed](RecordingViewModel &vm) { return vm.handleOptionKeyChanged(pressed); });
    };
    keys.onShiftKeyChanged = [queue](bool pressed) {
        queue([pressed](RecordingViewModel &vm) { return vm.handleShiftKeyChanged(pressed); });
    };
}

void RecordingViewModel::bindAudioLevel()
{
    // Level updates go straight into the published audioLevel.
    connect(m_audioService.get(), &AudioRecordingService::audioLevelChanged, this, &RecordingViewModel::setAudioLevel);
    // Told at once, not only at the release: the take is lost either way.
    connect(m_audioService.get(), &AudioRecordingService::recordingFailed, this,
            [this](const QString &reason) { detach(abandonFailedTake(reason)); });
}

void RecordingViewModel::stopKeyboardMonitoring()
{
    m_keyboardService->stopMonitoring();
}
// MARK: error state and the way back to idle

void RecordingViewModel::resetToIdle()
{
    stopTokenMaintenance();
    // Token maintenance is stopped and the file removed before idle is published, so observers
    // reacting to idle see no leftover take. The run is cleared last.
    m_audioService->deleteRecordingFile();
    resetModes();
    setProcessingMessage(transcribingMessage());
    setRecordingState(RecordingState::idle());
    m_transcriptionTask.reset();
}

void RecordingViewModel::failTake(const QString &message)
{
    general().error(QStringLiteral("❌ ") + message);
    showError(message, true);
}

void RecordingViewModel::clearErrorState(quint64 errorGeneration)
{
    // For example, an error at 0 s takes generation 1 and an error at 3 s takes generation 2; the
    // first timer firing at 5 s sees 1 ≠ 2 and does nothing, and the second returns to idle at 8
    // s. It also does nothing if the state has already left Error.
    if (errorGeneration == m_errorGeneration && m_recordingState.kind() == RecordingState::Kind::Error)
        setRecordingState(RecordingState::idle());
}

void RecordingViewModel::promptSignIn()
{
    // The prompt is posted before the sign-in is requested.
    NotificationCenter::defaultCenter().post(notificationShowTranslationNotification(),
                                             {{QStringLiteral("message"), QStringLiteral("Sign in to start using Quillora")}});
    m_session->signIn();
}

void RecordingViewModel::showError(const QString &message, bool timedReturn)
{
    // The number is taken before the state changes so that the scheduled lambda captures this
    // error's generation. Without timedReturn the error stays until something else sets the state.
    const quint64 generation = ++m_errorGeneration;
    setRecordingState(RecordingState::error(message));
    setErrorMessage(message);
    m_soundService->playErrorSound();
    if (timedReturn)
        m_scheduleAfter(m_errorDisplayDuration, this, [this, generation] { clearErrorState(generation); });
}

} // namespace quillora
