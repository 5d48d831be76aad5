#include "platform/SystemBackends.h"
#include "services/account/KeychainService.h"

#include "foundation/UserDefaults.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QStringDecoder>
#include <QThreadPool>

#include <optional>

namespace quillora {

// The store and what is known of its items, shared by every instance over that store.
// Main thread only; the store itself is called on the keyring threads.
class KeychainService::Shared final {
public:
    explicit Shared(std::shared_ptr<SecretStore> store) : store(std::move(store)) {}

    // The one Shared of `store`, made when there is none yet.
    static std::shared_ptr<Shared> of(const std::shared_ptr<SecretStore> &store)
    {
        static QHash<const SecretStore *, std::weak_ptr<Shared>> all;
        std::shared_ptr<Shared> shared = all.value(store.get()).lock();
        if (!shared) {
            shared = std::make_shared<Shared>(store);
            all.insert(store.get(), shared);
        }
        return shared;
    }

    // The item's value when known: a value, or none for "no such item".
    struct Known {
        std::optional<QString> value;
    };

    std::optional<Known> known(const QString &key) const
    {
        const auto it = m_known.constFind(key);
        if (it == m_known.constEnd())
            return std::nullopt;
        return *it;
    }
    // Every change to an item, or a reason to doubt what is known, counts here, so that a read
    // that started before it does not keep its older answer.
    quint64 generation(const QString &key) const { return m_generations.value(key); }
    void remember(const QString &key, std::optional<QString> value, quint64 readAt)
    {
        if (m_generations.value(key) == readAt)
            m_known.insert(key, Known{std::move(value)});
    }
    void change(const QString &key, std::optional<Known> now)
    {
        ++m_generations[key];
        if (now)
            m_known.insert(key, *now);
        else
            m_known.remove(key);
    }

    const std::shared_ptr<SecretStore> store;

private:
    QHash<QString, Known> m_known;
    QHash<QString, quint64> m_generations;
};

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

// The threads that call the store. Several, so that a call waiting for the user's answer to a
// prompt holds up no other; never waited for at exit, since that answer may never come.
QThreadPool &keyringThreads()
{
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(4);
        return threads;
    }();
    return *pool;
}

template<typename T, typename Work>
QFuture<T> startOnKeyringThread(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    keyringThreads().start([promise, work = std::move(work)]() {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

template<typename T>
QCoro::Task<T> finished(QFuture<T> future)
{
    co_return co_await future;
}

// Starts `work` on a keyring thread; its answer is awaited with answerOf().
template<typename T, typename Work>
std::shared_ptr<SharedResult<T>> onKeyringThread(Work work)
{
    return SharedResult<T>::fromTask(finished(startOnKeyringThread<T>(std::move(work))));
}

// Waits for the answer without blocking this thread. The wait ends at once, with
// ObjectDestroyedError, when the object `alive` guards is destroyed.
template<typename T>
QCoro::Task<T> answerOf(std::shared_ptr<SharedResult<T>> answer, const Lifetime::Guard &alive)
{
    try {
        co_return co_await answer->wait(alive.token());
    } catch (const CancelledError &) {
    }
    alive.check();
    throw CancelledError();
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

KeychainService::KeychainService() : m_shared(Shared::of(defaultStore())) {}

KeychainService::KeychainService(std::shared_ptr<SecretStore> store, std::chrono::milliseconds operationTimeout)
    : m_shared(Shared::of(store)), m_operationTimeout(operationTimeout)
{
}

KeychainService::~KeychainService() = default;

void KeychainService::setDefaultStore(std::shared_ptr<SecretStore> store)
{
    defaultStoreSlot() = std::move(store);
}

QCoro::Task<> KeychainService::save(QString value)
{
    return save(std::move(value), account());
}

QCoro::Task<QString> KeychainService::retrieve()
{
    return retrieve(account());
}

QCoro::Task<> KeychainService::deleteItem()
{
    return deleteItem(account());
}

QCoro::Task<> KeychainService::save(QString value, QString key)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const QByteArray data = value.toUtf8();
    // Whatever this save ends with, a read that began before it is out of date.
    m_shared->change(key, std::nullopt);
    const quint64 savedAt = m_shared->generation(key);
    // One deadline for both calls, so that a slow keyring holds the caller for one time limit.
    const QDeadlineTimer deadline(m_operationTimeout);
    // Add, or replace the value of the existing item in place. The item is not deleted first:
    // a save that fails must leave the previous value where it was.
    // Started outside the co_await: GCC 12 destroys a temporary built inside one twice.
    const auto answer = onKeyringThread<qint32>([store = m_shared->store, data, key, deadline] {
        qint32 added = store->add(service(), key, data, deadline);
        if (added == SecretStatus::DuplicateItem)
            added = store->update(service(), key, data, deadline);
        return added;
    });
    const qint32 status = co_await answerOf(answer, alive);
    if (status != SecretStatus::Success)
        throw KeychainError::unableToSave(status);
    m_shared->remember(key, value, savedAt);
}

QCoro::Task<QString> KeychainService::retrieve(QString key)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    if (const std::optional<Shared::Known> known = m_shared->known(key)) {
        if (!known->value)
            throw KeychainError::unableToRetrieve(SecretStatus::ItemNotFound);
        co_return *known->value;
    }
    const quint64 readAt = m_shared->generation(key);
    const auto answer = onKeyringThread<SecretStore::SearchResult>(
        [store = m_shared->store, key, deadline = QDeadlineTimer(m_operationTimeout)] {
            return store->search(service(), key, deadline);
        });
    const SecretStore::SearchResult result = co_await answerOf(answer, alive);
    if (result.status == SecretStatus::ItemNotFound)
        m_shared->remember(key, std::nullopt, readAt);
    if (result.status != SecretStatus::Success)
        throw KeychainError::unableToRetrieve(result.status);
    if (!result.data)
        throw KeychainError::invalidData();
    std::optional<QString> text = decodeUtf8(*result.data);
    if (!text)
        throw KeychainError::invalidData();
    m_shared->remember(key, text, readAt);
    co_return *std::move(text);
}

QCoro::Task<> KeychainService::deleteItem(QString key)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    m_shared->change(key, std::nullopt);
    const quint64 deletedAt = m_shared->generation(key);
    const auto answer = onKeyringThread<qint32>([store = m_shared->store, key, deadline = QDeadlineTimer(m_operationTimeout)] {
        return store->remove(service(), key, deadline);
    });
    const qint32 status = co_await answerOf(answer, alive);
    if (status != SecretStatus::Success && status != SecretStatus::ItemNotFound && status != SecretStatus::InvalidOwnerEdit)
        throw KeychainError::unableToDelete(status);
    // Refused for another owner's item: it is still there, so nothing is known of it.
    if (status != SecretStatus::InvalidOwnerEdit)
        m_shared->remember(key, std::nullopt, deletedAt);
}

QCoro::Task<bool> KeychainService::shouldUsePersonalAPIKey()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    try {
        co_await retrieve();
    } catch (const KeychainError &error) {
        // A keyring that cannot be read now says nothing of whether a key is stored: the
        // caller must not take another route for the user's requests on that account.
        if (error.isKeyringUnavailable())
            throw;
        co_return false;
    }
    alive.check();
    co_return UserDefaults::standard().boolValue(QStringLiteral("usePersonalApiKey")).value_or(true);
}

void KeychainService::forget(const QString &key)
{
    m_shared->change(key, std::nullopt);
}

} // namespace quillora
