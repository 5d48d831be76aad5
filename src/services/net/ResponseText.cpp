/*
 * Decodes response bodies strictly as UTF-8 and shapes the text for users. Secrets are redacted
 * first, then whitespace controls become spaces and other control characters are dropped, and last
 * the text is shortened. fromBody chains decoding and shaping, and substitutes the fallback when
 * decoding fails.
 */
#include "services/net/ResponseText.h"

#include "foundation/TextTruncation.h"

#include <QStringDecoder>

namespace quillora {

std::optional<QString> ResponseText::utf8(const QByteArray &body)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    QString text = decoder.decode(body);
    // A single malformed byte sequence rejects the whole body rather than yielding replacement
    // characters.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString ResponseText::forUser(const QString &text, const QStringList &secrets, int maxCharacters)
{
    QString redacted = text;
    // Before cutting: a cut must never leave the start of a secret behind.
    for (const QString &secret : secrets) {
        if (!secret.isEmpty())
            redacted.replace(secret, QStringLiteral("[redacted]"));
    }
    QString clean;
    clean.reserve(redacted.size());
    for (const QChar c : std::as_const(redacted)) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            clean += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Control)
            clean += c;
    }
    return truncatedWithEllipsis(clean, maxCharacters);
}

QString ResponseText::fromBody(const QByteArray &body, const QString &fallback, const QStringList &secrets, int maxCharacters)
{
    const std::optional<QString> text = utf8(body);
    return text ? forUser(*text, secrets, maxCharacters) : fallback;
}

} // namespace quillora
