#include "platform/SystemBackends.h"
#include "services/account/KeychainService.h"

#include "foundation/UserDefaults.h"

#include <QStringDecoder>

namespace quillora {

namespace {

std::shared_ptr<SecretStore> &defaultStoreSlot()
{
    static std::shared_ptr<SecretStore> store;
    return store;
}

std::shared_ptr<SecretStore> defaultStore()
{
    auto &store = defaultStoreSlot();
    if (!store)
        store = SystemBackends::secretStore();
    return store;
}

// Strict UTF-8: any malformed, overlong, surrogate or truncated sequence is refused rather than
// replaced. A leading byte-order mark is kept as part of the value.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

KeychainService::KeychainService() : m_store(defaultStore()) {}

KeychainService::KeychainService(std::shared_ptr<SecretStore> store, std::chrono::milliseconds operationTimeout)
    : m_store(std::move(store)), m_operationTimeout(operationTimeout)
{
}

void KeychainService::setDefaultStore(std::shared_ptr<SecretStore> store)
{
    defaultStoreSlot() = std::move(store);
}

void KeychainService::save(const QString &value)
{
    save(value, account());
}

QString KeychainService::retrieve()
{
    return retrieve(account());
}

void KeychainService::deleteItem()
{
    deleteItem(account());
}

void KeychainService::save(const QString &value, const QString &key)
{
    const QByteArray data = value.toUtf8();
    // One deadline for both calls, so that a slow keyring holds the caller for one time limit.
    const QDeadlineTimer deadline(m_operationTimeout);
    // Add, or replace the value of the existing item in place. The item is not deleted first:
    // a save that fails must leave the previous value where it was.
    qint32 status = m_store->add(service(), key, data, deadline);
    if (status == SecretStatus::DuplicateItem)
        status = m_store->update(service(), key, data, deadline);
    if (status != SecretStatus::Success)
        throw KeychainError::unableToSave(status);
}

QString KeychainService::retrieve(const QString &key)
{
    const SecretStore::SearchResult result = m_store->search(service(), key, QDeadlineTimer(m_operationTimeout));
    if (result.status != SecretStatus::Success)
        throw KeychainError::unableToRetrieve(result.status);
    if (!result.data)
        throw KeychainError::invalidData();
    std::optional<QString> text = decodeUtf8(*result.data);
    if (!text)
        throw KeychainError::invalidData();
    return *std::move(text);
}

void KeychainService::deleteItem(const QString &key)
{
    const qint32 status = m_store->remove(service(), key, QDeadlineTimer(m_operationTimeout));
    if (status != SecretStatus::Success && status != SecretStatus::ItemNotFound && status != SecretStatus::InvalidOwnerEdit)
        throw KeychainError::unableToDelete(status);
}

bool KeychainService::shouldUsePersonalAPIKey()
{
    try {
        retrieve();
    } catch (const KeychainError &) {
        return false;
    }
    return UserDefaults::standard().boolValue(QStringLiteral("usePersonalApiKey")).value_or(true);
}

} // namespace quillora
