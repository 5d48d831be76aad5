/*
 * Declares the adapter that presents a RecordingViewModel as a RecordingIndicatorSource,
 * overriding the source's getters and setters to forward them to the view model.
 */
#pragma once

#include "app/indicator/RecordingIndicatorSource.h"

namespace quillora {

class RecordingViewModel;

// The recording indicator's view of the app's dictation controller.
class RecordingViewModelSource final : public RecordingIndicatorSource {
    Q_OBJECT

public:
    // `viewModel` must outlive this.
    explicit RecordingViewModelSource(RecordingViewModel &viewModel, QObject *parent = nullptr);

    RecordingState recordingState() const override;
    float audioLevel() const override;
    bool isTranscribeOnlyMode() const override;
    bool isHandsFreeMode() const override;
    bool isPerplexityMode() const override;
    QString processingMessage() const override;
    void setErrorMessage(const QString &message) override;
    void setRecordingState(const RecordingState &state) override;

private:
    // Held by reference, not owned: nothing here deletes it, and the reference is bound once in
    // the constructor.
    RecordingViewModel &m_viewModel;
};

} // namespace quillora
