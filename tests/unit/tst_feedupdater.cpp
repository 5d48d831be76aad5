/*
 * Exercises the feed-based update checker end to end against a local HTTP server. Each test sets
 * the server's answer for the feed path, builds an updater through makeUpdater, starts a check and
 * waits in waitForReports until the recording delegate holds the expected number of reports. The
 * delegate keeps every outcome in order and signals after each one, and the window appends each
 * shown item to m_shown, so a test can check both what was reported and what was shown. The
 * environment sends sleeps to the manual clock and time-limit requests to a lambda that records
 * the seconds asked and answers with m_limit, which the hang tests shorten to 300 ms. init builds
 * every collaborator fresh, and cleanup destroys the updater before the objects it refers to.
 */
#include "services/app/FeedUpdater.h"
#include "services/app/UpdateManager.h"
#include "services/app/UpdateWindow.h"
#include "services/app/UpdaterDelegate.h"
#include "services/net/HttpClient.h"
#include "services/net/URLError.h"

#include "HttpTestServer.h"
#include "ManualClock.h"
#include "MemoryLogSink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// What the updater reported, in order.
class RecordingDelegate final : public QObject, public UpdaterDelegate {
    Q_OBJECT
public:
    // One call on the delegate: kind names the method, and only the fields that method receives
    // are filled, while the others stay default-constructed.
    struct Report {
        QString kind; // "found", "none" or "error"
        UpdateItem item;
        QString message;
    };
    // Every call, oldest first; waitForReports counts this list.
    QList<Report> reports;

    void updateFound(const UpdateItem &item) override { add({QStringLiteral("found"), item, {}}); }
    void noUpdateFound() override { add({QStringLiteral("none"), {}, {}}); }
    void abortedWithError(const QString &message) override { add({QStringLiteral("error"), {}, message}); }

Q_SIGNALS:
    // Emitted after each report is stored, so a listener woken by it already finds the new entry
    // in reports.
    void reported();

private:
    void add(Report report)
    {
        // Appended before the signal is emitted, so a QSignalSpy waiter that reads reports on
        // waking sees the entry.
        reports.append(std::move(report));
        Q_EMIT reported();
    }
};

// Window that only records: each item the updater shows goes into a list the test owns.
class RecordingWindow final : public UpdateWindow {
public:
    // Holds a reference, so the list must outlive the window; the fixture's m_shown does, because
    // the updater holding the window is destroyed first.
    explicit RecordingWindow(QList<UpdateItem> &shown) : m_shown(shown) {}
    void showUpdate(const UpdateItem &item) override { m_shown.append(item); }

private:
    QList<UpdateItem> &m_shown;
};

QByteArray jsonOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Feed body with the two members a valid answer needs; page defaults to an https address, so
// callers that vary only the version pass the download-page check.
QByteArray feed(const QString &version, const QString &page = QStringLiteral("https://quillora.example/download"))
{
    return jsonOf({{"version", version}, {"downloadPage", page}});
}

} // namespace

class TestFeedUpdater : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Calls sharedLogSink once before the first test, so the sink exists before any updater writes
    // to it.
    void initTestCase() { sharedLogSink(); }
    // Each test gets fresh objects and empty records, so reports, shown items, time-limit requests
    // and log lines from one test never count in the next.
    void init()
    {
        m_server = std::make_unique<HttpTestServer>();
        m_client = std::make_unique<HttpClient>();
        m_clock = std::make_unique<ManualClock>();
        m_delegate = std::make_unique<RecordingDelegate>();
        m_shown.clear();
        m_timeLimits.clear();
        // The default bound is long enough that only the hang tests, which set 300 ms, ever reach
        // it.
        m_limit = 10s;
        sharedLogSink().clear();
    }
    void cleanup()
    {
        // The updater goes first: it was built with a reference to the delegate, the client
        // pointer and the clock's sleep function, so it must not outlive any of them.
        m_updater.reset();
        m_delegate.reset();
        m_clock.reset();
        m_client.reset();
        m_server.reset();
    }

    // found is true only when the published version is newer than the running one.
    void outcomeByVersion_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("found");
        QTest::newRow("newer patch") << QStringLiteral("1.4.0") << QStringLiteral("1.4.1") << true;
        QTest::newRow("newer minor") << QStringLiteral("1.4.0") << QStringLiteral("1.5") << true;
        // Components compare as numbers: compared as text, 1.10 would sort before 1.9.
        QTest::newRow("1.10 after 1.9") << QStringLiteral("1.9") << QStringLiteral("1.10") << true;
        QTest::newRow("same") << QStringLiteral("1.4.0") << QStringLiteral("1.4.0") << false;
        // A missing trailing component counts as equal here: 1.4 against 1.4.0 is no update.
        QTest::newRow("same, fewer components") << QStringLiteral("1.4.0") << QStringLiteral("1.4") << false;
        QTest::newRow("older") << QStringLiteral("1.4.0") << QStringLiteral("1.3.9") << false;
        QTest::newRow("1.9 before 1.10") << QStringLiteral("1.10") << QStringLiteral("1.9") << false;
        // A running version that is not a version number lets any published version count as
        // newer.
        QTest::newRow("running version unknown") << QStringLiteral("unknown") << QStringLiteral("0.0.1") << true;
    }
    void outcomeByVersion()
    {
        QFETCH(QString, running);
        QFETCH(QString, published);
        QFETCH(bool, found);
        m_server->setResponse("/updates/feed.json", HttpTestServer::Response::json(200, feed(published)));
        makeUpdater(running);

        // canCheckForUpdates is false from the call until the report arrives, then true again.
        QVERIFY(m_updater->canCheckForUpdates());
        m_updater->checkForUpdates();
        QVERIFY(!m_updater->canCheckForUpdates());
        QVERIFY(waitForReports(1));
        QVERIFY(m_updater->canCheckForUpdates());

        // A reference to the first entry; waitForReports(1) has made sure it exists.
        const auto &report = m_delegate->reports.first();
        QCOMPARE(report.kind, found ? QStringLiteral("found") : QStringLiteral("none"));
        // The window is shown exactly when an update is found, and with the same download page as
        // the report.
        QCOMPARE(m_shown.size(), found ? 1 : 0);
        if (found) {
            QCOMPARE(report.item.version, published);
            QCOMPARE(report.item.displayVersion, published);
            QCOMPARE(report.item.downloadPage, QUrl(QStringLiteral("https://quillora.example/download")));
            QCOMPARE(m_shown.first().downloadPage, report.item.downloadPage);
        }
        // One GET with a JSON Accept header per check, and the time limit asked for exactly once,
        // with the updater's own constant.
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().target, QByteArray("/updates/feed.json"));
        QCOMPARE(requests.first().header("Accept"), QByteArray("application/json"));
        QCOMPARE(m_timeLimits, (QList<double>{FeedUpdater::checkTimeLimitSeconds}));
    }

    // displayVersion falls back to the version when it is null, blank or absent; the version
    // itself is trimmed, so " 2.1 " shows as 2.1.
    void displayVersion_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        const QString page = QStringLiteral("https://q.example/");
        QTest::newRow("given") << jsonOf({{"version", "2.1"}, {"displayVersion", "2.1 (build 57)"}, {"downloadPage", page}})
                               << QStringLiteral("2.1 (build 57)");
        QTest::newRow("null") << jsonOf({{"version", "2.1"}, {"displayVersion", QJsonValue::Null}, {"downloadPage", page}})
                              << QStringLiteral("2.1");
        QTest::newRow("blank") << jsonOf({{"version", " 2.1 "}, {"displayVersion", "  "}, {"downloadPage", page}})
                               << QStringLiteral("2.1");
        QTest::newRow("absent, extra keys ignored")
            << jsonOf({{"version", "2.1"}, {"downloadPage", page}, {"notes", "..."}}) << QStringLiteral("2.1");
    }
    void displayVersion()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        m_server->setResponse("/updates/feed.json", HttpTestServer::Response::json(200, body));
        // Running 2.0 makes every row's 2.1 newer, so each row ends in found.
        makeUpdater(QStringLiteral("2.0"));
        m_updater->checkForUpdates();
        QVERIFY(waitForReports(1));
        QCOMPARE(m_delegate->reports.first().kind, QStringLiteral("found"));
        QCOMPARE(m_delegate->reports.first().item.displayVersion, shown);
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown.first().displayVersion, shown);
    }

    // Each row pairs a bad answer with the exact message the delegate must get; the read failures
    // share one prefix followed by the first problem found.
    void failures_data()
    {
        QTest::addColumn<HttpTestServer::Response>("response");
        QTest::addColumn<QString>("message");
        using R = HttpTestServer::Response;
        const QString unreadable = QStringLiteral("The response could not be read: ");
        const QString status = QStringLiteral("The update server answered with HTTP status %1.");
        const QString page = QStringLiteral("https://q.example/");
        QTest::newRow("HTTP 503") << R::json(503, feed(QStringLiteral("9.0"))) << status.arg(503);
        QTest::newRow("HTTP 404") << R::text(404, "not here") << status.arg(404);
        // A 302 is not followed: its status is the error, and the Location target is never asked
        // for.
        QTest::newRow("redirect, not followed")
            << R::text(302, "").withHeader("Location", "https://elsewhere.example/feed.json") << status.arg(302);
        QTest::newRow("not JSON") << R::text(200, "<html>maintenance</html>", "text/html")
                                  << unreadable + QStringLiteral("it is not valid JSON.");
        QTest::newRow("array") << R::json(200, "[]") << unreadable + QStringLiteral("it is not a JSON object.");
        // The version member is checked before downloadPage, and a displayVersion that is present
        // must be a string.
        QTest::newRow("no version") << R::json(200, jsonOf({{"downloadPage", page}}))
                                    << unreadable + QStringLiteral("\"version\" is missing.");
        QTest::newRow("version a number") << R::json(200, jsonOf({{"version", 1.5}, {"downloadPage", page}}))
                                          << unreadable + QStringLiteral("\"version\" is not a string.");
        QTest::newRow("version not a number") << R::json(200, feed(QStringLiteral("1.x")))
                                              << unreadable + QStringLiteral("\"version\" is not a version number.");
        QTest::newRow("no download page") << R::json(200, jsonOf({{"version", "9.0"}}))
                                          << unreadable + QStringLiteral("\"downloadPage\" is missing.");
        QTest::newRow("display version not a string")
            << R::json(200, jsonOf({{"version", "9.0"}, {"displayVersion", 9}, {"downloadPage", page}}))
            << unreadable + QStringLiteral("\"displayVersion\" is not a string.");
        // 100 * 1024 = 102400 padding characters push the body over the client's size limit, so
        // the check fails with the URL error for too much data rather than a parse message.
        QTest::newRow("far too large")
            << R::json(200, jsonOf({{"version", "9.0"}, {"downloadPage", page}, {"pad", QString(100 * 1024, QLatin1Char('x'))}}))
            << URLError(URLError::DataLengthExceedsMaximum).errorDescription();
    }
    void failures()
    {
        QFETCH(HttpTestServer::Response, response);
        QFETCH(QString, message);
        m_server->setResponse("/updates/feed.json", response);
        makeUpdater(QStringLiteral("1.0"));
        m_updater->checkForUpdates();
        QVERIFY(waitForReports(1));
        QCOMPARE(m_delegate->reports.first().kind, QStringLiteral("error"));
        QCOMPARE(m_delegate->reports.first().message, message);
        QVERIFY(m_shown.isEmpty());
        // A failed check frees the updater for the next one.
        QVERIFY(m_updater->canCheckForUpdates());
    }

    // A failed check leaves a line in the log, at the level of the other network failures,
    // besides the message the delegate gets.
    void failuresAreLogged_data()
    {
        QTest::addColumn<HttpTestServer::Response>("response");
        QTest::addColumn<QString>("message");
        using R = HttpTestServer::Response;
        // An answer that never comes; with m_limit at 300 ms this row ends in the timeout error.
        R hang;
        hang.hang = true;
        QTest::newRow("no answer") << hang << URLError(URLError::TimedOut).errorDescription();
        QTest::newRow("garbage") << R::text(200, "\x89PNG\r\n\x1a\n garbage", "application/json")
                                 << QStringLiteral("The response could not be read: it is not valid JSON.");
        // This body also lacks downloadPage, yet the expected message is the size error, so the
        // size limit decides before the content is examined.
        QTest::newRow("too large")
            << R::json(200, jsonOf({{"version", "9.0"}, {"pad", QString(100 * 1024, QLatin1Char('x'))}}))
            << URLError(URLError::DataLengthExceedsMaximum).errorDescription();
    }
    void failuresAreLogged()
    {
        QFETCH(HttpTestServer::Response, response);
        QFETCH(QString, message);
        m_server->setResponse("/updates/feed.json", response);
        // Short bound, so the hang row times out quickly.
        m_limit = 300ms;
        makeUpdater(QStringLiteral("1.0"));
        m_updater->checkForUpdates();
        // A hang guard only: the bound is 300 ms.
        QVERIFY(waitForReports(1, 30000));
        QCOMPARE(m_delegate->reports.first().message, message);
        QList<MemoryLogSink::Line> failures;
        // Keeps only failure lines, so other log output from the check does not change the count.
        for (const MemoryLogSink::Line &line : sharedLogSink().lines()) {
            if (line.message.startsWith(QStringLiteral("❌ Update check failed")))
                failures << line;
        }
        // Exactly one line per failed check, carrying the same message the delegate got, at error
        // level in the General category.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().message, QStringLiteral("❌ Update check failed: ") + message);
        QCOMPARE(levelName(failures.first().level), QStringLiteral("error"));
        QCOMPARE(failures.first().category, QStringLiteral("General"));
    }

    // The page is opened from a network answer: only https, or http on this machine.
    void downloadPages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << QStringLiteral("https://quillora.example/download?os=linux") << true;
        QTest::newRow("http loopback") << QStringLiteral("http://127.0.0.1:8080/download") << true;
        QTest::newRow("http localhost") << QStringLiteral("http://localhost/download") << true;
        QTest::newRow("http remote") << QStringLiteral("http://quillora.example/download") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://quillora.example/pub") << false;
        QTest::newRow("own scheme") << QStringLiteral("quillora://auth/callback") << false;
        QTest::newRow("user info posing as host") << QStringLiteral("https://quillora.example@evil.example/") << false;
        QTest::newRow("relative") << QStringLiteral("/download") << false;
        QTest::newRow("empty") << QString() << false;
        // 24 + 300 = 324 characters, over the 200 that the refusal line keeps, so the logged
        // address is its first 200 characters followed by "...".
        QTest::newRow("long, logged cut") << QStringLiteral("http://quillora.example/") + QString(300, QLatin1Char('a')) << false;
    }
    void downloadPages()
    {
        QFETCH(QString, page);
        QFETCH(bool, accepted);
        m_server->setResponse("/updates/feed.json", HttpTestServer::Response::json(200, feed(QStringLiteral("9.0"), page)));
        makeUpdater(QStringLiteral("1.0"));
        m_updater->checkForUpdates();
        QVERIFY(waitForReports(1));
        const auto &report = m_delegate->reports.first();
        // Collected before the branch, so the accepted case can assert that no refusal was logged.
        const QStringList refusals = sharedLogSink().messages().filter(QStringLiteral("Update feed refused"));
        if (accepted) {
            QCOMPARE(report.kind, QStringLiteral("found"));
            QCOMPARE(report.item.downloadPage, QUrl(page));
            QCOMPARE(m_shown.size(), 1);
            QVERIFY(refusals.isEmpty());
            return;
        }
        QCOMPARE(report.kind, QStringLiteral("error"));
        QCOMPARE(report.message, QStringLiteral("The update information names a download page that is not a secure web address."));
        QVERIFY(m_shown.isEmpty());
        // Mirrors the cut in the log: at most 200 characters of the page, with "..." only when the
        // page was longer.
        const QString shown = page.size() > 200 ? page.left(200) + QStringLiteral("...") : page;
        const QString line = QStringLiteral("❌ Update feed refused: its download page is not an https address: ") + shown;
        QCOMPARE(refusals, QStringList{line});
        // Every log line equal to the refusal must be at error level.
        for (const MemoryLogSink::Line &logged : sharedLogSink().lines()) {
            if (logged.message == line)
                QCOMPARE(levelName(logged.level), QStringLiteral("error"));
        }
    }

    // Without a bound the check, and the manager's "checking", would wait for ever.
    void feedThatNeverAnswersFailsAfterTheBound()
    {
        HttpTestServer::Response hang;
        hang.hang = true;
        m_server->setResponse("/updates/feed.json", hang);
        m_limit = 300ms;
        makeUpdater(QStringLiteral("1.0"));
        m_updater->checkForUpdates();
        // Waits until the request reaches the server, so the check is known to be in flight before
        // canCheckForUpdates is asked.
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(!m_updater->canCheckForUpdates());
        // A hang guard only: the bound is 300 ms.
        QVERIFY(waitForReports(1, 30000));
        QCOMPARE(m_delegate->reports.first().kind, QStringLiteral("error"));
        QCOMPARE(m_delegate->reports.first().message, URLError(URLError::TimedOut).errorDescription());
        QVERIFY(m_updater->canCheckForUpdates());
        // The bound comes from the time-limit callback, asked once with the updater's constant;
        // the 300 ms is the test's answer to it.
        QCOMPARE(m_timeLimits, (QList<double>{FeedUpdater::checkTimeLimitSeconds}));
    }

    void checksAtStartAndDaily()
    {
        m_server->setResponse("/updates/feed.json", HttpTestServer::Response::json(200, feed(QStringLiteral("1.0"))));
        makeUpdater(QStringLiteral("1.0"));
        // Building the updater alone sends nothing; start triggers the first check.
        QVERIFY(m_server->requests().isEmpty());
        m_updater->start();
        QVERIFY(waitForReports(1));
        // After the first check the updater asks the clock for one 24 h wait.
        QCOMPARE(m_clock->requested(), (QList<std::chrono::milliseconds>{24h}));
        // 23 h falls short of the wait; processEvents lets any due wakeup run, and none does, so
        // the request count stays at 1.
        m_clock->advance(23h);
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requests().size(), 1);
        // The last hour completes the 24 h wait and the second check runs; a second wait request
        // shows that the schedule goes on.
        m_clock->advance(1h);
        QVERIFY(waitForReports(2));
        QCOMPARE(m_server->requests().size(), 2);
        // Published 1.0 equals running 1.0, hence none.
        QCOMPARE(m_delegate->reports.at(1).kind, QStringLiteral("none"));
        QCOMPARE(m_clock->requested().size(), 2);
    }

    // While a check runs, neither the user nor the schedule starts another; the running one
    // reports once.
    void oneCheckAtATime()
    {
        auto slow = HttpTestServer::Response::json(200, feed(QStringLiteral("1.0")));
        // 300 ms before the headers keeps the first check running while the other calls arrive.
        slow.delayBeforeHeaders = 300ms;
        m_server->setResponse("/updates/feed.json", slow);
        makeUpdater(QStringLiteral("1.0"));
        m_updater->checkForUpdates();
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(!m_updater->canCheckForUpdates());
        // Both are ignored while the check runs: no second request and no second report.
        m_updater->checkForUpdates();
        m_updater->start(); // its first turn falls while the check runs
        QVERIFY(waitForReports(1));
        // The wait set up by start is still pending: its first turn was skipped, and the schedule
        // kept.
        QCOMPARE(m_clock->pendingWaits(), 1);

        // The next check, once this one is over, is the second request.
        m_server->setResponse("/updates/feed.json", HttpTestServer::Response::json(200, feed(QStringLiteral("1.0"))));
        m_updater->checkForUpdates();
        QVERIFY(waitForReports(2));
        // Two requests in all show that the ignored calls sent nothing.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_delegate->reports.size(), 2);
    }

    void destroyedMidCheckReportsNothing()
    {
        HttpTestServer::Response hang;
        hang.hang = true;
        m_server->setResponse("/updates/feed.json", hang);
        makeUpdater(QStringLiteral("1.0"));
        m_updater->start();
        QVERIFY(m_server->waitForRequests(1));
        // The hanging answer holds the connection open.
        QCOMPARE(m_server->hangingConnections(), 1);
        // Destroying the updater mid-check must abort the request, cancel the clock wait and
        // report nothing.
        m_updater.reset();
        // The request is aborted, not left to the bound.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->hangingConnections(), 0, 10000);
        // No scheduled wait remains after destruction.
        QCOMPARE(m_clock->pendingWaits(), 0);
        QVERIFY(m_delegate->reports.isEmpty());
    }

    // The manager over the real updater: a user check ends in what the feed says, and in an
    // error when the feed does not answer.
    void managerOverTheFeed_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("update found") << true;
        QTest::newRow("feed never answers") << false;
    }
    void managerOverTheFeed()
    {
        QFETCH(bool, answers);
        HttpTestServer::Response response = HttpTestServer::Response::json(
            200, jsonOf({{"version", "1.5"}, {"displayVersion", "1.5 (99)"}, {"downloadPage", "https://quillora.example/download"}}));
        response.hang = !answers;
        m_server->setResponse("/updates/feed.json", response);
        m_limit = 300ms;
        // The manager is given a factory that builds the updater around the manager's own
        // delegate, with the recording window and a 1.4 environment.
        UpdateManager manager(
            [this](UpdaterDelegate &delegate) {
                return std::make_unique<FeedUpdater>(delegate, std::make_unique<RecordingWindow>(m_shown),
                                                     environment(QStringLiteral("1.4")));
            },
            m_clock->sleepFunction());
        // Two state changes are awaited: one into checking, one into the outcome.
        QSignalSpy changes(&manager, &UpdateManager::checkStateChanged);
        manager.checkForUpdates();
        // checking is set synchronously by checkForUpdates.
        QCOMPARE(manager.checkState(), UpdateCheckState::checking());
        QVERIFY(!manager.controller().canCheckForUpdates());
        // A hang guard only: the bound is 300 ms.
        while (changes.size() < 2)
            QVERIFY(changes.wait(30000));
        if (answers) {
            // The available state carries the display version, not the plain version.
            QCOMPARE(manager.checkState(), UpdateCheckState::available(QStringLiteral("1.5 (99)")));
            QCOMPARE(m_shown.size(), 1);
        } else {
            QCOMPARE(manager.checkState(), UpdateCheckState::error(URLError(URLError::TimedOut).errorDescription()));
            QVERIFY(m_shown.isEmpty());
        }
        QVERIFY(manager.controller().canCheckForUpdates());
    }

private:
    // Environment for one updater: the real HTTP client, manual-clock sleeps, a recorded time
    // limit and the server's feed URL.
    FeedUpdater::Environment environment(const QString &running)
    {
        FeedUpdater::Environment environment;
        environment.client = m_client.get();
        environment.timing.sleep = m_clock->sleepFunction();
        // Records each requested limit in seconds and answers with m_limit, so tests control the
        // actual bound and can check what was asked for.
        environment.timing.timeLimit = [this](double seconds) {
            m_timeLimits << seconds;
            return m_limit;
        };
        // Evaluated when the updater asks, giving the server's address for the feed path.
        environment.feedURL = [this] { return m_server->url(QStringLiteral("/updates/feed.json")); };
        environment.runningVersion = running;
        return environment;
    }
    void makeUpdater(const QString &running)
    {
        // Replaces any earlier updater; the new window writes into m_shown.
        m_updater = std::make_unique<FeedUpdater>(*m_delegate, std::make_unique<RecordingWindow>(m_shown), environment(running));
    }
    // Waits until at least count reports exist. The count is checked before each wait, so reports
    // that arrived earlier return at once; a wait of timeoutMs with no new report gives false,
    // which every caller must check.
    [[nodiscard]] bool waitForReports(int count, int timeoutMs = 10000)
    {
        QSignalSpy reported(m_delegate.get(), &RecordingDelegate::reported);
        while (m_delegate->reports.size() < count) {
            if (!reported.wait(timeoutMs))
                return false;
        }
        return true;
    }

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<RecordingDelegate> m_delegate;
    QList<UpdateItem> m_shown;
    QList<double> m_timeLimits;
    // Bound handed to the updater through the time-limit callback.
    std::chrono::milliseconds m_limit {10s};
    // Declared last, so even by default it would be destroyed before the objects it refers to.
    std::unique_ptr<FeedUpdater> m_updater;
};

QTEST_GUILESS_MAIN(TestFeedUpdater)
#include "tst_feedupdater.moc"
