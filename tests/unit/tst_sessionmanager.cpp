/*
 * Tests SessionManager: restoring a session from the keychain, storing tokens, signing in through
 * the browser and signing out, refreshing the access token with retries, and checking the token
 * after a system wake. Each session is built with an Environment whose clock reads m_now, whose
 * sleep records waits in m_sleeper, and whose wake source the test can fire. init puts a fresh
 * in-memory secret store behind FailingSavesStore as KeychainService's default store, and cleanup
 * releases held deletes, destroys the session and lets pending work settle before dropping that
 * store. Tokens are built from chosen claims and never signed, so expiry is measured against
 * m_now. The tests run the session's coroutines through TaskOutcome or await and check the store's
 * items, the HTTP server's requests, the recorded waits and the logged lines.
 */
#include "ErrorOf.h"
#include "FakeSecretStore.h"
#include "FakeSystemWakeSource.h"
#include "foundation/UserDefaults.h"
#include "HttpTestServer.h"
#include "MemoryLogSink.h"
#include "UrlCatcher.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"
#include "services/cloud/QuilloraAPIError.h"
#include "services/net/URLError.h"
#include "TaskOutcome.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <functional>
#include <mutex>

using namespace quillora;
using namespace std::chrono_literals;
using quillora::test::FakeSecretStore;
using quillora::test::FakeSystemWakeSource;
using quillora::test::HttpTestServer;
using quillora::test::TaskOutcome;

namespace {

// Session clock value in seconds; every token's exp claim is built as an offset from it, so expiry
// results do not depend on the machine's time.
constexpr double kNow = 1'700'000'000;
// The refresh request goes to this path; the server's queued answers and request counts are keyed
// by it.
const QByteArray kRefreshPath = "/auth/v1/token";
// Passed in as the Environment key; the refresh request must carry it in its "apikey" header, and
// it must never appear in a log line or an error text.
const QString kPublishableKey = QStringLiteral("sb_publishable_TESTKEY_0123456789abcdefghijklmn");
// Keychain account names of the two tokens; putItem and item pair them with
// KeychainService::service().
const QString kAccessKey = QStringLiteral("auth_access_token");
const QString kRefreshKey = QStringLiteral("auth_refresh_token");
// A store failure status that means nothing in particular.
constexpr qint32 kStoreFailure = -25293;

QString base64Url(const QByteArray &bytes)
{
    // Base64url with no "=" padding, as token pieces use: 3 bytes give 4 characters, 4 bytes give
    // 6.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

const QString kHeaderPiece = base64Url(R"({"alg":"HS256","typ":"JWT"})");
const QString kSignaturePiece = QStringLiteral("c2lnbmF0dXJlLW5vdC1jaGVja2Vk");

// Joins header, payload and signature with dots; nothing in these tests checks the signature.
QString tokenWithPayloadPiece(const QString &piece)
{
    return kHeaderPiece + QLatin1Char('.') + piece + QLatin1Char('.') + kSignaturePiece;
}

QString payloadPiece(const QJsonObject &claims)
{
    return base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
}

QString tokenWithClaims(const QJsonObject &claims)
{
    return tokenWithPayloadPiece(payloadPiece(claims));
}

// An access token for `email` whose expiry is `secondsLeft` after kNow.
QString accessToken(const QString &email, double secondsLeft)
{
    // exp is a JSON number, so a negative secondsLeft gives a token that has already expired.
    return tokenWithClaims({{QStringLiteral("email"), email}, {QStringLiteral("exp"), kNow + secondsLeft}});
}

// A payload piece whose length leaves `remainder` modulo 4 (so it needs that much padding).
QString payloadPieceWithRemainder(int remainder)
{
    // Each pass adds one 'x' to the note claim, making the JSON one byte longer, until the encoded
    // length leaves the wanted remainder modulo 4. Encoded length is 4 * (n / 3) plus 0, 2 or 3,
    // never 1 more, so remainder must be 0, 2 or 3 or the loop never ends.
    QString note;
    QString piece;
    do {
        note.append(QLatin1Char('x'));
        piece = payloadPiece({{QStringLiteral("email"), QStringLiteral("pad@example.com")},
                              {QStringLiteral("exp"), kNow + 1000},
                              {QStringLiteral("note"), note}});
    } while (piece.size() % 4 != remainder);
    return piece;
}

QByteArray tokensBody(const QString &access, const QString &refresh)
{
    // Compact JSON body with both tokens, the shape of a successful refresh answer.
    return QJsonDocument(QJsonObject{{QStringLiteral("access_token"), access}, {QStringLiteral("refresh_token"), refresh}})
        .toJson(QJsonDocument::Compact);
}

std::optional<QuilloraAPIError::Case> apiErrorCase(const std::exception_ptr &error)
{
    // Rethrows to find out the exception's type; any exception that is not a QuilloraAPIError
    // gives nullopt, so a comparison with an expected case fails instead of throwing.
    try {
        std::rethrow_exception(error);
    } catch (const QuilloraAPIError &apiError) {
        return apiError.errorCase();
    } catch (...) {
        return std::nullopt;
    }
}

int countStartingWith(const QStringList &lines, const QString &prefix)
{
    // Counts the lines that begin with prefix; used to check that a warning was logged exactly
    // once.
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(prefix); }));
}

// The fake store, with saves of one account failing a given number of times, and deletes of
// one account held on their keyring thread until released.
class FailingSavesStore final : public SecretStore {
public:
    // Wraps a shared store, so the test still sees and edits the same items and call log through
    // m_store.
    explicit FailingSavesStore(std::shared_ptr<FakeSecretStore> store) : m_store(std::move(store)) {}

    // Public so failSaves can set them; each failing save uses up one of failuresLeft, and 0 stops
    // the failures.
    QString failSavesOf;
    int failuresLeft = 0;

    // Removes of this account block in remove() until releaseRemoves clears it.
    void holdRemovesOf(const QString &account)
    {
        const std::lock_guard lock(m_holdMutex);
        m_holdRemovesOf = account;
    }
    // Whether a held delete is waiting.
    bool isRemoveHeld()
    {
        const std::lock_guard lock(m_holdMutex);
        return m_removeHeld;
    }
    // The account is cleared under the lock and the waiters woken after it is released, so a held
    // remove wakes and sees its predicate true.
    void releaseRemoves()
    {
        {
            const std::lock_guard lock(m_holdMutex);
            m_holdRemovesOf.clear();
        }
        m_released.notify_all();
    }

    // add and update both go through failing, so whichever save path the keychain takes, it fails
    // the same way.
    qint32 add(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline) override
    {
        return failing(account) ? kStoreFailure : m_store->add(service, account, data, deadline);
    }
    qint32 update(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline) override
    {
        return failing(account) ? kStoreFailure : m_store->update(service, account, data, deadline);
    }
    // Reads are never failed here; read failures are set on the wrapped store (failEveryCallWith,
    // nextSearchStatus).
    SearchResult search(const QString &service, const QString &account, QDeadlineTimer deadline) override
    {
        return m_store->search(service, account, deadline);
    }
    // Every remove passes the wait, but for an account that is not held the predicate is already
    // true and it returns at once. m_removeHeld stays true while a held remove waits, so the test
    // thread can poll isRemoveHeld.
    qint32 remove(const QString &service, const QString &account, QDeadlineTimer deadline) override
    {
        {
            std::unique_lock lock(m_holdMutex);
            m_removeHeld = account == m_holdRemovesOf;
            // Bounded, so that a failed test cannot leave the keyring thread waiting for good.
            m_released.wait_for(lock, 30s, [&] { return account != m_holdRemovesOf; });
            m_removeHeld = false;
        }
        return m_store->remove(service, account, deadline);
    }

private:
    bool failing(const QString &account)
    {
        // One failure is used per save attempt of the named account, so failSaves(account, 1)
        // fails only the first save and lets the retry through.
        if (account != failSavesOf || failuresLeft == 0)
            return false;
        --failuresLeft;
        return true;
    }
    std::shared_ptr<FakeSecretStore> m_store;
    // Guards m_holdRemovesOf and m_removeHeld, which the keyring thread and the test thread both
    // use.
    std::mutex m_holdMutex;
    std::condition_variable m_released;
    QString m_holdRemovesOf;
    bool m_removeHeld = false;
};

// Runs `action` when `target` is first handed a queued call, before that call runs.
class BeforeFirstQueuedCall final : public QObject {
public:
    BeforeFirstQueuedCall(QObject *target, std::function<void()> action) : m_action(std::move(action))
    {
        // QEvent::MetaCall is the event a queued invocation or queued signal delivers, so the
        // filter sees the call before the target runs it.
        target->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter takes itself off and clears m_action before calling it, so the action runs
        // once even if it spins the event loop or posts more queued calls. Returning false lets
        // the queued call run afterwards, and it cannot run while the action is still running
        // because its event is the one being filtered.
        if (event->type() == QEvent::MetaCall && m_action) {
            watched->removeEventFilter(this);
            std::exchange(m_action, nullptr)();
        }
        return false;
    }

private:
    std::function<void()> m_action;
};

// Stands in for the wall-clock waits. Records each wait; answers at once, or holds it until
// released. A held wait ends early on its token unless told to ignore it.
class FakeSleeper final {
public:
    // The requested durations in call order; waitsMs turns them into integers for comparison.
    QList<std::chrono::milliseconds> durations;
    bool hold = false;
    bool honourCancel = true;

    // The lambda keeps a pointer to this sleeper, so the sleeper has to outlive the session;
    // m_sleeper is declared before m_session and so is destroyed after it.
    SessionManager::Sleep function()
    {
        return [this](std::chrono::milliseconds duration, CancellationToken token) { return sleep(this, duration, token); };
    }
    void release()
    {
        // A fresh gate is put in place before the old one is set, so every wait held now is let go
        // while waits that start later hold again.
        auto gate = std::exchange(m_gate, SharedResult<void>::create());
        gate->setValue();
    }
    void reset()
    {
        durations.clear();
        hold = false;
        honourCancel = true;
        // A new gate, so a wait from an earlier test cannot carry over.
        m_gate = SharedResult<void>::create();
    }

private:
    // Returns whether the caller may go on: false when the wait ended by cancellation, or when the
    // caller's token was already cancelled.
    static QCoro::Task<bool> sleep(FakeSleeper *self, std::chrono::milliseconds duration, CancellationToken token)
    {
        self->durations << duration;
        if (!self->hold)
            co_return !token.isCancelled();
        // Keeps its own reference to the current gate, so a later release() that swaps the gate
        // still finishes this wait.
        auto gate = self->m_gate;
        // With honourCancel off, a default token replaces the caller's in the wait, so cancelling
        // the caller does not end it; after release the result still reports the caller's
        // cancellation.
        const CancellationToken waitToken = self->honourCancel ? token : CancellationToken();
        try {
            co_await gate->wait(waitToken);
        } catch (const CancelledError &) {
            co_return false;
        }
        co_return !token.isCancelled();
    }

    std::shared_ptr<SharedResult<void>> m_gate = SharedResult<void>::create();
};

// The authentication service with rotating refresh tokens: each refresh token works once,
// an old one is refused with 401.
class RotatingAuthService final {
public:
    // The only refresh token the service will accept next; issued counts successful refreshes.
    QString current = QStringLiteral("refresh-0");
    int issued = 0;

    HttpTestServer::Response answer(const HttpTestServer::Request &request)
    {
        const QString sent = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("refresh_token")).toString();
        // Any token other than the current one, an old one included, gets 401 invalid_grant.
        if (sent != current)
            return HttpTestServer::Response::json(401, R"({"error":"invalid_grant"})");
        // Each success issues the next name, so the first success hands out "refresh-1" and the
        // second "refresh-2".
        current = QStringLiteral("refresh-%1").arg(++issued);
        return HttpTestServer::Response::json(
            200, tokensBody(accessToken(QStringLiteral("rotated@example.com"), 3600), current));
    }
};

} // namespace

// Receives what QDesktopServices::openUrl hands to the browser.
class UrlRecorder final : public QObject {
    Q_OBJECT
public:
    // The URLs in the order they were opened.
    QList<QUrl> opened;
public Q_SLOTS:
    // setUrlHandler calls this slot by its name, "open", so the name must match that string.
    void open(const QUrl &url) { opened << url; }
};

class TestSessionManager : public QObject {
    Q_OBJECT

private:
    // Temporary directory used as XDG_CONFIG_HOME, so the defaults file of this run is its own.
    QTemporaryDir m_config;
    std::unique_ptr<HttpTestServer> m_server;
    std::shared_ptr<FakeSecretStore> m_store;
    std::shared_ptr<FailingSavesStore> m_saves;
    FakeSleeper m_sleeper;
    // Points into the wake source owned by the session; valid only while m_session lives, and
    // cleared in cleanup.
    FakeSystemWakeSource *m_wake = nullptr;
    std::unique_ptr<SessionManager> m_session;
    // The session's clock; the Environment lambda reads it on every call, so a test moves time by
    // changing this value.
    double m_now = kNow;

    test::MemoryLogSink &sink() { return test::sharedLogSink(); }

    SessionManager &createSession(std::unique_ptr<SystemWakeSource> wakeSource)
    {
        // Environment bundles the wake source, clock, sleep and publishable key; the session takes
        // ownership of it.
        SessionManager::Environment environment;
        environment.wakeSource = std::move(wakeSource);
        // Captures this, so time is read live rather than copied at creation.
        environment.now = [this] { return m_now; };
        environment.sleep = m_sleeper.function();
        environment.publishableKey = kPublishableKey;
        m_session = std::make_unique<SessionManager>(std::move(environment));
        return *m_session;
    }
    SessionManager &createSession()
    {
        // Keeps a raw pointer before ownership moves to the session, so tests can call wake() on
        // it.
        auto wake = std::make_unique<FakeSystemWakeSource>();
        m_wake = wake.get();
        return createSession(std::move(wake));
    }
    // A session restored from the keychain (the restore runs from the event loop).
    SessionManager &restoredSession()
    {
        SessionManager &session = createSession();
        // Restored once the keychain has answered: every restore assigns the signed-in state.
        QSignalSpy restored(&session, &SessionManager::isSignedInChanged);
        // QVERIFY returns from the function it is in on failure, and this function must return a
        // reference, so the check is wrapped in a void lambda; a failure is still recorded.
        [&] { QVERIFY(restored.wait(10000)); }();
        return session;
    }
    // Signed in with an access token `secondsLeft` from expiry and the refresh token `refresh`.
    SessionManager &signedInSession(double secondsLeft, const QString &refresh = QStringLiteral("refresh-0"))
    {
        putItem(kAccessKey, accessToken(QStringLiteral("old@example.com"), secondsLeft));
        putItem(kRefreshKey, refresh);
        SessionManager &session = restoredSession();
        [&] { QVERIFY(session.isSignedIn()); }();
        // Drops the restore's log line, so tests compare only what they cause.
        sink().clear();
        return session;
    }

    // Writes straight into the wrapped store's map, not through its methods, so setup never hits a
    // failing save.
    void putItem(const QString &key, const QString &value) { m_store->items.insert({KeychainService::service(), key}, value.toUtf8()); }
    // The stored value, or "<none>".
    QString item(const QString &key) const
    {
        const auto it = m_store->items.constFind({KeychainService::service(), key});
        return it == m_store->items.constEnd() ? QStringLiteral("<none>") : QString::fromUtf8(*it);
    }

    void failSaves(const QString &account, int times)
    {
        m_saves->failSavesOf = account;
        m_saves->failuresLeft = times;
    }
    static QString emailOf(const SessionManager &session) { return session.userEmail().value_or(QStringLiteral("<none>")); }
    QList<int> waitsMs() const
    {
        QList<int> waits;
        for (const auto duration : m_sleeper.durations)
            waits << int(duration.count());
        return waits;
    }

    // Maps a step name to a canned answer; any other step is read as a status code, so "500" gives
    // HTTP 500 with a small error body.
    static HttpTestServer::Response responseFor(const QString &step)
    {
        if (step == QLatin1String("200"))
            return HttpTestServer::Response::json(200, tokensBody(accessToken(QStringLiteral("new@example.com"), 3600),
                                                                  QStringLiteral("refresh-1")));
        if (step == QLatin1String("200 without refresh_token"))
            return HttpTestServer::Response::json(
                200, QJsonDocument(QJsonObject{{QStringLiteral("access_token"), accessToken(QStringLiteral("x@y.z"), 3600)}})
                         .toJson(QJsonDocument::Compact));
        if (step == QLatin1String("200 not JSON"))
            return HttpTestServer::Response::text(200, "<html>maintenance</html>", "text/html");
        if (step == QLatin1String("dropped")) {
            auto response = HttpTestServer::Response::json(200, tokensBody(QStringLiteral("a.b.c"), QStringLiteral("r")));
            // The connection closes after 5 body bytes, so the client sees a connection lost
            // part-way through the body.
            response.closeAfterBodyBytes = 5;
            return response;
        }
        if (step == QLatin1String("400 invalid_grant"))
            return HttpTestServer::Response::json(
                400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Refresh Token Not Found"})");
        // step.mid(4) drops "400 ", so "400 session_not_found" sends error_code
        // "session_not_found".
        if (step.startsWith(QLatin1String("400 refresh_token_")) || step.startsWith(QLatin1String("400 session_")))
            return HttpTestServer::Response::json(
                400, QStringLiteral(R"({"code":400,"error_code":"%1","msg":"Invalid Refresh Token"})").arg(step.mid(4)).toUtf8());
        return HttpTestServer::Response::json(step.toInt(), R"({"error":"x"})");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Creates the shared sink before anything is set up that could log.
        test::sharedLogSink();
        QVERIFY(m_config.isValid());
        // This process's own defaults file: tests run side by side.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        m_server = std::make_unique<HttpTestServer>();
        // Auth requests go to the local test server.
        UserDefaults::standard().setValue(QStringLiteral("authServiceOrigin"), m_server->url().toString());
        // The sign-in page URL is built from this origin.
        UserDefaults::standard().setValue(QStringLiteral("accountSiteOrigin"), QStringLiteral("https://account.example.test"));
    }
    void init()
    {
        // A fresh store per test, wrapped so saves can fail and deletes can be held; it becomes
        // the default before any session is created, so every keychain access goes through it.
        m_store = std::make_shared<FakeSecretStore>();
        m_saves = std::make_shared<FailingSavesStore>(m_store);
        KeychainService::setDefaultStore(m_saves);
        // Clears queued answers, the handler and recorded requests from the test before.
        m_server->reset();
        m_sleeper.reset();
        m_now = kNow;
        sink().clear();
    }
    void cleanup()
    {
        // Released first, so a remove held on the keyring thread does not keep the session's
        // teardown waiting for 30 s.
        m_saves->releaseRemoves();
        m_session.reset();
        // The wake source went away with the session.
        m_wake = nullptr;
        // Let aborted replies and ended tasks settle before the next test.
        QTest::qWait(20);
        // Dropped last, after the wait, because tasks that are still ending may reach the store.
        KeychainService::setDefaultStore(nullptr);
    }

    // --- Reading the access token -------------------------------------------------------

    void tokenClaims_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expiring");
        QTest::addColumn<QString>("email"); // null: none
        // A readable payload whose expiry is 1000 s ahead, well beyond the 300 s margin.
        const QString fine = payloadPiece({{QStringLiteral("email"), QStringLiteral("u@example.com")}, {QStringLiteral("exp"), kNow + 1000}});

        QTest::newRow("readable") << tokenWithPayloadPiece(fine) << false << QStringLiteral("u@example.com");
        // A token that cannot be read counts as expiring and gives no email, so callers refresh
        // instead of sending it.
        QTest::newRow("two pieces") << kHeaderPiece + QLatin1Char('.') + fine << true << QString();
        QTest::newRow("four pieces") << tokenWithPayloadPiece(fine) + QStringLiteral(".extra") << true << QString();
        // "header..payload.sig." splits into header, empty, payload, sig, empty; once the empty
        // pieces are dropped, three pieces are left and the token reads normally.
        QTest::newRow("empty pieces are dropped")
            << kHeaderPiece + QStringLiteral("..") + fine + QLatin1Char('.') + kSignaturePiece + QLatin1Char('.') << false
            << QStringLiteral("u@example.com");
        // ".payload.sig" leaves two pieces once the empty header is dropped, so the token cannot
        // be read.
        QTest::newRow("empty header leaves two pieces") << QLatin1Char('.') + fine + QLatin1Char('.') + kSignaturePiece << true << QString();
        QTest::newRow("empty") << QString() << true << QString();

        // Unpadded base64url is accepted when the length is 2 or 3 modulo 4.
        QTest::newRow("unpadded, 2 mod 4") << tokenWithPayloadPiece(payloadPieceWithRemainder(2)) << false << QStringLiteral("pad@example.com");
        QTest::newRow("unpadded, 3 mod 4") << tokenWithPayloadPiece(payloadPieceWithRemainder(3)) << false << QStringLiteral("pad@example.com");
        QTest::newRow("padded with =") << tokenWithPayloadPiece(payloadPieceWithRemainder(2) + QStringLiteral("==")) << false
                                       << QStringLiteral("pad@example.com");
        // A length of 1 modulo 4 cannot come from any number of bytes, so it is refused.
        QTest::newRow("1 mod 4 cannot be base64") << tokenWithPayloadPiece(payloadPieceWithRemainder(0) + QLatin1Char('A')) << true << QString();
        // Three "=" are more padding than any valid length needs.
        QTest::newRow("too much padding") << tokenWithPayloadPiece(payloadPieceWithRemainder(2) + QStringLiteral("===")) << true << QString();
        // "=" is allowed only at the end, as padding.
        QTest::newRow("= inside") << tokenWithPayloadPiece(fine.left(8) + QLatin1Char('=') + fine.mid(8)) << true << QString();
        QTest::newRow("space inside") << tokenWithPayloadPiece(fine.left(8) + QLatin1Char(' ') + fine.mid(8)) << true << QString();
        QTest::newRow("non-ASCII inside") << tokenWithPayloadPiece(fine.left(8) + QChar(0xe9) + fine.mid(8)) << true << QString();
        QTest::newRow("not base64 at all") << tokenWithPayloadPiece(QStringLiteral("!!!!")) << true << QString();

        // The payload decodes but is not JSON, or is JSON but not an object; both count as
        // unreadable.
        QTest::newRow("not JSON") << tokenWithPayloadPiece(base64Url("not json")) << true << QString();
        QTest::newRow("JSON array") << tokenWithPayloadPiece(base64Url(R"([{"exp":1}])")) << true << QString();
        // exp must be a JSON number: a string holding a far-off time still counts as expiring,
        // while email is read on its own.
        QTest::newRow("exp is text, email still read")
            << tokenWithClaims({{QStringLiteral("email"), QStringLiteral("t@example.com")}, {QStringLiteral("exp"), QStringLiteral("1800000000")}})
            << true << QStringLiteral("t@example.com");
        QTest::newRow("exp is a boolean") << tokenWithClaims({{QStringLiteral("exp"), true}}) << true << QString();
        QTest::newRow("no exp") << tokenWithClaims({{QStringLiteral("email"), QStringLiteral("n@example.com")}}) << true
                                << QStringLiteral("n@example.com");
        // No email does not affect expiry: exp alone decides it.
        QTest::newRow("no email") << tokenWithClaims({{QStringLiteral("exp"), kNow + 1000}}) << false << QString();
        // A non-string email gives no email rather than a converted value.
        QTest::newRow("email not a text") << tokenWithClaims({{QStringLiteral("exp"), kNow + 1000}, {QStringLiteral("email"), 42}}) << false
                                          << QString();
    }
    void tokenClaims()
    {
        QFETCH(QString, token);
        QFETCH(bool, expiring);
        QFETCH(QString, email);
        // The static overload takes the clock explicitly; 300 is the margin in seconds.
        QCOMPARE(SessionManager::isTokenExpiring(token, 300, kNow), expiring);
        QCOMPARE(SessionManager::emailFromToken(token).value_or(QStringLiteral("<none>")),
                 email.isNull() ? QStringLiteral("<none>") : email);
    }

    void base64UrlAlphabet()
    {
        // A payload whose encoding needs both "-" and "_".
        const QString piece = payloadPiece({{QStringLiteral("email"), QStringLiteral("url@example.com")},
                                            {QStringLiteral("note"), QStringLiteral("?\u00ff>")}});
        // Makes sure the fixture really holds both URL-safe characters, so the read below succeeds
        // only if the decoder accepts the base64url alphabet.
        QVERIFY(piece.contains(QLatin1Char('-')) && piece.contains(QLatin1Char('_')));
        QCOMPARE(SessionManager::emailFromToken(tokenWithPayloadPiece(piece)).value_or(QString()), QStringLiteral("url@example.com"));
    }

    void expiryMargin_data()
    {
        QTest::addColumn<double>("secondsLeft");
        QTest::addColumn<bool>("expiring");
        // Exactly 300 s left is still fine; any time less than the margin counts as expiring.
        QTest::newRow("exactly the margin") << 300.0 << false;
        QTest::newRow("one second less") << 299.0 << true;
        // 0.001 s short of the margin is enough, so the comparison is not cut down to whole
        // seconds.
        QTest::newRow("a fraction less") << 299.999 << true;
        QTest::newRow("well ahead") << 3600.0 << false;
        QTest::newRow("already past") << -10.0 << true;
    }
    void expiryMargin()
    {
        QFETCH(double, secondsLeft);
        QFETCH(bool, expiring);
        // The session's own clock decides, not the machine's.
        SessionManager &session = createSession();
        // The member overload reads the Environment clock, that is m_now.
        QCOMPARE(session.isTokenExpiring(accessToken(QStringLiteral("a@b.c"), secondsLeft), 300), expiring);
        // 10000 s later even a token with an hour left has expired, so the result must follow
        // m_now.
        m_now += 10000;
        QVERIFY(session.isTokenExpiring(accessToken(QStringLiteral("a@b.c"), secondsLeft), 300));
    }

    // --- Restore, store, sign-in, sign-out ----------------------------------------------

    void restoreAfterCreation_data()
    {
        QTest::addColumn<QString>("stored"); // null: no item
        QTest::addColumn<bool>("keyringUnavailable");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("logLine"); // null: none

        // The restore log line names the token's email.
        QTest::newRow("token with e-mail") << accessToken(QStringLiteral("a@example.com"), 3600) << false << true
                                           << QStringLiteral("a@example.com") << QStringLiteral("🔐 Session restored for a@example.com");
        // The restore does not look at expiry; refreshing is left to the first token request.
        QTest::newRow("expired token still restores") << accessToken(QStringLiteral("e@example.com"), -86400) << false << true
                                                      << QStringLiteral("e@example.com") << QStringLiteral("🔐 Session restored for e@example.com");
        // With no readable email the line says "unknown", and the session still counts as signed
        // in.
        QTest::newRow("token without e-mail") << tokenWithClaims({{QStringLiteral("exp"), kNow}}) << false << true << QString()
                                              << QStringLiteral("🔐 Session restored for unknown");
        QTest::newRow("unreadable token") << QStringLiteral("garbage") << false << true << QString()
                                          << QStringLiteral("🔐 Session restored for unknown");
        // No access token: signed out and nothing logged, even though a refresh token is stored.
        QTest::newRow("no token") << QString() << false << false << QString() << QString();
        // A keyring failure is logged with the keychain's own error text and status.
        QTest::newRow("keyring unavailable") << accessToken(QStringLiteral("a@example.com"), 3600) << true << false << QString()
                                             << QStringLiteral("⚠️ Stored session not read: Unable to retrieve from keychain: "
                                                               "the keyring is unavailable (status: -25291)");
    }
    void restoreAfterCreation()
    {
        QFETCH(QString, stored);
        QFETCH(bool, keyringUnavailable);
        QFETCH(bool, signedIn);
        QFETCH(QString, email);
        QFETCH(QString, logLine);
        if (!stored.isNull())
            putItem(kAccessKey, stored);
        // Always stored, to show that the restore's result depends on the access token alone.
        putItem(kRefreshKey, QStringLiteral("refresh-0"));
        if (keyringUnavailable)
            m_store->failEveryCallWith = SecretStatus::KeyringUnavailable;

        SessionManager &session = createSession();
        QSignalSpy signedInChanged(&session, &SessionManager::isSignedInChanged);
        // Until the restore has run, the session counts as signed out.
        QVERIFY(!session.isSignedIn());
        QVERIFY(m_store->calls.isEmpty());

        // The restore emits exactly once, also when it assigns false to a session that was already
        // signed out.
        QTRY_COMPARE(signedInChanged.size(), 1);
        QCOMPARE(session.isSignedIn(), signedIn);
        QCOMPARE(signedInChanged.at(0).at(0).toBool(), signedIn);
        QCOMPARE(emailOf(session), email.isNull() ? QStringLiteral("<none>") : email);
        // Also exposed as a Qt property, so QML bindings see the same value.
        QCOMPARE(session.property("isSignedIn").toBool(), signedIn);
        // Only a keyring that could not be read leaves a session that may be stored.
        QCOMPARE(session.isStoredSessionUnread(), keyringUnavailable);
        QCOMPARE(sink().messages(), logLine.isNull() ? QStringList() : QStringList{logLine});
        // No network, no refresh: only the access token is read.
        QCOMPARE(m_server->requests().size(), 0);
        // The restore reads only the access token; the refresh token is left until a refresh needs
        // it.
        QCOMPARE(m_store->calls, QStringList{QStringLiteral("search com.quillora.apikey/auth_access_token")});
    }

    // The keyring was locked (or its prompt up for another call) when the session was to be
    // restored: signed out, but not for good. The next token request reads the keyring again
    // and signs in when the token is there; no token after all, or a sign-in meanwhile,
    // settles it.
    void unreadSessionIsReadAgain_data()
    {
        QTest::addColumn<QString>("then"); // "unlocked", "still locked", "no token", "signed in"
        QTest::newRow("unlocked") << QStringLiteral("unlocked");
        QTest::newRow("still locked") << QStringLiteral("still locked");
        QTest::newRow("no token after all") << QStringLiteral("no token");
        QTest::newRow("browser sign-in meanwhile") << QStringLiteral("signed in");
    }
    void unreadSessionIsReadAgain()
    {
        QFETCH(QString, then);
        const QString stored = accessToken(QStringLiteral("a@example.com"), 3600);
        putItem(kAccessKey, stored);
        putItem(kRefreshKey, QStringLiteral("refresh-0"));
        // Every store call fails with KeyringLocked until reset below.
        m_store->failEveryCallWith = SecretStatus::KeyringLocked;
        SessionManager &session = createSession();
        // Polled because the restore runs only once the event loop turns.
        QTRY_VERIFY(session.isStoredSessionUnread());
        QVERIFY(!session.isSignedIn());
        QSignalSpy signedInChanged(&session, &SessionManager::isSignedInChanged);

        if (then == QLatin1String("still locked")) {
            // A locked keyring reports as unavailable too, and the session stays unread, so a
            // later request tries again.
            const auto error = quillora::test::errorOf<KeychainError>([&] { quillora::test::await(session.getValidAccessToken()); });
            QVERIFY(error);
            QVERIFY(error->isKeyringUnavailable());
            QVERIFY(!session.isSignedIn());
            QVERIFY(session.isStoredSessionUnread());
            return;
        }
        // The keyring answers again from here on.
        m_store->failEveryCallWith.reset();
        if (then == QLatin1String("unlocked")) {
            // The token has an hour left, so it comes straight from the keyring with no refresh;
            // nothing was queued on the server.
            QCOMPARE(quillora::test::await(session.getValidAccessToken()), stored);
            QVERIFY(session.isSignedIn());
            QCOMPARE(emailOf(session), QStringLiteral("a@example.com"));
            QCOMPARE(signedInChanged.size(), 1);
            QVERIFY(sink().messages().contains(QStringLiteral("🔐 Session restored for a@example.com")));
        } else if (then == QLatin1String("no token")) {
            // The keyring now reads, but holds no token: a real absence, reported as not signed
            // in.
            m_store->items.clear();
            const auto error = quillora::test::errorOf<QuilloraAPIError>([&] { quillora::test::await(session.getValidAccessToken()); });
            QVERIFY(error);
            QCOMPARE(error->errorCase(), QuilloraAPIError::Case::NotSignedIn);
            QVERIFY(!session.isSignedIn());
        } else {
            // A new sign-in replaces whatever the unread keyring held.
            quillora::test::await(session.storeTokens(accessToken(QStringLiteral("b@example.com"), 3600), QStringLiteral("r")));
            QVERIFY(session.isSignedIn());
            QCOMPARE(emailOf(session), QStringLiteral("b@example.com"));
        }
        // Every outcome except the still-locked one settles the unread state.
        QVERIFY(!session.isStoredSessionUnread());
    }

    void storeTokens_data()
    {
        QTest::addColumn<QString>("failingSave"); // null: none
        QTest::newRow("both saved") << QString();
        QTest::newRow("access token save fails") << kAccessKey;
        QTest::newRow("refresh token save fails") << kRefreshKey;
    }
    void storeTokens()
    {
        QFETCH(QString, failingSave);
        // Restored (signed out) before the old tokens of another sign-in appear.
        SessionManager &session = restoredSession();
        putItem(kAccessKey, QStringLiteral("old-access"));
        putItem(kRefreshKey, QStringLiteral("old-refresh"));
        const QString access = accessToken(QStringLiteral("new@example.com"), 3600);
        failSaves(failingSave, 1);

        // The access token is saved before the refresh token, and a failed access save means the
        // refresh token is not saved at all, as the checks below show.
        quillora::test::await(session.storeTokens(access, QStringLiteral("new-refresh")));

        if (failingSave.isNull()) {
            QVERIFY(session.isSignedIn());
            QCOMPARE(emailOf(session), QStringLiteral("new@example.com"));
            QCOMPARE(item(kAccessKey), access);
            QCOMPARE(item(kRefreshKey), QStringLiteral("new-refresh"));
            QCOMPARE(sink().messages(), QStringList{QStringLiteral("✅ Auth tokens stored, signed in as new@example.com")});
            return;
        }
        // A failed save leaves the session signed out with no email, and only a log line reports
        // it.
        QVERIFY(!session.isSignedIn());
        QCOMPARE(emailOf(session), QStringLiteral("<none>"));
        // Nothing is rolled back: an access token saved before the failure stays.
        QCOMPARE(item(kAccessKey), failingSave == kRefreshKey ? access : QStringLiteral("old-access"));
        QCOMPARE(item(kRefreshKey), QStringLiteral("old-refresh"));
        QCOMPARE(sink().messages(),
                 QStringList{QStringLiteral("❌ Failed to store auth tokens: Unable to save to keychain (status: %1)").arg(kStoreFailure)});
    }

    void storeTokensWithoutEmail()
    {
        SessionManager &session = restoredSession();
        // 60 s is inside the 300 s margin, yet storing still signs in: storeTokens does not check
        // expiry.
        quillora::test::await(session.storeTokens(tokenWithClaims({{QStringLiteral("exp"), kNow + 60}}), QStringLiteral("r")));
        QVERIFY(session.isSignedIn());
        QCOMPARE(emailOf(session), QStringLiteral("<none>"));
        QCOMPARE(sink().messages(), QStringList{QStringLiteral("✅ Auth tokens stored, signed in as unknown")});
    }

    void signOut_data()
    {
        QTest::addColumn<bool>("tokensStored");
        QTest::addColumn<bool>("deleteFails");
        QTest::newRow("signed in") << true << false;
        QTest::newRow("no stored tokens") << false << false;
        QTest::newRow("keyring refuses the deletes") << true << true;
    }
    void signOut()
    {
        QFETCH(bool, tokensStored);
        QFETCH(bool, deleteFails);
        if (tokensStored) {
            putItem(kAccessKey, accessToken(QStringLiteral("a@example.com"), 3600));
            putItem(kRefreshKey, QStringLiteral("refresh-0"));
        }
        SessionManager &session = restoredSession();
        QCOMPARE(session.isSignedIn(), tokensStored);
        sink().clear();
        m_store->calls.clear();
        // Both deletes fail, yet the session still signs out in memory.
        if (deleteFails)
            m_store->failEveryCallWith = SecretStatus::KeyringUnavailable;
        QSignalSpy signedInChanged(&session, &SessionManager::isSignedInChanged);
        QSignalSpy emailChanged(&session, &SessionManager::userEmailChanged);

        quillora::test::await(session.signOut());

        QVERIFY(!session.isSignedIn());
        QCOMPARE(emailOf(session), QStringLiteral("<none>"));
        // Every assignment is published, a repeated value too.
        QCOMPARE(signedInChanged.size(), 1);
        QCOMPARE(emailChanged.size(), 1);
        // Both deletes are attempted, access token first, even when the first fails.
        QCOMPARE(m_store->calls, (QStringList{QStringLiteral("remove com.quillora.apikey/auth_access_token"),
                                              QStringLiteral("remove com.quillora.apikey/auth_refresh_token")}));
        // An item is left only when there was one and the keyring refused to delete it.
        QCOMPARE((item(kAccessKey) != QStringLiteral("<none>")), deleteFails && tokensStored);
        // The same single line whether or not the deletes worked.
        QCOMPARE(sink().messages(), QStringList{QStringLiteral("🔓 Signed out")});
    }

    // The restore may get its turn of the event loop only after the session changed: a keyring
    // call can answer before its caller waits on it, so a sign-in and a sign-out can run
    // without a turn. Then the stored session is newer than the restore, or being deleted:
    // the restore leaves the session alone, and it is signed out only once the sign-out has
    // deleted both tokens.
    void restoreAfterTheSessionChanged_data()
    {
        QTest::addColumn<bool>("signInFirst");
        QTest::newRow("signed in, then signing out") << true;
        QTest::newRow("signing out") << false;
    }
    void restoreAfterTheSessionChanged()
    {
        QFETCH(bool, signInFirst);
        putItem(kAccessKey, accessToken(QStringLiteral("old@example.com"), 3600));
        putItem(kRefreshKey, QStringLiteral("refresh-0"));
        SessionManager &session = createSession();
        QSignalSpy signedInChanged(&session, &SessionManager::isSignedInChanged);
        std::shared_ptr<TaskOutcome<>> signOut;
        bool restoreLetGo = false;
        // -1 marks that the action has not run yet.
        qsizetype announced = -1; // before the restore
        // The restore is the first queued call the session receives, so this action runs before
        // the restore does.
        BeforeFirstQueuedCall beforeRestore(&session, [&] {
            if (signInFirst)
                quillora::test::await(
                    session.storeTokens(accessToken(QStringLiteral("new@example.com"), 3600), QStringLiteral("refresh-1")));
            // The refresh token's delete will block, which keeps the sign-out part-way through.
            m_saves->holdRemovesOf(kRefreshKey);
            signOut = TaskOutcome<>::start(session.signOut());
            // The access token is deleted; the refresh token's delete waits.
            QTRY_VERIFY(m_saves->isRemoveHeld());
            // 1 when the sign-in above emitted, 0 otherwise; the sign-out has not emitted yet
            // because it signs out only after both deletes.
            announced = signedInChanged.size();
            sink().clear();
            restoreLetGo = true;
        });
        QTRY_VERIFY(restoreLetGo);
        // QTRY_VERIFY only passes once the action set restoreLetGo, and by then the restore's
        // queued call has been delivered.
        QCOMPARE(announced, signInFirst ? 1 : 0);

        // The restore has run: nothing changed while the sign-out still deletes.
        QCOMPARE(signedInChanged.size(), announced);
        QCOMPARE(session.isSignedIn(), signInFirst);
        // The sign-out is still blocked on the held delete.
        QVERIFY(!signOut->isDone());

        // The held delete goes ahead, and the sign-out finishes with its one signal.
        m_saves->releaseRemoves();
        QVERIFY(signOut->wait());
        QVERIFY(signOut->succeeded());
        QVERIFY(!session.isSignedIn());
        QCOMPARE(signedInChanged.size(), announced + 1);
        QCOMPARE(item(kAccessKey), QStringLiteral("<none>"));
        QCOMPARE(item(kRefreshKey), QStringLiteral("<none>"));
        QCOMPARE(sink().messages(), QStringList{QStringLiteral("🔓 Signed out")});
    }

    void signInOpensAccountPage()
    {
        UrlRecorder recorder;
        // openUrl for https calls recorder's "open" slot by name.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        SessionManager &session = createSession();
        // Lets the queued restore run first, so only the sign-in calls remain to be checked.
        QCoreApplication::processEvents();
        // Called twice on purpose: each call opens the page again, with nothing deduplicated.
        session.signIn();
        session.signIn();
        // Unset before recorder goes out of scope at the end of this function.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        // The account site origin set in initTestCase plus the sign-in path and its redirect.
        const QUrl expected(QStringLiteral("https://account.example.test/account/signin?redirect=/account/app-auth"));
        QCOMPARE(recorder.opened, (QList<QUrl>{expected, expected}));
        QVERIFY(!session.isSignedIn());
        // Opening the page signs nobody in and logs nothing.
        QVERIFY(sink().messages().isEmpty());
    }

    // The window in which a browser callback may sign in, on the session's own clock.
    void signInPendingWindow_data()
    {
        QTest::addColumn<bool>("startSignIn");
        QTest::addColumn<QString>("tokens"); // "none", "stored", "save fails": what arrived in between
        QTest::addColumn<double>("secondsLater");
        QTest::addColumn<bool>("pending");
        QTest::newRow("never started") << false << "none" << 0.0 << false;
        QTest::newRow("just started") << true << "none" << 0.0 << true;
        QTest::newRow("899 s later") << true << "none" << 899.0 << true;
        // The window is 900 s long and includes its end: 900 s after the start is still pending,
        // 901 s is not.
        QTest::newRow("900 s later") << true << "none" << 900.0 << true;
        QTest::newRow("901 s later") << true << "none" << 901.0 << false;
        // A clock set back before the start ends the window rather than stretching it.
        QTest::newRow("clock set back") << true << "none" << -1.0 << false;
        // Tokens that were kept end the window.
        QTest::newRow("tokens arrived") << true << "stored" << 10.0 << false;
        // A callback whose tokens could not be saved leaves the window open for another try.
        QTest::newRow("tokens could not be kept") << true << "save fails" << 10.0 << true;
    }

    void signInPendingWindow()
    {
        QFETCH(bool, startSignIn);
        QFETCH(QString, tokens);
        QFETCH(double, secondsLater);
        QFETCH(bool, pending);
        // Catches the URLs signIn opens, so no browser is started.
        test::UrlCatcher browser;
        SessionManager &session = restoredSession();
        if (startSignIn)
            session.signIn();
        if (tokens == QLatin1String("save fails"))
            failSaves(kAccessKey, 1);
        if (tokens != QLatin1String("none")) {
            // The tokens arrive 5 s into the window; the clock is put back afterwards, so
            // secondsLater is still measured from the sign-in's start.
            m_now += 5;
            quillora::test::await(session.storeTokens(accessToken(QStringLiteral("new@example.com"), 3600), QStringLiteral("refresh-1")));
            QCOMPARE(session.isSignedIn(), tokens == QLatin1String("stored"));
            m_now -= 5;
        }
        m_now += secondsLater;
        QCOMPARE(session.isSignInPending(), pending);
    }

    // A second sign-in starts the window again.
    void signInAgainRestartsWindow()
    {
        test::UrlCatcher browser;
        SessionManager &session = restoredSession();
        session.signIn();
        // The second sign-in comes at 800 s.
        m_now += 800;
        session.signIn();
        // 1699 s after the first sign-in but 899 s after the second: still pending, so the window
        // counts from the latest sign-in.
        m_now += 899;
        QVERIFY(session.isSignInPending());
        // 901 s after the second sign-in, one past the 900 s window.
        m_now += 2;
        QVERIFY(!session.isSignInPending());
        // Each sign-in opened the page.
        QCOMPARE(browser.urls.size(), 2);
    }

    // --- Token refresh ------------------------------------------------------------------

    void validTokenOrRefresh_data()
    {
        QTest::addColumn<double>("secondsLeft");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("refreshes");
        // Exactly at the 300 s margin the stored token is used; one second less, or forced,
        // refreshes.
        QTest::newRow("expires in exactly 300 s") << 300.0 << false << false;
        QTest::newRow("expires in 299 s") << 299.0 << false << true;
        QTest::newRow("already expired") << -5.0 << false << true;
        QTest::newRow("fresh but forced") << 3600.0 << true << true;
    }
    void validTokenOrRefresh()
    {
        QFETCH(double, secondsLeft);
        QFETCH(bool, force);
        QFETCH(bool, refreshes);
        SessionManager &session = signedInSession(secondsLeft);
        const QString stored = item(kAccessKey);
        // Queued every time; it is only used when a refresh happens.
        m_server->enqueue(kRefreshPath, responseFor(QStringLiteral("200")));

        const QString token = test::await(session.getValidAccessToken(force));

        QCOMPARE(m_server->requests(kRefreshPath).size(), refreshes ? 1 : 0);
        QCOMPARE(token == stored, !refreshes);
        // A refreshed token is written to the keychain, and one that was not refreshed is still
        // there.
        QCOMPARE(item(kAccessKey), token);
    }

    void singleFlightRefresh()
    {
        SessionManager &session = signedInSession(100);
        const QString fresh = accessToken(QStringLiteral("new@example.com"), 3600);
        auto answer = HttpTestServer::Response::json(200, tokensBody(fresh, QStringLiteral("refresh-1")));
        // The delay keeps the first request open while the other two callers arrive.
        answer.delayBeforeHeaders = 100ms;
        m_server->enqueue(kRefreshPath, answer);
        QSignalSpy emailChanged(&session, &SessionManager::userEmailChanged);

        auto first = TaskOutcome<QString>::start(session.getValidAccessToken());
        auto second = TaskOutcome<QString>::start(session.getValidAccessToken());
        // refreshAccessToken joins the refresh already running, like the two getValidAccessToken
        // calls.
        auto third = TaskOutcome<QString>::start(session.refreshAccessToken());
        // True at once, before any answer has come.
        QVERIFY(session.isRefreshing());
        for (const auto &outcome : {first, second, third}) {
            QVERIFY(outcome->wait());
            QCOMPARE(outcome->value(), fresh);
        }

        const auto requests = m_server->requests(kRefreshPath);
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        // The grant type is sent as a query parameter on the token path.
        QCOMPARE(request.target, QByteArray("/auth/v1/token?grant_type=refresh_token"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("apikey"), kPublishableKey.toUtf8());
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // The body carries only the refresh token the session held.
        QCOMPARE(body, (QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("refresh-0")}}));

        QCOMPARE(item(kAccessKey), fresh);
        QCOMPARE(item(kRefreshKey), QStringLiteral("refresh-1"));
        QVERIFY(session.isSignedIn());
        QCOMPARE(emailOf(session), QStringLiteral("new@example.com"));
        // One email change and one log line for all three callers, since a single refresh ran.
        QCOMPARE(emailChanged.size(), 1);
        QCOMPARE(sink().messages(), QStringList{QStringLiteral("🔄 Token refreshed successfully")});
        QVERIFY(!session.isRefreshing());
    }

    void refreshOutcomes_data()
    {
        // HttpTestServer repeats the last queued answer, so a single "500" answers all three
        // attempts.
        QTest::addColumn<QStringList>("answers"); // one per attempt; the last repeats
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("error");       // null: a token is returned
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<QStringList>("warnings"); // the text after "⚠️ Token refresh attempt n/3 failed: "
        // Waits between attempts double from 1 s: three attempts need two waits, 1000 and 2000 ms.
        QTest::addColumn<QList<int>>("waitsMs");
        const QString expired = QStringLiteral("Session expired. Please sign in again.");
        const QString notJson = QStringLiteral("The response could not be read: it is not valid JSON.");

        QTest::newRow("500 on every attempt")
            << QStringList{QStringLiteral("500")} << 3 << QStringLiteral("Token refresh: HTTP 500") << false
            << QStringList(3, QStringLiteral("Token refresh: HTTP 500")) << QList<int>{1000, 2000};
        // 401 and 403 end at once with a sign-out: no retry, no wait, no attempt warning.
        QTest::newRow("401 at once") << QStringList{QStringLiteral("401")} << 1 << expired << true << QStringList() << QList<int>{};
        QTest::newRow("403 at once") << QStringList{QStringLiteral("403")} << 1 << expired << true << QStringList() << QList<int>{};
        QTest::newRow("401 on the second attempt")
            << QStringList{QStringLiteral("500"), QStringLiteral("401")} << 2 << expired << true
            << QStringList{QStringLiteral("Token refresh: HTTP 500")} << QList<int>{1000};
        // A 400 counts as a rejection only for invalid_grant or the refresh_token_ and session_
        // error codes; any other 400 is retried like a server error.
        QTest::newRow("400 invalid_grant at once") << QStringList{QStringLiteral("400 invalid_grant")} << 1 << expired << true
                                                   << QStringList() << QList<int>{};
        QTest::newRow("400 refresh token already used")
            << QStringList{QStringLiteral("400 refresh_token_already_used")} << 1 << expired << true << QStringList() << QList<int>{};
        QTest::newRow("400 session not found") << QStringList{QStringLiteral("400 session_not_found")} << 1 << expired << true
                                               << QStringList() << QList<int>{};
        QTest::newRow("400 refresh token not found on the second attempt")
            << QStringList{QStringLiteral("503"), QStringLiteral("400 refresh_token_not_found")} << 2 << expired << true
            << QStringList{QStringLiteral("Token refresh: HTTP 503")} << QList<int>{1000};
        QTest::newRow("400 for another reason is retried")
            << QStringList{QStringLiteral("400")} << 3 << QStringLiteral("Token refresh: HTTP 400") << false
            << QStringList(3, QStringLiteral("Token refresh: HTTP 400")) << QList<int>{1000, 2000};
        // Only 200 counts as success; 204 is retried and in the end reported as HTTP 204.
        QTest::newRow("204 is no success") << QStringList{QStringLiteral("204")} << 3 << QStringLiteral("Token refresh: HTTP 204") << false
                                           << QStringList(3, QStringLiteral("Token refresh: HTTP 204")) << QList<int>{1000, 2000};
        // A 200 without refresh_token, or one that is not JSON, counts as a failed attempt and is
        // retried.
        QTest::newRow("200 without refresh_token")
            << QStringList{QStringLiteral("200 without refresh_token")} << 3
            << QStringLiteral("The response could not be read: \"refresh_token\" is missing.") << false
            << QStringList(3, QStringLiteral("The response could not be read: \"refresh_token\" is missing."))
            << QList<int>{1000, 2000};
        QTest::newRow("200 not JSON") << QStringList{QStringLiteral("200 not JSON")} << 3 << notJson << false << QStringList(3, notJson)
                                      << QList<int>{1000, 2000};
        QTest::newRow("success on the third attempt")
            << QStringList{QStringLiteral("500"), QStringLiteral("502"), QStringLiteral("200")} << 3 << QString() << false
            << QStringList{QStringLiteral("Token refresh: HTTP 500"), QStringLiteral("Token refresh: HTTP 502")} << QList<int>{1000, 2000};
        // A connection lost mid-body is one failed attempt, and the next attempt succeeds.
        QTest::newRow("connection dropped mid-body, then success")
            << QStringList{QStringLiteral("dropped"), QStringLiteral("200")} << 2 << QString() << false
            << QStringList{URLError(URLError::NetworkConnectionLost).errorDescription()} << QList<int>{1000};
    }
    void refreshOutcomes()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, requests);
        QFETCH(QString, error);
        QFETCH(bool, signedOut);
        QFETCH(QStringList, warnings);
        QFETCH(QList<int>, waitsMs);
        // 100 s left is inside the 300 s margin, so the token request starts a refresh.
        SessionManager &session = signedInSession(100);
        for (const QString &answer : answers)
            m_server->enqueue(kRefreshPath, responseFor(answer));

        auto outcome = TaskOutcome<QString>::start(session.getValidAccessToken());
        QVERIFY(outcome->wait());

        QCOMPARE(m_server->requests(kRefreshPath).size(), requests);
        if (error.isNull()) {
            QVERIFY(outcome->succeeded());
            QCOMPARE(item(kRefreshKey), QStringLiteral("refresh-1"));
        } else {
            QCOMPARE(outcome->errorText(), error);
        }
        QCOMPARE(session.isSignedIn(), !signedOut);
        if (signedOut) {
            QCOMPARE(item(kAccessKey), QStringLiteral("<none>"));
            QCOMPARE(item(kRefreshKey), QStringLiteral("<none>"));
        } else if (!error.isNull()) {
            // After failures that sign nobody out, the old refresh token is kept for the next try.
            QCOMPARE(item(kRefreshKey), QStringLiteral("refresh-0"));
        }

        // "this->" because the fetched local waitsMs hides the member function.
        QCOMPARE(this->waitsMs(), waitsMs);

        QStringList expectedLines;
        for (int i = 0; i < warnings.size(); ++i)
            expectedLines << QStringLiteral("⚠️ Token refresh attempt %1/3 failed: %2").arg(i + 1).arg(warnings.at(i));
        if (signedOut)
            expectedLines << QStringLiteral("🔐 Refresh token rejected (HTTP %1)").arg(answers.last().section(QLatin1Char(' '), 0, 0))
                          << QStringLiteral("🔓 Signed out");
        else if (!error.isNull())
            expectedLines << QStringLiteral("❌ Token refresh failed after 3 attempts");
        else
            expectedLines << QStringLiteral("🔄 Token refreshed successfully");
        QCOMPARE(sink().messages(), expectedLines);
        QVERIFY(!session.isRefreshing());
    }

    void sameErrorToAllThenFreshRefresh()
    {
        SessionManager &session = signedInSession(100);
        m_server->enqueue(kRefreshPath, responseFor(QStringLiteral("500")));
        auto first = TaskOutcome<QString>::start(session.getValidAccessToken());
        // Joins the refresh the first caller started rather than starting its own.
        auto second = TaskOutcome<QString>::start(session.refreshAccessToken());
        QVERIFY(first->wait());
        QVERIFY(second->wait());
        QCOMPARE(first->errorText(), QStringLiteral("Token refresh: HTTP 500"));
        QCOMPARE(second->errorText(), first->errorText());
        // The joined caller gets the same error, ServerError included.
        QCOMPARE(apiErrorCase(second->exception()), QuilloraAPIError::Case::ServerError);
        // One refresh, three attempts, all answered 500.
        QCOMPARE(m_server->requests(kRefreshPath).size(), 3);

        // A failed refresh leaves nothing behind: the next one asks again.
        m_server->reset();
        m_server->enqueue(kRefreshPath, responseFor(QStringLiteral("200")));
        // refreshAccessToken returns the new access token; it must not be empty.
        QVERIFY(!test::await(session.refreshAccessToken()).isEmpty());
        QCOMPARE(m_server->requests(kRefreshPath).size(), 1);
    }

    void missingTokens_data()
    {
        QTest::addColumn<bool>("accessStored");
        QTest::addColumn<bool>("refreshStored");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("errorCase");
        QTest::addColumn<bool>("signedInAfter");
        // No access token means not signed in, whether or not the call was forced, and no request
        // is sent.
        QTest::newRow("no access token") << false << true << false << int(QuilloraAPIError::Case::NotSignedIn) << false;
        QTest::newRow("no access token, forced") << false << true << true << int(QuilloraAPIError::Case::NotSignedIn) << false;
        // An access token with no refresh token behind it is Unauthorized: the access token is
        // deleted and the session signed out.
        QTest::newRow("no refresh token") << true << false << false << int(QuilloraAPIError::Case::Unauthorized) << false;
    }
    void missingTokens()
    {
        QFETCH(bool, accessStored);
        QFETCH(bool, refreshStored);
        QFETCH(bool, force);
        QFETCH(int, errorCase);
        QFETCH(bool, signedInAfter);
        if (accessStored)
            putItem(kAccessKey, accessToken(QStringLiteral("a@example.com"), 10));
        if (refreshStored)
            putItem(kRefreshKey, QStringLiteral("refresh-0"));
        SessionManager &session = restoredSession();
        m_server->enqueue(kRefreshPath, responseFor(QStringLiteral("200")));

        auto outcome = TaskOutcome<QString>::start(session.getValidAccessToken(force));
        QVERIFY(outcome->wait());

        QCOMPARE(apiErrorCase(outcome->exception()), QuilloraAPIError::Case(errorCase));
        // No request in any row: each case ends before the network.
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(session.isSignedIn(), signedInAfter);
        QCOMPARE((item(kRefreshKey) != QStringLiteral("<none>")), refreshStored);
        if (errorCase == int(QuilloraAPIError::Case::Unauthorized))
            QCOMPARE(item(kAccessKey), QStringLiteral("<none>"));
        QVERIFY(!session.isRefreshing());
    }

    void waiterCancelsAlone()
    {
        SessionManager &session = signedInSession(100);
        const QString fresh = accessToken(QStringLiteral("new@example.com"), 3600);
        auto answer = HttpTestServer::Response::json(200, tokensBody(fresh, QStringLiteral("refresh-1")));
        // 200 ms of delay keeps the refresh open while one caller leaves.
        answer.delayBeforeHeaders = 200ms;
        m_server->enqueue(kRefreshPath, answer);

        CancellationToken leaving;
        auto leaver = TaskOutcome<QString>::start(session.getValidAccessToken(false, leaving));
        auto stayer = TaskOutcome<QString>::start(session.getValidAccessToken());
        // The request is open before the cancel, so the cancel falls inside the shared refresh.
        QVERIFY(m_server->waitForRequests(1));
        leaving.cancel();

        // The cancelled caller ends at once, without waiting for the answer.
        QVERIFY(leaver->isDone());
        QVERIFY(leaver->wasCancelled());
        // The other caller and the refresh itself go on.
        QVERIFY(!stayer->isDone());
        QVERIFY(session.isRefreshing());
        QVERIFY(stayer->wait());
        QCOMPARE(stayer->value(), fresh);
        QCOMPARE(m_server->requests(kRefreshPath).size(), 1);
        // The one answer is stored for the caller that stayed.
        QCOMPARE(item(kRefreshKey), QStringLiteral("refresh-1"));
    }

    void signOutStopsRefresh_data()
    {
        QTest::addColumn<bool>("duringWait"); // else during the request
        QTest::addColumn<bool>("signInWithoutSignOut"); // new tokens arrive while the old refresh runs
        QTest::newRow("during the request") << false << false;
        QTest::newRow("during the wait between attempts") << true << false;
        QTest::newRow("new sign-in during the request") << false << true;
        QTest::newRow("new sign-in during the wait") << true << true;
    }
    void signOutStopsRefresh()
    {
        QFETCH(bool, duringWait);
        QFETCH(bool, signInWithoutSignOut);
        SessionManager &session = signedInSession(100);
        if (duringWait) {
            // The wait after the first 500 is held, so the sign-out falls in that wait.
            m_sleeper.hold = true;
            m_server->enqueue(kRefreshPath, responseFor(QStringLiteral("500")));
        }
        // The answer that would have come is a good one: it must not be stored after sign-out.
        auto late = responseFor(QStringLiteral("200"));
        late.delayBeforeHeaders = 150ms;
        m_server->enqueue(kRefreshPath, late);
        // Fires when the server sends a delayed answer, showing when the late answer went out.
        QSignalSpy lateAnswer(m_server.get(), &HttpTestServer::delayedAnswerDue);

        auto waiter = TaskOutcome<QString>::start(session.getValidAccessToken());
        if (duringWait)
            QTRY_COMPARE(m_sleeper.durations.size(), 1);
        else
            QVERIFY(m_server->waitForRequests(1));
        const QString again = accessToken(QStringLiteral("again@example.com"), 3600);
        if (!signInWithoutSignOut)
            quillora::test::await(session.signOut());
        else
            quillora::test::await(session.storeTokens(again, QStringLiteral("refresh-again")));
        // A sign-out, or new tokens, stop the refresh at once.
        QVERIFY(!session.isRefreshing());

        QVERIFY(waiter->wait());
        // The waiting caller sees a cancellation, not an error.
        QVERIFY(waiter->wasCancelled());
        QCOMPARE(session.isSignedIn(), signInWithoutSignOut);
        // The user signs in again before the old answer would have arrived.
        if (!signInWithoutSignOut)
            quillora::test::await(session.storeTokens(again, QStringLiteral("refresh-again")));
        // The old answer goes out (when its request was made at all); then a moment for a
        // session that still listened to take it in.
        if (!duringWait)
            QTRY_COMPARE_WITH_TIMEOUT(lateAnswer.size(), 1, 10000);
        // Room for a session that still listened to store the late answer; the checks below show
        // it did not.
        QTest::qWait(100);

        // One request either way: the 500 in the wait rows, the delayed 200 in the request rows.
        QCOMPARE(m_server->requests(kRefreshPath).size(), 1);
        // The late 200 did not overwrite the newer tokens.
        QCOMPARE(item(kAccessKey), again);
        QCOMPARE(item(kRefreshKey), QStringLiteral("refresh-again"));
        QCOMPARE(emailOf(session), QStringLiteral("again@example.com"));
        QVERIFY(!sink().messages().contains(QStringLiteral("🔄 Token refreshed successfully")));
    }

    void stoppedRefreshLeavesNewerOneAlone()
    {
        SessionManager &session = signedInSession(100);
        // The first refresh sits in its wait after a failure, and does not notice sign-out
        // until that wait is over.
        m_sleeper.hold = true;
        // With the caller's token ignored, the wait ends only on release, after the newer refresh
        // has started.
        m_sleeper.honourCancel = false;
        m_server->enqueue(kRefreshPath, responseFor(QStringLiteral("500")));
        auto slow = responseFor(QStringLiteral("200"));
        slow.delayBeforeHeaders = 200ms;
        m_server->enqueue(kRefreshPath, slow);
        auto stopped = TaskOutcome<QString>::start(session.refreshAccessToken());
        QTRY_COMPARE(m_sleeper.durations.size(), 1);
        quillora::test::await(session.signOut());

        // 10 s left, so the newer refresh has reason to run.
        quillora::test::await(session.storeTokens(accessToken(QStringLiteral("b@example.com"), 10), QStringLiteral("refresh-b")));
        auto newer = TaskOutcome<QString>::start(session.refreshAccessToken());
        // Two requests: the stopped refresh's 500 and the newer refresh's delayed request.
        QVERIFY(m_server->waitForRequests(2));
        // The stopped refresh wakes, finds its token cancelled and returns false from the sleep.
        m_sleeper.release();
        QVERIFY(stopped->wait());
        QVERIFY(stopped->wasCancelled());

        // The stopped refresh ended without taking the newer one's place with it: a third
        // caller still joins the newer refresh.
        QVERIFY(session.isRefreshing());
        auto joining = TaskOutcome<QString>::start(session.refreshAccessToken());
        QVERIFY(newer->wait());
        QVERIFY(joining->wait());
        QCOMPARE(joining->value(), newer->value());
        QCOMPARE(m_server->requests(kRefreshPath).size(), 2);
        // The newer refresh sent the refresh token of the new sign-in.
        QCOMPARE(QJsonDocument::fromJson(m_server->requests(kRefreshPath).at(1).body).object().value(QStringLiteral("refresh_token")),
                 QJsonValue(QStringLiteral("refresh-b")));
    }

    void rotatedRefreshTokenKept_data()
    {
        QTest::addColumn<QString>("failingSave");
        QTest::newRow("refresh token save fails") << kRefreshKey;
        QTest::newRow("access token save fails") << kAccessKey;
    }
    void rotatedRefreshTokenKept()
    {
        QFETCH(QString, failingSave);
        SessionManager &session = signedInSession(100);
        RotatingAuthService service;
        // A handler instead of queued answers, so each request is judged against the current
        // token.
        m_server->setHandler([&service](const HttpTestServer::Request &request) { return service.answer(request); });
        // One save fails on the first attempt; the retry's saves succeed.
        failSaves(failingSave, 1);

        auto outcome = TaskOutcome<QString>::start(session.refreshAccessToken());
        QVERIFY(outcome->wait());

        // The first answer rotated the token; the retry sends the new one, which the service
        // still accepts, and the keychain ends with the newest.
        QVERIFY(outcome->succeeded());
        const auto requests = m_server->requests(kRefreshPath);
        QCOMPARE(requests.size(), 2);
        // The first answer was not saved, yet the retry sends "refresh-1": the rotated token was
        // kept in memory, since "refresh-0" would now get 401.
        QCOMPARE(QJsonDocument::fromJson(requests.at(1).body).object().value(QStringLiteral("refresh_token")),
                 QJsonValue(QStringLiteral("refresh-1")));
        // The second success issued "refresh-2", and that is what the keychain keeps.
        QCOMPARE(item(kRefreshKey), QStringLiteral("refresh-2"));
        QCOMPARE(item(kAccessKey), outcome->value());
        QVERIFY(session.isSignedIn());
    }

    // A keyring that cannot be read (locked, its prompt dismissed, no Secret Service) is not
    // a missing session: the tokens stay, the session stays signed in, and the caller gets the
    // keychain's own error, which names the keyring's state. Once the keyring is back, the
    // refresh works with the tokens that were kept.
    void unreadableKeyringKeepsTheSession_data()
    {
        QTest::addColumn<bool>("accessTokenRead"); // else the refresh token's read fails
        QTest::newRow("refresh token unreadable") << false;
        QTest::newRow("access token unreadable") << true;
    }
    void unreadableKeyringKeepsTheSession()
    {
        QFETCH(bool, accessTokenRead);
        SessionManager &session = signedInSession(100);
        const QString storedAccess = item(kAccessKey);
        // The restore kept the access token in memory: this read goes to the keyring.
        KeychainService(m_saves).forget(kAccessKey);
        // Only the next search fails: the access token's read in one row, the refresh token's read
        // in the other.
        m_store->nextSearchStatus = SecretStatus::KeyringUnavailable;

        auto outcome = TaskOutcome<QString>::start(accessTokenRead ? session.getValidAccessToken() : session.refreshAccessToken());
        QVERIFY(outcome->wait());

        const QString unavailable =
            QStringLiteral("Unable to retrieve from keychain: the keyring is unavailable (status: -25291)");
        // errorText is optional; the keychain's message comes through unchanged, with its status.
        QCOMPARE(outcome->errorText(), std::optional<QString>(unavailable));
        // value() rethrows the keychain error itself, not an API error.
        QVERIFY_THROWS_EXCEPTION(KeychainError, outcome->value());
        QVERIFY(session.isSignedIn());
        QCOMPARE(emailOf(session), QStringLiteral("old@example.com"));
        QCOMPARE(item(kAccessKey), storedAccess);
        QCOMPARE(item(kRefreshKey), QStringLiteral("refresh-0"));
        // No delete was attempted and no request sent: the tokens are kept for when the keyring
        // answers again.
        QVERIFY(m_store->calls.filter(QStringLiteral("remove")).isEmpty());
        QCOMPARE(m_server->requests().size(), 0);
        // Only the refresh path logs the failure; a failed access token read is left to the
        // caller.
        QCOMPARE(sink().messages(),
                 accessTokenRead ? QStringList() : QStringList{QStringLiteral("⚠️ Token refresh not possible: ") + unavailable});
        QVERIFY(!session.isRefreshing());

        m_server->enqueue(kRefreshPath, responseFor(QStringLiteral("200")));
        // Once the keyring reads again, the kept "refresh-0" is refreshed into "refresh-1".
        QVERIFY(!test::await(session.getValidAccessToken()).isEmpty());
        QCOMPARE(item(kRefreshKey), QStringLiteral("refresh-1"));
    }

    // Destroying the session manager ends every call waiting on it with an error, at once, and
    // nothing of it runs afterwards: a late answer is neither stored nor acted upon.
    void destroyedWhileCallsWait_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("the request") << QStringLiteral("request");
        QTest::newRow("the wait between attempts") << QStringLiteral("retry wait");
        // The wait after a system wake, with no caller waiting on it.
        QTest::newRow("the post-wake wait") << QStringLiteral("wake wait");
    }
    void destroyedWhileCallsWait()
    {
        QFETCH(QString, during);
        SessionManager &session = signedInSession(100);
        if (during == QLatin1String("retry wait")) {
            m_sleeper.hold = true;
            m_server->enqueue(kRefreshPath, responseFor(QStringLiteral("500")));
        }
        auto late = responseFor(QStringLiteral("200"));
        late.delayBeforeHeaders = 150ms;
        m_server->enqueue(kRefreshPath, late);
        QSignalSpy lateAnswer(m_server.get(), &HttpTestServer::delayedAnswerDue);

        QList<std::shared_ptr<TaskOutcome<QString>>> callers;
        if (during == QLatin1String("wake wait")) {
            m_sleeper.hold = true;
            // The post-wake wait is held open; it was recorded before wake() returned.
            m_wake->wake();
            QCOMPARE(m_sleeper.durations.size(), 1);
        } else {
            // Both calls share one refresh, so they stop at the same request or wait.
            callers << TaskOutcome<QString>::start(session.getValidAccessToken())
                    << TaskOutcome<QString>::start(session.refreshAccessToken());
            if (during == QLatin1String("retry wait"))
                QTRY_COMPARE(m_sleeper.durations.size(), 1);
            else
                QVERIFY(m_server->waitForRequests(1));
        }
        sink().clear();

        // Destroys the session while the request or a held wait is still open.
        m_session.reset();

        for (const auto &caller : callers) {
            QVERIFY(caller->isDone());
            // Every waiting caller ends at once with ObjectDestroyedError, not a cancellation.
            QVERIFY_THROWS_EXCEPTION(ObjectDestroyedError, caller->value());
        }
        // The held waits are let go, and the late answer arrives: nothing of the session runs.
        m_sleeper.release();
        // The old answer goes out (when its request was made); then a moment for anything
        // left of the session to react to it or to the released waits.
        if (during == QLatin1String("request"))
            QTRY_COMPARE_WITH_TIMEOUT(lateAnswer.size(), 1, 10000);
        QTest::qWait(100);
        // The late answer rotated nothing.
        QCOMPARE(item(kRefreshKey), QStringLiteral("refresh-0"));
        // In the wake row no request was made: the wait never ended while the session lived.
        QCOMPARE(m_server->requests(kRefreshPath).size(), callers.isEmpty() ? 0 : 1);
        // Nothing of the destroyed session logged anything.
        QCOMPARE(sink().messages(), QStringList());
    }

    // A build without the auth service's key cannot keep anyone signed in: it says so at start.
    void missingPublishableKeyIsLogged_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("no key") << QString();
        QTest::newRow("key") << kPublishableKey;
    }
    void missingPublishableKeyIsLogged()
    {
        QFETCH(QString, key);
        // No wake source and no clock are set, so the session uses what Environment gives by
        // default.
        SessionManager::Environment environment;
        environment.sleep = m_sleeper.function();
        environment.publishableKey = key;
        m_session = std::make_unique<SessionManager>(std::move(environment));

        // Read straight after construction: the missing-key warning is logged in the constructor,
        // not from the event loop.
        const QStringList lines = sink().messages();
        const int warnings = countStartingWith(lines, QStringLiteral("⚠️ No auth service publishable key"));
        QCOMPARE(warnings, key.isEmpty() ? 1 : 0);
        if (key.isEmpty()) {
            // The warning names the environment variable that supplies the key.
            QVERIFY(lines.first().contains(QStringLiteral("QUILLORA_AUTH_PUBLISHABLE_KEY")));
            // The warning is logged under the "General" category.
            QCOMPARE(sink().lines().first().category, QStringLiteral("General"));
        }
    }

    // --- System wake --------------------------------------------------------------------

    void wakeCheck_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<double>("secondsLeft");
        QTest::addColumn<bool>("signOutDuringWait");
        QTest::addColumn<bool>("checks");
        QTest::addColumn<int>("requests");
        QTest::newRow("signed in, token fresh") << true << 3600.0 << false << true << 0;
        QTest::newRow("signed in, token expiring") << true << 100.0 << false << true << 1;
        QTest::newRow("signed out") << false << 100.0 << false << false << 0;
        // A sign-out inside the 3 s post-wake wait cancels the check.
        QTest::newRow("sign-out within the 3 s") << true << 100.0 << true << false << 0;
    }
    void wakeCheck()
    {
        QFETCH(bool, signedIn);
        QFETCH(double, secondsLeft);
        QFETCH(bool, signOutDuringWait);
        QFETCH(bool, checks);
        QFETCH(int, requests);
        SessionManager &session = signedIn ? signedInSession(secondsLeft) : restoredSession();
        // Used only in the row whose token expires.
        m_server->enqueue(kRefreshPath, responseFor(QStringLiteral("200")));
        sink().clear();
        // Keeps the 3 s post-wake wait open until released below.
        m_sleeper.hold = true;

        m_wake->wake();
        if (!signedIn) {
            // A signed-out session does not start the post-wake wait at all.
            QVERIFY(m_sleeper.durations.isEmpty());
        } else {
            // One 3000 ms wait comes before any check.
            QCOMPARE(waitsMs(), QList<int>{3000});
            // Nothing before the wait is over.
            QTest::qWait(20);
            QCOMPARE(m_server->requests().size(), 0);
            if (signOutDuringWait)
                quillora::test::await(session.signOut());
            // Drops the sign-out line, so the check below sees only what happens after the wait.
            sink().clear();
            m_sleeper.release();
        }

        if (requests > 0)
            QVERIFY(m_server->waitForRequests(requests));
        // The check is logged even when the token is fresh and no request follows.
        QTRY_COMPARE(sink().messages().contains(QStringLiteral("🔄 Post-wake token check")), checks);
        // Room for a late request, so the count below is final.
        QTest::qWait(50);
        QCOMPARE(m_server->requests().size(), requests);
        if (!checks)
            QVERIFY(sink().messages().isEmpty());
    }

    void wakeUnavailable_data()
    {
        QTest::addColumn<bool>("noSource");
        QTest::newRow("source refuses") << false;
        QTest::newRow("no source") << true;
    }
    void wakeUnavailable()
    {
        QFETCH(bool, noSource);
        // Only an access token, an hour from expiry, so no refresh is needed.
        putItem(kAccessKey, accessToken(QStringLiteral("a@example.com"), 3600));
        std::unique_ptr<FakeSystemWakeSource> source;
        if (!noSource) {
            source = std::make_unique<FakeSystemWakeSource>();
            // The source refuses to start with this reason.
            source->refuseWith = QStringLiteral("no system bus");
        }
        // In the "no source" row a null pointer is passed, so the session has no wake source.
        SessionManager &session = createSession(std::move(source));
        QSignalSpy restored(&session, &SessionManager::isSignedInChanged);
        QVERIFY(restored.wait(10000));

        // Said once, and the session works on without it.
        const QStringList lines = sink().messages();
        // Exactly one warning for either cause.
        QCOMPARE(countStartingWith(lines, QStringLiteral("⚠️ System wake is not watched")), 1);
        if (!noSource)
            QVERIFY(lines.first().contains(QStringLiteral("no system bus")));
        QVERIFY(session.isSignedIn());
        // The token still comes straight from the keychain.
        QCOMPARE(test::await(session.getValidAccessToken()), item(kAccessKey));
    }

    void wakeWatchingSaysNothing()
    {
        restoredSession();
        // The wake source was started once, and watching it logs nothing.
        QCOMPARE(m_wake->startCount, 1);
        QCOMPARE(countStartingWith(sink().messages(), QStringLiteral("⚠️ System wake")), 0);
    }

    // --- Secrets ------------------------------------------------------------------------

    void secretsNeverInLogsOrErrors()
    {
        const QString access0 = accessToken(QStringLiteral("s@example.com"), 100);
        const QString refresh0 = QStringLiteral("rt-SECRET-zero-7f3a9c");
        // The appended 'x' lengthens the third piece, which is listed as a secret of its own
        // below.
        const QString access1 = accessToken(QStringLiteral("s@example.com"), 7200) + QStringLiteral("x");
        const QString refresh1 = QStringLiteral("rt-SECRET-one-b81d2e");
        // The signature pieces are listed too, so even part of a token may not appear in a log
        // line or error text.
        const QStringList secrets{access0, refresh0, access1, refresh1, kPublishableKey,
                                  access0.section(QLatin1Char('.'), 2), access1.section(QLatin1Char('.'), 2)};
        QStringList errors;
        auto collect = [&](QCoro::Task<QString> task) {
            auto outcome = TaskOutcome<QString>::start(std::move(task));
            QVERIFY(outcome->wait());
            // Every outcome goes through describe, the text an error would show, whether the call
            // succeeded or not.
            errors << SessionManager::describe(outcome->exception());
        };
        // Answers that echo the tokens back in their bodies.
        const QByteArray echo = tokensBody(access1, refresh1);
        // A body that echoes the new access token and, under "detail", the old refresh token.
        const QByteArray echoWithoutRefresh =
            QJsonDocument(QJsonObject{{QStringLiteral("access_token"), access1}, {QStringLiteral("detail"), refresh0}}).toJson();

        SessionManager &session = createSession();
        // The first pair is stored; the second store fails at its access save, so the keychain
        // keeps access0 and refresh0.
        quillora::test::await(session.storeTokens(access0, refresh0));
        failSaves(kAccessKey, 1);
        quillora::test::await(session.storeTokens(access1, refresh1));
        // The session is destroyed and restored from the keychain, with access0 at 100 s left, so
        // the next call refreshes.
        m_session.reset();
        SessionManager &restored = restoredSession();

        // Three failed attempts, each echoing secrets: a 500, a 200 without refresh_token, and a
        // 200 whose JSON has an extra "}".
        m_server->enqueue(kRefreshPath, HttpTestServer::Response::json(500, echo));
        m_server->enqueue(kRefreshPath, HttpTestServer::Response::json(200, echoWithoutRefresh));
        m_server->enqueue(kRefreshPath, HttpTestServer::Response::text(200, echo + "}", "application/json"));
        collect(restored.getValidAccessToken());

        m_server->reset();
        m_server->enqueue(kRefreshPath, HttpTestServer::Response::json(200, echo));
        // Three refresh-token save failures while the answer echoes the new tokens.
        failSaves(kRefreshKey, 3);
        collect(restored.getValidAccessToken());

        m_server->reset();
        // The 401 signs out; the forced call makes the request, and the call after it finds no
        // tokens and sends nothing.
        m_server->enqueue(kRefreshPath, HttpTestServer::Response::json(401, echo));
        collect(restored.getValidAccessToken(true));
        collect(restored.getValidAccessToken());

        // The request count was reset before the 401, so only that one request remains.
        QCOMPARE(m_server->requests(kRefreshPath).size(), 1);
        const QStringList lines = sink().messages();
        // At least ten lines, so the scan below covers the many log paths the steps above went
        // through.
        QVERIFY(lines.size() >= 10);
        QCOMPARE(errors.size(), 4);
        for (const QString &secret : secrets) {
            for (const QString &line : lines)
                QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("a log line holds a secret: ") + line.left(40)));
            for (const QString &error : errors)
                QVERIFY2(!error.contains(secret), "an error text holds a secret");
        }
    }
};

QTEST_MAIN(TestSessionManager)
#include "tst_sessionmanager.moc"
