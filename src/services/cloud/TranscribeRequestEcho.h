/*
 * Decodes the cloud service's echo of a transcription upload from a JSON object into fields that
 * are all optional; the object overload wraps its argument in a JsonReader and passes it to the
 * reader overload.
 */
#pragma once

#include "services/net/JsonReader.h"

#include <QString>

#include <optional>

namespace quillora {

// What the cloud service reports having received with a transcription upload; only logged.
struct TranscribeRequestEcho {
    std::optional<QString> language;
    std::optional<double> duration; // seconds
    std::optional<qint64> fileSizeKB;
    std::optional<QString> deviceId;
    std::optional<QString> appVersion;

    static TranscribeRequestEcho fromJson(const QJsonObject &object) { return fromJson(JsonReader(object)); }
    static TranscribeRequestEcho fromJson(const JsonReader &json)
    {
        // The reads fill the aggregate by position, so they must stay in the members' declaration
        // order; reordering either side would put a value in the wrong field.
        return {json.optionalString(QStringLiteral("language")), json.optionalNumber(QStringLiteral("duration")),
                json.optionalInteger(QStringLiteral("fileSizeKB")), json.optionalString(QStringLiteral("deviceId")),
                json.optionalString(QStringLiteral("appVersion"))};
    }
};

} // namespace quillora
