#pragma once

#include <QString>
#include <QUrl>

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

    // `origin` followed directly by `pathAndQuery` (which starts with "/").
    static QUrl join(const QUrl &origin, const QString &pathAndQuery);

    // Whether `url` may serve as an origin: https with a host, or http on a loopback host,
    // with no path beyond "/", no query, fragment or user info.
    static bool isAcceptableOrigin(const QUrl &url);

private:
    static QUrl origin(const QString &key, const QString &productionDefault);
};

} // namespace quillora
