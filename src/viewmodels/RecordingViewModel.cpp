#include "viewmodels/RecordingViewModel.h"

#include "foundation/ErrorDescription.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TextTruncation.h"
#include "foundation/UserDefaults.h"
#include "platform/FrontmostApplication.h"
#include "platform/SystemBackends.h"
#include "services/account/AccountSession.h"
#include "services/account/KeychainError.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"
#include "services/audio/AudioRecordingService.h"
#include "services/audio/SoundService.h"
#include "services/cloud/QuilloraAPIError.h"
#include "services/keyboard/KeyboardService.h"
#include "services/logging/Logger.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "viewmodels/LanguageOptions.h"
#include "viewmodels/TextCaseFormat.h"
#include "viewmodels/TranslationRoutes.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

namespace quillora {

namespace {
const QString Transcribing = QStringLiteral("Transcribing...");
const QString Translating = QStringLiteral("Translating…");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The first 50 characters and "…" when there are more.
QString preview(const QString &text)
{
    return characterCount(text) > 50 ? firstCharacters(text, 50) + QStringLiteral("…") : text;
}

void deleteFile(const QUrl &url)
{
    if (url.isLocalFile())
        QFile::remove(url.toLocalFile());
}

const LogHandle &general()
{
    return Logger::shared().generalLogger;
}

const LogHandle &transcription()
{
    return Logger::shared().transcriptionLogger;
}
} // namespace

RecordingViewModel::Dependencies::Dependencies() = default;
RecordingViewModel::Dependencies::~Dependencies() = default;
RecordingViewModel::Dependencies::Dependencies(Dependencies &&) noexcept = default;
RecordingViewModel::Dependencies &RecordingViewModel::Dependencies::operator=(Dependencies &&) noexcept = default;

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

struct RecordingViewModel::TranscriptionSettings {
    bool enableTranslation = false;
    QString targetLanguage;
    bool enablePersonalization = false;
    std::optional<QString> personalizationContext;
    TextCaseFormat textCaseFormat = TextCaseFormat::normal;
    std::optional<QString> transcriptionLanguage;
};

RecordingViewModel::RecordingViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_processingMessage(Transcribing),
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
        m_scheduleAfter = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            QTimer::singleShot(delay, context, std::move(action));
        };
    }
    setupKeyboardCallbacks();
    bindAudioLevel();
}

RecordingViewModel::~RecordingViewModel() = default;

// MARK: published state

void RecordingViewModel::setRecordingState(const RecordingState &state)
{
    m_recordingState = state;
    Q_EMIT recordingStateChanged(state);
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
    connect(m_audioService.get(), &AudioRecordingService::audioLevelChanged, this, &RecordingViewModel::setAudioLevel);
    // Told at once, not only at the release: the take is lost either way.
    connect(m_audioService.get(), &AudioRecordingService::recordingFailed, this,
            [this](const QString &reason) { detach(abandonFailedTake(reason)); });
}

void RecordingViewModel::stopKeyboardMonitoring()
{
    m_keyboardService->stopMonitoring();
}

// MARK: key reactions

QCoro::Task<> RecordingViewModel::handleFnKeyPressed(bool option, bool shift)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // Stopping and cancelling come before the sign-in gate: a session that ended during a
    // take must not leave a microphone running or a run that cannot be cancelled.
    const auto kind = m_recordingState.kind();
    if (kind == RecordingState::Kind::Recording) {
        if (m_isHandsFreeMode) {
            general().debug(QStringLiteral("🛑 Stopping hands-free"));
            co_await stopRecordingAndTranscribe();
        }
        co_return;
    }
    if (kind == RecordingState::Kind::Processing) {
        general().info(QStringLiteral("🚫 Cancelled"));
        co_await cancelRecording();
        co_return;
    }
    // Signed out only because the keyring could not be read: the token check below reads it
    // again, and a keyring still locked is told as such, not as a sign-in to make.
    if (!m_session->isSignedIn() && !m_session->isStoredSessionUnread()) {
        promptSignIn();
        co_return;
    }
    if (kind != RecordingState::Kind::Idle)
        co_return;
    if (m_pendingPress != 0) {
        // A hands-free press still checking its token: this press is the one that stops it.
        if (m_pendingHandsFree)
            m_stopAfterStart = true;
        co_return;
    }

    const quint64 press = ++m_nextPressId;
    m_pendingPress = press;
    m_pendingHandsFree = option;
    m_stopAfterStart = false;
    bool signInNeeded = false;
    std::optional<QString> keyringFailure;
    try {
        co_await m_session->getValidAccessToken(false);
    } catch (const QuilloraAPIError &error) {
        signInNeeded = error.errorCase() == QuilloraAPIError::Case::Unauthorized
                       || error.errorCase() == QuilloraAPIError::Case::NotSignedIn;
    } catch (const KeychainError &error) {
        // A signed-in session goes on (its token is read again when it is sent).
        if (!m_session->isSignedIn())
            keyringFailure = error.errorDescription();
    } catch (...) {
        // Any other failure lets the recording start: the token itself is not used here.
    }
    alive.check();
    if (m_pendingPress != press)
        co_return; // dropped by Fn+Control or a cancel while it waited
    m_pendingPress = 0;
    if (keyringFailure) {
        showError(*keyringFailure, true);
        co_return;
    }
    if (signInNeeded || !m_session->isSignedIn()) {
        promptSignIn();
        co_return;
    }
    if (m_recordingState.kind() != RecordingState::Kind::Idle)
        co_return;

    setHandsFreeMode(option);
    setPerplexityMode(shift);
    if (option && shift)
        general().info(QStringLiteral("🔍🆓 Perplexity hands-free mode"));
    else if (option)
        general().info(QStringLiteral("🆓 Hands-free mode"));
    else if (shift)
        general().info(QStringLiteral("🔍 Perplexity mode started"));
    else
        general().info(QStringLiteral("🎙️ Recording started"));
    co_await startRecording();
}

QCoro::Task<> RecordingViewModel::handleFnKeyReleased()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    if (m_pendingPress != 0) {
        if (!m_pendingHandsFree)
            m_stopAfterStart = true;
        co_return;
    }
    if (m_recordingState.kind() == RecordingState::Kind::Recording && !m_isHandsFreeMode)
        co_await stopRecordingAndTranscribe();
}

QCoro::Task<> RecordingViewModel::handleFnCtrlPressed()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    if (m_defaults->boolValue(QStringLiteral("enableTextTranslation")) == false)
        co_return;
    const std::optional<RunningApplication> targetApp = m_frontmostApplication ? m_frontmostApplication->current()
                                                                                 : std::nullopt;
    // The cancel comes before the sign-in gate, like the other stopping reactions. A press
    // still checking its token is dropped: the take it would start would close the window.
    m_pendingPress = 0;
    m_stopAfterStart = false;
    if (m_recordingState.kind() == RecordingState::Kind::Recording) {
        general().debug(QStringLiteral("🌐 Cancelling recording, opening translation popup instead"));
        co_await cancelRecording();
        alive.check();
    }
    if (!m_session->isSignedIn() && m_session->isStoredSessionUnread()) {
        // The keyring could not be read at start: read it again, as a dictation's press does.
        std::optional<QString> keyringFailure;
        try {
            co_await m_session->getValidAccessToken(false);
        } catch (const KeychainError &error) {
            keyringFailure = error.errorDescription();
        } catch (...) {
            // No session after all, or none to be had now: the sign-in below.
        }
        alive.check();
        if (keyringFailure) {
            if (m_recordingState.kind() == RecordingState::Kind::Idle)
                showError(*keyringFailure, true);
            co_return;
        }
    }
    if (!m_session->isSignedIn()) {
        promptSignIn();
        co_return;
    }
    if (m_recordingState.kind() != RecordingState::Kind::Idle)
        co_return;
    const QString name = targetApp && !targetApp->localizedName.isEmpty() ? targetApp->localizedName
                                                                          : QStringLiteral("unknown");
    general().debug(QStringLiteral("🌐 Opening translation popup (target: ") + name + QStringLiteral(")"));
    QVariantMap userInfo;
    if (targetApp)
        userInfo.insert(QStringLiteral("targetApp"), QVariant::fromValue(targetApp->windowClass));
    NotificationCenter::defaultCenter().post(notificationShowTranslationPopup(), userInfo);
}

QCoro::Task<> RecordingViewModel::handleCommandKeyChanged(bool pressed)
{
    if (!pressed || m_recordingState.kind() != RecordingState::Kind::Recording)
        co_return;
    setTranscribeOnlyMode(!m_isTranscribeOnlyMode);
    general().debug(m_isTranscribeOnlyMode ? QStringLiteral("⌘ Transcribe-only mode") : QStringLiteral("⌘ Translation enabled"));
}

QCoro::Task<> RecordingViewModel::handleOptionKeyChanged(bool pressed)
{
    if (!pressed || m_recordingState.kind() != RecordingState::Kind::Recording || m_isHandsFreeMode)
        co_return;
    setHandsFreeMode(true);
    general().debug(QStringLiteral("⌥ Hands-free mode activated"));
}

QCoro::Task<> RecordingViewModel::handleShiftKeyChanged(bool pressed)
{
    if (!pressed || m_recordingState.kind() != RecordingState::Kind::Recording || m_isPerplexityMode)
        co_return;
    setPerplexityMode(true);
    general().debug(QStringLiteral("⇧ Perplexity mode activated"));
}

// MARK: recording

QCoro::Task<> RecordingViewModel::startRecording()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    if (m_recordingState.kind() != RecordingState::Kind::Idle)
        co_return;
    NotificationCenter::defaultCenter().post(notificationHideTranslationPopup());
    m_soundService->playStartSound();
    setRecordingState(RecordingState::recording());
    setErrorMessage(QString());

    const quint64 take = ++m_takeGeneration;
    m_startInFlight = true;
    QUrl url;
    std::exception_ptr failure;
    try {
        url = co_await m_audioService->startRecording();
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    m_startInFlight = false;
    const bool stillWanted = take == m_takeGeneration;

    if (failure) {
        if (!stillWanted)
            co_return; // cancelled meanwhile: nothing to report
        // The next dictation starts from a clean slate.
        resetModes();
        // Stays until the indicator is dismissed.
        showError(describeError(failure), false);
        co_return;
    }
    if (!stillWanted) {
        // Stopped or cancelled while the microphone opened: it must not run on with no one
        // listening, and its file goes.
        co_await m_audioService->stopRecording();
        alive.check();
        deleteFile(url);
        co_return;
    }
    m_recordingFileURL = url;
    stopTokenMaintenance();
    m_tokenMaintenanceTimer = new QTimer(this);
    AccountSession *session = m_session;
    connect(m_tokenMaintenanceTimer, &QTimer::timeout, this, [session] {
        [](AccountSession *target) -> QCoro::Task<> {
            try {
                co_await target->getValidAccessToken(false);
            } catch (...) {
            }
        }(session);
    });
    m_tokenMaintenanceTimer->start(m_tokenMaintenanceInterval);

    if (std::exchange(m_stopAfterStart, false))
        co_await stopRecordingAndTranscribe();
}

void RecordingViewModel::stopTokenMaintenance()
{
    if (m_tokenMaintenanceTimer) {
        m_tokenMaintenanceTimer->stop();
        m_tokenMaintenanceTimer->deleteLater();
        m_tokenMaintenanceTimer = nullptr;
    }
}

QCoro::Task<> RecordingViewModel::stopRecordingAndTranscribe()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    if (m_recordingState.kind() != RecordingState::Kind::Recording)
        co_return;
    if (m_startInFlight) {
        m_stopAfterStart = true;
        co_return;
    }
    stopTokenMaintenance();
    if (m_transcriptionTask) {
        m_transcriptionTask->token.cancel();
        m_transcriptionTask.reset();
    }
    const quint64 take = ++m_takeGeneration;

    const std::optional<AudioRecordingService::RecordingResult> result = co_await m_audioService->stopRecording();
    alive.check();
    if (take != m_takeGeneration)
        co_return; // cancelled while the recorder stopped
    if (!result) {
        resetModes();
        if (const std::optional<QString> reason = m_audioService->takeFailure()) {
            // Lost while it was being finished: not a rejection the user can shrug off.
            general().error(QStringLiteral("❌ Recording failed: ") + *reason);
            showError(QStringLiteral("Recording failed: ") + *reason, true);
            co_return;
        }
        setRecordingState(RecordingState::idle());
        co_return;
    }
    const bool allowTranslation = !m_isTranscribeOnlyMode && !m_isPerplexityMode;
    const bool perplexity = m_isPerplexityMode;
    resetModes();
    setProcessingMessage(Transcribing);
    setRecordingState(RecordingState::processing());
    const Run run{CancellationToken(), ++m_nextRunId};
    m_transcriptionTask = run;
    co_await processRecording(result->fileURL, result->duration, allowTranslation, perplexity, run);
}

QCoro::Task<> RecordingViewModel::cancelRecording()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    stopTokenMaintenance();
    general().debug(QStringLiteral("🚫 Cancelling..."));
    const RecordingState noted = m_recordingState;
    if (m_transcriptionTask) {
        m_transcriptionTask->token.cancel();
        m_transcriptionTask.reset();
    }
    ++m_takeGeneration;
    m_pendingPress = 0;
    if (noted.kind() == RecordingState::Kind::Recording && !m_startInFlight) {
        co_await m_audioService->stopRecording();
        alive.check();
    }
    m_audioService->deleteRecordingFile();
    setRecordingState(RecordingState::idle());
    setErrorMessage(QString());
    resetModes();
    setProcessingMessage(Transcribing);
}

QCoro::Task<> RecordingViewModel::abandonFailedTake(QString reason)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // Only a take that has started: one still opening reports its own failure.
    if (m_recordingState.kind() != RecordingState::Kind::Recording || m_startInFlight)
        co_return;
    stopTokenMaintenance();
    const quint64 take = ++m_takeGeneration;
    co_await m_audioService->stopRecording(); // rejects the failed take and removes its file
    alive.check();
    if (take != m_takeGeneration)
        co_return; // cancelled meanwhile
    m_audioService->deleteRecordingFile();
    resetModes();
    general().error(QStringLiteral("❌ Recording failed: ") + reason);
    showError(QStringLiteral("Recording failed: ") + reason, true);
}

void RecordingViewModel::resetToIdle()
{
    stopTokenMaintenance();
    m_audioService->deleteRecordingFile();
    resetModes();
    setProcessingMessage(Transcribing);
    setRecordingState(RecordingState::idle());
    m_transcriptionTask.reset();
}

void RecordingViewModel::clearErrorState(quint64 errorGeneration)
{
    if (errorGeneration == m_errorGeneration && m_recordingState.kind() == RecordingState::Kind::Error)
        setRecordingState(RecordingState::idle());
}

void RecordingViewModel::promptSignIn()
{
    NotificationCenter::defaultCenter().post(notificationShowTranslationNotification(),
                                             {{QStringLiteral("message"), QStringLiteral("Sign in to start using Quillora")}});
    m_session->signIn();
}

// MARK: the processing run

RecordingViewModel::TranscriptionSettings RecordingViewModel::readSettings() const
{
    TranscriptionSettings settings;
    const std::optional<QString> storedTarget = m_defaults->stringValue(QStringLiteral("targetLanguage"));
    const bool targetIsNone = storedTarget == QLatin1String("None");
    settings.enableTranslation = m_defaults->boolValue(QStringLiteral("enableTranslation")).value_or(false) && !targetIsNone;
    settings.targetLanguage = storedTarget && !targetIsNone ? *storedTarget : QStringLiteral("English");
    settings.enablePersonalization = m_defaults->boolValue(QStringLiteral("enablePersonalization")).value_or(false);
    settings.personalizationContext = m_defaults->stringValue(QStringLiteral("personalizationContext"));
    if (const std::optional<QString> raw = m_defaults->stringValue(QStringLiteral("textCaseFormat")))
        settings.textCaseFormat = TextCaseFormat::fromRawValue(*raw).value_or(TextCaseFormat::normal);
    const std::optional<QString> language = m_defaults->stringValue(QStringLiteral("transcriptionLanguage"));
    if (language && !language->isEmpty())
        settings.transcriptionLanguage = language;
    return settings;
}

bool RecordingViewModel::sourceMatchesTarget(const std::optional<QString> &transcriptionLanguage,
                                             const QString &targetLanguage)
{
    if (!transcriptionLanguage || transcriptionLanguage->isEmpty())
        return false;
    for (const TranscriptionLanguageOption &option : transcriptionLanguageOptions()) {
        if (option.code != *transcriptionLanguage)
            continue;
        // The same language: the name itself, or the name with a variant in parentheses
        // ("Chinese (Simplified)"). A shared prefix is not enough (Malay, Malayalam).
        const QString name = option.name;
        if (targetLanguage.compare(name, Qt::CaseInsensitive) == 0)
            return true;
        const QString variantPrefix = name + QStringLiteral(" (");
        return targetLanguage.startsWith(variantPrefix, Qt::CaseInsensitive) && targetLanguage.endsWith(QLatin1Char(')'));
    }
    return false;
}

bool RecordingViewModel::isCurrent(const Run &run) const
{
    return m_transcriptionTask && m_transcriptionTask->id == run.id;
}

void RecordingViewModel::endCancelledRun(const Run &run, const QUrl &audioURL)
{
    if (isCurrent(run)) {
        resetToIdle();
        return;
    }
    // A newer take may be running: touch nothing of it, only this run's own file.
    deleteFile(audioURL);
}

void RecordingViewModel::endRunWithoutSpeech(const Run &run, const QUrl &audioURL)
{
    // A blank row in the history, or a typed space, helps nobody.
    transcription().info(QStringLiteral("🔇 No speech recognized"));
    deleteFile(audioURL);
    m_soundService->playErrorSound();
    finishRun(run);
}

void RecordingViewModel::finishRun(const Run &run)
{
    setRecordingState(RecordingState::idle());
    m_transcriptionTask.reset();
}

QCoro::Task<> RecordingViewModel::processRecording(QUrl audioURL, double duration, bool allowTranslation,
                                                   bool isPerplexityMode, Run run)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // After every wait: a run that is no longer the current one touches nothing shared.
    const auto cancelled = [this, &run] { return run.token.isCancelled() || !isCurrent(run); };
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }
    const TranscriptionSettings settings = readSettings();
    const QString engineWord = m_engineManager->engineType() == TranscriptionEngineType::OnDevice
                                   ? QStringLiteral("On-Device")
                                   : QStringLiteral("Cloud");
    transcription().info(QStringLiteral("⚙️ Settings: translate=") + boolText(settings.enableTranslation)
                         + QStringLiteral(", lang=") + settings.targetLanguage + QStringLiteral(", srcLang=")
                         + settings.transcriptionLanguage.value_or(QStringLiteral("auto")) + QStringLiteral(", engine=")
                         + engineWord);
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }
    transcription().info(QStringLiteral("🎤 Transcribing via ") + engineWord + QStringLiteral("…"));

    QString text;
    std::exception_ptr failure;
    TranscriptionEngine *engine = nullptr;
    try {
        engine = co_await m_engineManager->currentEngine();
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }
    try {
        if (engine) {
            const TranscriptionResult result
                = co_await engine->transcribe(audioURL, duration, settings.transcriptionLanguage);
            text = result.text;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }
    if (failure) {
        failRun(run, audioURL, describeError(failure));
        co_return;
    }
    if (text.trimmed().isEmpty()) {
        endRunWithoutSpeech(run, audioURL);
        co_return;
    }
    transcription().info(QStringLiteral("✅ Transcribed: ") + preview(text));

    const bool matches = sourceMatchesTarget(settings.transcriptionLanguage, settings.targetLanguage);
    const bool perform = settings.enableTranslation && allowTranslation && !matches;
    transcription().debug(QStringLiteral("🔀 Translation decision: enableTranslation=") + boolText(settings.enableTranslation)
                          + QStringLiteral(", shouldTranslate=") + boolText(allowTranslation)
                          + QStringLiteral(", srcMatchesTarget=") + boolText(matches) + QStringLiteral(", perform=")
                          + boolText(perform) + QStringLiteral(", targetLang=") + settings.targetLanguage);

    std::optional<QString> translated;
    if (perform) {
        if (cancelled()) {
            endCancelledRun(run, audioURL);
            co_return;
        }
        translated = co_await translate(text, settings, run);
        alive.check();
    }
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }

    if (isPerplexityMode) {
        transcription().info(QStringLiteral("🔍 Opening Perplexity with query"));
        m_historyService.addItem(HistoryItem::create(text, std::nullopt, false, std::nullopt, std::nullopt));
        m_perplexityService.search(text);
        deleteFile(audioURL);
        finishRun(run);
        m_soundService->playEndSound();
        co_return;
    }

    // A translation that did not happen is recorded as none.
    const QString finalText = translated.value_or(text);
    m_historyService.addItem(translated ? HistoryItem::create(text, *translated, true, QStringLiteral("Auto-detected"),
                                                              settings.targetLanguage)
                                        : HistoryItem::create(text, std::nullopt, false, std::nullopt, std::nullopt));
    // The insertion runs whole once begun: its pauses are never cut short, or the user's old
    // clipboard would be pasted.
    const bool pasted = co_await m_keyboardService->insertText(settings.textCaseFormat.apply(finalText));
    alive.check();
    deleteFile(audioURL);
    // Cancelled while it typed: the state, the sounds and the flags may be a newer take's.
    if (!isCurrent(run))
        co_return;
    // A text the focused application never took is no success; the history still has it.
    if (pasted)
        m_soundService->playEndSound();
    else
        m_soundService->playErrorSound();
    finishRun(run);
}

QCoro::Task<std::optional<QString>> RecordingViewModel::translate(const QString &transcription,
                                                                  const TranscriptionSettings &settings, Run run)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const LogHandle &log = Logger::shared().transcriptionLogger;
    const auto failed = [&log](const QString &reason) {
        log.notice(QStringLiteral("⚠️ Translation failed (") + reason + QStringLiteral("), using original text"));
    };
    // An empty stored key can only fail: it counts as none, like the engine choice does.
    bool direct = false;
    std::optional<QString> routeUnknown;
    try {
        direct = co_await m_engineManager->usesPersonalAPIKey();
    } catch (const KeychainError &error) {
        routeUnknown = error.errorDescription();
    }
    alive.check();
    if (routeUnknown) {
        failed(*routeUnknown);
        co_return std::nullopt;
    }
    if (run.token.isCancelled())
        co_return std::nullopt;
    if (!direct && !m_session->isSignedIn()) {
        log.notice(QStringLiteral("⚠️ No translation capability, using transcribed text"));
        co_return std::nullopt;
    }
    setProcessingMessage(Translating);
    const std::optional<QString> context = settings.enablePersonalization ? settings.personalizationContext : std::nullopt;
    log.debug(QStringLiteral("🌍 Translating to ") + settings.targetLanguage + QStringLiteral(" via ")
              + (direct ? QStringLiteral("direct") : QStringLiteral("API")) + QStringLiteral("…"));
    if (context && !context->isEmpty())
        log.debug(QStringLiteral("✨ Using personalized translation context"));

    QString apiKey;
    if (direct) {
        bool keyRead = true;
        try {
            apiKey = co_await m_keychainService->retrieve();
        } catch (const KeychainError &error) {
            failed(error.errorDescription());
            keyRead = false;
        }
        alive.check();
        if (run.token.isCancelled() || !keyRead)
            co_return std::nullopt;
    }
    QString translated;
    std::exception_ptr failure;
    try {
        // Two statements: GCC 12 mishandles a co_await in each arm of a conditional.
        if (direct)
            translated = co_await m_translation->translateWithOpenAI(transcription, settings.targetLanguage, apiKey, context);
        else
            translated = co_await m_translation->translateWithCloudService(transcription, settings.targetLanguage, context);
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    if (failure) {
        failed(describeError(failure));
        co_return std::nullopt;
    }
    if (run.token.isCancelled())
        co_return std::nullopt;
    log.info(QStringLiteral("✅ Translated: ") + preview(translated));
    co_return translated;
}

void RecordingViewModel::failRun(const Run &run, const QUrl &audioURL, const QString &description)
{
    const QString message = QStringLiteral("Transcription failed: ") + description;
    general().error(QStringLiteral("❌ ") + message);
    showError(message, true);
    deleteFile(audioURL);
    if (isCurrent(run))
        m_transcriptionTask.reset();
}

void RecordingViewModel::showError(const QString &message, bool timedReturn)
{
    const quint64 generation = ++m_errorGeneration;
    setRecordingState(RecordingState::error(message));
    setErrorMessage(message);
    m_soundService->playErrorSound();
    if (timedReturn)
        m_scheduleAfter(m_errorDisplayDuration, this, [this, generation] { clearErrorState(generation); });
}

} // namespace quillora
