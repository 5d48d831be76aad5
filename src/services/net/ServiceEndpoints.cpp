/*
 * Resolves each service origin from a user-defaults string that is parsed strictly and checked by
 * an acceptance rule. The hard-coded production URL is used when the key is absent or the value is
 * rejected. Origins must pass the stricter origin rule, while the update feed passes the address
 * rule and so may carry a path.
 */
#include "services/net/ServiceEndpoints.h"

#include "foundation/UserDefaults.h"

#include <QHostAddress>

namespace quillora {

QUrl ServiceEndpoints::accountSite()
{
    return origin(QStringLiteral("accountSiteOrigin"), QStringLiteral("https://quillora.app"));
}

QUrl ServiceEndpoints::authService()
{
    return origin(QStringLiteral("authServiceOrigin"), QStringLiteral("https://auth.quillora.app"));
}

QUrl ServiceEndpoints::cloudService()
{
    return origin(QStringLiteral("cloudServiceOrigin"), QStringLiteral("https://api.quillora.app"));
}

QUrl ServiceEndpoints::openAI()
{
    return origin(QStringLiteral("openAIOrigin"), QStringLiteral("https://api.openai.com"));
}

QUrl ServiceEndpoints::searchSite()
{
    return origin(QStringLiteral("searchSiteOrigin"), QStringLiteral("https://www.perplexity.ai"));
}

QUrl ServiceEndpoints::updateFeed()
{
    // A configured feed URL may keep its path and query; otherwise the fixed feed path is joined
    // onto whichever account-site origin is in effect, configured or default.
    if (const auto url = configured(QStringLiteral("updateFeedURL"), isAcceptableAddress))
        return *url;
    return join(accountSite(), QStringLiteral("/updates/linux.json"));
}

QUrl ServiceEndpoints::join(const QUrl &origin, const QString &pathAndQuery)
{
    // The origin's path, query and fragment are dropped and trailing slashes chopped, so an origin
    // written with or without a final "/" yields exactly one slash before "/v1/models".
    QString base = origin.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + pathAndQuery, QUrl::StrictMode);
}

static bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only the name localhost and IP literals count; other host names are not resolved, so a name
    // that points at loopback still needs https.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool ServiceEndpoints::isAcceptableAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

bool ServiceEndpoints::isAcceptableOrigin(const QUrl &url)
{
    if (!isAcceptableAddress(url) || url.hasQuery() || url.hasFragment())
        return false;
    return url.path().isEmpty() || url.path() == QLatin1String("/");
}

std::optional<QUrl> ServiceEndpoints::configured(const QString &key, bool (*acceptable)(const QUrl &))
{
    const auto value = UserDefaults::standard().stringValue(key);
    if (!value)
        return std::nullopt;
    const QUrl url(*value, QUrl::StrictMode);
    // A value that fails to parse under StrictMode is invalid and so rejected here like any other
    // unacceptable URL.
    if (!acceptable(url))
        return std::nullopt;
    return url;
}

QUrl ServiceEndpoints::origin(const QString &key, const QString &productionDefault)
{
    return configured(key, isAcceptableOrigin).value_or(QUrl(productionDefault));
}

} // namespace quillora
