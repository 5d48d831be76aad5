#pragma once

#include "foundation/Async.h"
#include "platform/SystemWakeSource.h"
#include "services/account/AccountSession.h"
#include "services/account/KeychainService.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillora {

// The user's session with the product's account: whether the user is signed in, the account's
// e-mail, and the two session tokens in the keychain, kept fresh through the authentication
// service. Sign-in happens in the browser, which hands the tokens back through the
// "quillora://auth/callback" URL. Main thread only, its teardown included.
class SessionManager final : public QObject, public AccountSession {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    // Empty when there is none; userEmail() tells none from an empty claim.
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY userEmailChanged)

public:
    using Clock = std::function<double()>; // wall-clock seconds since 1970-01-01 UTC
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::milliseconds, CancellationToken)>;

    // What the session waits on and talks to; the defaults are the real ones.
    struct Environment {
        // Null: resumes are not watched.
        std::unique_ptr<SystemWakeSource> wakeSource;
        // Empty: the wall clock.
        Clock now;
        // Waits like sleepFor: false when cut short by the token. Empty: sleepFor.
        Sleep sleep;
        // Sent as "apikey" with every refresh.
        QString publishableKey;

        static Environment system();
    };

    static constexpr const char *accessTokenKey = "auth_access_token";
    static constexpr const char *refreshTokenKey = "auth_refresh_token";
    static constexpr int refreshAttempts = 3;
    // A token expiring sooner than this is refreshed before use.
    static constexpr double expiryMarginSeconds = 300;

    // Created on first use, never released. The stored session is restored right after
    // creation: until then isSignedIn() is false.
    static SessionManager &shared();

    // For tests. Restores the stored session from the keychain once the event loop runs.
    explicit SessionManager(Environment environment, QObject *parent = nullptr);
    ~SessionManager() override;

    bool isSignedIn() const override { return m_isSignedIn; }
    bool isStoredSessionUnread() const override { return m_storedSessionUnread; }
    std::optional<QString> userEmail() const override { return m_userEmail; }
    QString userEmailText() const { return m_userEmail.value_or(QString()); }
    void observeAccountState(QObject *receiver, std::function<void(bool)> signedInChanged,
                             std::function<void(const std::optional<QString> &)> userEmailChanged) override;

    // Opens the account site's sign-in page in the default browser.
    void signIn() override;
    // Whether a sign-in started by signIn() still waits for its tokens: from signIn() until
    // tokens are stored, at most SignInWindowSeconds. Any web page can open a callback URL,
    // so one is taken only while this holds.
    bool isSignInPending() const;
    static constexpr double SignInWindowSeconds = 15 * 60;
    // Keeps the tokens of a browser sign-in and signs in, once the keyring has them.
    QCoro::Task<> storeTokens(QString accessToken, QString refreshToken);
    // Stops a running refresh, deletes both tokens and signs out.
    QCoro::Task<> signOut();

    // The stored access token, refreshed first when it expires within five minutes (or when
    // forced). Throws QuilloraAPIError::notSignedIn without a stored token, KeychainError when
    // the keyring cannot be used right now, and whatever the refresh throws. A stored session
    // that could not be read at start is restored here once the keyring gives its token. `cancel` only ends
    // this caller's wait for a refresh, never the refresh. Every call still waiting when the
    // session manager is destroyed ends with ObjectDestroyedError.
    QCoro::Task<QString> getValidAccessToken(bool forceRefresh = false, CancellationToken cancel = {}) override;
    // Exchanges the refresh token for a new pair of tokens, or joins the exchange already
    // running: every caller gets the same token or the same error. `cancel` as above
    // (CancelledError to this caller only). A refresh token the service refuses (HTTP 401 or
    // 403, or 400 saying the grant is invalid) ends the session; a keyring that cannot be read
    // keeps it and throws the KeychainError.
    QCoro::Task<QString> refreshAccessToken(CancellationToken cancel = {});

    // Whether `token`'s expiry is less than `marginSeconds` away (or past), or unreadable.
    bool isTokenExpiring(const QString &token, double marginSeconds) const;
    static bool isTokenExpiring(const QString &token, double marginSeconds, double nowSeconds);
    // The token's "email" claim; none when unreadable, missing or not a text.
    static std::optional<QString> emailFromToken(const QString &token);

    // Whether a refresh is running (for diagnostics and tests).
    bool isRefreshing() const { return m_refresh != nullptr; }

    // The user-facing text of any error a refresh may throw.
    static QString describe(const std::exception_ptr &error);

Q_SIGNALS:
    // Emitted on every assignment, also when the value stays the same.
    void isSignedInChanged(bool isSignedIn);
    void userEmailChanged();

private:
    struct RefreshRun;

    // Restores the stored session unless the session changed since `changesBefore`.
    QCoro::Task<> restoreStoredSession(quint64 changesBefore);
    void restoreSession(const std::optional<QString> &accessToken);
    void registerWakeObserver();
    void systemDidWake();
    QCoro::Task<> checkAfterWake();
    QCoro::Task<QString> performTokenRefresh(std::shared_ptr<RefreshRun> run);
    void finishRefresh(const std::shared_ptr<RefreshRun> &run);

    void setSignedIn(bool value);
    void setUserEmail(std::optional<QString> value);

    bool m_isSignedIn = false;
    // Counts the assignments of m_isSignedIn and the sign-outs as they begin, so that a
    // restore that waited on the keyring does not undo a newer sign-in or sign-out.
    quint64 m_sessionChanges = 0;
    // See isStoredSessionUnread(); every assignment of m_isSignedIn settles it.
    bool m_storedSessionUnread = false;
    std::optional<QString> m_userEmail;
    // When signIn() last opened the sign-in page (Clock seconds); none once tokens arrived.
    std::optional<double> m_signInStartedAt;
    KeychainService m_keychain;
    // The running refresh, shared by its waiters; null when none runs.
    std::shared_ptr<RefreshRun> m_refresh;
    Environment m_environment;
    // Last: ends the member coroutines' waits before anything else of the session goes.
    Lifetime m_lifetime;
};

} // namespace quillora
