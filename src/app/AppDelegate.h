#pragma once

#include "foundation/Async.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace quillora {

class KeyboardService;
class MicrophonePermission;
class RecordingIndicatorWindow;
class RecordingViewModel;
class TranslationWindows;

// Runs the application's launch and quit steps: the permission checks, the recording
// indicator that follows the dictation state, the text-translation requests and the
// browser's sign-in callback. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        KeyboardService *keyboardService = nullptr;
        // Whether keys can be watched and typed on this display, asking no one.
        std::function<bool()> isTrusted;
        // Tells the user what keys need, without waiting for an answer; asked when keys
        // cannot be watched at launch.
        std::function<void()> promptForKeyboardAccess;
        MicrophonePermission *microphonePermission = nullptr;
        // The account session: whether a sign-in started here waits for its callback, and
        // keeping the tokens the callback brings.
        std::function<bool()> isSignInPending;
        std::function<void(const QString &accessToken, const QString &refreshToken)> storeTokens;
        // Builds the indicator over the view model on its first showing.
        std::function<std::unique_ptr<RecordingIndicatorWindow>(RecordingViewModel &)> makeIndicator;
        // Null until the text-translation window exists: its requests are then ignored.
        TranslationWindows *translationWindows = nullptr;
        std::chrono::milliseconds permissionCheckDelay{300};
        std::chrono::milliseconds permissionPollInterval{2000};

        // The desktop's: the shared keyboard service and session, the system microphone.
        static Environment system();
    };

    static QString notificationAccessibilityPermissionsChanged()
    {
        return QStringLiteral("accessibilityPermissionsChanged");
    }

    explicit AppDelegate(Environment environment, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The app's one dictation controller; the indicator and key watching need it.
    void setRecordingViewModel(RecordingViewModel *viewModel);
    RecordingViewModel *recordingViewModel() const { return m_recordingViewModel; }

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // URLs the desktop asked this application to open.
    void handleIncomingURLs(const QStringList &urls);

    void checkPermissions();
    void startPermissionPolling();
    void handleAccessibilityGranted();

    // For tests and diagnostics.
    bool isPollingPermissions() const;
    RecordingIndicatorWindow *recordingWindow() const { return m_recordingWindow.get(); }

private:
    QCoro::Task<> requestMicrophoneAccessIfNeeded();
    void observeRecordingState();
    void observeTranslationRequests();
    void showRecordingIndicator();
    void hideRecordingIndicator();

    Environment m_environment;
    std::unique_ptr<RecordingIndicatorWindow> m_recordingWindow;
    RecordingViewModel *m_recordingViewModel = nullptr;
    QTimer *m_permissionPollTimer = nullptr;
    Lifetime m_lifetime;
};

} // namespace quillora
