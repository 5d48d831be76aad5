#pragma once

#include "platform/LogSink.h"
#include "platform/SpeechEngine.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

// What an engine is created from. Unset values are the engine's own choices.
struct SpeechEngineConfiguration {
    // The model by name; none: the engine picks the model for this machine.
    std::optional<QString> model;
    // Where models are fetched from; none: the configured repository.
    std::optional<QUrl> modelRepository;
    // Where models are kept; none: the engine's default location.
    std::optional<QString> downloadBase;
    // Forward the engine's own log output, down to `logLevel`, to `log` (errors only when
    // not verbose; nothing without `log`). May be called on any thread.
    bool verbose = false;
    LogLevel logLevel = LogLevel::Error;
    std::function<void(LogLevel, const QString &)> log;
    // Fetch the model when it is not on disk yet.
    bool download = true;
};

// Creates prepared engines: fetches the model when needed and loads it.
class SpeechEngineFactory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SpeechEngineFactory() override = default;

    // Throws SpeechEngineError when the model cannot be fetched or loaded; CancelledError
    // when `token` is cancelled first (a download in flight stops at once).
    virtual QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration configuration,
                                                                    CancellationToken token = {}) = 0;

Q_SIGNALS:
    // Bytes of a model download so far, and its total (0 when not known yet).
    void downloadProgress(qint64 received, qint64 total);
};

} // namespace quillora
