#pragma once

#include <QString>

namespace quillora {

// What a sign-in callback may hand over. Any web page can open a callback URL, so its two
// texts are taken only when they have the form the account site gives them; anything else
// (control characters, megabytes, a text that is no token) never reaches the keyring.
class SignInTokens final {
public:
    // Each token's longest accepted length, in characters (all ASCII, so also in bytes).
    static constexpr qsizetype MaxLength = 8 * 1024;

    // The access token a JSON Web Token: three non-empty base64url pieces joined by ".",
    // whose middle piece decodes to a JSON object. The refresh token printable ASCII.
    static bool areWellFormed(const QString &accessToken, const QString &refreshToken);
};

} // namespace quillora
