#pragma once

#include "foundation/Async.h"
#include "platform/SpeechEngine.h"
#include "platform/SpeechEngineFactory.h"
#include "services/transcription/TranscriptionEngine.h"

#include <QFuture>
#include <QObject>

#include <memory>

namespace quillora {

// The default transcription engine: a Whisper model run on this machine. It prepares the
// engine once (model download when needed, load, a one-second silent warm-up), transcribes
// recordings by file, and can drop the engine so that it is prepared again.
// Main thread only.
class OnDeviceTranscriptionEngine final : public QObject, public TranscriptionEngine {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY isLoadedChanged)

public:
    // Over the system's speech engine (whisper.cpp).
    explicit OnDeviceTranscriptionEngine(QObject *parent = nullptr);
    // For tests: over another engine factory.
    explicit OnDeviceTranscriptionEngine(std::unique_ptr<SpeechEngineFactory> factory, QObject *parent = nullptr);
    ~OnDeviceTranscriptionEngine() override;

    QString displayName() const override;
    // A preparation is running.
    bool isPreparing() const { return m_isPreparing; }
    // The engine is prepared (the speech engine instance exists).
    bool isLoaded() const { return m_pipe != nullptr; }

    // Creates the engine (fetching the model first when it is not on disk) and warms it up.
    // Throws the engine's error when that fails. A call while another runs waits for it and
    // shares its outcome; it returns only once the engine exists.
    QCoro::Task<> prepare();
    // Drops the engine; the next prepare creates a new one. A transcription in flight keeps
    // the engine it started with until it ends.
    void unload();

    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, std::optional<double> duration,
                                                std::optional<QString> language) override;
    // The same; cancelling `token` stops the inference and throws CancelledError.
    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, std::optional<double> duration,
                                                std::optional<QString> language, CancellationToken token);

    // The decoding options of both the warm-up and every transcription.
    static SpeechDecodingOptions defaultDecodingOptions();

Q_SIGNALS:
    void isPreparingChanged();
    void isLoadedChanged();
    // Progress of a model download during prepare.
    void downloadProgress(qint64 received, qint64 total);

private:
    QCoro::Task<> runPreparation();
    QCoro::Task<> warmUp(std::shared_ptr<SpeechEngine> engine);
    void setPreparing(bool preparing);
    void setPipe(std::shared_ptr<SpeechEngine> pipe);

    const QString m_displayName;
    std::unique_ptr<SpeechEngineFactory> m_factory;
    std::shared_ptr<SpeechEngine> m_pipe;
    bool m_isPreparing = false;
    // The outcome of the running preparation, for every prepare that waits for it.
    QFuture<void> m_preparation;
    Lifetime m_lifetime;
};

} // namespace quillora
