#pragma once

#include "foundation/Async.h"
#include "services/app/UpdateItem.h"
#include "services/app/Updater.h"
#include "services/net/NetworkTiming.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace quillora {

class HttpClient;
class UpdaterDelegate;
class UpdateWindow;

// The software-update framework: reads a small JSON feed,
//     {"version": "1.4.0", "displayVersion": "1.4 (57)", "downloadPage": "https://..."}
// ("displayVersion" optional), at start and once a day, and when the user asks. A feed
// version newer than the running one is reported to the delegate and shown in the update
// window, whose button opens the download page. The download page must be https (or http
// on a loopback host): a feed naming anything else is refused, since the page is opened
// from a network answer. A feed that does not answer within the time limit fails the check.
// A failed check is logged as well as reported to the delegate. Main thread only.
class FeedUpdater final : public Updater {
public:
    struct Environment {
        // Null: the shared client.
        HttpClient *client = nullptr;
        // The waits between scheduled checks and the check's time limit.
        NetworkTiming timing;
        // Read at every check. Empty: ServiceEndpoints::updateFeed().
        std::function<QUrl()> feedURL;
        // Empty: appVersion(). A running version that is no version number counts as older
        // than every release.
        QString runningVersion;

        static Environment system();
    };

    // Seconds a check may take in all, and without a byte moving.
    static constexpr double checkTimeLimitSeconds = 30;
    static constexpr std::chrono::hours checkInterval {24};
    // A feed is a few hundred bytes; anything this large is not one.
    static constexpr qint64 maxFeedBytes = 64 * 1024;

    // `window` null: a found update is only reported.
    FeedUpdater(UpdaterDelegate &delegate, std::unique_ptr<UpdateWindow> window, Environment environment);
    ~FeedUpdater() override;

    // Checks now and then every checkInterval, skipping a turn while a check is running.
    void start();

    bool canCheckForUpdates() const override { return !m_checking; }
    void checkForUpdates() override;

    // The feed's release, or a QuilloraError with the text the user sees. A download page
    // that is not acceptable is logged.
    static UpdateItem readFeed(const QByteArray &body);

private:
    QCoro::Task<> runSchedule();
    QCoro::Task<> runCheck();

    UpdaterDelegate &m_delegate;
    std::unique_ptr<UpdateWindow> m_window;
    Environment m_environment;
    bool m_checking = false;
    // Last: ends a check in flight and the schedule before anything else goes.
    Lifetime m_lifetime;
};

} // namespace quillora
