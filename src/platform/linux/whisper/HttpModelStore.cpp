#include "platform/linux/whisper/HttpModelStore.h"

#include "foundation/UserDefaults.h"
#include "platform/SpeechEngineError.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

namespace quillora {

namespace {

const QString RepositoryKey = QStringLiteral("onDeviceModelBaseURL");

[[noreturn]] void fail(SpeechEngineError::Kind kind, const QString &description)
{
    throw SpeechEngineError(kind, description);
}

[[noreturn]] void failDownload(const QString &why)
{
    fail(SpeechEngineError::Kind::DownloadFailed, QStringLiteral("Could not download the speech model: ") + why);
}

// Plain http only to this machine (tests, a local mirror); anything else over https.
bool isUsableRepository(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.startsWith(QLatin1Char('.'));
}

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

} // namespace

HttpModelStore::HttpModelStore(QString directory, QUrl repository, std::chrono::milliseconds transferTimeout,
                               QObject *parent)
    : ModelStore(parent),
      m_directory(std::move(directory)),
      m_repository(std::move(repository)),
      m_transferTimeout(transferTimeout),
      m_network(new QNetworkAccessManager(this))
{
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpModelStore::~HttpModelStore() = default;

QString HttpModelStore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/quillora/models");
}

QUrl HttpModelStore::defaultRepository()
{
    return QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main"));
}

QUrl HttpModelStore::configuredRepository()
{
    // A stored value is taken as it stands, usable or not: a mirror the user chose must
    // never silently fall back to the public repository.
    if (const std::optional<QString> stored = UserDefaults::standard().stringValue(RepositoryKey))
        return QUrl(*stored, QUrl::StrictMode);
    return defaultRepository();
}

QString HttpModelStore::modelPath(const SpeechModelDescriptor &model) const
{
    return m_directory + QLatin1Char('/') + model.fileName;
}

QCoro::Task<QString> HttpModelStore::ensureModel(SpeechModelDescriptor model, bool allowDownload)
{
    if (!isPlainFileName(model.fileName) || model.size <= 0)
        fail(SpeechEngineError::Kind::ModelUnavailable, QStringLiteral("Unknown speech model"));
    const QString target = modelPath(model);
    const QFileInfo existing(target);
    // Only a verified download is ever renamed into place, so the right size means the
    // published file; anything else there (an older version, a damaged copy) is replaced.
    if (existing.isFile() && existing.size() == model.size)
        co_return target;
    if (!allowDownload)
        fail(SpeechEngineError::Kind::ModelUnavailable,
             QStringLiteral("The speech model \"%1\" has not been downloaded").arg(model.name));
    co_await download(model, target);
    co_return target;
}

void HttpModelStore::discard(const SpeechModelDescriptor &model)
{
    if (isPlainFileName(model.fileName))
        QFile::remove(modelPath(model));
    removeLeftovers(model);
}

void HttpModelStore::removeLeftovers(const SpeechModelDescriptor &model) const
{
    // Temporary files of downloads that a crash or power loss cut short.
    const QDir directory(m_directory);
    const QStringList leftovers =
        directory.entryList({QLatin1Char('.') + model.fileName + QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
    for (const QString &name : leftovers)
        QFile::remove(directory.filePath(name));
}

QCoro::Task<> HttpModelStore::download(SpeechModelDescriptor model, QString target)
{
    if (!isUsableRepository(m_repository))
        failDownload(QStringLiteral("the model repository address is not a usable https address"));
    QUrl url = m_repository;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1Char('/') + model.fileName);
    url.setQuery(QString());
    url.setFragment(QString());

    if (!QDir().mkpath(m_directory))
        failDownload(QStringLiteral("the folder %1 cannot be created").arg(m_directory));
    if (QFileInfo(target).exists() && !QFile::remove(target))
        failDownload(QStringLiteral("the old file %1 cannot be replaced").arg(target));
    removeLeftovers(model);

    // Removed on every way out unless it was renamed into place.
    QTemporaryFile temporary(m_directory + QLatin1Char('/') + QLatin1Char('.') + model.fileName + QStringLiteral(".XXXXXX.part"));
    if (!temporary.open())
        failDownload(QStringLiteral("no file can be written in %1").arg(m_directory));

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_transferTimeout.count()));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quillora"));
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network->get(request));

    QCryptographicHash hash(QCryptographicHash::Sha1);
    qint64 received = 0;
    std::optional<SpeechEngineError> failure;
    auto stopWith = [&](SpeechEngineError error) {
        failure = std::move(error);
        reply->abort();
    };
    auto httpStatus = [&]() { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    auto isSuccessStatus = [&]() {
        const int status = httpStatus();
        return status == 0 || (status >= 200 && status < 300);
    };
    auto consume = [&]() {
        if (!reply->isOpen())
            return; // aborted
        if (failure || !isSuccessStatus()) {
            reply->readAll(); // an error page is not the model
            return;
        }
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        received += chunk.size();
        if (received > model.size) {
            stopWith(SpeechEngineError(SpeechEngineError::Kind::ModelCorrupt,
                                       QStringLiteral("The downloaded speech model is larger than expected")));
            return;
        }
        if (temporary.write(chunk) != chunk.size()) {
            stopWith(SpeechEngineError(SpeechEngineError::Kind::DownloadFailed,
                                       QStringLiteral("Could not save the speech model: %1").arg(temporary.errorString())));
            return;
        }
        hash.addData(chunk);
        Q_EMIT downloadProgress(received, model.size);
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, this, [&]() {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!failure && isSuccessStatus() && length.isValid() && length.toLongLong() != model.size)
            stopWith(SpeechEngineError(SpeechEngineError::Kind::ModelCorrupt,
                                       QStringLiteral("The server offers a speech model of the wrong size (%1 bytes, "
                                                      "expected %2)")
                                           .arg(length.toLongLong())
                                           .arg(model.size)));
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, this, consume);

    co_await reply.get();
    consume();
    if (failure)
        throw *failure;
    if (!isSuccessStatus())
        failDownload(QStringLiteral("the server answered HTTP %1").arg(httpStatus()));
    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        failDownload(QStringLiteral("the server stopped sending"));
    case QNetworkReply::RemoteHostClosedError:
        failDownload(QStringLiteral("the connection was closed after %1 of %2 bytes").arg(received).arg(model.size));
    default:
        failDownload(reply->errorString());
    }
    if (received != model.size)
        fail(SpeechEngineError::Kind::ModelCorrupt, QStringLiteral("The downloaded speech model is incomplete (%1 of %2 bytes)")
                                                      .arg(received)
                                                      .arg(model.size));
    if (hash.result().toHex() != model.sha1Hex.toLower())
        fail(SpeechEngineError::Kind::ModelCorrupt,
             QStringLiteral("The downloaded speech model failed its integrity check"));

    // On disk before it gets its final name, so a crash never leaves a short file there.
    if (!temporary.flush() || ::fdatasync(temporary.handle()) != 0)
        failDownload(QStringLiteral("the file could not be written to disk"));
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        failDownload(QStringLiteral("the file could not be moved into %1").arg(m_directory));
    temporary.setAutoRemove(false);
}

} // namespace quillora
