/*
 * Tests the account pane over a SettingsPaneRig session: the signed-out invitation, the browser
 * pages its buttons open, live switching as tokens are stored or removed, the e-mail label cut in
 * its middle, and signing out while a token refresh hangs. Tokens come from accessToken as
 * JWT-shaped strings carrying chosen claims. The pane's state is read through showsSignedOut and
 * showsSignedIn, which check the shown label, buttons and section titles together. Before each
 * test, init points accountSiteOrigin at a test host, and every expected URL and host name starts
 * from that host.
 */
#include "services/net/ServiceEndpoints.h"
#include "settings/AccountPane.h"

#include "HttpTestServer.h"
#include "PaneInspection.h"
#include "SettingsPaneRig.h"
#include "TaskOutcome.h"
#include "UrlCatcher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {
// Shown only when signed out. showsSignedIn also checks that this text is gone.
const QString SignedOutText = QStringLiteral("Sign in to start using Quillora");

QString base64Url(const QByteArray &bytes)
{
    // URL-safe alphabet with no trailing '=' padding, the form JWT parts use. For example, one
    // byte encodes to two characters instead of "xx==".
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// An access token with these claims (the signature is never checked).
QString accessToken(const QJsonObject &claims)
{
    // Header, compact JSON claims and a fixed signature part, joined with dots.
    return base64Url(R"({"alg":"HS256","typ":"JWT"})") + QLatin1Char('.')
           + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + QStringLiteral(".c2ln");
}

bool showsSignedOut(QWidget *pane)
{
    // All three must hold, including exactly one visible section, "Account".
    return shownLabel(pane, SignedOutText) && shownButton(pane, QStringLiteral("Sign In"))
           && shownSections(pane) == QStringList{QStringLiteral("Account")};
}

bool showsSignedIn(QWidget *pane)
{
    // Signed in adds an "Actions" section after "Account", and the sign-in invitation must be
    // gone.
    return !shownLabel(pane, SignedOutText) && shownButton(pane, QStringLiteral("Manage Account"))
           && shownButton(pane, QStringLiteral("Sign Out"))
           && shownSections(pane) == QStringList{QStringLiteral("Account"), QStringLiteral("Actions")};
}
} // namespace

class TestAccountPane : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Runs before every test, so each rig reads this origin from the standard defaults.
        UserDefaults::standard().setValue(QStringLiteral("accountSiteOrigin"),
                                          QStringLiteral("https://accounts.quillora.test"));
    }

    void signedOutInvitesToSignIn()
    {
        SettingsPaneRig rig;
        rig.make();
        AccountPane pane(*rig.viewModel, *rig.session);
        QVERIFY(showsSignedOut(&pane));
        // The one look of a main action, as the other windows' main buttons.
        QVERIFY(looksProminent(shownButton(&pane, QStringLiteral("Sign In"))));
        // The host named in the sentence is the one set in init.
        QVERIFY(shownLabel(&pane, QStringLiteral("You'll be redirected to accounts.quillora.test to sign in or "
                                                 "create an account.")));
    }

    // Each press opens the sign-in page; the pane stays signed out until the tokens come.
    void signInOpensThePageEachTime()
    {
        UrlCatcher browser;
        SettingsPaneRig rig;
        rig.make();
        AccountPane pane(*rig.viewModel, *rig.session);
        shownButton(&pane, QStringLiteral("Sign In"))->click();
        shownButton(&pane, QStringLiteral("Sign In"))->click();
        // Built from the test origin. Two clicks must record two identical URLs, not one.
        const QUrl signInPage(QStringLiteral("https://accounts.quillora.test/account/signin?redirect=/account/app-auth"));
        QCOMPARE(browser.urls, (QList<QUrl>{signInPage, signInPage}));
        QVERIFY(showsSignedOut(&pane));
    }

    void followsTheSessionLive_data()
    {
        QTest::addColumn<QJsonObject>("claims");
        QTest::addColumn<QString>("shownEmail");
        // An e-mail claim that is missing or is not a string leaves the label empty rather than
        // hiding the pane's signed-in state.
        QTest::newRow("with e-mail") << QJsonObject{{"email", "ada@example.com"}, {"exp", 4102444800.0}}
                                     << "ada@example.com";
        QTest::newRow("without e-mail claim") << QJsonObject{{"exp", 4102444800.0}} << "";
        QTest::newRow("e-mail not a text") << QJsonObject{{"email", 42}} << "";
    }
    void followsTheSessionLive()
    {
        QFETCH(QJsonObject, claims);
        QFETCH(QString, shownEmail);
        SettingsPaneRig rig;
        rig.make();
        AccountPane pane(*rig.viewModel, *rig.session);
        pane.resize(600, 500);
        pane.show();
        QVERIFY(showsSignedOut(&pane));

        // The browser's callback arrives while the pane is open.
        quillora::test::await(rig.session->storeTokens(accessToken(claims), QStringLiteral("refresh-1")));
        QVERIFY(showsSignedIn(&pane));
        QLabel *email = nullptr;
        // Keeps the last visible label in the Account section, which this test takes to be the
        // e-mail.
        for (QLabel *label : shown<QLabel>(section(&pane, QStringLiteral("Account"))))
            email = label;
        QVERIFY(email);
        QCOMPARE(email->text(), shownEmail);

        shownButton(&pane, QStringLiteral("Sign Out"))->click();
        // Signed out once the keyring has deleted the tokens.
        QTRY_VERIFY(showsSignedOut(&pane));
        QVERIFY(!rig.session->isSignedIn());
        QVERIFY(rig.store->items.isEmpty());
    }

    // A long address is cut in its middle to the pane's width, keeping its start and domain;
    // the tooltip holds it whole, and the pane does not grow past the window.
    void longEmailIsCutInTheMiddle()
    {
        // One hundred sixty 'a' characters and a long domain, too wide for a 600-pixel pane. The
        // label must show an ellipsis (U+2026), keep the start and the ".com" end, stay on one
        // line, and fit its contents rect.
        const QString email = QString(160, QLatin1Char('a')) + QStringLiteral("-end@verylongdomain.example.com");
        SettingsPaneRig rig;
        rig.make();
        quillora::test::await(
            rig.session->storeTokens(accessToken({{"email", email}, {"exp", 4102444800.0}}), QStringLiteral("refresh-1")));
        AccountPane pane(*rig.viewModel, *rig.session);
        pane.resize(600, 500);
        pane.show();
        // Waits for the window to be exposed so the widths are final before they are measured.
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(showsSignedIn(&pane));
        auto *label = pane.findChild<QLabel *>(QStringLiteral("accountEmail"));
        QVERIFY(label);
        const QString shown = label->text();
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY(shown.startsWith(QStringLiteral("aaaa")));
        QVERIFY(shown.endsWith(QStringLiteral("example.com")));
        QVERIFY(!shown.contains(QLatin1Char('\n')));
        QCOMPARE(label->toolTip(), email);
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
        QVERIFY(label->mapTo(&pane, QPoint(label->width(), 0)).x() <= pane.width());
        QVERIFY(pane.minimumSizeHint().width() <= 600);

        // A short one is shown whole.
        quillora::test::await(rig.session->storeTokens(
            accessToken({{"email", "ada@example.com"}, {"exp", 4102444800.0}}), QStringLiteral("refresh-2")));
        QCOMPARE(label->text(), QStringLiteral("ada@example.com"));
    }

    void manageAccountOpensTheAccountPage()
    {
        UrlCatcher browser;
        SettingsPaneRig rig;
        rig.make();
        quillora::test::await(rig.session->storeTokens(accessToken({{"email", "ada@example.com"}}), QStringLiteral("refresh-1")));
        AccountPane pane(*rig.viewModel, *rig.session);
        QVERIFY(showsSignedIn(&pane));
        shownButton(&pane, QStringLiteral("Manage Account"))->click();
        QCOMPARE(browser.urls, QList<QUrl>{QUrl(QStringLiteral("https://accounts.quillora.test/account"))});
        QVERIFY(showsSignedIn(&pane));
    }

    // Signing out while the session refreshes its token ends signed out, and stays so.
    void signOutDuringARefresh()
    {
        HttpTestServer auth;
        HttpTestServer::Response hang;
        hang.hang = true;
        // The token endpoint never answers, so the refresh stays open until sign-out ends it.
        auth.setResponse("/auth/v1/token", hang);
        // Set before rig.make so the session is built with this server as its auth origin.
        UserDefaults::standard().setValue(QStringLiteral("authServiceOrigin"), auth.url().toString(QUrl::StripTrailingSlash));
        SettingsPaneRig rig;
        SessionManager::Environment environment;
        environment.publishableKey = QStringLiteral("test-publishable-key");
        rig.make(std::move(environment));
        quillora::test::await(rig.session->storeTokens(accessToken({{"email", "ada@example.com"}, {"exp", 1.0}}),
                                 QStringLiteral("refresh-1")));
        AccountPane pane(*rig.viewModel, *rig.session);
        QVERIFY(showsSignedIn(&pane));

        auto refresh = TaskOutcome<QString>::start(rig.session->refreshAccessToken());
        // Waiting for the request ensures the session is refreshing before Sign Out is pressed.
        QVERIFY(auth.waitForRequests(1));
        QVERIFY(rig.session->isRefreshing());
        shownButton(&pane, QStringLiteral("Sign Out"))->click();
        // Signed out once the keyring has deleted the tokens.
        QTRY_VERIFY(showsSignedOut(&pane));
        // The refresh ends without success, and the pane stays signed out afterwards.
        QVERIFY(refresh->wait());
        QVERIFY(!refresh->succeeded());
        QVERIFY(!rig.session->isRefreshing());
        QVERIFY(showsSignedOut(&pane));
        // Removes the origin from the standard defaults so it does not carry over.
        UserDefaults::standard().remove(QStringLiteral("authServiceOrigin"));
    }
};

QTEST_MAIN(TestAccountPane)
#include "tst_accountpane.moc"
