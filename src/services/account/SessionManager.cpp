#include "platform/SystemBackends.h"
#include "services/account/SessionManager.h"

#include "AuthServiceKey.h"
#include "services/account/JsonWebToken.h"
#include "services/account/KeychainError.h"
#include "services/account/TokenResponse.h"
#include "services/cloud/QuilloraAPIError.h"
#include "services/logging/Logger.h"
#include "services/net/HttpClient.h"
#include "services/net/ServiceEndpoints.h"
#include "services/net/URLError.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>

namespace quillora {

using namespace std::chrono_literals;

// One refresh: its outcome, shared by every caller that waits on it, and the token that
// sign-out uses to stop it.
struct SessionManager::RefreshRun {
    CancellationToken cancel;
    std::shared_ptr<SharedResult<QString>> result;
};

namespace {

const LogHandle &log()
{
    return Logger::shared().generalLogger;
}

QString emailOrUnknown(const std::optional<QString> &email)
{
    return email.value_or(QStringLiteral("unknown"));
}

// Whether a 400 answer says that the grant itself is no good (the refresh token was revoked,
// already used, or is unknown): no retry can change that, so it counts as a refusal.
bool isRefusedGrant(const HttpResponse &response)
{
    if (response.statusCode != 400)
        return false;
    const QJsonObject body = QJsonDocument::fromJson(response.body).object();
    if (body.value(QStringLiteral("error")).toString() == QLatin1String("invalid_grant"))
        return true;
    static const QStringList refusedCodes{
        QStringLiteral("invalid_grant"),     QStringLiteral("refresh_token_not_found"), QStringLiteral("refresh_token_already_used"),
        QStringLiteral("session_not_found"), QStringLiteral("session_expired"),
    };
    return refusedCodes.contains(body.value(QStringLiteral("error_code")).toString());
}

} // namespace

SessionManager::Environment SessionManager::Environment::system()
{
    Environment environment; // the real clock and waits are filled in by the constructor
    environment.wakeSource = SystemBackends::wakeSource();
    environment.publishableKey = QStringLiteral(QUILLORA_AUTH_PUBLISHABLE_KEY);
    return environment;
}

SessionManager &SessionManager::shared()
{
    static auto *instance = new SessionManager(Environment::system());
    return *instance;
}

SessionManager::SessionManager(Environment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment))
{
    // A partial environment gets the real clock and waits.
    if (!m_environment.now)
        m_environment.now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
    if (!m_environment.sleep)
        m_environment.sleep = [](std::chrono::milliseconds duration, CancellationToken token) {
            return sleepFor(duration, std::move(token));
        };
    if (m_environment.publishableKey.isEmpty())
        log().notice(QStringLiteral("⚠️ No auth service publishable key was built in (QUILLORA_AUTH_PUBLISHABLE_KEY): "
                                    "every token refresh will be refused, and signed-in users signed out"));
    registerWakeObserver();
    // Restored once the event loop runs, so creating the session never waits on the keychain;
    // until then the session counts as signed out. Never runs for a session already gone.
    QMetaObject::invokeMethod(
        this, [this, changes = m_sessionChanges] { detach(restoreStoredSession(changes)); }, Qt::QueuedConnection);
}

QCoro::Task<> SessionManager::restoreStoredSession(quint64 changesBefore)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // The loop's first turn may come only after a sign-in or a sign-out began (a keyring call
    // can answer before its caller waits on it): what is stored is then theirs, or going.
    if (m_sessionChanges != changesBefore)
        co_return;
    std::optional<QString> token;
    std::optional<KeychainError> unreadable;
    try {
        token = co_await m_keychain.retrieve(QLatin1String(accessTokenKey));
    } catch (const KeychainError &error) {
        // Missing or undecodable: no session to restore. A keyring that cannot be read now
        // (locked, another call's prompt up, gone) says nothing of whether one is stored.
        if (error.isKeyringUnavailable())
            unreadable = error;
    }
    alive.check();
    // The keyring may have waited for the user to unlock it while the session changed (a
    // browser sign-in, a sign-out): the newer state stays.
    if (m_sessionChanges != changesBefore)
        co_return;
    restoreSession(token);
    if (unreadable) {
        log().notice(QStringLiteral("⚠️ Stored session not read: ") + unreadable->errorDescription());
        m_storedSessionUnread = true;
    }
}

// m_lifetime, destroyed first, ends a running refresh and every wait on it with ObjectDestroyedError.
SessionManager::~SessionManager() = default;

void SessionManager::setSignedIn(bool value)
{
    ++m_sessionChanges;
    m_storedSessionUnread = false;
    m_isSignedIn = value;
    Q_EMIT isSignedInChanged(value);
}

void SessionManager::setUserEmail(std::optional<QString> value)
{
    m_userEmail = std::move(value);
    Q_EMIT userEmailChanged();
}

void SessionManager::observeAccountState(QObject *receiver, std::function<void(bool)> signedInChanged,
                                         std::function<void(const std::optional<QString> &)> userEmailChanged)
{
    connect(this, &SessionManager::isSignedInChanged, receiver, std::move(signedInChanged));
    connect(this, &SessionManager::userEmailChanged, receiver,
            [this, changed = std::move(userEmailChanged)] { changed(m_userEmail); });
}

void SessionManager::signIn()
{
    const QUrl url = ServiceEndpoints::join(ServiceEndpoints::accountSite(),
                                            QStringLiteral("/account/signin?redirect=/account/app-auth"));
    if (!url.isValid())
        return;
    m_signInStartedAt = m_environment.now();
    QDesktopServices::openUrl(url);
}

bool SessionManager::isSignInPending() const
{
    if (!m_signInStartedAt)
        return false;
    const double elapsed = m_environment.now() - *m_signInStartedAt;
    return elapsed >= 0 && elapsed <= SignInWindowSeconds;
}

QCoro::Task<> SessionManager::storeTokens(QString accessToken, QString refreshToken)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    std::optional<KeychainError> failure;
    try {
        co_await m_keychain.save(accessToken, QLatin1String(accessTokenKey));
        alive.check();
        co_await m_keychain.save(refreshToken, QLatin1String(refreshTokenKey));
    } catch (const KeychainError &error) {
        failure = error;
    }
    alive.check();
    if (failure) {
        log().error(QStringLiteral("❌ Failed to store auth tokens: ") + failure->errorDescription());
        co_return;
    }
    m_signInStartedAt.reset();
    setUserEmail(emailFromToken(accessToken));
    setSignedIn(true);
    log().info(QStringLiteral("✅ Auth tokens stored, signed in as ") + emailOrUnknown(m_userEmail));
    // A refresh of the session these tokens replace must not answer late with the old
    // session's tokens: it is stopped like one at sign-out.
    if (std::shared_ptr<RefreshRun> run = std::exchange(m_refresh, nullptr))
        run->cancel.cancel();
}

QCoro::Task<> SessionManager::signOut()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // From here on, a restore's read of the keyring is older than this sign-out.
    ++m_sessionChanges;
    std::shared_ptr<RefreshRun> run = std::exchange(m_refresh, nullptr);
    for (const char *key : {accessTokenKey, refreshTokenKey}) {
        try {
            co_await m_keychain.deleteItem(QLatin1String(key));
        } catch (const KeychainError &) {
            // Signing out must not depend on the keyring.
        }
        alive.check();
    }
    setSignedIn(false);
    setUserEmail(std::nullopt);
    log().info(QStringLiteral("🔓 Signed out"));
    // Stopped last: its waiters resume inside cancel(), and must find the session signed out.
    if (run)
        run->cancel.cancel();
}

void SessionManager::restoreSession(const std::optional<QString> &accessToken)
{
    if (!accessToken) {
        setSignedIn(false);
        return;
    }
    // The expiry is not looked at: the first token request refreshes a stale one.
    setUserEmail(emailFromToken(*accessToken));
    setSignedIn(true);
    log().info(QStringLiteral("🔐 Session restored for ") + emailOrUnknown(m_userEmail));
}

bool SessionManager::isTokenExpiring(const QString &token, double marginSeconds) const
{
    return isTokenExpiring(token, marginSeconds, m_environment.now());
}

bool SessionManager::isTokenExpiring(const QString &token, double marginSeconds, double nowSeconds)
{
    const std::optional<QJsonObject> claims = JsonWebToken::payload(token);
    if (!claims)
        return true;
    const QJsonValue exp = claims->value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return true;
    return exp.toDouble() - nowSeconds < marginSeconds;
}

std::optional<QString> SessionManager::emailFromToken(const QString &token)
{
    const std::optional<QJsonObject> claims = JsonWebToken::payload(token);
    if (!claims)
        return std::nullopt;
    const QJsonValue email = claims->value(QStringLiteral("email"));
    if (!email.isString())
        return std::nullopt;
    return email.toString();
}

void SessionManager::registerWakeObserver()
{
    QString reason = QStringLiteral("no wake source");
    QPointer<SessionManager> self(this);
    if (m_environment.wakeSource && m_environment.wakeSource->startWatching(
                                        [self] {
                                            if (self)
                                                self->systemDidWake();
                                        },
                                        reason))
        return;
    log().notice(QStringLiteral("⚠️ System wake is not watched (") + reason
                 + QStringLiteral("); the session token is checked only when it is needed"));
}

void SessionManager::systemDidWake()
{
    checkAfterWake();
}

QCoro::Task<> SessionManager::checkAfterWake()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    if (!m_isSignedIn)
        co_return;
    // The network is often not back at the moment of waking. Only the session's end cuts the
    // wait short.
    co_await m_environment.sleep(3s, alive.token());
    alive.check();
    if (!m_isSignedIn)
        co_return;
    log().debug(QStringLiteral("🔄 Post-wake token check"));
    try {
        co_await getValidAccessToken(false, alive.token());
    } catch (...) {
        // Dropped: a refresh that matters has already signed out on its own.
    }
}

QCoro::Task<QString> SessionManager::getValidAccessToken(bool forceRefresh, CancellationToken cancel)
{
    const Lifetime::Guard alive = m_lifetime.guard(cancel);
    QString token;
    std::optional<KeychainError> failure;
    try {
        token = co_await m_keychain.retrieve(QLatin1String(accessTokenKey));
    } catch (const KeychainError &error) {
        failure = error;
    }
    alive.check();
    if (failure) {
        // A keyring that cannot be read right now is no sign of a missing session.
        if (failure->isKeyringUnavailable())
            throw *failure;
        if (m_storedSessionUnread && !m_isSignedIn)
            restoreSession(std::nullopt); // read now: there is none
        throw QuilloraAPIError::notSignedIn();
    }
    // The keyring could not be read at start and now gives the stored session.
    if (m_storedSessionUnread && !m_isSignedIn)
        restoreSession(token);
    if (forceRefresh || isTokenExpiring(token, expiryMarginSeconds)) {
        QString fresh = co_await refreshAccessToken(alive.token());
        alive.check();
        co_return fresh;
    }
    co_return token;
}

QCoro::Task<QString> SessionManager::refreshAccessToken(CancellationToken cancel)
{
    const Lifetime::Guard alive = m_lifetime.guard(cancel);
    std::shared_ptr<RefreshRun> run = m_refresh;
    if (!run) {
        // Stored before the refresh takes its first step, so every later caller joins it.
        run = std::make_shared<RefreshRun>();
        m_refresh = run;
        run->result = SharedResult<QString>::fromTask(performTokenRefresh(run));
    }
    const std::shared_ptr<SharedResult<QString>> result = run->result;
    QString token;
    try {
        token = co_await result->wait(alive.token());
    } catch (const CancelledError &) {
        // Ended by the session's end rather than by this caller: say so.
        alive.check();
        throw;
    }
    alive.check();
    co_return token;
}

void SessionManager::finishRefresh(const std::shared_ptr<RefreshRun> &run)
{
    // A refresh that sign-out stopped may end while a newer one runs: only its own is cleared.
    if (m_refresh == run)
        m_refresh.reset();
}

QCoro::Task<QString> SessionManager::performTokenRefresh(std::shared_ptr<RefreshRun> run)
{
    // Ends early on sign-out (the run's token) as well as on the session's end.
    const Lifetime::Guard alive = m_lifetime.guard(run->cancel);

    QString refreshToken;
    std::optional<KeychainError> unreadable;
    try {
        refreshToken = co_await m_keychain.retrieve(QLatin1String(refreshTokenKey));
    } catch (const KeychainError &error) {
        unreadable = error;
    }
    alive.check();
    if (unreadable) {
        if (unreadable->isKeyringUnavailable()) {
            // Locked or unreachable says nothing about the session: both tokens stay, and the
            // callers learn the keyring's state.
            log().notice(QStringLiteral("⚠️ Token refresh not possible: ") + unreadable->errorDescription());
            finishRefresh(run);
            throw *unreadable;
        }
        co_await signOut();
        alive.check();
        finishRefresh(run);
        throw QuilloraAPIError::unauthorized();
    }

    HttpRequest request;
    request.method = "POST";
    request.url = ServiceEndpoints::join(ServiceEndpoints::authService(),
                                         QStringLiteral("/auth/v1/token?grant_type=refresh_token"));
    request.headers.append("Content-Type", "application/json");
    request.headers.append("apikey", m_environment.publishableKey.toUtf8());
    request.idleTimeout = 10s;

    std::exception_ptr lastError;
    for (int attempt = 1; attempt <= refreshAttempts; ++attempt) {
        request.body = QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), refreshToken}})
                           .toJson(QJsonDocument::Compact);
        std::exception_ptr failure;
        int rejectedStatus = 0;
        std::optional<QString> accessToken;
        try {
            const HttpResponse response = co_await HttpClient::shared().send(request, alive.token());
            alive.check();
            // An answer that lands after sign-out must not store tokens or sign back in.
            if (run->cancel.isCancelled())
                throw URLError(URLError::Cancelled);
            if (!response.isHttp())
                throw QuilloraAPIError::invalidResponse();
            if (response.statusCode == 401 || response.statusCode == 403 || isRefusedGrant(response)) {
                rejectedStatus = response.statusCode;
            } else if (response.statusCode == 200) {
                const TokenResponse tokens = TokenResponse::decode(response.body);
                // The service may have rotated the refresh token: from here on only the new one
                // is sent, and it is saved first, so that a failure below cannot leave just the
                // retired one in the keychain.
                refreshToken = tokens.refresh_token;
                co_await m_keychain.save(tokens.refresh_token, QLatin1String(refreshTokenKey));
                alive.check();
                co_await m_keychain.save(tokens.access_token, QLatin1String(accessTokenKey));
                alive.check();
                accessToken = tokens.access_token;
            } else {
                throw QuilloraAPIError::serverError(QStringLiteral("Token refresh: HTTP ")
                                                    + QString::number(response.statusCode));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        alive.check();

        if (rejectedStatus != 0) {
            log().notice(QStringLiteral("🔐 Refresh token rejected (HTTP ") + QString::number(rejectedStatus)
                         + QLatin1Char(')'));
            co_await signOut();
            alive.check();
            finishRefresh(run);
            throw QuilloraAPIError::unauthorized();
        }
        if (accessToken) {
            setUserEmail(emailFromToken(*accessToken));
            setSignedIn(true);
            log().info(QStringLiteral("🔄 Token refreshed successfully"));
            finishRefresh(run);
            co_return QString(*accessToken);
        }

        log().notice(QStringLiteral("⚠️ Token refresh attempt %1/%2 failed: %3")
                         .arg(attempt)
                         .arg(refreshAttempts)
                         .arg(describe(failure)));
        lastError = failure;
        if (attempt < refreshAttempts) {
            const bool waited = co_await m_environment.sleep(std::chrono::seconds(1 << (attempt - 1)), alive.token());
            alive.check();
            if (!waited || run->cancel.isCancelled()) {
                finishRefresh(run);
                throw CancelledError();
            }
        }
    }
    log().error(QStringLiteral("❌ Token refresh failed after %1 attempts").arg(refreshAttempts));
    finishRefresh(run);
    std::rethrow_exception(lastError);
}

QString SessionManager::describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuilloraError &known) {
        return known.errorDescription();
    } catch (const CancelledError &) {
        return QStringLiteral("The operation was cancelled.");
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace quillora
