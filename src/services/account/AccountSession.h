#pragma once

#include "foundation/Async.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace quillora {

// What a dictation needs of the account session: whether someone is signed in, a valid
// access token (refreshed when needed), and the browser sign-in. Main thread only.
class AccountSession {
public:
    virtual ~AccountSession() = default;

    virtual bool isSignedIn() const = 0;
    // Throws QuilloraAPIError (unauthorized, notSignedIn, ...) when no valid token comes.
    virtual QCoro::Task<QString> getValidAccessToken(bool forceRefresh = false, CancellationToken cancel = {}) = 0;
    // Opens the account site's sign-in page in the browser.
    virtual void signIn() = 0;
};

} // namespace quillora
