#pragma once

#include "app/indicator/RecordingIndicatorSource.h"
#include "app/indicator/RecordingIndicatorWindow.h"

#include <QStringList>

namespace quillora::test {

// Dictation state the test sets; keeps what the indicator writes, in order, as
// "errorMessage <text or null>" and "recordingState <state>".
class FakeRecordingIndicatorSource final : public RecordingIndicatorSource {
public:
    RecordingState state = RecordingState::idle();
    float level = 0;
    bool transcribeOnly = false;
    bool handsFree = false;
    bool perplexity = false;
    QString message = QStringLiteral("Transcribing...");
    QStringList writes;
    // When set, each published state is followed as the app delegate follows it: the
    // indicator is shown, or hidden when the state is idle.
    RecordingIndicatorWindow *indicator = nullptr;

    RecordingState recordingState() const override { return state; }
    float audioLevel() const override { return level; }
    bool isTranscribeOnlyMode() const override { return transcribeOnly; }
    bool isHandsFreeMode() const override { return handsFree; }
    bool isPerplexityMode() const override { return perplexity; }
    QString processingMessage() const override { return message; }
    void setErrorMessage(const QString &text) override
    {
        writes.append(QStringLiteral("errorMessage ") + (text.isNull() ? QStringLiteral("null") : text));
    }
    void setRecordingState(const RecordingState &newState) override
    {
        writes.append(QStringLiteral("recordingState ") + newState.text());
        publish(newState);
    }

    void publish(const RecordingState &newState)
    {
        state = newState;
        Q_EMIT recordingStateChanged();
        if (indicator && newState.kind() == RecordingState::Kind::Idle)
            indicator->hideIndicator();
        else if (indicator)
            indicator->showIndicator();
    }
    void publishLevel(float newLevel)
    {
        level = newLevel;
        Q_EMIT audioLevelChanged();
    }
    void publishModes(bool newTranscribeOnly, bool newHandsFree, bool newPerplexity)
    {
        transcribeOnly = newTranscribeOnly;
        handsFree = newHandsFree;
        perplexity = newPerplexity;
        Q_EMIT modesChanged();
    }
    void publishMessage(const QString &newMessage)
    {
        message = newMessage;
        Q_EMIT processingMessageChanged();
    }
};

} // namespace quillora::test
