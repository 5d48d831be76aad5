#include "foundation/UserDefaults.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <utility>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cmath>
#include <limits>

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

void warn(const QString &message)
{
    if (warningHandler())
        warningHandler()(message);
    else
        qWarning("%s", qPrintable(message));
}

// Files whose last read failed and that could not be moved aside: QSettings would go on to
// write the keys it holds over them, so their writes are refused.
QSet<QString> &unreadableFiles()
{
    static QSet<QString> files;
    return files;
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

// Creates the file empty and private if it is missing: QSettings writes through a QSaveFile,
// which keeps the mode of the file it replaces but makes a new one world-readable.
void makeFilePrivate(const QString &path)
{
    QFile file(path);
    if (file.exists()) {
        tightenMode(path, S_IRUSR | S_IWUSR);
        return;
    }
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        file.close();
}

// Keeps an unparseable file beside the original, named with the time it was put aside.
std::optional<QString> moveAside(const QString &path)
{
    const QString stem = path + QStringLiteral(".unreadable-")
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stem;
    for (int n = 2; QFile::exists(aside); ++n)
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

bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    auto *file = qobject_cast<QFile *>(&device);
    if (!file)
        return false;
    const QString path = file->fileName();
    const QByteArray bytes = file->readAll();
    std::optional<QString> failure;
    if (file->error() != QFileDevice::NoError) {
        failure = file->errorString();
    } else if (!bytes.trimmed().isEmpty()) {
        QJsonObject object;
        failure = parseFailure(bytes, object);
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), decode(it.value()));
    }
    if (!failure) {
        unreadableFiles().remove(path);
        return true;
    }
    // Starting afresh over it would lose every setting (and the history) to the next write.
    if (file->error() == QFileDevice::NoError) {
        if (const std::optional<QString> aside = moveAside(path)) {
            unreadableFiles().remove(path);
            warn(QStringLiteral("⚠️ Settings file %1 could not be read (%2); kept it as %3 and started a new one")
                     .arg(path, *failure, *aside));
            return true;
        }
    }
    unreadableFiles().insert(path);
    warn(QStringLiteral("⚠️ Settings file %1 could not be read (%2); changes will not be saved").arg(path, *failure));
    return false;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    if (auto *file = qobject_cast<QFileDevice *>(&device); file && unreadableFiles().contains(file->fileName()))
        return false;
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), encode(it.value()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return device.write(bytes) == bytes.size();
}

} // namespace

QSettings::Format UserDefaults::jsonFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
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
{
    const QString folder = QFileInfo(filePath).absolutePath();
    QDir().mkpath(folder);
    makeFolderPrivate(folder);
    makeFilePrivate(filePath);
    if (QFile file(filePath); !file.open(QIODevice::ReadOnly))
        warn(QStringLiteral("⚠️ Settings file %1 cannot be opened (%2); changes will not be saved")
                 .arg(filePath, file.errorString()));
    m_settings = std::make_unique<QSettings>(filePath, jsonFormat());
}

UserDefaults::~UserDefaults() = default;

QVariant UserDefaults::value(const QString &key) const
{
    return m_settings->value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    sync();
}

void UserDefaults::remove(const QString &key)
{
    m_settings->remove(key);
    sync();
}

UserDefaults::Batch::Batch(UserDefaults &defaults) : m_defaults(defaults)
{
    ++m_defaults.m_batchDepth;
}

UserDefaults::Batch::~Batch()
{
    if (--m_defaults.m_batchDepth == 0 && std::exchange(m_defaults.m_syncPending, false))
        m_defaults.sync();
}

void UserDefaults::sync()
{
    if (m_batchDepth > 0) {
        m_syncPending = true;
        return;
    }
    // An editor may have replaced the file with a world-readable one, or it may be gone.
    makeFilePrivate(m_settings->fileName());
    // QSettings writes through a QSaveFile: the file is replaced whole or not at all. A file
    // that QSettings cannot open for reading and writing is left alone.
    m_settings->sync();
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
    return m_settings->fileName();
}

} // namespace quillora
