/*
 * Decodes the service's echo of a translation request from a JSON object into optional fields: the
 * target language, the text length, two personalization flags, the device id and the app version.
 */
#pragma once

#include "services/net/JsonReader.h"

#include <QString>

#include <optional>

namespace quillora {

// What the cloud service reports having received with a translation request; only logged.
struct TranslateRequestEcho {
    std::optional<QString> targetLanguage;
    std::optional<qint64> textLen;
    std::optional<bool> personalizationContextProvided;
    std::optional<bool> personalizationApplied;
    std::optional<QString> deviceId;
    std::optional<QString> appVersion;

    static TranslateRequestEcho fromJson(const QJsonObject &object) { return fromJson(JsonReader(object)); }
    static TranslateRequestEcho fromJson(const JsonReader &json)
    {
        // Aggregate initialization is positional: these reads must stay in the members'
        // declaration order, or textLen and the two flags would land in the wrong fields.
        return {json.optionalString(QStringLiteral("targetLanguage")),
                json.optionalInteger(QStringLiteral("textLen")),
                json.optionalBool(QStringLiteral("personalizationContextProvided")),
                json.optionalBool(QStringLiteral("personalizationApplied")),
                json.optionalString(QStringLiteral("deviceId")),
                json.optionalString(QStringLiteral("appVersion"))};
    }
};

} // namespace quillora
