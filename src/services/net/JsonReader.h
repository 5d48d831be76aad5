#pragma once

#include "services/net/JsonDecodingError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillora {

// Strict reading of a JSON object into a record: a required field must be present, not null
// and of its JSON type; an optional field may be missing or null (absent) but, when present,
// must be of its type. Keys nobody asks for are ignored. Every failure throws
// JsonDecodingError naming the field's key path ("request.fileSizeKB").
class JsonReader final {
public:
    // The body parsed as one JSON object.
    static JsonReader parse(const QByteArray &json);

    explicit JsonReader(QJsonObject object, QString path = {});

    QString requiredString(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    // Any JSON number, as a double.
    double requiredNumber(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;
    // A JSON number with an integral value that fits a signed 64-bit integer.
    qint64 requiredInteger(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    // true or false only (no 0/1, no strings).
    bool requiredBool(const QString &key) const;
    std::optional<bool> optionalBool(const QString &key) const;
    // A nested object, read with the key path extended.
    JsonReader requiredObject(const QString &key) const;
    std::optional<JsonReader> optionalObject(const QString &key) const;

    const QJsonObject &object() const { return m_object; }

private:
    QString pathOf(const QString &key) const;
    QJsonValue required(const QString &key) const;
    std::optional<QJsonValue> optional(const QString &key) const;
    [[noreturn]] void wrongType(const QString &key, const char *expected) const;
    qint64 integerFrom(const QJsonValue &value, const QString &key) const;

    QJsonObject m_object;
    QString m_path;
};

} // namespace quillora
