#pragma once

#include "viewmodels/RecordingState.h"

#include <QObject>
#include <QString>

namespace quillora {

// What the recording indicator shows of the dictation, and the two properties its Dismiss
// button writes. The indicator reads nothing else, so it never reaches a service.
class RecordingIndicatorSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual RecordingState recordingState() const = 0;
    // The microphone level, 0 to 1.
    virtual float audioLevel() const = 0;
    virtual bool isTranscribeOnlyMode() const = 0;
    virtual bool isHandsFreeMode() const = 0;
    virtual bool isPerplexityMode() const = 0;
    virtual QString processingMessage() const = 0;

    // Null: no message.
    virtual void setErrorMessage(const QString &message) = 0;
    virtual void setRecordingState(const RecordingState &state) = 0;

Q_SIGNALS:
    void recordingStateChanged();
    void audioLevelChanged();
    // Any of the three mode flags.
    void modesChanged();
    void processingMessageChanged();
};

} // namespace quillora
