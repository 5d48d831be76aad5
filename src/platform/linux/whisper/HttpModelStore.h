#pragma once

#include "platform/ModelStore.h"

#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace quillora {

// Model files in a directory, fetched over HTTP(S) from `<repository>/<file name>`.
// A download goes to a hidden temporary file beside the target, is checked for its exact
// size and SHA-1, and only then renamed into place (atomic on one file system). A stored
// file is hashed the first time it is asked for; a hidden note beside it remembers the
// size, time and hash that passed, so later calls need not read it again.
// Main thread only.
class HttpModelStore final : public ModelStore {
    Q_OBJECT
public:
    // `transferTimeout`: a download that receives nothing for this long fails.
    HttpModelStore(QString directory, QUrl repository,
                   std::chrono::milliseconds transferTimeout = std::chrono::seconds(30), QObject *parent = nullptr);
    ~HttpModelStore() override;

    // $XDG_DATA_HOME/quillora/models
    static QString defaultDirectory();
    // The public ggml Whisper model repository.
    static QUrl defaultRepository();
    // The repository from the user default "onDeviceModelBaseURL" when it holds a usable
    // URL, else the default one.
    static QUrl configuredRepository();

    QString directory() const { return m_directory; }
    QUrl repository() const { return m_repository; }

    QString modelPath(const SpeechModelDescriptor &model) const override;
    QCoro::Task<QString> ensureModel(SpeechModelDescriptor model, bool allowDownload,
                                     CancellationToken token = {}) override;
    void discard(const SpeechModelDescriptor &model) override;

private:
    QCoro::Task<> download(SpeechModelDescriptor model, QString target, CancellationToken token);
    // Whether the stored file is the published one, hashing it unless its note vouches for it.
    QCoro::Task<bool> isPublishedFile(SpeechModelDescriptor model, QString target, CancellationToken token);
    QString notePath(const SpeechModelDescriptor &model) const;
    void writeNote(const SpeechModelDescriptor &model, const QString &target) const;
    void removeLeftovers(const SpeechModelDescriptor &model) const;

    QString m_directory;
    QUrl m_repository;
    std::chrono::milliseconds m_transferTimeout;
    QNetworkAccessManager *m_network;
    Lifetime m_lifetime;
};

} // namespace quillora
