/*
 * Adapts the dictation view model to the indicator's source interface. The constructor relays the
 * view model's change signals as the source's own signals. Each getter and setter passes straight
 * through to the view model, and this object keeps no state of its own besides the reference.
 * Because the connections are made to the referenced view model, it must outlive this object.
 */
#include "app/indicator/RecordingViewModelSource.h"

#include "viewmodels/RecordingViewModel.h"

namespace quillora {

RecordingViewModelSource::RecordingViewModelSource(RecordingViewModel &viewModel, QObject *parent)
    : RecordingIndicatorSource(parent), m_viewModel(viewModel)
{
    // These are signal-to-signal connections: each view model emission re-emits the matching
    // source signal with the same arguments, so the indicator listens only to the source.
    connect(&viewModel, &RecordingViewModel::recordingStateChanged, this,
            &RecordingIndicatorSource::recordingStateChanged);
    connect(&viewModel, &RecordingViewModel::audioLevelChanged, this, &RecordingIndicatorSource::audioLevelChanged);
    // Three separate mode flags collapse into one modesChanged signal, so a listener has to reread
    // all three flags on each emission; it is not told which one changed.
    connect(&viewModel, &RecordingViewModel::isTranscribeOnlyModeChanged, this,
            &RecordingIndicatorSource::modesChanged);
    connect(&viewModel, &RecordingViewModel::isHandsFreeModeChanged, this, &RecordingIndicatorSource::modesChanged);
    connect(&viewModel, &RecordingViewModel::isPerplexityModeChanged, this, &RecordingIndicatorSource::modesChanged);
    connect(&viewModel, &RecordingViewModel::processingMessageChanged, this,
            &RecordingIndicatorSource::processingMessageChanged);
}

RecordingState RecordingViewModelSource::recordingState() const
{
    return m_viewModel.recordingState();
}

float RecordingViewModelSource::audioLevel() const
{
    return m_viewModel.audioLevel();
}

bool RecordingViewModelSource::isTranscribeOnlyMode() const
{
    return m_viewModel.isTranscribeOnlyMode();
}

bool RecordingViewModelSource::isHandsFreeMode() const
{
    return m_viewModel.isHandsFreeMode();
}

bool RecordingViewModelSource::isPerplexityMode() const
{
    return m_viewModel.isPerplexityMode();
}

QString RecordingViewModelSource::processingMessage() const
{
    return m_viewModel.processingMessage();
}

// The setters let the indicator write back into the view model. Its Dismiss action uses both: it
// clears the error message, then sets the state.
void RecordingViewModelSource::setErrorMessage(const QString &message)
{
    m_viewModel.setErrorMessage(message);
}

void RecordingViewModelSource::setRecordingState(const RecordingState &state)
{
    m_viewModel.setRecordingState(state);
}

} // namespace quillora
