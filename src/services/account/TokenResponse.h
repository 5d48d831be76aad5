#pragma once

#include "services/net/JsonReader.h"

#include <QString>

namespace quillora {

// The authentication service's answer to a token refresh: the new pair of session tokens.
struct TokenResponse {
    QString access_token;
    QString refresh_token;

    // Throws JsonDecodingError (which never quotes the body: it carries tokens).
    static TokenResponse decode(const QByteArray &json) { return fromJson(JsonReader::parse(json)); }
    static TokenResponse fromJson(const JsonReader &json)
    {
        return {json.requiredString(QStringLiteral("access_token")), json.requiredString(QStringLiteral("refresh_token"))};
    }
};

} // namespace quillora
