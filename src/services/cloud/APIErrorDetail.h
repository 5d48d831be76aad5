#pragma once

#include "services/net/JsonReader.h"

#include <QString>

namespace quillora {

// The error inside the cloud service's error body.
struct APIErrorDetail {
    QString code;    // "UNAUTHORIZED", "RATE_LIMITED", "FILE_TOO_LARGE", ...
    QString message; // shown to the user for the codes that carry it
    bool retryable = false; // required on the wire, consulted by nothing

    static APIErrorDetail fromJson(const QJsonObject &object) { return fromJson(JsonReader(object)); }
    static APIErrorDetail fromJson(const JsonReader &json)
    {
        return {json.requiredString(QStringLiteral("code")), json.requiredString(QStringLiteral("message")),
                json.requiredBool(QStringLiteral("retryable"))};
    }
};

} // namespace quillora
