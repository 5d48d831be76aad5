/*
 * Checks a JSON update feed for a version newer than the running one and reports the outcome to
 * the delegate. start() runs a schedule that launches a check and then sleeps checkInterval,
 * repeating until the updater is destroyed, and checkForUpdates() launches one on demand. Each
 * check sends a bounded GET, turns transport failures, non-success statuses and bad feeds into one
 * logged abortedWithError, and otherwise compares versions to call noUpdateFound or updateFound,
 * also showing the window when one was given. The constructor fills the environment's empty
 * members with real services.
 */
#include "services/app/FeedUpdater.h"

#include "foundation/ErrorDescription.h"
#include "foundation/TextTruncation.h"
#include "services/app/BundleVersion.h"
#include "services/app/SoftwareVersion.h"
#include "services/app/UpdateWindow.h"
#include "services/app/UpdaterDelegate.h"
#include "services/logging/Logger.h"
#include "services/net/HttpClient.h"
#include "services/net/JsonReader.h"
#include "services/net/ServiceEndpoints.h"

namespace quillora {

FeedUpdater::Environment FeedUpdater::Environment::system()
{
    return Environment{}; // every empty member is filled with the real one by the constructor
}

// Only empty members are replaced, so a test can inject any of client, sleep, time limit, feed URL
// or running version and keep the rest real.
FeedUpdater::FeedUpdater(UpdaterDelegate &delegate, std::unique_ptr<UpdateWindow> window, Environment environment)
    : m_delegate(delegate), m_window(std::move(window)), m_environment(std::move(environment))
{
    const NetworkTiming system = NetworkTiming::system();
    if (!m_environment.client)
        m_environment.client = &HttpClient::shared();
    if (!m_environment.timing.sleep)
        m_environment.timing.sleep = system.sleep;
    if (!m_environment.timing.timeLimit)
        m_environment.timing.timeLimit = system.timeLimit;
    if (!m_environment.feedURL)
        m_environment.feedURL = [] { return ServiceEndpoints::updateFeed(); };
    if (m_environment.runningVersion.isEmpty())
        m_environment.runningVersion = appVersion();
}

// m_lifetime, destroyed first, aborts a check in flight (unreported) and ends the schedule.
FeedUpdater::~FeedUpdater() = default;

void FeedUpdater::start()
{
    runSchedule();
}

void FeedUpdater::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    runCheck();
}

QCoro::Task<> FeedUpdater::runSchedule()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    for (;;) {
        // A check already running reports for this turn too.
        if (canCheckForUpdates())
            runCheck();
        co_await m_environment.timing.sleep(checkInterval, alive.token());
        // Ends here when the updater was destroyed during the sleep, so no member is read after
        // teardown.
        alive.check();
    }
}

QCoro::Task<> FeedUpdater::runCheck()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    m_checking = true;

    HttpRequest request;
    request.method = "GET";
    request.url = m_environment.feedURL();
    request.headers.append("Accept", "application/json");
    // The one bound on a check: without it a feed that never answers keeps it running.
    request.idleTimeout = m_environment.timing.timeLimit(checkTimeLimitSeconds);
    // Total equals idle, so a feed that keeps trickling bytes is bounded as well as one that stays
    // silent.
    request.totalTimeout = request.idleTimeout;
    request.maxResponseBytes = maxFeedBytes;

    HttpResponse response;
    std::exception_ptr failure;
    // The failure is kept rather than handled here so that alive.check() and the reset of
    // m_checking run first on either outcome.
    try {
        response = co_await m_environment.client->send(std::move(request), alive.token());
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    m_checking = false;

    UpdateItem item;
    try {
        if (failure)
            std::rethrow_exception(failure);
        // Network, status and decoding errors all take one path below: a single log line and one
        // abortedWithError, with no retry.
        if (!response.isSuccess())
            throw QuilloraError(
                QStringLiteral("The update server answered with HTTP status %1.").arg(response.statusCode));
        item = readFeed(response.body);
    } catch (...) {
        const QString message = describeError(std::current_exception());
        // A check that fails is the end of this network call, like a refresh out of attempts.
        Logger::shared().generalLogger.error(QStringLiteral("❌ Update check failed: ") + message);
        m_delegate.abortedWithError(message);
        co_return;
    }

    // readFeed took only a version number.
    const std::optional<SoftwareVersion> latest = SoftwareVersion::parse(item.version);
    const std::optional<SoftwareVersion> running = SoftwareVersion::parse(m_environment.runningVersion);
    // A running version that does not parse counts as older, so the feed's item is offered; equal
    // versions give noUpdateFound.
    if (running && *latest <= *running) {
        m_delegate.noUpdateFound();
        co_return;
    }
    m_delegate.updateFound(item);
    if (m_window)
        m_window->showUpdate(item);
}

UpdateItem FeedUpdater::readFeed(const QByteArray &body)
{
    const JsonReader feed = JsonReader::parse(body);
    UpdateItem item;
    // Trimmed before parsing, so whitespace around the number in the feed does not make it fail.
    item.version = feed.requiredString(QStringLiteral("version")).trimmed();
    if (!SoftwareVersion::parse(item.version))
        throw JsonDecodingError(QStringLiteral("\"version\" is not a version number."));
    item.displayVersion = feed.optionalString(QStringLiteral("displayVersion")).value_or(QString()).trimmed();
    // A missing or blank displayVersion falls back to the version, so the label shown is never
    // empty.
    if (item.displayVersion.isEmpty())
        item.displayVersion = item.version;
    const QString page = feed.requiredString(QStringLiteral("downloadPage"));
    // StrictMode leaves a malformed address invalid instead of repairing it, so
    // isAcceptableAddress judges it as written.
    item.downloadPage = QUrl(page, QUrl::StrictMode);
    if (!ServiceEndpoints::isAcceptableAddress(item.downloadPage)) {
        // Cut: the text comes from the network and may be as long as the feed.
        Logger::shared().generalLogger.error(QStringLiteral("❌ Update feed refused: its download page is not an https address: ")
                                             + truncatedWithEllipsis(page, 200));
        throw QuilloraError(
            QStringLiteral("The update information names a download page that is not a secure web address."));
    }
    return item;
}

} // namespace quillora
