#include "services/account/JsonWebToken.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

namespace quillora {

std::optional<QByteArray> JsonWebToken::decodeBase64Url(const QString &piece)
{
    // Anything outside ASCII cannot be base64; checked before the narrowing below.
    for (const QChar c : piece) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    QByteArray base64 = piece.toLatin1();
    base64.replace('-', '+').replace('_', '/');
    while (base64.size() % 4 != 0)
        base64.append('=');
    // Strict: no character is skipped, and "=" is only accepted as the final padding.
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<QJsonObject> JsonWebToken::payload(const QString &token)
{
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    const std::optional<QByteArray> json = decodeBase64Url(pieces.at(1));
    if (!json)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace quillora
