#include "foundation/UserDefaults.h"

#include "foundation/FileReplacement.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quillora {

namespace {

// Tagged values: a JSON object with exactly one member whose name starts with '@'.
const QString BytesTag = QStringLiteral("@bytes");
const QString Int64Tag = QStringLiteral("@int64");
const QString DoubleTag = QStringLiteral("@double");
const QString StringListTag = QStringLiteral("@stringlist");
const QString DateTimeTag = QStringLiteral("@datetime");
const QString MapTag = QStringLiteral("@map");
const QString VariantTag = QStringLiteral("@variant");

constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_0;

UserDefaults::WarningHandler &warningHandler()
{
    static UserDefaults::WarningHandler handler;
    return handler;
}

void reportWarning(const QString &message)
{
    if (warningHandler())
        warningHandler()(message);
    else
        qWarning("%s", qPrintable(message));
}

bool looksTagged(const QJsonObject &object)
{
    return object.size() == 1 && object.begin().key().startsWith(QLatin1Char('@'));
}

QJsonObject tagged(const QString &tag, const QJsonValue &value)
{
    return QJsonObject{{tag, value}};
}

QJsonValue encode(const QVariant &value);

QJsonValue encodeGeneric(const QVariant &value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << value;
    if (out.status() != QDataStream::Ok)
        return QJsonValue::fromVariant(value);
    return tagged(VariantTag, QString::fromLatin1(bytes.toBase64()));
}

QJsonValue encode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::LongLong:
        // A small one would read back as an int.
        return tagged(Int64Tag, QString::number(value.toLongLong()));
    case QMetaType::Double: {
        // A whole number would read back as an int, and JSON has no NaN or infinity.
        const double number = value.toDouble();
        if (std::isfinite(number) && number != std::trunc(number))
            return number;
        const bool negativeZero = number == 0 && std::signbit(number);
        return tagged(DoubleTag, negativeZero ? QStringLiteral("-0")
                                              : QString::number(number, 'g', QLocale::FloatingPointShortest));
    }
    case QMetaType::QString: {
        // UTF-8 cannot carry an unpaired surrogate.
        const QString text = value.toString();
        if (QString::fromUtf8(text.toUtf8()) == text)
            return text;
        return encodeGeneric(value);
    }
    case QMetaType::QByteArray:
        return tagged(BytesTag, QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QStringList:
        return tagged(StringListTag, QJsonArray::fromStringList(value.toStringList()));
    case QMetaType::QDateTime: {
        // UTC: the ISO form of a local time carries no offset.
        const QDateTime time = value.toDateTime();
        return tagged(DateTimeTag, time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString());
    }
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(encode(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), encode(it.value()));
        return looksTagged(object) ? tagged(MapTag, object) : object;
    }
    default:
        return encodeGeneric(value);
    }
}

QVariant decode(const QJsonValue &json);

QVariantMap decodeMembers(const QJsonObject &object)
{
    QVariantMap map;
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), decode(it.value()));
    return map;
}

std::optional<QVariant> decodeTagged(const QJsonObject &object)
{
    if (!looksTagged(object))
        return std::nullopt;
    const QString tag = object.begin().key();
    const QJsonValue inner = object.begin().value();
    const QString text = inner.toString();
    if (tag == BytesTag && inner.isString()) {
        auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (result)
            return QVariant(*result);
    } else if (tag == Int64Tag && inner.isString()) {
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        if (ok)
            return QVariant(number);
    } else if (tag == DoubleTag && inner.isString()) {
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok)
            return QVariant(number == 0 && text.startsWith(QLatin1Char('-')) ? -0.0 : number);
    } else if (tag == StringListTag && inner.isArray()) {
        QStringList list;
        for (const QJsonValue &element : inner.toArray()) {
            if (!element.isString())
                return std::nullopt;
            list << element.toString();
        }
        return QVariant(list);
    } else if (tag == DateTimeTag && inner.isString()) {
        const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (time.isValid() || text.isEmpty())
            return QVariant(time);
    } else if (tag == MapTag && inner.isObject()) {
        return QVariant(decodeMembers(inner.toObject()));
    } else if (tag == VariantTag && inner.isString()) {
        QDataStream in(QByteArray::fromBase64(text.toLatin1()));
        in.setVersion(StreamVersion);
        QVariant value;
        in >> value;
        if (in.status() == QDataStream::Ok)
            return value;
    }
    return std::nullopt;
}

QVariant decode(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double: {
        // Whole numbers are ints, as earlier builds stored them plainly; wider ones are qlonglong.
        const QVariant number = json.toVariant();
        if (number.typeId() != QMetaType::LongLong)
            return json.toDouble();
        const qlonglong whole = number.toLongLong();
        if (whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max())
            return int(whole);
        return whole;
    }
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue &element : json.toArray())
            list.append(decode(element));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        if (const std::optional<QVariant> value = decodeTagged(object))
            return *value;
        return decodeMembers(object);
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QVariant();
}

// Clears the group and other bits; never adds a bit, so a file the owner may not read
// stays that way.
void tightenMode(const QString &path, mode_t keep)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &info) != 0 || (info.st_mode & ~keep & 07777) == 0)
        return;
    ::chmod(native.constData(), info.st_mode & keep);
}

void makeFolderPrivate(const QString &folder)
{
    // A shared sticky folder such as /tmp is not ours to close.
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && (info.st_mode & S_ISVTX))
        return;
    tightenMode(folder, S_IRWXU);
}

// Creates the file empty and private if it is missing, so that it is the user's alone from the
// start. Never opens an existing file, which may be a FIFO.
void makeFilePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0) {
        tightenMode(path, S_IRUSR | S_IWUSR);
        return;
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
}

// Keeps an unreadable file beside the original, named with the time it was put aside.
std::optional<QString> moveAside(const QString &path)
{
    const QString stem = path + QStringLiteral(".unreadable-")
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    // rename(2), not QFile::rename: that one falls back to copying.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return std::nullopt;
    tightenMode(aside, S_IRUSR | S_IWUSR);
    makeFilePrivate(path);
    return aside;
}

// Why `bytes` is no settings object, or nothing when it is one.
std::optional<QString> parseFailure(const QByteArray &bytes, QJsonObject &object)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset);
    if (!document.isObject())
        return QStringLiteral("not a JSON object");
    object = document.object();
    return std::nullopt;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Which file a path names and what it held when last seen: a change means another program
// wrote it.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileStamp of(const struct stat &info)
    {
        return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
    }
    static FileStamp of(const QString &path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? of(info) : FileStamp{};
    }
    bool operator==(const FileStamp &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

struct ReadResult {
    // None when the file could not be read: it must not be written.
    std::optional<QVariantMap> values;
    // No settings came from the file: there was none, or it could not be read and was moved
    // aside. `values` is then empty.
    bool fresh = false;
    FileStamp stamp;
    std::optional<QString> warning;
    // Why it cannot be read; set with an empty `values`.
    QString failure;
};

// Whether the reader holds settings of its own: then an empty file is no fresh start but
// one cut short (an editor that crashed while saving), and what it holds is written anew.
enum class Holding { Nothing, Settings };

// Reads the file without ever blocking on it: opened non-blocking and taken only when it is
// a regular file. One that is not, or does not parse, is moved aside and a new one begun.
ReadResult readFile(const QString &path, Holding holding)
{
    ReadResult result;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        result.values = QVariantMap();
        result.fresh = true;
        return result;
    }
    std::optional<QString> failure;
    bool movable = true;
    QByteArray bytes;
    struct stat info {};
    if (fd < 0) {
        failure = errnoText(errno);
        movable = false;
    } else if (::fstat(fd, &info) != 0) {
        failure = errnoText(errno);
        movable = false;
    } else if (!S_ISREG(info.st_mode)) {
        failure = QStringLiteral("not a regular file");
    } else {
        result.stamp = FileStamp::of(info);
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                bytes.append(buffer, got);
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                failure = errnoText(errno);
                movable = false;
                break;
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (!failure && bytes.trimmed().isEmpty() && holding == Holding::Settings)
        failure = QStringLiteral("empty");
    if (!failure && !bytes.trimmed().isEmpty()) {
        QJsonObject object;
        failure = parseFailure(bytes, object);
        if (!failure) {
            QVariantMap map;
            for (auto it = object.begin(); it != object.end(); ++it)
                map.insert(it.key(), decode(it.value()));
            result.values = std::move(map);
        }
    } else if (!failure) {
        result.values = QVariantMap();
        result.fresh = true;
    }
    if (!failure)
        return result;
    // Starting afresh over it would lose every setting (and the history) to the next write.
    if (movable) {
        if (const std::optional<QString> aside = moveAside(path)) {
            result.values = QVariantMap();
            result.fresh = true;
            result.stamp = FileStamp::of(path);
            result.warning = (holding == Holding::Settings
                                  ? QStringLiteral("⚠️ Settings file %1 could not be read (%2); kept it as %3 and wrote "
                                                   "the settings in use to a new one")
                                  : QStringLiteral("⚠️ Settings file %1 could not be read (%2); kept it as %3 and started "
                                                   "a new one"))
                                 .arg(path, *failure, *aside);
            return result;
        }
    }
    result.values.reset();
    result.failure = *failure;
    result.warning = QStringLiteral("⚠️ Settings file %1 could not be read (%2); changes will not be saved").arg(path, *failure);
    return result;
}

QByteArray encodeFile(const QVariantMap &values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), encode(it.value()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void applyChanges(QVariantMap &values, const QHash<QString, std::optional<QVariant>> &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value())
            values.insert(it.key(), *it.value());
        else
            values.remove(it.key());
    }
}

} // namespace

// What the main thread and the writer thread share. The writer's own fields are touched by
// the writer thread only (and by the constructor before it starts).
struct UserDefaults::Writer : std::enable_shared_from_this<UserDefaults::Writer> {
    explicit Writer(QString filePath) : path(std::move(filePath)) {}

    const QString path;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    QHash<QString, std::optional<QVariant>> queued;
    quint64 queuedGeneration = 0;
    quint64 writtenGeneration = 0;
    bool stopping = false;
    std::optional<QString> failure;
    QStringList warnings;

    // The writer's own: what the file should hold, the changes it does not hold yet, and the
    // file as last read or written.
    QVariantMap wanted;
    QHash<QString, std::optional<QVariant>> unsaved;
    FileStamp stamp;
    bool readable = true;
    bool failureWarned = false;
    // Said once until a read succeeds again.
    bool unreadableWarned = false;

    std::thread thread;

    void run();
    void write(const QHash<QString, std::optional<QVariant>> &changes);
    void warn(const QString &message);
    void finish(std::optional<QString> failure);
    // Main thread: hands the collected warnings to the handler.
    void deliverWarnings();
};

void UserDefaults::Writer::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queued.isEmpty(); });
        if (queued.isEmpty())
            return;
        const QHash<QString, std::optional<QVariant>> changes = std::exchange(queued, QHash<QString, std::optional<QVariant>>());
        const quint64 generation = queuedGeneration;
        lock.unlock();
        write(changes);
        lock.lock();
        writtenGeneration = generation;
        written.notify_all();
    }
}

void UserDefaults::Writer::write(const QHash<QString, std::optional<QVariant>> &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        unsaved.insert(it.key(), it.value());
    // Another program changed the file (an editor, another instance): its values go under
    // ours. One that cannot be read is tried again at every write (its mode may have been
    // mended, which its stamp does not show).
    if (!readable || !(FileStamp::of(path) == stamp)) {
        ReadResult read = readFile(path, Holding::Settings);
        stamp = read.stamp;
        readable = read.values.has_value();
        if (read.warning && (readable || !unreadableWarned))
            warn(*read.warning);
        unreadableWarned = !readable;
        if (!readable) {
            // Its read warning said that changes will not be saved.
            failureWarned = true;
            finish(QStringLiteral("the file cannot be read (") + read.failure + QLatin1Char(')'));
            return;
        }
        // A file that is gone, or was moved aside, holds nothing to merge: what this process
        // holds is written whole, never only the latest change.
        if (!read.fresh)
            wanted = std::move(*read.values);
    }
    applyChanges(wanted, unsaved);

    // Replaced whole or not at all, and on the disk before it counts as written.
    if (const std::optional<QString> failure = FileReplacement::replace(path, encodeFile(wanted))) {
        finish(failure);
        return;
    }
    stamp = FileStamp::of(path);
    unsaved.clear();
    finish(std::nullopt);
}

void UserDefaults::Writer::warn(const QString &message)
{
    {
        const std::lock_guard lock(mutex);
        warnings.append(message);
    }
    // The handler runs on the main thread; a caller waiting on the write delivers them first.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [weak = weak_from_this()] {
                if (const std::shared_ptr<Writer> writer = weak.lock())
                    writer->deliverWarnings();
            },
            Qt::QueuedConnection);
    }
}

void UserDefaults::Writer::finish(std::optional<QString> reason)
{
    if (reason && !std::exchange(failureWarned, true))
        warn(QStringLiteral("⚠️ Settings file %1 could not be saved (%2); changes are kept only until Quillora quits")
                 .arg(path, *reason));
    if (!reason)
        failureWarned = false;
    const std::lock_guard lock(mutex);
    failure = std::move(reason);
}

void UserDefaults::Writer::deliverWarnings()
{
    QStringList messages;
    {
        const std::lock_guard lock(mutex);
        messages = std::exchange(warnings, QStringList());
    }
    for (const QString &message : messages)
        reportWarning(message);
}

void UserDefaults::setWarningHandler(WarningHandler handler)
{
    warningHandler() = std::move(handler);
}

UserDefaults &UserDefaults::standard()
{
    static UserDefaults instance(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                 + QStringLiteral("/quillora/settings.json"));
    return instance;
}

UserDefaults::UserDefaults(const QString &filePath)
    : m_filePath(filePath), m_writer(std::make_shared<Writer>(filePath))
{
    const QString folder = QFileInfo(filePath).absolutePath();
    QDir().mkpath(folder);
    makeFolderPrivate(folder);
    makeFilePrivate(filePath);
    ReadResult read = readFile(filePath, Holding::Nothing);
    if (read.warning)
        reportWarning(*read.warning);
    m_values = read.values.value_or(QVariantMap());
    m_writer->wanted = m_values;
    m_writer->stamp = read.stamp;
    m_writer->readable = read.values.has_value();
    m_writer->failureWarned = !m_writer->readable;
    m_writer->unreadableWarned = !m_writer->readable;
    if (!m_writer->readable)
        m_writer->failure = QStringLiteral("the file cannot be read (") + read.failure + QLatin1Char(')');
    m_writer->thread = std::thread([writer = m_writer.get()] { writer->run(); });
}

UserDefaults::~UserDefaults()
{
    m_batchDepth = 0;
    if (!m_unsent.isEmpty())
        sync();
    {
        const std::lock_guard lock(m_writer->mutex);
        m_writer->stopping = true;
    }
    m_writer->wake.notify_all();
    m_writer->thread.join();
    // Warnings not yet delivered are dropped: at exit the handler's logger may be gone.
}

QVariant UserDefaults::value(const QString &key) const
{
    return m_values.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    return m_values.contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
    m_unsent.insert(key, value);
    sync();
}

void UserDefaults::remove(const QString &key)
{
    m_values.remove(key);
    m_unsent.insert(key, std::nullopt);
    sync();
}

UserDefaults::Batch::Batch(UserDefaults &defaults) : m_defaults(defaults)
{
    ++m_defaults.m_batchDepth;
}

UserDefaults::Batch::~Batch()
{
    if (--m_defaults.m_batchDepth == 0 && !m_defaults.m_unsent.isEmpty())
        m_defaults.sync();
}

UserDefaults::InBackground::InBackground(UserDefaults &defaults) : m_defaults(defaults)
{
    ++m_defaults.m_backgroundDepth;
}

UserDefaults::InBackground::~InBackground()
{
    --m_defaults.m_backgroundDepth;
}

void UserDefaults::sync()
{
    if (m_batchDepth > 0)
        return;
    {
        const std::lock_guard lock(m_writer->mutex);
        for (auto it = m_unsent.begin(); it != m_unsent.end(); ++it)
            m_writer->queued.insert(it.key(), it.value());
        ++m_writer->queuedGeneration;
    }
    m_unsent.clear();
    m_writer->wake.notify_all();
    if (m_backgroundDepth == 0)
        flush();
}

void UserDefaults::flush()
{
    if (m_batchDepth == 0 && !m_unsent.isEmpty()) {
        const int background = std::exchange(m_backgroundDepth, 0);
        sync(); // flushes
        m_backgroundDepth = background;
        return;
    }
    {
        std::unique_lock lock(m_writer->mutex);
        m_writer->written.wait(lock, [this] { return m_writer->writtenGeneration >= m_writer->queuedGeneration; });
    }
    m_writer->deliverWarnings();
}

std::optional<QString> UserDefaults::saveFailure() const
{
    const std::lock_guard lock(m_writer->mutex);
    return m_writer->failure;
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

QString UserDefaults::filePath() const
{
    return m_filePath;
}

} // namespace quillora
