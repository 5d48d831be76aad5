/*
 * Tests ServiceEndpoints, which chooses the URLs for the cloud service, the account site and the
 * update feed, using overrides from UserDefaults only when they pass an origin check and otherwise
 * falling back to the production values. initTestCase turns on the QStandardPaths test mode before
 * any defaults are touched, and cleanup removes the three override keys after every test function
 * and data row, so a value set in one row never reaches the next. acceptableOrigins gives the rule
 * on its own: https, or plain http only to a loopback host, with no path, query or user info. The
 * other tests follow the overrides through cloudService, updateFeed and join.
 */
#include "foundation/UserDefaults.h"
#include "services/net/ServiceEndpoints.h"

#include <QStandardPaths>
#include <QTest>

using namespace quillora;

class TestServiceEndpoints : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Test mode sends standard locations to a test-only area; it has to be enabled before
    // UserDefaults is first used.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup()
    {
        // QtTest calls cleanup after each data row as well, so updateFeed rows start with no
        // overrides.
        for (const char *key : {"cloudServiceOrigin", "accountSiteOrigin", "updateFeedURL"})
            UserDefaults::standard().remove(QLatin1String(key));
    }

    void acceptableOrigins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("https") << QStringLiteral("https://api.example.com") << true;
        QTest::newRow("https with port and slash") << QStringLiteral("https://api.example.com:8443/") << true;
        QTest::newRow("http loopback v4") << QStringLiteral("http://127.0.0.1:8080") << true;
        QTest::newRow("http loopback other") << QStringLiteral("http://127.5.0.1:8080") << true;
        QTest::newRow("http localhost") << QStringLiteral("http://localhost:8080") << true;
        QTest::newRow("http loopback v6") << QStringLiteral("http://[::1]:8080") << true;
        QTest::newRow("http remote") << QStringLiteral("http://api.example.com") << false;
        QTest::newRow("http private address") << QStringLiteral("http://192.168.1.2") << false;
        // The host is a DNS name that only begins like a loopback address; the check has to look
        // at the parsed host, not at a text prefix.
        QTest::newRow("http host posing as loopback") << QStringLiteral("http://127.0.0.1.example.com") << false;
        QTest::newRow("other scheme") << QStringLiteral("ftp://api.example.com") << false;
        // An origin may end in "/" (as in the row above) but may not carry a real path.
        QTest::newRow("with path") << QStringLiteral("https://api.example.com/v2") << false;
        QTest::newRow("with query") << QStringLiteral("https://api.example.com?x=1") << false;
        // User info is refused even over https.
        QTest::newRow("with credentials") << QStringLiteral("https://user:pw@api.example.com") << false;
        QTest::newRow("no host") << QStringLiteral("https://") << false;
        QTest::newRow("garbage") << QStringLiteral("not a url") << false;
    }
    void acceptableOrigins()
    {
        QFETCH(QString, origin);
        QFETCH(bool, acceptable);
        // StrictMode parsing makes malformed input yield an invalid URL, which must be judged not
        // acceptable.
        QCOMPARE(ServiceEndpoints::isAcceptableOrigin(QUrl(origin, QUrl::StrictMode)), acceptable);
    }

    void configuredOriginOrDefault()
    {
        // Read before any override is set, so this is the built-in production origin that the
        // refused overrides must fall back to.
        const QUrl production = ServiceEndpoints::cloudService();
        QCOMPARE(production.scheme(), QStringLiteral("https"));

        UserDefaults::standard().setValue(QStringLiteral("cloudServiceOrigin"), QStringLiteral("http://127.0.0.1:4567"));
        // join appends a path to the configured loopback origin, keeping its port.
        QCOMPARE(ServiceEndpoints::join(ServiceEndpoints::cloudService(), QStringLiteral("/api/translate")),
                 QUrl(QStringLiteral("http://127.0.0.1:4567/api/translate")));

        // A plain-http remote origin is refused rather than used.
        UserDefaults::standard().setValue(QStringLiteral("cloudServiceOrigin"), QStringLiteral("http://api.example.com"));
        QCOMPARE(ServiceEndpoints::cloudService(), production);
        // So is a value of the wrong type.
        UserDefaults::standard().setValue(QStringLiteral("cloudServiceOrigin"), true);
        // A boolean in the key is ignored in the same way as a refused URL.
        QCOMPARE(ServiceEndpoints::cloudService(), production);
    }

    void updateFeed_data()
    {
        QTest::addColumn<QVariant>("accountSite");
        QTest::addColumn<QVariant>("configured");
        QTest::addColumn<QString>("feed");
        // With nothing configured, the feed is the production one.
        const QString production = QStringLiteral("https://quillora.app/updates/linux.json");
        QTest::newRow("production") << QVariant() << QVariant() << production;
        // With only the account site set, the feed is that origin plus "/updates/linux.json".
        QTest::newRow("under the configured account site")
            << QVariant(QStringLiteral("http://127.0.0.1:4567")) << QVariant() << QStringLiteral("http://127.0.0.1:4567/updates/linux.json");
        // Unlike an origin, a configured feed URL keeps its path and query.
        QTest::newRow("configured, with path and query")
            << QVariant() << QVariant(QStringLiteral("https://updates.example.com/quillora/feed.json?channel=stable"))
            << QStringLiteral("https://updates.example.com/quillora/feed.json?channel=stable");
        QTest::newRow("configured loopback http") << QVariant() << QVariant(QStringLiteral("http://localhost:4567/feed.json"))
                                                  << QStringLiteral("http://localhost:4567/feed.json");
        QTest::newRow("http remote refused") << QVariant() << QVariant(QStringLiteral("http://updates.example.com/feed.json")) << production;
        // Text before "@" is user info, so the real host is the one after it; such a URL is
        // refused and production is used.
        QTest::newRow("user info refused") << QVariant() << QVariant(QStringLiteral("https://quillora.app@evil.example/feed.json"))
                                           << production;
        // A file URL is neither https nor loopback http, so it is refused.
        QTest::newRow("other scheme refused") << QVariant() << QVariant(QStringLiteral("file:///tmp/feed.json")) << production;
        // A number in the key is not a string, so production is used.
        QTest::newRow("not a string") << QVariant() << QVariant(42) << production;
    }
    void updateFeed()
    {
        QFETCH(QVariant, accountSite);
        QFETCH(QVariant, configured);
        QFETCH(QString, feed);
        // An invalid QVariant marks a key the row leaves unset; cleanup has already removed it.
        if (accountSite.isValid())
            UserDefaults::standard().setValue(QStringLiteral("accountSiteOrigin"), accountSite);
        if (configured.isValid())
            UserDefaults::standard().setValue(QStringLiteral("updateFeedURL"), configured);
        QCOMPARE(ServiceEndpoints::updateFeed(), QUrl(feed));
    }

    void joinKeepsPathAndQuery()
    {
        // A base ending in "/" and a path starting with "/" join with a single slash, and the
        // query after "?" survives unescaped.
        QCOMPARE(ServiceEndpoints::join(QUrl(QStringLiteral("https://auth.example.com/")),
                                        QStringLiteral("/auth/v1/token?grant_type=refresh_token")),
                 QUrl(QStringLiteral("https://auth.example.com/auth/v1/token?grant_type=refresh_token")));
    }
};

QTEST_GUILESS_MAIN(TestServiceEndpoints)
#include "tst_serviceendpoints.moc"
