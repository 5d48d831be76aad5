#pragma once

#include "platform/SecretStore.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace quillora::test {

// An in-memory secret store with the system store's status contract (add refuses a
// duplicate, update refuses a missing item, remove answers ItemNotFound when there was
// none), deadlines included: a call made after its deadline answers KeyringUnavailable.
// Each operation's next status can be forced, and every call is recorded.
// Called on the keyring threads like the real store; calls that overlap take turns.
class FakeSecretStore final : public SecretStore {
public:
    using Key = QPair<QString, QString>; // service, account

    qint32 add(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline) override;
    qint32 update(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline) override;
    SearchResult search(const QString &service, const QString &account, QDeadlineTimer deadline) override;
    qint32 remove(const QString &service, const QString &account, QDeadlineTimer deadline) override;

    // The next call of that operation answers `status` and changes nothing.
    std::optional<qint32> nextAddStatus;
    std::optional<qint32> nextUpdateStatus;
    std::optional<qint32> nextSearchStatus;
    std::optional<qint32> nextRemoveStatus;
    // The next search answers Success without any data.
    bool nextSearchHasNoData = false;
    // Every call answers this status and changes nothing (a keyring that cannot be used).
    std::optional<qint32> failEveryCallWith;
    // A slow keyring: every call blocks this long before it answers, or until its deadline,
    // whichever comes first; a call that reaches its deadline answers KeyringUnavailable and
    // changes nothing.
    std::chrono::milliseconds callDuration{0};

    // The test reads and changes it only while no call runs (the calls take turns with each other).
    QMap<Key, QByteArray> items;
    // "add service/account", "update ...", "search ...", "remove ...", in call order.
    QStringList calls;
    // How many calls were made on the application's main thread (none should be).
    int callsOnMainThread = 0;

private:
    void record(const char *operation, const QString &service, const QString &account);
    std::optional<qint32> forced(std::optional<qint32> &next, QDeadlineTimer deadline);

    std::mutex m_mutex;
};

// Reads the OpenAI key through the keychain over `store` and waits for the answer, as the app
// does when it starts: later reads of a key that could be read answer from memory at once.
void readKeyOnce(const std::shared_ptr<SecretStore> &store);

// Puts a fresh fake behind every KeychainService made without a store, and returns it.
std::shared_ptr<FakeSecretStore> installFakeSecretStore();

} // namespace quillora::test
