#include "platform/linux/secret/LibsecretStore.h"
#include "platform/SystemBackends.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <vector>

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
// functions do (the Qt event loop is not re-entered), with one difference: a deadline, shared
// by every call of one operation. At the deadline the call in flight is cancelled, which also
// dismisses a pending unlock prompt; if it has still not finished a little later, it is
// abandoned. No call starts after the deadline.
class BoundedCall final {
public:
    explicit BoundedCall(QDeadlineTimer deadline)
        : m_context(g_main_context_new()), m_cancellable(g_cancellable_new()), m_deadline(monotonicDeadline(deadline))
    {
        g_main_context_push_thread_default(m_context);
    }
    ~BoundedCall()
    {
        // gio finishes an operation in steps it queues on this context after the callback has
        // run (the task's and the reply's clean-up); a context dropped before they ran leaks
        // what they hold, on every call.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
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
        if (m_abandoned || g_cancellable_is_cancelled(m_cancellable) || g_get_monotonic_time() >= m_deadline)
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
    // "Forever", still far enough from the end of the range to add the grace to.
    static constexpr gint64 neverUs = G_MAXINT64 / 2;

    struct ResultSlot {
        GAsyncResult *result = nullptr;
    };

    static gint64 monotonicDeadline(QDeadlineTimer deadline)
    {
        if (deadline.isForever())
            return neverUs;
        return g_get_monotonic_time() + deadline.remainingTimeNSecs() / 1000;
    }

    static void onReady(GObject *, GAsyncResult *result, gpointer data)
    {
        static_cast<ResultSlot *>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
    }

    void iterateUntil(gint64 now, gint64 wakeAt)
    {
        const gint64 waitMs = std::min<gint64>((wakeAt - now + 999) / 1000, G_MAXUINT);
        GSource *timer = g_timeout_source_new(guint(waitMs));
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

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;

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
    std::vector<ItemPtr> items;
};

// The items so named in every collection of the service, with what `flags` asks for:
// SECRET_SEARCH_UNLOCK unlocks locked ones (the service may prompt), SECRET_SEARCH_LOAD_SECRETS
// reads the values of the unlocked ones.
Matches findItems(BoundedCall &call, const ItemAttributes &attributes, SecretSearchFlags flags)
{
    GAsyncResult *result = call.run([&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_search(nullptr, itemSchema(), attributes.table(), SecretSearchFlags(flags | SECRET_SEARCH_ALL),
                              cancellable, callback, data);
    });
    if (!result)
        return {SecretStatus::KeyringUnavailable, {}};
    GError *rawError = nullptr;
    GList *items = secret_service_search_finish(nullptr, result, &rawError);
    g_object_unref(result);
    const ErrorPtr error(rawError);
    if (error)
        return {statusFor(error.get(), true), {}};
    Matches found;
    for (GList *item = items; item; item = item->next)
        found.items.emplace_back(SECRET_ITEM(item->data));
    g_list_free(items);
    return found;
}

// How many items are so named, locked or not; unlocks nothing and reads no value.
Matches countItems(BoundedCall &call, const ItemAttributes &attributes)
{
    return findItems(call, attributes, SECRET_SEARCH_NONE);
}

// Runs one call that writes `data` as an item's value, started by
// start(value, cancellable, callback, userData) and judged by finish(result, &error).
template <typename Start, typename Finish>
qint32 writeValue(BoundedCall &call, const QByteArray &data, bool missingItemIsNotFound, Start &&start, Finish &&finish)
{
    SecretValue *value = secret_value_new(data.constData(), gssize(data.size()), "text/plain");
    GAsyncResult *result = call.run([&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer userData) {
        start(value, cancellable, callback, userData);
    });
    secret_value_unref(value);
    if (!result)
        return SecretStatus::KeyringUnavailable;
    GError *rawError = nullptr;
    const bool written = finish(result, &rawError);
    g_object_unref(result);
    const ErrorPtr error(rawError);
    if (!written)
        return error ? statusFor(error.get(), missingItemIsNotFound) : SecretStatus::KeyringUnavailable;
    return SecretStatus::Success;
}

// Creates the item in the default collection.
qint32 createItem(BoundedCall &call, const ItemAttributes &attributes, const QString &account, const QByteArray &data)
{
    const QByteArray label = QStringLiteral("Quillora: %1").arg(account).toUtf8();
    return writeValue(
        call, data, false,
        [&](SecretValue *value, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer userData) {
            secret_service_store(nullptr, itemSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT, label.constData(), value,
                                 cancellable, callback, userData);
        },
        [](GAsyncResult *result, GError **error) { return secret_service_store_finish(nullptr, result, error); });
}

// Replaces the value of one unlocked item in place: the service swaps it in one step, so a
// failure leaves the old value there.
qint32 replaceValue(BoundedCall &call, SecretItem *item, const QByteArray &data)
{
    return writeValue(
        call, data, true,
        [&](SecretValue *value, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer userData) {
            secret_item_set_secret(item, value, cancellable, callback, userData);
        },
        [&](GAsyncResult *result, GError **error) { return secret_item_set_secret_finish(item, result, error); });
}

} // namespace

qint32 LibsecretStore::add(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline)
{
    BoundedCall call(deadline);
    const ItemAttributes attributes(service, account);
    const Matches existing = countItems(call, attributes);
    if (existing.status != SecretStatus::Success)
        return existing.status;
    if (!existing.items.empty())
        return SecretStatus::DuplicateItem;
    return createItem(call, attributes, account, data);
}

qint32 LibsecretStore::update(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline)
{
    BoundedCall call(deadline);
    const ItemAttributes attributes(service, account);
    // The items found, in whatever collection they are, not one in the default collection: a
    // search looks in every collection, and must read back what was written. Unlocked first
    // (the service may prompt); nothing is written unless every one can be.
    const Matches existing = findItems(call, attributes, SECRET_SEARCH_UNLOCK);
    if (existing.status != SecretStatus::Success)
        return existing.status;
    if (existing.items.empty())
        return SecretStatus::ItemNotFound;
    for (const ItemPtr &item : existing.items) {
        if (secret_item_get_locked(item.get()))
            return SecretStatus::KeyringUnavailable;
    }
    for (const ItemPtr &item : existing.items) {
        const qint32 status = replaceValue(call, item.get(), data);
        if (status != SecretStatus::Success)
            return status;
    }
    return SecretStatus::Success;
}

SecretStore::SearchResult LibsecretStore::search(const QString &service, const QString &account, QDeadlineTimer deadline)
{
    BoundedCall call(deadline);
    const ItemAttributes attributes(service, account);
    // Unlocks locked items (the service may prompt) and reads the values in the same search.
    // (secret_service_lookup would do the same, but leaks a reply on every call.)
    const Matches found = findItems(call, attributes, SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
    if (found.status != SecretStatus::Success)
        return {found.status, std::nullopt};
    for (const ItemPtr &item : found.items) {
        SecretValue *value = secret_item_get_secret(item.get());
        if (!value)
            continue; // stayed locked
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        SearchResult result{SecretStatus::Success, QByteArray(bytes, qsizetype(length))};
        secret_value_unref(value);
        return result;
    }
    // Either there is no such item, or only locked ones that stayed locked (prompt dismissed).
    return {found.items.empty() ? SecretStatus::ItemNotFound : SecretStatus::KeyringUnavailable, std::nullopt};
}

qint32 LibsecretStore::remove(const QString &service, const QString &account, QDeadlineTimer deadline)
{
    BoundedCall call(deadline);
    const ItemAttributes attributes(service, account);
    // Unlock first (the service may prompt): a clear skips locked items without saying so.
    const Matches existing = findItems(call, attributes, SECRET_SEARCH_UNLOCK);
    if (existing.status != SecretStatus::Success)
        return existing.status;
    if (existing.items.empty())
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
    return remaining.items.empty() ? SecretStatus::Success : SecretStatus::KeyringUnavailable;
}

std::unique_ptr<SecretStore> SystemBackends::secretStore()
{
    return std::make_unique<LibsecretStore>();
}

} // namespace quillora
