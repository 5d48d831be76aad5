/*
 * Decodes the service's answer to a transcription upload, from raw bytes or from a parsed object.
 * The text is required, while duration and language are optional. A nested "request" object, when
 * the reply carries one, becomes the echo.
 */
#pragma once

#include "services/cloud/TranscribeRequestEcho.h"
#include "services/net/JsonReader.h"

#include <QString>

#include <optional>

namespace quillora {

// The cloud service's answer to a transcription upload ("/api/transcribe").
struct TranscribeResponse {
    QString text;
    std::optional<double> duration; // seconds, as the service saw the audio
    std::optional<QString> language;
    std::optional<TranscribeRequestEcho> request;

    // Throws JsonDecodingError.
    static TranscribeResponse decode(const QByteArray &json) { return fromJson(JsonReader::parse(json)); }
    static TranscribeResponse fromJson(const QJsonObject &object) { return fromJson(JsonReader(object)); }
    static TranscribeResponse fromJson(const JsonReader &json)
    {
        // The echo slot starts empty and is set only when optionalObject finds a "request" object,
        // so a reply without one still decodes; the initializers follow the members' order.
        TranscribeResponse response{json.requiredString(QStringLiteral("text")), json.optionalNumber(QStringLiteral("duration")),
                                    json.optionalString(QStringLiteral("language")), std::nullopt};
        if (const auto echo = json.optionalObject(QStringLiteral("request")))
            response.request = TranscribeRequestEcho::fromJson(*echo);
        return response;
    }
};

} // namespace quillora
