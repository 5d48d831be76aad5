#include "platform/linux/whisper/WhisperSpeechEngine.h"

#include "platform/linux/whisper/PhysicalCores.h"
#include "platform/linux/media/MediaCodecs.h"
#include "platform/linux/whisper/WhisperWorker.h"

#include <QCoro/QCoroFuture>
#include <QThread>

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quillora {

namespace {

struct AbortState {
    std::shared_ptr<std::atomic<bool>> cancelled;
    const WhisperWorker *worker;

    bool shouldStop() const { return cancelled->load() || worker->isStopping(); }
};

} // namespace

WhisperSpeechEngine::WhisperSpeechEngine(std::shared_ptr<WhisperWorker> worker, whisper_context *context, int threads,
                                         Log log)
    : m_worker(std::move(worker)), m_context(context, whisper_free), m_threads(std::max(1, threads)), m_log(std::move(log))
{
}

WhisperSpeechEngine::~WhisperSpeechEngine()
{
    // Hand our reference to the worker: the context is freed there, after any call still
    // queued or running, never on this thread while the worker uses it.
    m_worker->post([context = std::move(m_context)]() mutable { context.reset(); });
}

int WhisperSpeechEngine::defaultThreadCount()
{
    return threadCountFor(PhysicalCores::ofThisProcess());
}

int WhisperSpeechEngine::threadCountFor(int physicalCores)
{
    return physicalCores >= 4 ? physicalCores - 1 : std::max(1, physicalCores);
}

whisper_full_params WhisperSpeechEngine::fullParams(const SpeechDecodingOptions &options, int threads,
                                                    std::string &language)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = std::max(1, threads);
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    // Segment texts never contain special tokens unless printed on purpose, so skipping
    // them and keeping them both mean not printing them here.
    params.print_special = false;

    // Temperature fallback: whisper.cpp retries a failed window at temperature, temperature
    // + increment, ... up to 1.0, so the number of fallbacks follows from the increment
    // (0 + 5 x 0.2 = 1.0: the five fallbacks asked for).
    params.temperature = float(options.temperature);
    params.temperature_inc = options.temperatureFallbackCount > 0 ? float(options.temperatureIncrementOnFallback) : 0.0f;
    // Top-k sampling has no counterpart: whisper.cpp samples from the full distribution at a
    // temperature above 0 and keeps the best of that many candidates; 5 candidates is the
    // nearest equivalent of considering the top 5.
    params.greedy.best_of = std::max(1, options.topK);
    // The sample length (tokens per 30 s window) is built into whisper.cpp as half the text
    // context, 224 for every released model; it has no parameter.
    // Prefill prompt and prefill cache: whisper.cpp always starts the decoder with the
    // forced start, language and task tokens, evaluated in one batch: both are on.
    // The compression-ratio check is whisper.cpp's entropy check of the decoded tokens,
    // the same test of repetitive output with the same threshold.
    params.entropy_thold = float(options.compressionRatioThreshold);
    params.logprob_thold = float(options.logProbThreshold);
    params.no_speech_thold = float(options.noSpeechThreshold);
    // The first-token log-probability threshold has no counterpart in whisper.cpp; the
    // window's average log-probability threshold above covers the same failure.

    if (options.language && knowsLanguage(*options.language))
        language = options.language->toStdString();
    else
        language = "auto"; // detected by the model
    params.language = language.c_str();
    params.detect_language = false;
    return params;
}

bool WhisperSpeechEngine::knowsLanguage(const QString &code)
{
    return !code.isEmpty() && whisper_lang_id(code.toUtf8().constData()) >= 0;
}

QCoro::Task<QList<SpeechRecognitionResult>> WhisperSpeechEngine::transcribe(std::vector<float> samples,
                                                                            SpeechDecodingOptions options,
                                                                            CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    // Named, not a temporary in the co_await: GCC 12 destroys closure and aggregate
    // temporaries of a co_await expression twice.
    std::function<std::vector<float>()> source = [shared]() { return std::move(*shared); };
    QCoro::Task<QList<SpeechRecognitionResult>> running = run(std::move(source), std::move(options), alive.token());
    QList<SpeechRecognitionResult> results = co_await std::move(running);
    alive.check();
    co_return results;
}

QCoro::Task<QList<SpeechRecognitionResult>> WhisperSpeechEngine::transcribeFile(QString path,
                                                                                SpeechDecodingOptions options,
                                                                                CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    std::function<std::vector<float>()> source = [path]() { return MediaCodecs::get().decodeSpeech(path); };
    QCoro::Task<QList<SpeechRecognitionResult>> running = run(std::move(source), std::move(options), alive.token());
    QList<SpeechRecognitionResult> results = co_await std::move(running);
    alive.check();
    co_return results;
}

QCoro::Task<QList<SpeechRecognitionResult>> WhisperSpeechEngine::run(std::function<std::vector<float>()> samples,
                                                                     SpeechDecodingOptions options,
                                                                     CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    if (alive.token().isCancelled())
        throw CancelledError();
    if (options.language && !knowsLanguage(*options.language)) {
        // Better a dictation in a detected language than none at all (whisper.cpp has no
        // Irish, for one).
        if (m_log && !options.language->isEmpty())
            m_log(LogLevel::Default, QStringLiteral("Speech recognition does not know the language \"%1\"; "
                                                    "detecting the spoken language instead")
                                         .arg(options.language->left(16)));
        options.language.reset();
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const QMetaObject::Connection cancelConnection =
        QObject::connect(alive.token().state(), &detail::CancellationState::cancelledNow, alive.token().state(),
                         [cancelled]() { cancelled->store(true); });

    // The worker stays while the job is queued: a worker that went away first would drop
    // the job and leave this call without an outcome.
    const std::shared_ptr<WhisperWorker> worker = m_worker;
    std::function<Outcome()> job = [context = m_context, worker = worker.get(), threads = m_threads,
                                    samples = std::move(samples), options = std::move(options),
                                    cancelled]() -> Outcome {
        Outcome outcome;
        AbortState abort {cancelled, worker};
        try {
            const std::vector<float> pcm = samples();
            if (abort.shouldStop()) {
                outcome.aborted = true;
                return outcome;
            }
            if (pcm.empty()) {
                // Nothing to hear. (whisper.cpp would reuse the previous call's spectrogram.)
                outcome.results.append(SpeechRecognitionResult {});
                return outcome;
            }
            std::string language;
            whisper_full_params params = fullParams(options, threads, language);
            params.abort_callback = [](void *data) { return static_cast<AbortState *>(data)->shouldStop(); };
            params.abort_callback_user_data = &abort;
            // Language detection runs its own encoder pass without the abort check; this
            // stops before the next one.
            params.encoder_begin_callback = [](whisper_context *, whisper_state *, void *data) {
                return !static_cast<AbortState *>(data)->shouldStop();
            };
            params.encoder_begin_callback_user_data = &abort;

            const int status = whisper_full(context.get(), params, pcm.data(), int(pcm.size()));
            if (abort.shouldStop()) {
                outcome.aborted = true;
                return outcome;
            }
            if (status != 0) {
                outcome.error = SpeechEngineError(SpeechEngineError::Kind::InferenceFailed,
                                                  QStringLiteral("Speech recognition failed (code %1)").arg(status));
                return outcome;
            }
            SpeechRecognitionResult result;
            const int segments = whisper_full_n_segments(context.get());
            for (int i = 0; i < segments; ++i) {
                SpeechSegment segment;
                // Timestamps come in units of 10 ms.
                segment.start = double(whisper_full_get_segment_t0(context.get(), i)) / 100.0;
                segment.end = double(whisper_full_get_segment_t1(context.get(), i)) / 100.0;
                segment.text = QString::fromUtf8(whisper_full_get_segment_text(context.get(), i));
                result.text += segment.text;
                result.segments.append(segment);
            }
            const int languageId = whisper_full_lang_id(context.get());
            if (const char *code = languageId >= 0 ? whisper_lang_str(languageId) : nullptr)
                result.language = QString::fromLatin1(code);
            outcome.results.append(result);
        } catch (const SpeechEngineError &error) {
            outcome.error = error;
        } catch (const std::exception &error) {
            outcome.error = SpeechEngineError(SpeechEngineError::Kind::InferenceFailed,
                                              QStringLiteral("Speech recognition failed: %1")
                                                  .arg(QString::fromLocal8Bit(error.what()).left(200)));
        }
        return outcome;
    };

    const QFuture<Outcome> future = worker->run<Outcome>(std::move(job));
    const Outcome outcome = co_await future;
    QObject::disconnect(cancelConnection);
    alive.check();
    if (outcome.aborted || alive.token().isCancelled())
        throw CancelledError();
    if (outcome.error)
        throw *outcome.error;
    co_return QList<SpeechRecognitionResult>(outcome.results);
}

} // namespace quillora
