/*
 * Runs transcription on this machine over a speech engine made by a factory. prepare() lets only
 * one preparation run at a time: the first caller runs runPreparation, which creates the engine,
 * stores it with setPipe and warms it up with silence, and hands its outcome to every waiting
 * caller through a QFuture. transcribe keeps its own reference to the stored engine, decodes the
 * file with the default options plus the requested language, and turns the first result into a
 * TranscriptionResult. setPreparing and setPipe emit their signals only when the observed value
 * really changes.
 */
#include "platform/SystemBackends.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"

#include "foundation/TextTruncation.h"
#include "services/logging/Logger.h"
#include "services/transcription/TranscriptionError.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QPromise>

namespace quillora {

namespace {

const LogHandle &log()
{
    return Logger::shared().transcriptionLogger;
}

constexpr int LoggedTextLength = 50;

} // namespace

OnDeviceTranscriptionEngine::OnDeviceTranscriptionEngine(QObject *parent)
    : OnDeviceTranscriptionEngine(SystemBackends::speechEngineFactory(), parent)
{
}

OnDeviceTranscriptionEngine::OnDeviceTranscriptionEngine(std::unique_ptr<SpeechEngineFactory> factory, QObject *parent)
    : QObject(parent), m_displayName(QStringLiteral("On-Device")), m_factory(std::move(factory))
{
    // Signal-to-signal connection: the factory's download progress goes out unchanged as this
    // engine's own signal.
    connect(m_factory.get(), &SpeechEngineFactory::downloadProgress, this,
            &OnDeviceTranscriptionEngine::downloadProgress);
}

OnDeviceTranscriptionEngine::~OnDeviceTranscriptionEngine() = default;

QString OnDeviceTranscriptionEngine::displayName() const
{
    return m_displayName;
}

// Transcribe starts from these values and then overrides only the language and skipSpecialTokens.
SpeechDecodingOptions OnDeviceTranscriptionEngine::defaultDecodingOptions()
{
    SpeechDecodingOptions options;
    options.temperature = 0.0;
    options.temperatureIncrementOnFallback = 0.2;
    options.temperatureFallbackCount = 5;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.usePrefillCache = true;
    options.language = std::nullopt; // detected by the engine
    options.compressionRatioThreshold = 2.4;
    options.logProbThreshold = -1.0;
    options.firstTokenLogProbThreshold = -1.5;
    options.noSpeechThreshold = 0.6;
    return options;
}

QCoro::Task<> OnDeviceTranscriptionEngine::prepare()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // A caller that finds a preparation running waits for it (and shares its outcome)
    // rather than returning before the engine exists; and when the engine was unloaded
    // while it ran, it prepares again.
    while (!m_pipe) {
        // Waiters copy the future first, because a later preparation may replace m_preparation
        // while this one is waiting.
        if (m_isPreparing) {
            const QFuture<void> running = m_preparation;
            co_await running; // rethrows the preparation's error
            alive.check();
        } else {
            // The future is published before the preparation starts, so a caller arriving during
            // the preparation has something to wait on.
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            m_preparation = promise->future();
            try {
                QCoro::Task<> preparing = runPreparation();
                co_await std::move(preparing);
            } catch (...) {
                // The waiters get the same exception as this caller, and the rethrow passes it on
                // to this caller too.
                promise->setException(std::current_exception());
                promise->finish();
                throw;
            }
            promise->finish();
            // The loop then checks m_pipe again. If unload ran during the warm-up, m_pipe is null
            // and a new preparation starts.
            alive.check();
        }
    }
}

QCoro::Task<> OnDeviceTranscriptionEngine::runPreparation()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    setPreparing(true);
    log().info(QStringLiteral("⬇️ Preparing on-device model (download if needed)..."));

    SpeechEngineConfiguration configuration;
    configuration.verbose = true;
    configuration.logLevel = LogLevel::Debug;
    // The lambda captures nothing and calls log() at each line, so the engine's lines go to the
    // transcription logger.
    configuration.log = [](LogLevel level, const QString &line) { log().write(level, line); };
    configuration.download = true;

    std::shared_ptr<SpeechEngine> engine;
    try {
        QCoro::Task<std::shared_ptr<SpeechEngine>> creating = m_factory->createEngine(configuration, alive.token());
        engine = co_await std::move(creating);
    } catch (...) {
        // The guard is checked first, so the state of a destroyed engine is never touched.
        // Otherwise isPreparing is cleared before the error goes up to prepare.
        alive.check();
        setPreparing(false);
        throw;
    }
    alive.check();
    // The engine is stored before the warm-up, so isLoaded is already true and a transcription can
    // start while isPreparing is still true.
    setPipe(engine);
    log().info(QStringLiteral("✅ On-device model loaded, warming up..."));
    QCoro::Task<> warming = warmUp(engine);
    co_await std::move(warming);
    alive.check();
    log().info(QStringLiteral("✅ On-device model ready"));
    setPreparing(false);
}

QCoro::Task<> OnDeviceTranscriptionEngine::warmUp(std::shared_ptr<SpeechEngine> engine)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // One second of silence at 16 kHz: the first inference allocates the engine's buffers,
    // so the user's first dictation does not pay for it.
    // Arguments named first: GCC 12 destroys aggregate temporaries of a co_await
    // expression twice.
    std::vector<float> silence(16000, 0.0f);
    SpeechDecodingOptions options = defaultDecodingOptions();
    // Every warm-up failure is swallowed because silence may produce no speech. Preparation
    // therefore fails only in engine creation or in the guard checks.
    try {
        QCoro::Task<QList<SpeechRecognitionResult>> warming =
            engine->transcribe(std::move(silence), std::move(options), alive.token());
        co_await std::move(warming);
    } catch (...) {
        log().debug(QStringLiteral("⚡ Warmup completed (expected no speech)"));
    }
    alive.check();
}

void OnDeviceTranscriptionEngine::unload()
{
    // Only this object's reference is dropped, and m_isPreparing is left alone. A running
    // transcription keeps its own copy, and a running prepare sees m_pipe null and loops again.
    setPipe(nullptr);
    log().debug(QStringLiteral("🔄 On-device model unloaded"));
}

// The override without a token passes a default-constructed CancellationToken to the full
// overload.
QCoro::Task<TranscriptionResult> OnDeviceTranscriptionEngine::transcribe(QUrl audioURL, std::optional<double> duration,
                                                                         std::optional<QString> language)
{
    return transcribe(std::move(audioURL), duration, std::move(language), CancellationToken());
}

// The measured duration is ignored; the result's duration is taken from the recognised segments
// instead.
QCoro::Task<TranscriptionResult> OnDeviceTranscriptionEngine::transcribe(QUrl audioURL, std::optional<double>,
                                                                         std::optional<QString> language,
                                                                         CancellationToken token)
{
    // The guard is built over the caller's token, and its token() is what the inference receives.
    const Lifetime::Guard alive = m_lifetime.guard(token);
    // No preparation is started here: without a prepared engine the call fails at once.
    if (!m_pipe)
        throw TranscriptionError::engineNotReady();
    // Held for the whole call: an unload meanwhile must not drop the engine under it.
    const std::shared_ptr<SpeechEngine> pipe = m_pipe;
    // For a URL that is not a local file, only the path part is given to the engine.
    const QString path = audioURL.isLocalFile() ? audioURL.toLocalFile() : audioURL.path();

    log().debug(QStringLiteral("🎤 Transcribing with %1: %2, lang=%3")
                    .arg(m_displayName, QFileInfo(path).fileName(), language.value_or(QStringLiteral("auto"))));

    SpeechDecodingOptions options = defaultDecodingOptions();
    options.language = language;
    options.skipSpecialTokens = true;
    QCoro::Task<QList<SpeechRecognitionResult>> transcribing = pipe->transcribeFile(path, options, alive.token());
    const QList<SpeechRecognitionResult> results = co_await std::move(transcribing);
    alive.check();

    if (results.isEmpty())
        throw TranscriptionError::transcriptionFailed(QStringLiteral("No transcription result returned"));
    // Only the first result is used. An empty list, or text that is empty after trimming, throws
    // transcriptionFailed.
    const SpeechRecognitionResult &result = results.first();
    const QString text = result.text.trimmed();
    if (text.isEmpty())
        throw TranscriptionError::transcriptionFailed(QStringLiteral("Transcription returned empty text"));

    std::optional<double> resultDuration;
    // The duration is the end of the last segment: segments ending at 1.5 and 3.2 give 3.2, and no
    // segments give none.
    if (!result.segments.isEmpty())
        resultDuration = result.segments.last().end;

    QString shown = text;
    // Only the log line is shortened. An 80-character text is logged as its first 50 characters
    // plus "…", while the full text is returned.
    if (characterCount(text) > LoggedTextLength)
        shown = firstCharacters(text, LoggedTextLength) + QStringLiteral("…");
    log().info(QStringLiteral("✅ %1 transcription: %2").arg(m_displayName, shown));

    std::optional<QString> resultLanguage;
    // An empty language from the engine becomes none, not an empty string.
    if (!result.language.isEmpty())
        resultLanguage = result.language;
    co_return TranscriptionResult {text, resultDuration, resultLanguage};
}

void OnDeviceTranscriptionEngine::setPreparing(bool preparing)
{
    if (m_isPreparing == preparing)
        return;
    m_isPreparing = preparing;
    Q_EMIT isPreparingChanged();
}

void OnDeviceTranscriptionEngine::setPipe(std::shared_ptr<SpeechEngine> pipe)
{
    // The signal follows whether an engine is loaded, not which one, so replacing one engine with
    // another emits nothing.
    const bool wasLoaded = m_pipe != nullptr;
    m_pipe = std::move(pipe);
    if (wasLoaded != (m_pipe != nullptr))
        Q_EMIT isLoadedChanged();
}

} // namespace quillora
