/*
 * Decodes the service's answer to a translation request. decode parses the bytes; fromJson
 * requires "translatedText" and "targetLanguage" and attaches the nested request echo only when
 * the reply carries one.
 */
#pragma once

#include "services/cloud/TranslateRequestEcho.h"
#include "services/net/JsonReader.h"

#include <QString>

#include <optional>

namespace quillora {

// The cloud service's answer to a translation request ("/api/translate").
struct TranslateResponse {
    QString translatedText;
    QString targetLanguage; // as the service names it; logged
    std::optional<TranslateRequestEcho> request;

    // Throws JsonDecodingError.
    static TranslateResponse decode(const QByteArray &json) { return fromJson(JsonReader::parse(json)); }
    static TranslateResponse fromJson(const QJsonObject &object) { return fromJson(JsonReader(object)); }
    static TranslateResponse fromJson(const JsonReader &json)
    {
        // Both required fields are read first, in member order; the echo slot starts empty and is
        // filled only when optionalObject finds a "request" object.
        TranslateResponse response{json.requiredString(QStringLiteral("translatedText")),
                                   json.requiredString(QStringLiteral("targetLanguage")), std::nullopt};
        if (const auto echo = json.optionalObject(QStringLiteral("request")))
            response.request = TranslateRequestEcho::fromJson(*echo);
        return response;
    }
};

} // namespace quillora
