/*
 * The four operations follow one pattern. Each records the call, then lets forced() decide whether
 * a scripted, late or slow status answers instead. Only after that does it lock the mutex and work
 * on the in-memory map. Two helpers are also provided: one reads the key once through
 * KeychainService, and the other installs a fresh fake as the service's default store.
 */
#include "FakeSecretStore.h"

#include "TaskOutcome.h"
#include "services/account/KeychainService.h"

#include <QCoreApplication>
#include <QThread>

namespace quillora::test {

namespace {
QString describe(const char *operation, const QString &service, const QString &account)
{
    return QStringLiteral("%1 %2/%3").arg(QLatin1String(operation), service, account);
}
} // namespace

void FakeSecretStore::record(const char *operation, const QString &service, const QString &account)
{
    const std::lock_guard lock(m_mutex);
    calls << describe(operation, service, account);
    // A QCoreApplication must exist when this runs, because instance() is dereferenced to find the
    // main thread.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        ++callsOnMainThread;
}

std::optional<qint32> FakeSecretStore::forced(std::optional<qint32> &next, QDeadlineTimer deadline)
{
    // With callDuration set, the call sleeps until the earlier of its own deadline and
    // callDuration from now. If callDuration has not run out by then, the deadline cut the call
    // short. For example, with callDuration 200 ms and a deadline 50 ms away, the call sleeps 50
    // ms and answers KeyringUnavailable.
    if (callDuration.count() > 0) {
        const QDeadlineTimer answered(callDuration);
        QThread::msleep(ulong((deadline < answered ? deadline : answered).remainingTime()));
        if (!answered.hasExpired())
            return SecretStatus::KeyringUnavailable;
    }
    if (deadline.hasExpired())
        return SecretStatus::KeyringUnavailable;
    // failEveryCallWith takes precedence and leaves a one-shot status queued. Otherwise exchange
    // hands the one-shot status to exactly one call and clears it. An empty result lets the real
    // operation go ahead.
    const std::lock_guard lock(m_mutex);
    if (failEveryCallWith)
        return failEveryCallWith;
    return std::exchange(next, std::nullopt);
}

qint32 FakeSecretStore::add(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline)
{
    record("add", service, account);
    if (const auto status = forced(nextAddStatus, deadline))
        return *status;
    const std::lock_guard lock(m_mutex);
    const Key key{service, account};
    if (items.contains(key))
        return SecretStatus::DuplicateItem;
    items.insert(key, data);
    return SecretStatus::Success;
}

qint32 FakeSecretStore::update(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline)
{
    record("update", service, account);
    if (const auto status = forced(nextUpdateStatus, deadline))
        return *status;
    const std::lock_guard lock(m_mutex);
    const Key key{service, account};
    if (!items.contains(key))
        return SecretStatus::ItemNotFound;
    items.insert(key, data);
    return SecretStatus::Success;
}

SecretStore::SearchResult FakeSecretStore::search(const QString &service, const QString &account, QDeadlineTimer deadline)
{
    record("search", service, account);
    if (const auto status = forced(nextSearchStatus, deadline))
        return {*status, std::nullopt};
    const std::lock_guard lock(m_mutex);
    // The no-data flag is cleared whether or not the item exists, so exactly one search answers
    // Success without data.
    if (std::exchange(nextSearchHasNoData, false))
        return {SecretStatus::Success, std::nullopt};
    const auto it = items.constFind(Key{service, account});
    if (it == items.constEnd())
        return {SecretStatus::ItemNotFound, std::nullopt};
    return {SecretStatus::Success, *it};
}

qint32 FakeSecretStore::remove(const QString &service, const QString &account, QDeadlineTimer deadline)
{
    record("remove", service, account);
    if (const auto status = forced(nextRemoveStatus, deadline))
        return *status;
    const std::lock_guard lock(m_mutex);
    // QMap::remove returns how many entries it erased, and zero becomes ItemNotFound.
    return items.remove(Key{service, account}) > 0 ? SecretStatus::Success : SecretStatus::ItemNotFound;
}

void readKeyOnce(const std::shared_ptr<SecretStore> &store)
{
    // KeychainError is caught and ignored, so the helper serves whether the read finds the key or
    // fails.
    try {
        await(KeychainService(store).retrieve());
    } catch (const KeychainError &) {
    }
}

std::shared_ptr<FakeSecretStore> installFakeSecretStore()
{
    auto store = std::make_shared<FakeSecretStore>();
    KeychainService::setDefaultStore(store);
    return store;
}

} // namespace quillora::test
