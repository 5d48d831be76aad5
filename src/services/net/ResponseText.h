#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// Turns raw response bodies into texts fit for an error message or a log line: an answer
// may be a whole HTML page, carry terminal control sequences or echo a credential back.
class ResponseText final {
public:
    static constexpr int DefaultMaxCharacters = 300;

    // The body as UTF-8 text; none when it is not valid UTF-8.
    static std::optional<QString> utf8(const QByteArray &body);

    // `text` with every occurrence of each non-empty secret replaced by "[redacted]", line
    // breaks and tabs turned into spaces, other control characters removed, and cut to
    // `maxCharacters` user-perceived characters followed by "..." when longer.
    static QString forUser(const QString &text, const QStringList &secrets = {}, int maxCharacters = DefaultMaxCharacters);

    // `body` read as UTF-8 and made fit as above; `fallback` when it is not valid UTF-8.
    static QString fromBody(const QByteArray &body, const QString &fallback, const QStringList &secrets = {},
                            int maxCharacters = DefaultMaxCharacters);
};

} // namespace quillora
