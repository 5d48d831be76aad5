#include "platform/linux/whisper/WhisperSpeechEngineFactory.h"
#include "platform/SystemBackends.h"

#include "platform/linux/whisper/GgmlCpuBackend.h"
#include "platform/linux/whisper/HttpModelStore.h"
#include "platform/linux/whisper/WhisperModelCatalog.h"
#include "platform/linux/whisper/WhisperModelValidator.h"
#include "platform/linux/whisper/WhisperSpeechEngine.h"
#include "platform/linux/whisper/WhisperWorker.h"
#include "platform/SpeechEngineError.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QMutex>

#include <whisper.h>

#include <unistd.h>


namespace quillora {

namespace {

// whisper.cpp and ggml log through one process-wide callback, from any thread, sometimes
// a line in several pieces. Whole lines at or above the threshold go to the handler of the
// latest configuration.
QMutex logMutex;
std::function<void(LogLevel, const QString &)> logHandler;
int forwardedLevel = GGML_LOG_LEVEL_ERROR;

void forwardEngineLog(ggml_log_level level, const char *text, void *)
{
    static QByteArray pending;
    static int pendingLevel = GGML_LOG_LEVEL_NONE;

    QMutexLocker lock(&logMutex);
    if (level != GGML_LOG_LEVEL_CONT) {
        pending.clear();
        pendingLevel = level;
    }
    pending += text;
    if (!pending.endsWith('\n'))
        return;
    const QString line = QString::fromUtf8(pending).trimmed();
    const int lineLevel = pendingLevel;
    pending.clear();
    if (line.isEmpty() || lineLevel < forwardedLevel || !logHandler)
        return;
    if (lineLevel >= GGML_LOG_LEVEL_ERROR)
        logHandler(LogLevel::Error, line);
    else if (lineLevel == GGML_LOG_LEVEL_WARN)
        logHandler(LogLevel::Default, line);
    else
        logHandler(LogLevel::Debug, line);
}

// The lowest level forwarded: errors only unless verbose.
LogLevel lowestLogLevel(const SpeechEngineConfiguration &configuration)
{
    return configuration.verbose ? configuration.logLevel : LogLevel::Error;
}

void configureEngineLog(const SpeechEngineConfiguration &configuration)
{
    static const bool installed = [] {
        whisper_log_set(forwardEngineLog, nullptr);
        return true;
    }();
    Q_UNUSED(installed);
    int threshold = GGML_LOG_LEVEL_ERROR;
    switch (lowestLogLevel(configuration)) {
    case LogLevel::Debug: threshold = GGML_LOG_LEVEL_DEBUG; break;
    case LogLevel::Info: threshold = GGML_LOG_LEVEL_INFO; break;
    case LogLevel::Default: threshold = GGML_LOG_LEVEL_WARN; break;
    case LogLevel::Error: threshold = GGML_LOG_LEVEL_ERROR; break;
    }
    QMutexLocker lock(&logMutex);
    forwardedLevel = threshold;
    logHandler = configuration.log;
}

// The engine's own notes, under the same threshold as whisper.cpp's lines.
WhisperSpeechEngine::Log engineLog(const SpeechEngineConfiguration &configuration)
{
    if (!configuration.log)
        return {};
    return [log = configuration.log, lowest = lowestLogLevel(configuration)](LogLevel level, const QString &line) {
        if (level >= lowest)
            log(level, line);
    };
}

struct LoadOutcome {
    whisper_context *context = nullptr;
    std::optional<SpeechEngineError> error;
};

} // namespace

WhisperSpeechEngineFactory::WhisperSpeechEngineFactory(Options options, QObject *parent)
    : SpeechEngineFactory(parent), m_options(std::move(options)), m_worker(std::make_shared<WhisperWorker>())
{
}

WhisperSpeechEngineFactory::WhisperSpeechEngineFactory(QObject *parent) : WhisperSpeechEngineFactory(Options {}, parent)
{
}

WhisperSpeechEngineFactory::~WhisperSpeechEngineFactory() = default;

QCoro::Task<std::shared_ptr<SpeechEngine>> WhisperSpeechEngineFactory::createEngine(SpeechEngineConfiguration configuration,
                                                                                   CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    configureEngineLog(configuration);

    SpeechModelDescriptor model;
    if (configuration.model) {
        const std::optional<SpeechModelDescriptor> named = WhisperModelCatalog::model(*configuration.model);
        if (!named)
            throw SpeechEngineError(SpeechEngineError::Kind::ModelUnavailable,
                                    QStringLiteral("Unknown speech model \"%1\"").arg(configuration.model->left(32)));
        model = *named;
    } else {
        model = m_options.model.value_or(WhisperModelCatalog::recommendedForThisMachine());
    }

    HttpModelStore store(configuration.downloadBase.value_or(HttpModelStore::defaultDirectory()),
                         configuration.modelRepository.value_or(HttpModelStore::configuredRepository()),
                         m_options.transferTimeout);
    QObject::connect(&store, &ModelStore::downloadProgress, this, &SpeechEngineFactory::downloadProgress);
    QString path;
    try {
        QCoro::Task<QString> ensuring = store.ensureModel(model, configuration.download, alive.token());
        path = co_await std::move(ensuring);
    } catch (...) {
        // Cut short because this factory went away: say so rather than "cancelled".
        alive.check();
        throw;
    }
    alive.check();

    // Checked before whisper.cpp sees it: it aborts the process on a malformed file.
    std::function<LoadOutcome()> load = [path]() -> LoadOutcome {
        if (const std::optional<QString> problem = WhisperModelValidator::check(path))
            return {nullptr, SpeechEngineError(SpeechEngineError::Kind::InvalidModel,
                                               QStringLiteral("The speech model file is damaged (%1)").arg(*problem))};
        if (const std::optional<QString> problem = GgmlCpuBackend::ensureLoaded())
            return {nullptr, SpeechEngineError(SpeechEngineError::Kind::LoadFailed,
                                               QStringLiteral("The speech engine cannot run: %1").arg(*problem))};
        whisper_context_params parameters = whisper_context_default_params();
        parameters.use_gpu = false;
        whisper_context *context =
            whisper_init_from_file_with_params(QFile::encodeName(path).constData(), parameters);
        if (!context)
            return {nullptr, SpeechEngineError(SpeechEngineError::Kind::LoadFailed,
                                               QStringLiteral("The speech model could not be loaded"))};
        return {context, std::nullopt};
    };
    // The worker stays while the load is queued: a worker that went away first would drop
    // the job and leave this call without an outcome.
    const std::shared_ptr<WhisperWorker> worker = m_worker;
    const QFuture<LoadOutcome> loading = worker->run<LoadOutcome>(std::move(load));
    const LoadOutcome loaded = co_await loading;
    // Freed here unless an engine takes it over.
    std::unique_ptr<whisper_context, void (*)(whisper_context *)> context(loaded.context, whisper_free);
    alive.check();
    if (loaded.error) {
        // A damaged file must not stay: the next preparation fetches it again.
        if (loaded.error->kind() == SpeechEngineError::Kind::InvalidModel)
            store.discard(model);
        throw *loaded.error;
    }
    if (alive.token().isCancelled())
        throw CancelledError();
    const int threads = m_options.threads > 0 ? m_options.threads : WhisperSpeechEngine::defaultThreadCount();
    co_return std::make_shared<WhisperSpeechEngine>(m_worker, context.release(), threads, engineLog(configuration));
}

std::unique_ptr<SpeechEngineFactory> SystemBackends::speechEngineFactory()
{
    return std::make_unique<WhisperSpeechEngineFactory>();
}

void SystemBackends::prepareSpeechEngineProcess(char **argv)
{
    // ggml's threads (OpenMP's) meet at the end of every step, hundreds of times per
    // dictation. By default a thread that arrives early spins for up to milliseconds: with the
    // processors taken by other programs, the spinning threads hold the processor the ones
    // they wait for need, and a dictation took several times longer (bench_whisperspeed
    // --load). Waiting passively (asleep at once) costs nothing on a quiet machine. OpenMP
    // reads how to wait only from the environment, once, when it loads, which is before main
    // (Qt links it): so the program starts again with it set. A policy set by the user stands.
    if (qEnvironmentVariableIsSet("OMP_WAIT_POLICY"))
        return;
    qputenv("OMP_WAIT_POLICY", "passive");
    execv("/proc/self/exe", argv);
    // Not restarted: the engine works as before, only slower on a busy machine.
}

} // namespace quillora
