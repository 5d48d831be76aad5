#include "platform/linux/whisper/HttpModelStore.h"

#include "foundation/FileReplacement.h"
#include "foundation/UserDefaults.h"
#include "platform/SpeechEngineError.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

#include <sys/stat.h>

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
    void operator()(QNetworkReply *reply) const
    {
        // Its handlers refer to the download that is ending: none of them may run again.
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
};

// What a verified file looked like: the note beside it holds this with the hash.
struct FileStamp {
    qint64 size = 0;
    qint64 modified = 0; // nanoseconds since the epoch
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

std::optional<FileStamp> stampOf(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileStamp {qint64(status.st_size), qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

QByteArray noteText(const FileStamp &stamp, const QByteArray &sha1Hex)
{
    return QByteArray::number(stamp.size) + ' ' + QByteArray::number(stamp.modified) + ' ' + sha1Hex + '\n';
}

// The SHA-1 (hex) of a file, read on a thread of its own: a model is up to gigabytes.
// Empty when the file cannot be read or `stop` is set meanwhile.
QFuture<QByteArray> hashFile(const QString &path, std::shared_ptr<std::atomic<bool>> stop)
{
    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> future = promise->future();
    promise->start();
    QThread *thread = QThread::create([promise, path, stop]() {
        QByteArray digest;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QCryptographicHash hash(QCryptographicHash::Sha1);
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            qint64 read = 0;
            while (!stop->load() && (read = file.read(chunk.data(), chunk.size())) > 0)
                hash.addData(QByteArrayView(chunk.constData(), read));
            if (read == 0 && !stop->load())
                digest = hash.result().toHex();
        }
        promise->addResult(digest);
        promise->finish();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return future;
}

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

QCoro::Task<QString> HttpModelStore::ensureModel(SpeechModelDescriptor model, bool allowDownload,
                                                CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    if (!isPlainFileName(model.fileName) || model.size <= 0)
        fail(SpeechEngineError::Kind::ModelUnavailable, QStringLiteral("Unknown speech model"));
    const QString target = modelPath(model);
    const QFileInfo existing(target);
    // A file of another size is some other version or a cut-off copy: it is replaced below.
    if (existing.isFile() && existing.size() == model.size) {
        QCoro::Task<bool> checking = isPublishedFile(model, target, alive.token());
        const bool published = co_await std::move(checking);
        alive.check();
        if (published)
            co_return target;
        // Damaged on disk, or not the published file: the same as a download that fails
        // its check, it goes.
        discard(model);
        if (!allowDownload)
            fail(SpeechEngineError::Kind::ModelCorrupt,
                 QStringLiteral("The stored speech model failed its integrity check and was removed"));
    }
    if (!allowDownload)
        fail(SpeechEngineError::Kind::ModelUnavailable,
             QStringLiteral("The speech model \"%1\" has not been downloaded").arg(model.name));
    QCoro::Task<> downloading = download(model, target, alive.token());
    co_await std::move(downloading);
    alive.check();
    co_return target;
}

QCoro::Task<bool> HttpModelStore::isPublishedFile(SpeechModelDescriptor model, QString target, CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    const std::optional<FileStamp> before = stampOf(target);
    if (!before || before->size != model.size)
        co_return false;
    const QByteArray expected = model.sha1Hex.toLower();
    QFile note(notePath(model));
    if (note.open(QIODevice::ReadOnly) && note.read(256) == noteText(*before, expected))
        co_return true;

    auto stop = std::make_shared<std::atomic<bool>>(false);
    const QMetaObject::Connection stopConnection =
        QObject::connect(alive.token().state(), &detail::CancellationState::cancelledNow, alive.token().state(),
                         [stop]() { stop->store(true); });
    const QFuture<QByteArray> hashing = hashFile(target, stop);
    const QByteArray digest = co_await hashing;
    QObject::disconnect(stopConnection);
    alive.check();
    if (alive.token().isCancelled())
        throw CancelledError();
    // Changed while it was read: not what was hashed.
    if (digest != expected || stampOf(target) != before)
        co_return false;
    writeNote(model, target);
    co_return true;
}

QString HttpModelStore::notePath(const SpeechModelDescriptor &model) const
{
    return m_directory + QStringLiteral("/.") + model.fileName + QStringLiteral(".verified");
}

void HttpModelStore::writeNote(const SpeechModelDescriptor &model, const QString &target) const
{
    // Without it the file is only hashed again next time.
    const std::optional<FileStamp> stamp = stampOf(target);
    if (!stamp)
        return;
    FileReplacement::replace(notePath(model), noteText(*stamp, model.sha1Hex.toLower()));
}

void HttpModelStore::discard(const SpeechModelDescriptor &model)
{
    if (isPlainFileName(model.fileName)) {
        QFile::remove(modelPath(model));
        QFile::remove(notePath(model));
    }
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

QCoro::Task<> HttpModelStore::download(SpeechModelDescriptor model, QString target, CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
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
    QFile::remove(notePath(model));
    if (QFileInfo(target).exists() && !QFile::remove(target))
        failDownload(QStringLiteral("the old file %1 cannot be replaced").arg(target));
    removeLeftovers(model);

    // ".<name>.XXXXXX.part" beside it, removed on every way out unless it was put in place.
    FileReplacement temporary(target);
    if (temporary.open().has_value())
        failDownload(QStringLiteral("no file can be written in %1").arg(m_directory));

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_transferTimeout.count()));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quillora"));
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network->get(request));
    // Owned here alone: when this store goes away inside the reply's own abort (its owner
    // dropping it as the download ends), the manager must not delete the reply under it.
    reply->setParent(nullptr);

    QCryptographicHash hash(QCryptographicHash::Sha1);
    qint64 received = 0;
    std::optional<SpeechEngineError> failure;
    // Aborted from the event loop, not inside the reply's own signal: the reply is in the
    // middle of delivering data there. Whatever arrives meanwhile is dropped.
    auto stopWith = [&](SpeechEngineError error) {
        failure = std::move(error);
        QMetaObject::invokeMethod(reply.get(), &QNetworkReply::abort, Qt::QueuedConnection);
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
        if (const std::optional<QString> writeFailure = temporary.write(chunk)) {
            stopWith(SpeechEngineError(SpeechEngineError::Kind::DownloadFailed,
                                       QStringLiteral("Could not save the speech model: %1").arg(*writeFailure)));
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
    // A cancelled call, or this store going away, ends the transfer at once.
    QObject::connect(alive.token().state(), &detail::CancellationState::cancelledNow, reply.get(),
                     [transfer = reply.get()]() { transfer->abort(); });

    co_await reply.get();
    alive.check();
    if (alive.token().isCancelled())
        throw CancelledError();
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
    if (temporary.sync().has_value())
        failDownload(QStringLiteral("the file could not be written to disk"));
    if (temporary.commit().has_value())
        failDownload(QStringLiteral("the file could not be moved into %1").arg(m_directory));
    writeNote(model, target);
}

} // namespace quillora
