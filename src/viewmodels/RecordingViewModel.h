#pragma once

#include "foundation/Async.h"
#include "services/history/HistoryService.h"
#include "services/search/PerplexityService.h"
#include "viewmodels/RecordingState.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace quillora {

class AccountSession;
class AudioRecordingService;
class FrontmostApplication;
class KeyboardService;
class KeychainService;
class SoundService;
class TranscriptionEngineManager;
class TranslationRoutes;
class UserDefaults;

// The dictation controller: turns the key callbacks into recordings, runs each accepted
// recording through transcription, translation, the history and insertion, and publishes
// the dictation state. Main thread only, teardown included.
class RecordingViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(quillora::RecordingState recordingState READ recordingState WRITE setRecordingState NOTIFY recordingStateChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isTranscribeOnlyMode READ isTranscribeOnlyMode NOTIFY isTranscribeOnlyModeChanged)
    Q_PROPERTY(bool isHandsFreeMode READ isHandsFreeMode NOTIFY isHandsFreeModeChanged)
    Q_PROPERTY(bool isPerplexityMode READ isPerplexityMode NOTIFY isPerplexityModeChanged)
    Q_PROPERTY(QString processingMessage READ processingMessage NOTIFY processingMessageChanged)

public:
    // Everything the controller works with. Pointers are not owned and must outlive it.
    struct Dependencies {
        std::unique_ptr<AudioRecordingService> audioService;
        AccountSession *session = nullptr;
        KeyboardService *keyboardService = nullptr;
        TranscriptionEngineManager *engineManager = nullptr;
        SoundService *soundService = nullptr;
        std::unique_ptr<TranslationRoutes> translation;
        std::unique_ptr<FrontmostApplication> frontmostApplication;
        std::shared_ptr<KeychainService> keychainService;
        UserDefaults *defaults = nullptr;
        std::chrono::milliseconds tokenMaintenanceInterval{std::chrono::seconds(180)};
        std::chrono::milliseconds errorDisplayDuration{std::chrono::seconds(5)};
        // Runs `action` once after `delay` unless `context` is gone first; empty: a Qt timer.
        std::function<void(std::chrono::milliseconds delay, QObject *context, std::function<void()> action)> scheduleAfter;

        // The desktop's services: the shared session, keyboard, engine manager and sounds, a
        // recording service of its own, the standard user defaults.
        static Dependencies system();

        // Out of line: users need not see the owned services' types.
        Dependencies();
        ~Dependencies();
        Dependencies(Dependencies &&) noexcept;
        Dependencies &operator=(Dependencies &&) noexcept;
    };

    explicit RecordingViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~RecordingViewModel() override;

    RecordingState recordingState() const { return m_recordingState; }
    // Every assignment posts "recordingStateChanged", also when the value is the same.
    void setRecordingState(const RecordingState &state);
    float audioLevel() const { return m_audioLevel; }
    // Null: no message.
    QString errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString &message);
    bool isTranscribeOnlyMode() const { return m_isTranscribeOnlyMode; }
    bool isHandsFreeMode() const { return m_isHandsFreeMode; }
    bool isPerplexityMode() const { return m_isPerplexityMode; }
    QString processingMessage() const { return m_processingMessage; }

    KeyboardService &keyboardService() const { return *m_keyboardService; }
    AudioRecordingService &audioService() const { return *m_audioService; }

    void stopKeyboardMonitoring();

    // The key reactions; public so the app and tests can drive them as the callbacks do.
    QCoro::Task<> handleFnKeyPressed(bool option, bool shift);
    QCoro::Task<> handleFnKeyReleased();
    QCoro::Task<> handleFnCtrlPressed();
    QCoro::Task<> handleCommandKeyChanged(bool pressed);
    QCoro::Task<> handleOptionKeyChanged(bool pressed);
    QCoro::Task<> handleShiftKeyChanged(bool pressed);

    // Whether the spoken language chosen in the settings is the target language itself.
    static bool sourceMatchesTarget(const std::optional<QString> &transcriptionLanguage, const QString &targetLanguage);

    static QString notificationRecordingStateChanged() { return QStringLiteral("recordingStateChanged"); }
    static QString notificationShowTranslationPopup() { return QStringLiteral("showTranslationPopup"); }
    static QString notificationHideTranslationPopup() { return QStringLiteral("hideTranslationPopup"); }
    static QString notificationShowTranslationNotification() { return QStringLiteral("showTranslationNotification"); }

Q_SIGNALS:
    void recordingStateChanged(const quillora::RecordingState &state);
    void audioLevelChanged(float level);
    void errorMessageChanged(const QString &message);
    void isTranscribeOnlyModeChanged(bool on);
    void isHandsFreeModeChanged(bool on);
    void isPerplexityModeChanged(bool on);
    void processingMessageChanged(const QString &message);

private:
    struct TranscriptionSettings;
    // The running processing run: cancelled through its token, told apart by its id.
    struct Run {
        CancellationToken token;
        quint64 id = 0;
    };

    void setupKeyboardCallbacks();
    void bindAudioLevel();
    QCoro::Task<> startRecording();
    QCoro::Task<> stopRecordingAndTranscribe();
    QCoro::Task<> cancelRecording();
    QCoro::Task<> processRecording(QUrl audioURL, double duration, bool allowTranslation, bool isPerplexityMode, Run run);
    QCoro::Task<std::optional<QString>> translate(const QString &transcription, const TranscriptionSettings &settings,
                                                  Run run);
    // A take the recorder lost or could not write: shown as an error.
    QCoro::Task<> abandonFailedTake(QString reason);
    void resetToIdle();
    bool isCurrent(const Run &run) const;
    void endCancelledRun(const Run &run, const QUrl &audioURL);
    void endRunWithoutSpeech(const Run &run, const QUrl &audioURL);
    void finishRun(const Run &run);
    void failRun(const Run &run, const QUrl &audioURL, const QString &description);
    // Sets the error state and plays the error sound; with `timedReturn`, idle again after
    // the display time unless the state changed meanwhile.
    void showError(const QString &message, bool timedReturn);
    // A failed take: logged, then shown with its timed return to idle.
    void failTake(const QString &message);
    void clearErrorState(quint64 errorGeneration);
    void promptSignIn();
    void stopTokenMaintenance();
    void resetModes();
    TranscriptionSettings readSettings() const;

    void setAudioLevel(float level);
    void setTranscribeOnlyMode(bool on);
    void setHandsFreeMode(bool on);
    void setPerplexityMode(bool on);
    void setProcessingMessage(const QString &message);

    RecordingState m_recordingState = RecordingState::idle();
    float m_audioLevel = 0;
    QString m_errorMessage;
    bool m_isTranscribeOnlyMode = false;
    bool m_isHandsFreeMode = false;
    bool m_isPerplexityMode = false;
    QString m_processingMessage;

    std::unique_ptr<AudioRecordingService> m_audioService;
    AccountSession *m_session;
    KeyboardService *m_keyboardService;
    TranscriptionEngineManager *m_engineManager;
    SoundService *m_soundService;
    std::unique_ptr<TranslationRoutes> m_translation;
    std::unique_ptr<FrontmostApplication> m_frontmostApplication;
    std::shared_ptr<KeychainService> m_keychainService;
    UserDefaults *m_defaults;
    HistoryService m_historyService;
    PerplexityService m_perplexityService;
    const std::chrono::milliseconds m_tokenMaintenanceInterval;
    const std::chrono::milliseconds m_errorDisplayDuration;
    std::function<void(std::chrono::milliseconds, QObject *, std::function<void()>)> m_scheduleAfter;

    std::optional<QUrl> m_recordingFileURL;
    std::optional<Run> m_transcriptionTask;
    QTimer *m_tokenMaintenanceTimer = nullptr;

    // Bumped when a take begins and when one is stopped or cancelled, so a microphone that
    // opens late knows it is no longer wanted.
    quint64 m_takeGeneration = 0;
    // The take whose microphone is still opening (0: none).
    quint64 m_startingTake = 0;
    // Fn+Control presses still reading the keyring before their window opens.
    int m_translationPopupChecks = 0;
    // A press waits for its token check (its number here; 0: none); a release (or,
    // hands-free, a second press) seen meanwhile stops the take as soon as it has started,
    // and Fn+Control or a cancel drops the press.
    quint64 m_pendingPress = 0;
    quint64 m_nextPressId = 0;
    bool m_pendingHandsFree = false;
    bool m_stopAfterStart = false;
    quint64 m_nextRunId = 0;
    // Bumped at every entry into the error state, so an earlier error's timed return to idle
    // cannot end a later error early.
    quint64 m_errorGeneration = 0;

    Lifetime m_lifetime;
};

} // namespace quillora
