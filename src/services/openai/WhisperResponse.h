#pragma once

#include "services/net/JsonReader.h"

#include <QString>

#include <optional>

namespace quillora {

// OpenAI's answer to a transcription upload; further keys are ignored.
struct WhisperResponse {
    QString text;
    std::optional<double> duration; // seconds
    std::optional<QString> language;

    // Throws JsonDecodingError.
    static WhisperResponse decode(const QByteArray &json)
    {
        const JsonReader reader = JsonReader::parse(json);
        return {reader.requiredString(QStringLiteral("text")), reader.optionalNumber(QStringLiteral("duration")),
                reader.optionalString(QStringLiteral("language"))};
    }
};

} // namespace quillora
