#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillora {

// Reads the claims of a JSON Web Token (three base64url pieces joined by "."). The signature
// is never checked: the claims only steer when to refresh and which e-mail to show.
class JsonWebToken final {
public:
    // The payload object; none when the token has not exactly three non-empty pieces, the
    // payload piece is not strict base64url (padding optional) or not a JSON object.
    static std::optional<QJsonObject> payload(const QString &token);

    // The base64url text decoded: "-" and "_" stand for "+" and "/", missing "=" padding is
    // added; anything else that is not base64 makes it fail.
    static std::optional<QByteArray> decodeBase64Url(const QString &piece);
};

} // namespace quillora
