#pragma once

#include "foundation/Async.h"
#include "platform/SecretStore.h"
#include "services/account/KeychainError.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace quillora {

// Keeps the system's secrets (the user's OpenAI key, the session tokens) as generic items
// of the secret store, all in one service, each under its own account. Main thread only.
// Failures throw KeychainError.
//
// The store is never called on the main thread: a call may wait for the keyring's unlock
// prompt, which the user answers in their own time, so every operation runs on a keyring
// thread and its caller awaits it. The plain calls of one operation (a save, a retrieve, a
// delete) end within one time limit; a prompt is waited for until the user answers it.
//
// What was read or written is kept in memory, shared by every instance over the same store
// (so any number of them behave as one): a dictation reads the key without a trip to the
// keyring. A save or delete here updates it; forget() drops it when the value is known to be
// stale.
class KeychainService final {
public:
    static constexpr std::chrono::milliseconds defaultOperationTimeout{30000};

    // Over the default store: the system's keyring unless setDefaultStore() put another in place.
    KeychainService();
    explicit KeychainService(std::shared_ptr<SecretStore> store,
                             std::chrono::milliseconds operationTimeout = defaultOperationTimeout);
    ~KeychainService();

    static QString service() { return QStringLiteral("com.quillora.apikey"); }
    // The account of the user's OpenAI key, used by the operations without a key.
    static QString account() { return QStringLiteral("openai"); }

    QCoro::Task<> save(QString value);
    QCoro::Task<QString> retrieve();
    QCoro::Task<> deleteItem();

    // The same on the item whose account is `key` (the session's tokens).
    QCoro::Task<> save(QString value, QString key);
    QCoro::Task<QString> retrieve(QString key);
    QCoro::Task<> deleteItem(QString key);

    // Whether the user's own OpenAI key is to be used: a key is stored (even an empty one)
    // and the user has not switched its use off ("usePersonalApiKey" false). Throws only a
    // KeychainError whose isKeyringUnavailable() holds: the keyring is locked or gone, so
    // whether a key is stored is not known.
    QCoro::Task<bool> shouldUsePersonalAPIKey();

    // Drops what is kept in memory of `key`'s item (a key the service refused): the next
    // retrieve reads the keyring again.
    void forget(const QString &key = account());

    // Replaces the store that KeychainService() uses from now on; nullptr restores the
    // system's keyring. For tests, so no test touches the user's keyring.
    static void setDefaultStore(std::shared_ptr<SecretStore> store);

private:
    class Shared;

    std::shared_ptr<Shared> m_shared;
    std::chrono::milliseconds m_operationTimeout = defaultOperationTimeout;
    // Last: ends the member coroutines' waits before anything else goes.
    Lifetime m_lifetime;
};

} // namespace quillora
