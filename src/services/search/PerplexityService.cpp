#include "services/search/PerplexityService.h"

#include "foundation/TextTruncation.h"
#include "services/logging/Logger.h"
#include "services/net/ServiceEndpoints.h"

#include <QDesktopServices>

namespace quillora {

namespace {
// What a query component may carry as it is, except the characters that mean something
// to the search site's query parser: "&" and "=" split parameters, "+" reads as a space,
// "?" and "#" end or restart parts of the URL. Those are encoded so that what was said
// ("C++ & Rust") is what is searched for.
const QByteArray KeptAsIs = QByteArrayLiteral("!$'()*,;:@/");
} // namespace

void PerplexityService::search(const QString &query) const
{
    const LogHandle &log = Logger::shared().transcriptionLogger;
    if (query.trimmed().isEmpty()) {
        log.notice(QStringLiteral("⚠️ Empty query, not opening Perplexity"));
        return;
    }
    log.info(QStringLiteral("🔍 Opening Perplexity search: ") + truncatedWithEllipsis(query, 50));
    const std::optional<QUrl> url = buildSearchURL(query);
    if (!url)
        return;
    QDesktopServices::openUrl(*url);
}

std::optional<QUrl> PerplexityService::buildSearchURL(const QString &query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QByteArray encoded = QUrl::toPercentEncoding(trimmed, KeptAsIs);
    const QByteArray text = ServiceEndpoints::join(ServiceEndpoints::searchSite(), QStringLiteral("/search?q=")).toEncoded() + encoded;
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid()) {
        Logger::shared().transcriptionLogger.error(QStringLiteral("❌ Failed to create URL from: ") + QString::fromUtf8(text));
        return std::nullopt;
    }
    return url;
}

} // namespace quillora
