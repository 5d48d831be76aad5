#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillora {

struct TranscriptionResult {
    QString text;
    std::optional<double> duration; // seconds
    std::optional<QString> language;
};

// What every transcription engine offers. Errors are thrown as QuilloraError subclasses
// and reach the caller unchanged.
class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    virtual QString displayName() const = 0;
    // `duration` is the recording's measured length in seconds; `language` a two-letter
    // code, or none for automatic detection.
    virtual QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, std::optional<double> duration,
                                                        std::optional<QString> language) = 0;
};

} // namespace quillora
