#include "FakeSecretStore.h"

#include "services/KeychainService.h"

namespace quillora::test {

namespace {
QString describe(const char *operation, const QString &service, const QString &account)
{
    return QStringLiteral("%1 %2/%3").arg(QLatin1String(operation), service, account);
}
} // namespace

std::optional<qint32> FakeSecretStore::forced(std::optional<qint32> &next)
{
    if (failEveryCallWith)
        return failEveryCallWith;
    return std::exchange(next, std::nullopt);
}

qint32 FakeSecretStore::add(const QString &service, const QString &account, const QByteArray &data)
{
    calls << describe("add", service, account);
    if (const auto status = forced(nextAddStatus))
        return *status;
    const Key key{service, account};
    if (items.contains(key))
        return SecretStatus::DuplicateItem;
    items.insert(key, data);
    return SecretStatus::Success;
}

qint32 FakeSecretStore::update(const QString &service, const QString &account, const QByteArray &data)
{
    calls << describe("update", service, account);
    if (const auto status = forced(nextUpdateStatus))
        return *status;
    const Key key{service, account};
    if (!items.contains(key))
        return SecretStatus::ItemNotFound;
    items.insert(key, data);
    return SecretStatus::Success;
}

SecretStore::SearchResult FakeSecretStore::search(const QString &service, const QString &account)
{
    calls << describe("search", service, account);
    if (const auto status = forced(nextSearchStatus))
        return {*status, std::nullopt};
    if (std::exchange(nextSearchHasNoData, false))
        return {SecretStatus::Success, std::nullopt};
    const auto it = items.constFind(Key{service, account});
    if (it == items.constEnd())
        return {SecretStatus::ItemNotFound, std::nullopt};
    return {SecretStatus::Success, *it};
}

qint32 FakeSecretStore::remove(const QString &service, const QString &account)
{
    calls << describe("remove", service, account);
    if (const auto status = forced(nextRemoveStatus))
        return *status;
    return items.remove(Key{service, account}) > 0 ? SecretStatus::Success : SecretStatus::ItemNotFound;
}

std::shared_ptr<FakeSecretStore> installFakeSecretStore()
{
    auto store = std::make_shared<FakeSecretStore>();
    KeychainService::setDefaultStore(store);
    return store;
}

} // namespace quillora::test
