#include "viewmodels/RecordingViewModel.h"

#include "foundation/ErrorDescription.h"
#include "foundation/NotificationCenter.h"
#include "services/account/AccountSession.h"
#include "services/audio/AudioRecordingService.h"
#include "services/audio/SoundService.h"
#include "viewmodels/RecordingViewModelDetail.h"

#include <QTimer>

// The take: the microphone opened, stopped into a processing run, cancelled, or lost.

namespace quillora {

using namespace dictation;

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
    m_startingTake = take;
    QUrl url;
    std::exception_ptr failure;
    try {
        url = co_await m_audioService->startRecording();
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    // Cancelled meanwhile, a newer take may be opening its own microphone: its mark stays.
    if (m_startingTake == take)
        m_startingTake = 0;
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
        // listening, and its file goes. The recorder running now is this take's own: a start
        // overtaken by a newer one opens nothing (it ends in the failure above).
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
    if (m_startingTake != 0) {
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
            failTake(QStringLiteral("Recording failed: ") + *reason);
            co_return;
        }
        setRecordingState(RecordingState::idle());
        co_return;
    }
    const bool allowTranslation = !m_isTranscribeOnlyMode && !m_isPerplexityMode;
    const bool perplexity = m_isPerplexityMode;
    resetModes();
    setProcessingMessage(transcribingMessage());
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
    // Idle at once, before the microphone has stopped: a release or press meanwhile must
    // not stop this take into a run, and a take begun meanwhile owns the state after it.
    setRecordingState(RecordingState::idle());
    setErrorMessage(QString());
    resetModes();
    setProcessingMessage(transcribingMessage());
    // One still opening stops itself when it has opened.
    if (noted.kind() != RecordingState::Kind::Recording || m_startingTake != 0) {
        m_audioService->deleteRecordingFile();
        co_return;
    }
    const std::optional<QUrl> file = m_audioService->audioFileURL();
    co_await m_audioService->stopRecording();
    alive.check();
    // Only this take's file: a newer take may be recording into its own.
    if (file && m_audioService->audioFileURL() == file)
        m_audioService->deleteRecordingFile();
    else if (file)
        deleteFile(*file);
}

QCoro::Task<> RecordingViewModel::abandonFailedTake(QString reason)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // Only a take that has started: one still opening reports its own failure.
    if (m_recordingState.kind() != RecordingState::Kind::Recording || m_startingTake != 0)
        co_return;
    stopTokenMaintenance();
    const quint64 take = ++m_takeGeneration;
    co_await m_audioService->stopRecording(); // rejects the failed take and removes its file
    alive.check();
    if (take != m_takeGeneration)
        co_return; // cancelled meanwhile
    m_audioService->deleteRecordingFile();
    resetModes();
    failTake(QStringLiteral("Recording failed: ") + reason);
}

} // namespace quillora
