#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace quillora {

// A JSON request body built as a string-keyed map: a key whose value is absent is not
// added at all (no null is written). Serialised compact, numbers in JSON's own notation
// (never the locale's).
class JsonBody final {
public:
    JsonBody &set(const QString &key, const QJsonValue &value);
    JsonBody &set(const QString &key, const QString &value) { return set(key, QJsonValue(value)); }
    JsonBody &set(const QString &key, const std::optional<QString> &value);

    const QJsonObject &object() const { return m_object; }
    QByteArray toJson() const;

private:
    QJsonObject m_object;
};

} // namespace quillora
