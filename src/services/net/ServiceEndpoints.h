#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quillora {

// The network origins the system talks to. Each is a user-defaults value with a production
// default, so tests (and staging) can point them elsewhere. An origin must be HTTPS; plain
// http is accepted only for loopback hosts. An unusable value falls back to the default.
class ServiceEndpoints final {
public:
    static QUrl accountSite();    // key "accountSiteOrigin"
    static QUrl authService();    // key "authServiceOrigin"
    static QUrl cloudService();   // key "cloudServiceOrigin"
    static QUrl openAI();         // key "openAIOrigin"
    static QUrl searchSite();     // key "searchSiteOrigin"
    // A whole URL, not an origin; by default the feed under the account site.
    static QUrl updateFeed();     // key "updateFeedURL"

    // `origin` followed directly by `pathAndQuery` (which starts with "/").
    static QUrl join(const QUrl &origin, const QString &pathAndQuery);

    // Whether `url` may serve as an origin: https with a host, or http on a loopback host,
    // with no path beyond "/", no query, fragment or user info.
    static bool isAcceptableOrigin(const QUrl &url);
    // Whether `url` may be fetched or opened: https with a host, or http on a loopback host,
    // with no user info (which could pass one host off as another).
    static bool isAcceptableAddress(const QUrl &url);

private:
    static QUrl origin(const QString &key, const QString &productionDefault);
    // The value under `key` when it passes `acceptable`.
    static std::optional<QUrl> configured(const QString &key, bool (*acceptable)(const QUrl &));
};

} // namespace quillora
