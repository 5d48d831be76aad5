/*
 * Runs the application's start-up and permission flow and routes app-wide notifications to
 * windows. After launch it subscribes to recording-state and translation notifications, then after
 * a delay checks microphone and accessibility access, polling until accessibility is granted; at
 * that point it starts keyboard monitoring and posts a permissions-changed notification. Every
 * outside dependency is reached through the Environment value, which system() fills with the
 * shared process-wide services, so other environments can replace them. It also filters incoming
 * auth callback URLs, and shows or hides a recording indicator that is created on first use.
 */
#include "app/AppDelegate.h"

#include "app/AuthCallbackURL.h"
#include "app/dialogs/KeyboardAccessPrompt.h"
#include "app/indicator/RecordingIndicatorController.h"
#include "app/indicator/RecordingIndicatorWindow.h"
#include "app/translation/TranslationWindows.h"
#include "foundation/NotificationCenter.h"
#include "platform/MicrophonePermission.h"
#include "platform/SystemBackends.h"
#include "services/account/SessionManager.h"
#include "services/account/SignInTokens.h"
#include "services/keyboard/KeyboardService.h"
#include "services/logging/Logger.h"
#include "viewmodels/RecordingViewModel.h"

#include <QPointer>
#include <QTimer>

namespace quillora {

// Each lambda looks up the shared service when it is called, not when the environment is built, so
// the returned value holds no reference to those services beyond the keyboard pointer.
AppDelegate::Environment AppDelegate::Environment::system()
{
    Environment environment;
    environment.keyboardService = &KeyboardService::shared();
    environment.isTrusted = [] { return KeyboardService::shared().isAccessibilityTrusted(); };
    environment.promptForKeyboardAccess = [] {
        const KeyboardService &keyboard = KeyboardService::shared();
        KeyboardAccessPrompt::show(keyboard.untrustedReason(), keyboard.keyAccessAdvice());
    };
    // A Linux desktop has no per-application microphone grant: the backend answers
    // "authorized" while a capture device can be opened at all; a failed start is reported
    // by the recording itself.
    static const std::unique_ptr<MicrophonePermission> microphone = SystemBackends::microphonePermission();
    // The function-local static keeps the backend alive for the whole process, so the raw pointer
    // stays valid after system() returns and is the same for every environment it builds.
    environment.microphonePermission = microphone.get();
    environment.isSignInPending = [] { return SessionManager::shared().isSignInPending(); };
    environment.storeTokens = [](const QString &accessToken, const QString &refreshToken) {
        SessionManager::shared().storeTokens(accessToken, refreshToken);
    };
    // The controller is handed back through its RecordingIndicatorWindow base, which is all the
    // delegate uses.
    environment.makeIndicator = [](RecordingViewModel &viewModel) -> std::unique_ptr<RecordingIndicatorWindow> {
        return std::make_unique<RecordingIndicatorController>(viewModel);
    };
    return environment;
}

AppDelegate::AppDelegate(Environment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment))
{
}

AppDelegate::~AppDelegate() = default;

// Not owned and may be null; while it is null, indicator display and keyboard monitoring are
// skipped.
void AppDelegate::setRecordingViewModel(RecordingViewModel *viewModel)
{
    m_recordingViewModel = viewModel;
}

// Observers are registered at once, but the permission check waits permissionCheckDelay; the
// QPointer and the timer's context object both keep the callback from running on a destroyed
// delegate.
void AppDelegate::applicationDidFinishLaunching()
{
    observeRecordingState();
    observeTranslationRequests();
    const QPointer<AppDelegate> self(this);
    QTimer::singleShot(m_environment.permissionCheckDelay, this, [self] {
        if (self)
            self->checkPermissions();
    });
}

void AppDelegate::checkPermissions()
{
    // detach lets the microphone check run on its own, so a pending microphone answer does not
    // hold up the accessibility check below.
    detach(requestMicrophoneAccessIfNeeded());
    if (m_environment.isTrusted()) {
        handleAccessibilityGranted();
        return;
    }
    // When not yet trusted, the system request and the optional prompt go first (a null prompt
    // hook is skipped), then polling waits for the grant.
    m_environment.keyboardService->requestAccessibilityPermission();
    if (m_environment.promptForKeyboardAccess)
        m_environment.promptForKeyboardAccess();
    startPermissionPolling();
}

QCoro::Task<> AppDelegate::requestMicrophoneAccessIfNeeded()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const LogHandle &log = Logger::shared().audioLogger;
    // Restricted and Denied only log, NotDetermined asks and logs the answer, Authorized does
    // nothing.
    switch (m_environment.microphonePermission->status()) {
    case MicrophonePermission::Status::Restricted:
    case MicrophonePermission::Status::Denied:
        log.notice(QStringLiteral("Microphone permission denied — user must enable in System Settings"));
        co_return;
    case MicrophonePermission::Status::NotDetermined: {
        // The answer only makes a log line, so it is written even if this delegate is gone.
        const bool granted = co_await m_environment.microphonePermission->request();
        log.info(granted ? QStringLiteral("Microphone permission granted") : QStringLiteral("Microphone permission denied"));
        co_return;
    }
    case MicrophonePermission::Status::Authorized:
        co_return;
    }
}

// Deleting any previous timer first means a second call restarts polling with one timer instead of
// stacking two; deleting a null pointer is a no-op.
void AppDelegate::startPermissionPolling()
{
    delete m_permissionPollTimer;
    m_permissionPollTimer = new QTimer(this);
    m_permissionPollTimer->setInterval(m_environment.permissionPollInterval);
    connect(m_permissionPollTimer, &QTimer::timeout, this, [this] {
        if (m_environment.isTrusted())
            handleAccessibilityGranted();
    });
    m_permissionPollTimer->start();
}

// True from the start of polling until handleAccessibilityGranted clears the timer.
bool AppDelegate::isPollingPermissions() const
{
    return m_permissionPollTimer != nullptr;
}

// Reached either straight from checkPermissions or from the poll timer's own timeout slot.
void AppDelegate::handleAccessibilityGranted()
{
    if (m_permissionPollTimer) {
        m_permissionPollTimer->stop();
        // deleteLater rather than delete, because this may run inside the timer's timeout
        // emission; clearing the pointer makes isPollingPermissions false and makes later calls
        // skip this block.
        m_permissionPollTimer->deleteLater();
        m_permissionPollTimer = nullptr;
    }
    if (m_recordingViewModel)
        m_recordingViewModel->keyboardService().startMonitoring();
    NotificationCenter::defaultCenter().post(notificationAccessibilityPermissionsChanged());
}

// Each URL is judged on its own; text that is not a callback is dropped without a log line.
void AppDelegate::handleIncomingURLs(const QStringList &urls)
{
    const LogHandle &log = Logger::shared().generalLogger;
    for (const QString &text : urls) {
        const AuthCallbackURL callback = AuthCallbackURL::parse(text);
        switch (callback.kind()) {
        case AuthCallbackURL::Kind::NotACallback:
            break;
        case AuthCallbackURL::Kind::MissingTokens:
            log.notice(QStringLiteral("⚠️ Auth callback missing tokens"));
            break;
        case AuthCallbackURL::Kind::Tokens:
            // Any web page can open a callback URL: only well-formed tokens answering a
            // sign-in that started here may sign the app in; a refused one leaves that
            // sign-in waiting for the real answer.
            if (!m_environment.isSignInPending()
                || !SignInTokens::areWellFormed(callback.accessToken(), callback.refreshToken())) {
                log.notice(QStringLiteral("⚠️ Auth callback ignored: no sign-in was started from Quillora"));
                break;
            }
            m_environment.storeTokens(callback.accessToken(), callback.refreshToken());
            break;
        }
    }
}

// Only keyboard monitoring is stopped here; the indicator and observers are left as they are.
void AppDelegate::applicationWillTerminate()
{
    if (m_recordingViewModel)
        m_recordingViewModel->stopKeyboardMonitoring();
}

// The state arrives as a string under "state"; a missing or non-string value is ignored, and any
// string other than the four named leaves the indicator as it is.
void AppDelegate::observeRecordingState()
{
    NotificationCenter::defaultCenter().addObserver(
        this, RecordingViewModel::notificationRecordingStateChanged(), [this](const Notification &notification) {
            const QVariant state = notification.userInfo.value(QStringLiteral("state"));
            if (state.typeId() != QMetaType::QString)
                return;
            const QString text = state.toString();
            if (text == QLatin1String("recording") || text == QLatin1String("processing") || text == QLatin1String("error"))
                showRecordingIndicator();
            else if (text == QLatin1String("idle"))
                hideRecordingIndicator();
        });
}

// The indicator is built on the first show and kept for later shows; without a view model or a
// factory nothing is shown.
void AppDelegate::showRecordingIndicator()
{
    if (!m_recordingViewModel || !m_environment.makeIndicator)
        return;
    if (!m_recordingWindow)
        m_recordingWindow = m_environment.makeIndicator(*m_recordingViewModel);
    m_recordingWindow->showIndicator();
}

void AppDelegate::hideRecordingIndicator()
{
    if (m_recordingWindow)
        m_recordingWindow->hideIndicator();
}

// Each handler checks translationWindows when it fires, so a null pointer simply turns these
// notifications into no-ops.
void AppDelegate::observeTranslationRequests()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, RecordingViewModel::notificationShowTranslationPopup(), [this](const Notification &) {
        if (m_environment.translationWindows)
            m_environment.translationWindows->presentTranslationWindow();
    });
    center.addObserver(this, RecordingViewModel::notificationHideTranslationPopup(), [this](const Notification &) {
        if (m_environment.translationWindows)
            m_environment.translationWindows->dismissTranslationWindow();
    });
    center.addObserver(this, RecordingViewModel::notificationShowTranslationNotification(),
                       [this](const Notification &notification) {
                           // A toast with a missing or non-string message falls back to "Done".
                           const QVariant message = notification.userInfo.value(QStringLiteral("message"));
                           if (m_environment.translationWindows)
                               m_environment.translationWindows->showTranslationToast(
                                   message.typeId() == QMetaType::QString ? message.toString() : QStringLiteral("Done"));
                       });
}

} // namespace quillora
