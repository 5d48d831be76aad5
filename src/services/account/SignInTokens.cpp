/*
 * Validates the two texts of a sign-in callback before they are stored: the access token must be a
 * length-bounded, three-piece base64url token whose payload decodes, and the refresh token
 * length-bounded printable ASCII.
 */
#include "services/account/SignInTokens.h"

#include "services/account/JsonWebToken.h"

#include <QStringList>

#include <algorithm>

namespace quillora {

namespace {

// Checks characters only, so padding "=" and standard base64 "+" and "/" are refused, as is an
// empty piece.
bool isBase64UrlPiece(const QString &piece)
{
    if (piece.isEmpty())
        return false;
    for (const QChar c : piece) {
        const char16_t u = c.unicode();
        const bool letterOrDigit = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        if (!letterOrDigit && u != '-' && u != '_')
            return false;
    }
    return true;
}

bool isJsonWebToken(const QString &token)
{
    if (token.size() > SignInTokens::MaxLength)
        return false;
    const QStringList pieces = token.split(QLatin1Char('.'));
    // split keeps empty pieces, so "a..b" or a trailing dot yields an empty piece and fails here.
    if (pieces.size() != 3 || !std::all_of(pieces.cbegin(), pieces.cend(), isBase64UrlPiece))
        return false;
    return JsonWebToken::payload(token).has_value();
}

bool isPrintableAscii(const QString &text)
{
    if (text.isEmpty() || text.size() > SignInTokens::MaxLength)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7e; });
}

} // namespace

bool SignInTokens::areWellFormed(const QString &accessToken, const QString &refreshToken)
{
    return isJsonWebToken(accessToken) && isPrintableAscii(refreshToken);
}

} // namespace quillora
