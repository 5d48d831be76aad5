#pragma once

#include "foundation/Async.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace quillora {

// A model file as published: its name in the repository, exact size and SHA-1.
struct SpeechModelDescriptor {
    QString name;       // e.g. "small"
    QString fileName;   // e.g. "ggml-small.bin"
    qint64 size = 0;    // bytes
    QByteArray sha1Hex; // lower-case hex
};

// Keeps verified model files on disk and fetches missing ones. A file only ever appears
// under its final name whole and verified; a failed fetch leaves nothing behind.
class ModelStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ModelStore() override = default;

    // Where the model lives once stored.
    virtual QString modelPath(const SpeechModelDescriptor &model) const = 0;
    // The path of the stored model, fetched first when absent (and `allowDownload`).
    // Throws SpeechEngineError; CancelledError when `token` is cancelled first.
    virtual QCoro::Task<QString> ensureModel(SpeechModelDescriptor model, bool allowDownload,
                                             CancellationToken token = {}) = 0;
    // Drops a stored model that turned out to be unusable, so the next call fetches it anew.
    virtual void discard(const SpeechModelDescriptor &model) = 0;

Q_SIGNALS:
    void downloadProgress(qint64 received, qint64 total);
};

} // namespace quillora
