/*
 * Builds a JSON object for a request body, where an absent or undefined value removes its key
 * rather than writing null.
 */
#include "services/net/JsonBody.h"

#include <QJsonDocument>

namespace quillora {

JsonBody &JsonBody::set(const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        m_object.remove(key);
    else
        m_object.insert(key, value);
    return *this;
}

JsonBody &JsonBody::set(const QString &key, const std::optional<QString> &value)
{
    // A nullopt also removes a key set earlier.
    return value ? set(key, QJsonValue(*value)) : set(key, QJsonValue(QJsonValue::Undefined));
}

QByteArray JsonBody::toJson() const
{
    return QJsonDocument(m_object).toJson(QJsonDocument::Compact);
}

} // namespace quillora
