#include "viewmodels/RecordingViewModel.h"

#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "platform/FrontmostApplication.h"
#include "services/account/AccountSession.h"
#include "services/account/KeychainError.h"
#include "services/cloud/QuilloraAPIError.h"
#include "viewmodels/RecordingViewModelDetail.h"

// The key reactions: what a press or release of Fn, Fn+Control and the chord keys does in
// each state.

namespace quillora {

using namespace dictation;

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
    if (m_translationPopupChecks != 0) {
        // Fn+Control still reads the keyring for its window: a take now would close it again.
        general().debug(QStringLiteral("🌐 Fn ignored: the translation popup is opening"));
        co_return;
    }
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
        keyringFailure = error.errorDescription();
    } catch (...) {
        // Any other failure lets the recording start: the token itself is not used here.
    }
    alive.check();
    if (m_pendingPress != press)
        co_return; // dropped by Fn+Control or a cancel while it waited
    m_pendingPress = 0;
    // A signed-in session goes on (its token is read again when it is sent).
    if (keyringFailure && !m_session->isSignedIn()) {
        failTake(*keyringFailure);
        co_return;
    }
    if (signInNeeded || !m_session->isSignedIn()) {
        promptSignIn();
        co_return;
    }
    if (std::exchange(m_stopAfterStart, false)) {
        // Hold-to-talk released (or hands-free pressed again) while the check ran, e.g. at a
        // keyring unlock prompt: the user no longer wants a take.
        general().debug(QStringLiteral("🛑 Key up before the recording could start, nothing recorded"));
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
        // A Fn press meanwhile is ignored: its take would close the window again.
        std::optional<QString> keyringFailure;
        ++m_translationPopupChecks;
        try {
            co_await m_session->getValidAccessToken(false);
        } catch (const KeychainError &error) {
            keyringFailure = error.errorDescription();
        } catch (...) {
            // No session after all, or none to be had now: the sign-in below.
        }
        alive.check();
        --m_translationPopupChecks;
        if (keyringFailure) {
            if (m_recordingState.kind() == RecordingState::Kind::Idle)
                failTake(*keyringFailure);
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

} // namespace quillora
