#pragma once

#include "platform/LogSink.h"
#include "platform/SpeechEngine.h"
#include "platform/SpeechEngineError.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct whisper_context;
struct whisper_full_params;

namespace quillora {

class WhisperWorker;

// One loaded whisper.cpp model. Every call runs on the shared worker thread, so calls into
// the context never overlap; each call keeps the context alive until it is done, so
// dropping the engine during a transcription never frees the context under it.
class WhisperSpeechEngine final : public SpeechEngine {
public:
    using Log = std::function<void(LogLevel, const QString &)>;

    // Takes ownership of `context`; it is freed on the worker once nothing uses it. `log`
    // (may be empty) receives the engine's own notes, on the main thread.
    WhisperSpeechEngine(std::shared_ptr<WhisperWorker> worker, whisper_context *context, int threads, Log log = {});
    ~WhisperSpeechEngine() override;

    QCoro::Task<QList<SpeechRecognitionResult>> transcribe(std::vector<float> samples, SpeechDecodingOptions options,
                                                           CancellationToken token = {}) override;
    QCoro::Task<QList<SpeechRecognitionResult>> transcribeFile(QString path, SpeechDecodingOptions options,
                                                               CancellationToken token = {}) override;

    // Inference threads for this machine: threadCountFor() the physical cores the process may
    // run on.
    static int defaultThreadCount();
    // One thread per physical core, but from 4 cores up one core is left to the desktop.
    // ggml's threads wait for each other at every step, so one thread that has to wait for a
    // core holds up all the others: with a thread on every core, any other busy program
    // stalls a dictation (bench_whisperspeed shows it beside a busy process per CPU). A
    // second thread on an SMT sibling would only add to the spinning.
    static int threadCountFor(int physicalCores);

    // whisper.cpp's parameters for `options`. `language` holds the language string the
    // parameters point to and must outlive them. A language whisper.cpp does not know is
    // left to its detection.
    static whisper_full_params fullParams(const SpeechDecodingOptions &options, int threads, std::string &language);
    // True when whisper.cpp has the language of this code.
    static bool knowsLanguage(const QString &code);

private:
    struct Outcome {
        QList<SpeechRecognitionResult> results;
        std::optional<SpeechEngineError> error;
        bool aborted = false;
    };

    QCoro::Task<QList<SpeechRecognitionResult>> run(std::function<std::vector<float>()> samples,
                                                    SpeechDecodingOptions options, CancellationToken token);

    std::shared_ptr<WhisperWorker> m_worker;
    std::shared_ptr<whisper_context> m_context;
    int m_threads;
    Log m_log;
    Lifetime m_lifetime;
};

} // namespace quillora
