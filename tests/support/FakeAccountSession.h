#pragma once

#include "services/account/AccountSession.h"

#include "Gate.h"

#include <QCoro/QCoroFuture>
#include <QList>
#include <QPointer>

#include <exception>
#include <memory>
#include <optional>

namespace quillora::test {

// A session whose sign-in state and token answer the test sets, and whose token check
// the test can hold.
class FakeAccountSession final : public AccountSession {
public:
    bool signedIn = true;
    bool storedSessionUnread = false;
    std::optional<QString> email;
    // Thrown by the token check when set.
    std::exception_ptr tokenError;
    std::shared_ptr<Gate> tokenGate;
    int tokenRequests = 0;
    int signIns = 0;
    mutable int signedInReads = 0;

    bool isSignedIn() const override
    {
        ++signedInReads;
        return signedIn;
    }
    bool isStoredSessionUnread() const override { return storedSessionUnread; }
    std::optional<QString> userEmail() const override { return email; }
    void observeAccountState(QObject *receiver, std::function<void(bool)> signedInChanged,
                             std::function<void(const std::optional<QString> &)> userEmailChanged) override
    {
        m_observers.append({receiver, std::move(signedInChanged), std::move(userEmailChanged)});
    }
    // Assign the state as the session does, telling every observer still there.
    void assignSignedIn(bool value)
    {
        signedIn = value;
        for (const Observer &observer : std::as_const(m_observers)) {
            if (observer.receiver)
                observer.signedInChanged(value);
        }
    }
    void assignUserEmail(const std::optional<QString> &value)
    {
        email = value;
        for (const Observer &observer : std::as_const(m_observers)) {
            if (observer.receiver)
                observer.userEmailChanged(value);
        }
    }
    QCoro::Task<QString> getValidAccessToken(bool, CancellationToken) override
    {
        ++tokenRequests;
        if (const std::shared_ptr<Gate> waitFor = tokenGate)
            co_await waitFor->future();
        if (tokenError)
            std::rethrow_exception(tokenError);
        // As the real session does: a stored session the keyring now gives is signed in.
        if (storedSessionUnread && !signedIn) {
            storedSessionUnread = false;
            assignSignedIn(true);
        }
        co_return QStringLiteral("access-token");
    }
    void signIn() override { ++signIns; }

private:
    struct Observer {
        QPointer<QObject> receiver;
        std::function<void(bool)> signedInChanged;
        std::function<void(const std::optional<QString> &)> userEmailChanged;
    };
    QList<Observer> m_observers;
};

} // namespace quillora::test
