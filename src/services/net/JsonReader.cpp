/*
 * Reads typed fields from a parsed JSON object and throws JsonDecodingError on any mismatch. Each
 * reader carries the dotted path of its object, so nested readers name a failing field by its full
 * path. Required getters refuse a key that is missing or null. Optional getters return nullopt for
 * those two cases, but they still throw on a present value of the wrong type.
 */
#include "services/net/JsonReader.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

namespace quillora {

JsonReader JsonReader::parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // The message never includes the body's bytes.
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(QStringLiteral("it is not valid JSON."));
    if (!document.isObject())
        throw JsonDecodingError(QStringLiteral("it is not a JSON object."));
    return JsonReader(document.object());
}

// The path is empty for the top-level reader from parse().
JsonReader::JsonReader(QJsonObject object, QString path) : m_object(std::move(object)), m_path(std::move(path)) {}

QString JsonReader::pathOf(const QString &key) const
{
    // With path "result" and key "id", this gives "result.id".
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

QJsonValue JsonReader::required(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd())
        throw JsonDecodingError(QStringLiteral("\"%1\" is missing.").arg(pathOf(key)));
    // For a required key, an explicit null is refused just like an absent one.
    if (it->isNull())
        throw JsonDecodingError(QStringLiteral("\"%1\" is null.").arg(pathOf(key)));
    return *it;
}

std::optional<QJsonValue> JsonReader::optional(const QString &key) const
{
    const auto it = m_object.constFind(key);
    // Null is treated as absent, so an optional field may be sent as null or left out.
    if (it == m_object.constEnd() || it->isNull())
        return std::nullopt;
    return *it;
}

// This always throws, so a getter's code after a wrongType() call runs only when the type matched.
void JsonReader::wrongType(const QString &key, const char *expected) const
{
    throw JsonDecodingError(QStringLiteral("\"%1\" is not %2.").arg(pathOf(key), QLatin1String(expected)));
}

qint64 JsonReader::integerFrom(const QJsonValue &value, const QString &key) const
{
    // Qt's JSON marks every number as a double, integral or not, so a second check below is
    // needed.
    if (!value.isDouble())
        wrongType(key, "an integer");
    // Qt keeps a number as a 64-bit integer exactly when it is integral and fits one
    // (12 and 12.0 alike); 12.5, 1e300 and 2^63 stay doubles and are refused.
    const QVariant number = value.toVariant();
    if (number.typeId() != QMetaType::LongLong)
        wrongType(key, "an integer");
    return number.toLongLong();
}

QString JsonReader::requiredString(const QString &key) const
{
    const QJsonValue value = required(key);
    // No conversion is made: a number where a string is expected is refused.
    if (!value.isString())
        wrongType(key, "a string");
    return value.toString();
}

std::optional<QString> JsonReader::optionalString(const QString &key) const
{
    const auto value = optional(key);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        wrongType(key, "a string");
    return value->toString();
}

double JsonReader::requiredNumber(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isDouble())
        wrongType(key, "a number");
    // A number that is integral or huge is accepted here; only integer reads refuse it.
    return value.toDouble();
}

std::optional<double> JsonReader::optionalNumber(const QString &key) const
{
    const auto value = optional(key);
    if (!value)
        return std::nullopt;
    if (!value->isDouble())
        wrongType(key, "a number");
    return value->toDouble();
}

qint64 JsonReader::requiredInteger(const QString &key) const
{
    return integerFrom(required(key), key);
}

std::optional<qint64> JsonReader::optionalInteger(const QString &key) const
{
    const auto value = optional(key);
    if (!value)
        return std::nullopt;
    return integerFrom(*value, key);
}

bool JsonReader::requiredBool(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        wrongType(key, "true or false");
    // Only the JSON literals true and false pass; 0, 1 and "true" are refused.
    return value.toBool();
}

std::optional<bool> JsonReader::optionalBool(const QString &key) const
{
    const auto value = optional(key);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        wrongType(key, "true or false");
    return value->toBool();
}

JsonReader JsonReader::requiredObject(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject())
        wrongType(key, "an object");
    // The child reader extends the path, so an error inside it names "parent.child.field".
    return JsonReader(value.toObject(), pathOf(key));
}

std::optional<JsonReader> JsonReader::optionalObject(const QString &key) const
{
    const auto value = optional(key);
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        wrongType(key, "an object");
    return JsonReader(value->toObject(), pathOf(key));
}

} // namespace quillora
