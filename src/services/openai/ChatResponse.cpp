/*
 * Decodes a chat answer by checking the top-level choices array directly, then reading each
 * element through a JsonReader rooted at the path choices[i], so a failure names the exact
 * element.
 */
#include "services/openai/ChatResponse.h"

#include "services/net/JsonDecodingError.h"
#include "services/net/JsonReader.h"

#include <QJsonArray>

namespace quillora {

ChatResponse ChatResponse::decode(const QByteArray &json)
{
    const JsonReader reader = JsonReader::parse(json);
    const QJsonValue choices = reader.object().value(QStringLiteral("choices"));
    // Missing and non-array are reported separately; a null choices value counts as not an array,
    // and an empty array decodes to zero choices.
    if (choices.isUndefined())
        throw JsonDecodingError(QStringLiteral("\"choices\" is missing."));
    if (!choices.isArray())
        throw JsonDecodingError(QStringLiteral("\"choices\" is not an array."));
    ChatResponse response;
    const QJsonArray array = choices.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString path = QStringLiteral("choices[%1]").arg(i);
        if (!array.at(i).isObject())
            throw JsonDecodingError(QStringLiteral("\"%1\" is not an object.").arg(path));
        const JsonReader choice(array.at(i).toObject(), path);
        Choice decoded;
        // Both message and its content are required, so a null or missing content throws instead
        // of yielding an empty string.
        decoded.message.content = choice.requiredObject(QStringLiteral("message")).requiredString(QStringLiteral("content"));
        response.choices.append(decoded);
    }
    return response;
}

} // namespace quillora
