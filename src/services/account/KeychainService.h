#pragma once

#include "platform/SecretStore.h"
#include "services/account/KeychainError.h"

#include <QString>

#include <chrono>
#include <memory>

namespace quillora {

// Keeps the system's secrets (the user's OpenAI key, the session tokens) as generic items
// of the secret store, all in one service, each under its own account. Stateless apart from
// the store it talks to, so any number of instances behave as one. Main thread only; every
// call is a synchronous call into the store. Failures throw KeychainError.
//
// Each operation (a save, a retrieve, a delete) ends within one time limit, however many calls
// into the store it makes; at the limit it fails as the keyring being unavailable.
class KeychainService final {
public:
    static constexpr std::chrono::milliseconds defaultOperationTimeout{30000};

    // Over the default store: the system's keyring unless setDefaultStore() put another in place.
    KeychainService();
    explicit KeychainService(std::shared_ptr<SecretStore> store,
                             std::chrono::milliseconds operationTimeout = defaultOperationTimeout);

    static QString service() { return QStringLiteral("com.quillora.apikey"); }
    // The account of the user's OpenAI key, used by the operations without a key.
    static QString account() { return QStringLiteral("openai"); }

    void save(const QString &value);
    QString retrieve();
    void deleteItem();

    // The same on the item whose account is `key` (the session's tokens).
    void save(const QString &value, const QString &key);
    QString retrieve(const QString &key);
    void deleteItem(const QString &key);

    // Whether the user's own OpenAI key is to be used: a key is stored (even an empty one)
    // and the user has not switched its use off ("usePersonalApiKey" false). Never throws.
    bool shouldUsePersonalAPIKey();

    // Replaces the store that KeychainService() uses from now on; nullptr restores the
    // system's keyring. For tests, so no test touches the user's keyring.
    static void setDefaultStore(std::shared_ptr<SecretStore> store);

private:
    std::shared_ptr<SecretStore> m_store;
    std::chrono::milliseconds m_operationTimeout = defaultOperationTimeout;
};

} // namespace quillora
