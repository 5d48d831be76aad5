#pragma once

#include "services/account/AccountSession.h"

#include "Gate.h"

#include <QCoro/QCoroFuture>

#include <exception>
#include <memory>

namespace quillora::test {

// A session whose sign-in state and token answer the test sets, and whose token check
// the test can hold.
class FakeAccountSession final : public AccountSession {
public:
    bool signedIn = true;
    // Thrown by the token check when set.
    std::exception_ptr tokenError;
    std::shared_ptr<Gate> tokenGate;
    int tokenRequests = 0;
    int signIns = 0;

    bool isSignedIn() const override { return signedIn; }
    QCoro::Task<QString> getValidAccessToken(bool, CancellationToken) override
    {
        ++tokenRequests;
        if (const std::shared_ptr<Gate> waitFor = tokenGate)
            co_await waitFor->future();
        if (tokenError)
            std::rethrow_exception(tokenError);
        co_return QStringLiteral("access-token");
    }
    void signIn() override { ++signIns; }
};

} // namespace quillora::test
