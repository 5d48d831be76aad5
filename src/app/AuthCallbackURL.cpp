/*
 * Reads the browser's sign-in callback URL into one of three kinds. split() cuts the raw text into
 * scheme, host, path and query without decoding anything. parse() compares these exactly with
 * "quillora", "auth" and "/callback", checks the whole text with QUrl in strict mode, and then
 * reads the two tokens from the query, percent-decoding names and values.
 */
#include "app/AuthCallbackURL.h"

#include <QUrl>

namespace quillora {

namespace {

struct Components {
    QString scheme;
    QString host;
    QString path;
    // Unset when there is no '?', which is not the same as an empty query after a '?'.
    std::optional<QString> query;
};

// The pieces of a URL as written (RFC 3986 generic syntax), nothing decoded or folded.
std::optional<Components> split(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // No colon, or an empty scheme such as ":x", is not a URL.
    if (colon <= 0)
        return std::nullopt;
    Components parts;
    parts.scheme = text.left(colon);
    QString rest = text.mid(colon + 1);
    // The fragment is dropped first, so a '?' inside it is not taken for the query.
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0)
        rest.truncate(hash);
    if (const qsizetype question = rest.indexOf(QLatin1Char('?')); question >= 0) {
        parts.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    if (!rest.startsWith(QLatin1String("//")))
        return std::nullopt; // no authority, so no host
    rest.remove(0, 2);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? rest.left(slash) : rest;
    parts.path = slash >= 0 ? rest.mid(slash) : QString();
    // Any userinfo before the last '@' is dropped.
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority.remove(0, at + 1);
    // Drops a port ("auth:8080" becomes "auth"), but not when the authority ends in ']', an IPv6
    // literal like "[::1]".
    if (const qsizetype port = authority.lastIndexOf(QLatin1Char(':')); port >= 0 && !authority.endsWith(QLatin1Char(']')))
        authority.truncate(port);
    parts.host = authority;
    return parts;
}

} // namespace

AuthCallbackURL AuthCallbackURL::parse(const QString &text)
{
    const std::optional<Components> parts = split(text);
    if (!parts || parts->scheme != QLatin1String("quillora") || parts->host != QLatin1String("auth")
        || parts->path != QLatin1String("/callback"))
        return AuthCallbackURL(Kind::NotACallback);
    // A URL that cannot be taken apart has no query items.
    if (!QUrl(text, QUrl::StrictMode).isValid() || !parts->query)
        return AuthCallbackURL(Kind::MissingTokens);

    // The first item of each name counts, also when it has no value ("name" without "=").
    std::optional<std::optional<QString>> access;
    // Outer optional unset: the name has not appeared yet. Inner optional unset: it appeared
    // without '='.
    std::optional<std::optional<QString>> refresh;
    for (const QString &item : parts->query->split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // Decoded only after splitting on '&' and '=', so an encoded "%26" stays part of a value.
        const QString name = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toUtf8());
        const std::optional<QString> value =
            equals < 0 ? std::nullopt : std::optional<QString>(QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8()));
        // Later duplicates of a name are ignored.
        if (name == QLatin1String("access_token") && !access)
            access = value;
        else if (name == QLatin1String("refresh_token") && !refresh)
            refresh = value;
    }
    // A missing name, or one without '=', gives MissingTokens, but an empty value such as
    // "access_token=" counts as present.
    if (!access || !*access || !refresh || !*refresh)
        return AuthCallbackURL(Kind::MissingTokens);
    AuthCallbackURL callback(Kind::Tokens);
    callback.m_accessToken = **access;
    callback.m_refreshToken = **refresh;
    return callback;
}

} // namespace quillora
