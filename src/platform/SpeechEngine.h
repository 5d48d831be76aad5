#pragma once

#include "foundation/Async.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace quillora {

// How one transcription is decoded. The defaults are the values the on-device wrapper
// passes; an engine maps each onto its own parameters as closely as it can.
struct SpeechDecodingOptions {
    double temperature = 0.0;
    double temperatureIncrementOnFallback = 0.2;
    int temperatureFallbackCount = 5;
    int sampleLength = 224; // tokens per window
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    // none: the engine detects the spoken language.
    std::optional<QString> language;
    bool skipSpecialTokens = false;
    double compressionRatioThreshold = 2.4;
    double logProbThreshold = -1.0;
    double firstTokenLogProbThreshold = -1.5;
    double noSpeechThreshold = 0.6;
};

struct SpeechSegment {
    double start = 0; // seconds
    double end = 0;   // seconds
    QString text;
};

struct SpeechRecognitionResult {
    QString text;
    QList<SpeechSegment> segments;
    QString language; // the engine's language code; empty when it reports none
};

// A prepared speech-recognition engine with its model loaded. Calls may overlap; the
// engine runs them one after another. A call resumes its caller on the caller's thread.
// Cancelling `token` stops the inference in flight: the call then throws CancelledError.
// Other failures throw SpeechEngineError.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // 16 kHz mono samples in [-1, 1].
    virtual QCoro::Task<QList<SpeechRecognitionResult>> transcribe(std::vector<float> samples,
                                                                   SpeechDecodingOptions options,
                                                                   CancellationToken token = {}) = 0;
    // An audio file (any format the engine can decode) by path.
    virtual QCoro::Task<QList<SpeechRecognitionResult>> transcribeFile(QString path, SpeechDecodingOptions options,
                                                                       CancellationToken token = {}) = 0;
};

} // namespace quillora
