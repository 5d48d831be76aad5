#include "platform/linux/secret/LibsecretStore.h"

#include <libsecret/secret.h>

namespace quillora {

namespace {

// Items of this schema are matched by "service" and "account" (and the schema's name).
const SecretSchema *itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.quillora.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The attribute table naming one item; owns the UTF-8 strings it points to.
class ItemAttributes final {
public:
    ItemAttributes(const QString &service, const QString &account)
        : m_service(service.toUtf8()), m_account(account.toUtf8()), m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char *>("service"), m_service.data());
        g_hash_table_insert(m_table, const_cast<char *>("account"), m_account.data());
    }
    ~ItemAttributes() { g_hash_table_unref(m_table); }
    ItemAttributes(const ItemAttributes &) = delete;
    ItemAttributes &operator=(const ItemAttributes &) = delete;

    GHashTable *table() const { return m_table; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable *m_table;
};

// Runs libsecret's asynchronous calls to their end on a private main context, as its *_sync
// functions do (the Qt event loop is not re-entered), with one difference: a deadline. At the
// deadline the operation is cancelled, which also dismisses a pending unlock prompt; if it has
// still not finished a little later, it is abandoned.
class BoundedCall final {
public:
    explicit BoundedCall(std::chrono::milliseconds timeout)
        : m_context(g_main_context_new()), m_cancellable(g_cancellable_new()),
          m_deadline(g_get_monotonic_time() + std::chrono::microseconds(timeout).count())
    {
        g_main_context_push_thread_default(m_context);
    }
    ~BoundedCall()
    {
        g_main_context_pop_thread_default(m_context);
        g_object_unref(m_cancellable);
        g_main_context_unref(m_context);
    }
    BoundedCall(const BoundedCall &) = delete;
    BoundedCall &operator=(const BoundedCall &) = delete;

    // Starts one operation with start(cancellable, callback, userData) and returns its result
    // (owned by the caller), or nullptr when the deadline has passed.
    template <typename Start>
    GAsyncResult *run(Start &&start)
    {
        if (m_abandoned)
            return nullptr;
        // An abandoned operation may still hold the slot, so it is freed only once filled.
        auto *slot = new ResultSlot;
        start(m_cancellable, &BoundedCall::onReady, slot);
        while (!slot->result) {
            const gint64 now = g_get_monotonic_time();
            if (now >= m_deadline && !g_cancellable_is_cancelled(m_cancellable))
                g_cancellable_cancel(m_cancellable);
            const gint64 wakeAt = g_cancellable_is_cancelled(m_cancellable) ? m_deadline + graceAfterCancelUs : m_deadline;
            if (now >= wakeAt) {
                m_abandoned = true;
                return nullptr;
            }
            iterateUntil(now, wakeAt);
        }
        GAsyncResult *result = slot->result;
        delete slot;
        return result;
    }

private:
    static constexpr gint64 graceAfterCancelUs = 2 * G_USEC_PER_SEC;

    struct ResultSlot {
        GAsyncResult *result = nullptr;
    };

    static void onReady(GObject *, GAsyncResult *result, gpointer data)
    {
        static_cast<ResultSlot *>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
    }

    void iterateUntil(gint64 now, gint64 wakeAt)
    {
        GSource *timer = g_timeout_source_new(guint((wakeAt - now + 999) / 1000));
        g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, m_context);
        g_main_context_iteration(m_context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }

    GMainContext *m_context;
    GCancellable *m_cancellable;
    gint64 m_deadline;
    bool m_abandoned = false;
};

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Everything that is not "no such item" means the keyring cannot be used right now:
// no bus, no Secret Service, a locked keyring, a dismissed or cancelled prompt, a broken reply.
qint32 statusFor(const GError *error, bool missingItemIsNotFound)
{
    if (missingItemIsNotFound && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT))
        return SecretStatus::ItemNotFound;
    return SecretStatus::KeyringUnavailable;
}

struct Matches {
    qint32 status = SecretStatus::Success;
    int count = 0;
};

// How many items are so named, locked or not; unlocks nothing and reads no value.
Matches countItems(BoundedCall &call, const ItemAttributes &attributes, SecretSearchFlags flags = SECRET_SEARCH_ALL)
{
    GAsyncResult *result = call.run([&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_search(nullptr, itemSchema(), attributes.table(), flags, cancellable, callback, data);
    });
    if (!result)
        return {SecretStatus::KeyringUnavailable};
    GError *rawError = nullptr;
    GList *items = secret_service_search_finish(nullptr, result, &rawError);
    g_object_unref(result);
    const ErrorPtr error(rawError);
    if (error)
        return {statusFor(error.get(), true)};
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return {SecretStatus::Success, count};
}

// Creates the item, or replaces the value of the one in the default collection so named:
// the service swaps the value in one step, so a failure leaves the old value in place.
qint32 storeItem(BoundedCall &call, const ItemAttributes &attributes, const QString &account, const QByteArray &data)
{
    const QByteArray label = QStringLiteral("Quillora: %1").arg(account).toUtf8();
    SecretValue *value = secret_value_new(data.constData(), gssize(data.size()), "text/plain");
    GAsyncResult *result = call.run([&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer userData) {
        secret_service_store(nullptr, itemSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT, label.constData(), value,
                             cancellable, callback, userData);
    });
    secret_value_unref(value);
    if (!result)
        return SecretStatus::KeyringUnavailable;
    GError *rawError = nullptr;
    const bool stored = secret_service_store_finish(nullptr, result, &rawError);
    g_object_unref(result);
    const ErrorPtr error(rawError);
    if (!stored)
        return error ? statusFor(error.get(), false) : SecretStatus::KeyringUnavailable;
    return SecretStatus::Success;
}

} // namespace

LibsecretStore::LibsecretStore(std::chrono::milliseconds callTimeout) : m_callTimeout(callTimeout) {}

qint32 LibsecretStore::add(const QString &service, const QString &account, const QByteArray &data)
{
    BoundedCall call(m_callTimeout);
    const ItemAttributes attributes(service, account);
    const Matches existing = countItems(call, attributes);
    if (existing.status != SecretStatus::Success)
        return existing.status;
    if (existing.count > 0)
        return SecretStatus::DuplicateItem;
    return storeItem(call, attributes, account, data);
}

qint32 LibsecretStore::update(const QString &service, const QString &account, const QByteArray &data)
{
    BoundedCall call(m_callTimeout);
    const ItemAttributes attributes(service, account);
    const Matches existing = countItems(call, attributes);
    if (existing.status != SecretStatus::Success)
        return existing.status;
    if (existing.count == 0)
        return SecretStatus::ItemNotFound;
    return storeItem(call, attributes, account, data);
}

SecretStore::SearchResult LibsecretStore::search(const QString &service, const QString &account)
{
    BoundedCall call(m_callTimeout);
    const ItemAttributes attributes(service, account);
    // Unlocks a locked item (the service may prompt) and reads its value.
    GAsyncResult *result = call.run([&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_lookup(nullptr, itemSchema(), attributes.table(), cancellable, callback, data);
    });
    if (!result)
        return {SecretStatus::KeyringUnavailable, std::nullopt};
    GError *rawError = nullptr;
    SecretValue *value = secret_service_lookup_finish(nullptr, result, &rawError);
    g_object_unref(result);
    const ErrorPtr error(rawError);
    if (error)
        return {statusFor(error.get(), true), std::nullopt};
    if (value) {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        SearchResult found{SecretStatus::Success, QByteArray(bytes, qsizetype(length))};
        secret_value_unref(value);
        return found;
    }
    // No value: either there is no such item, or only a locked one that stayed locked
    // (prompt dismissed); the lookup does not tell these apart, a plain search does.
    const Matches remaining = countItems(call, attributes);
    if (remaining.status != SecretStatus::Success)
        return {remaining.status, std::nullopt};
    return {remaining.count > 0 ? SecretStatus::KeyringUnavailable : SecretStatus::ItemNotFound, std::nullopt};
}

qint32 LibsecretStore::remove(const QString &service, const QString &account)
{
    BoundedCall call(m_callTimeout);
    const ItemAttributes attributes(service, account);
    // Unlock first (the service may prompt): a clear skips locked items without saying so.
    const Matches existing = countItems(call, attributes, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    if (existing.status != SecretStatus::Success)
        return existing.status;
    if (existing.count == 0)
        return SecretStatus::ItemNotFound;

    GAsyncResult *result = call.run([&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_clear(nullptr, itemSchema(), attributes.table(), cancellable, callback, data);
    });
    if (!result)
        return SecretStatus::KeyringUnavailable;
    GError *rawError = nullptr;
    secret_service_clear_finish(nullptr, result, &rawError);
    g_object_unref(result);
    const ErrorPtr error(rawError);
    if (error)
        return statusFor(error.get(), true);

    // Whatever is left was locked: the item is not gone, so the delete did not happen.
    const Matches remaining = countItems(call, attributes);
    if (remaining.status != SecretStatus::Success)
        return remaining.status;
    return remaining.count > 0 ? SecretStatus::KeyringUnavailable : SecretStatus::Success;
}

std::unique_ptr<SecretStore> createSystemSecretStore()
{
    return std::make_unique<LibsecretStore>();
}

} // namespace quillora
