#pragma once

#include <QString>

#include <optional>

namespace quillora {

// The browser's sign-in callback, "quillora://auth/callback?access_token=…&refresh_token=…",
// read from the URL's own text: QUrl would lower-case the scheme and host, and the callback
// must match them exactly.
class AuthCallbackURL final {
public:
    enum class Kind {
        NotACallback, // another URL: skipped without a word
        MissingTokens, // the callback, without both tokens
        Tokens,
    };

    static AuthCallbackURL parse(const QString &text);

    Kind kind() const { return m_kind; }
    // With Kind::Tokens: the first "access_token" and the first "refresh_token", decoded.
    const QString &accessToken() const { return m_accessToken; }
    const QString &refreshToken() const { return m_refreshToken; }

private:
    explicit AuthCallbackURL(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_accessToken;
    QString m_refreshToken;
};

} // namespace quillora
