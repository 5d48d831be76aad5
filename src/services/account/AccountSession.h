#pragma once

#include "foundation/Async.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace quillora {

// What the app needs of the account session: whether someone is signed in and as whom, a
// valid access token (refreshed when needed), and the browser sign-in. Main thread only.
class AccountSession {
public:
    virtual ~AccountSession() = default;

    virtual bool isSignedIn() const = 0;
    // Signed out only because the keyring could not be read (locked, its prompt up, gone) when
    // the stored session was to be restored: a session may be stored. The next
    // getValidAccessToken() reads it again and signs in when it is there.
    virtual bool isStoredSessionUnread() const = 0;
    // The account's e-mail address; none when unknown.
    virtual std::optional<QString> userEmail() const = 0;
    // Calls `signedInChanged` and `userEmailChanged` with every later value as the session
    // assigns it (also an equal one), until `receiver` is destroyed.
    virtual void observeAccountState(QObject *receiver, std::function<void(bool)> signedInChanged,
                                     std::function<void(const std::optional<QString> &)> userEmailChanged) = 0;
    // Throws QuilloraAPIError (unauthorized, notSignedIn, ...) when no valid token comes.
    virtual QCoro::Task<QString> getValidAccessToken(bool forceRefresh = false, CancellationToken cancel = {}) = 0;
    // Opens the account site's sign-in page in the browser.
    virtual void signIn() = 0;
};

} // namespace quillora
