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

QUrl ServiceEndpoints::join(const QUrl &origin, const QString &pathAndQuery)
{
    QString base = origin.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + pathAndQuery, QUrl::StrictMode);
}

static bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool ServiceEndpoints::isAcceptableOrigin(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl ServiceEndpoints::origin(const QString &key, const QString &productionDefault)
{
    if (const auto configured = UserDefaults::standard().stringValue(key)) {
        const QUrl url(*configured, QUrl::StrictMode);
        if (isAcceptableOrigin(url))
            return url;
    }
    return QUrl(productionDefault);
}

} // namespace quillora
