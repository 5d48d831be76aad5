#pragma once

#include "services/cloud/APIErrorDetail.h"
#include "services/net/JsonReader.h"

namespace quillora {

// The body the cloud service sends with a status outside 200 to 299.
struct APIErrorResponse {
    APIErrorDetail error;

    // Throws JsonDecodingError.
    static APIErrorResponse decode(const QByteArray &json) { return fromJson(JsonReader::parse(json)); }
    static APIErrorResponse fromJson(const QJsonObject &object) { return fromJson(JsonReader(object)); }
    static APIErrorResponse fromJson(const JsonReader &json)
    {
        return {APIErrorDetail::fromJson(json.requiredObject(QStringLiteral("error")))};
    }
};

} // namespace quillora
