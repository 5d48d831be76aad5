#include "platform/linux/secret/LibsecretStore.h"
#include "platform/SystemBackends.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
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

// Runs libsecret's asynchronous calls to their end on a private main context of the calling
// thread, as its *_sync functions do, with one difference: a deadline, shared by every plain
// call of one operation. At the deadline the call in flight is cancelled; if it has still not
// finished a little later, it is abandoned. No plain call starts after the deadline. A call
// that may put up a prompt is never cancelled (that would dismiss the prompt under the user's
// hands): it ends when the user answers, and the time the user took is added to the deadline.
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

    // Starts one plain operation with start(cancellable, callback, userData) and returns its
    // result (owned by the caller), or nullptr when the deadline has passed.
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

    // Starts one operation that may put up a prompt, start(callback, userData), and returns its
    // result once it has ended, however long the user takes to answer.
    template <typename Start>
    GAsyncResult *runPrompt(Start &&start)
    {
        const gint64 startedAt = g_get_monotonic_time();
        ResultSlot slot;
        start(&BoundedCall::onReady, &slot);
        while (!slot.result)
            g_main_context_iteration(m_context, TRUE);
        if (m_deadline < neverUs)
            m_deadline += g_get_monotonic_time() - startedAt;
        return slot.result;
    }

    // The status a failed call stands for. Everything that is not "no such item" means the
    // keyring cannot be used right now: no bus, no Secret Service, a dismissed prompt, a broken
    // reply. A service that has left the bus is noted: see serviceWasGone().
    qint32 statusFor(const GError *error, bool missingItemIsNotFound)
    {
        if (missingItemIsNotFound && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT))
            return SecretStatus::ItemNotFound;
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
            || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
            m_serviceGone = true;
        return SecretStatus::KeyringUnavailable;
    }
    // Whether a call failed because the service it addressed had left the bus (a keyring
    // daemon that died or was restarted).
    bool serviceWasGone() const { return m_serviceGone; }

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
    bool m_serviceGone = false;
};

// One prompt at a time for the whole process: while the user has one in front of them, a call
// that would need another does not queue a second one behind it (see SecretStatus::KeyringLocked).
class PromptTurn final {
public:
    PromptTurn() : m_held(!promptUp().exchange(true)) {}
    ~PromptTurn()
    {
        if (m_held)
            promptUp().store(false);
    }
    PromptTurn(const PromptTurn &) = delete;
    PromptTurn &operator=(const PromptTurn &) = delete;

    // False when another call's prompt is up.
    bool held() const { return m_held; }

private:
    static std::atomic<bool> &promptUp()
    {
        static std::atomic<bool> up{false};
        return up;
    }
    bool m_held;
};

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;

struct Matches {
    qint32 status = SecretStatus::Success;
    std::vector<ItemPtr> items;
};

// The items so named in every collection of the service, locked or not; with
// SECRET_SEARCH_LOAD_SECRETS also the values of the unlocked ones. Never unlocks: that may
// prompt, and is done apart (unlockItems).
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
        return {call.statusFor(error.get(), true), {}};
    Matches found;
    for (GList *item = items; item; item = item->next)
        found.items.emplace_back(SECRET_ITEM(item->data));
    g_list_free(items);
    return found;
}

// Unlocks `objects` (items or collections), which may put up the service's unlock prompt:
// Success once every one is unlocked; KeyringLocked when another call's prompt is up;
// KeyringUnavailable when the user dismissed it or the service failed.
qint32 unlockObjects(BoundedCall &call, GList *objects)
{
    if (!objects)
        return SecretStatus::Success;
    const PromptTurn turn;
    if (!turn.held())
        return SecretStatus::KeyringLocked;
    GAsyncResult *result = call.runPrompt([&](GAsyncReadyCallback callback, gpointer data) {
        secret_service_unlock(nullptr, objects, nullptr, callback, data);
    });
    GError *rawError = nullptr;
    GList *unlocked = nullptr;
    const gint count = secret_service_unlock_finish(nullptr, result, &unlocked, &rawError);
    g_object_unref(result);
    g_list_free_full(unlocked, g_object_unref);
    const ErrorPtr error(rawError);
    if (error)
        return call.statusFor(error.get(), false);
    // A dismissed prompt unlocks nothing, and says so without an error.
    return count >= gint(g_list_length(objects)) ? SecretStatus::Success : SecretStatus::KeyringUnavailable;
}

enum class DefaultCollection { Ready, Missing, Failed };
DefaultCollection prepareDefaultCollection(BoundedCall &call, qint32 &status, bool *unlocked = nullptr);

// The items so named, found as findItems does, with the locked ones unlocked first when
// `everyOne` asks for all of them, or when no unlocked one was found. An item the user kept
// locked makes it KeyringUnavailable.
Matches findUnlocked(BoundedCall &call, const ItemAttributes &attributes, SecretSearchFlags flags, bool everyOne)
{
    Matches found = findItems(call, attributes, flags);
    if (found.status != SecretStatus::Success)
        return found;
    if (found.items.empty()) {
        // A keyring loaded locked from disk matches no search until it is unlocked (it keeps
        // only hashed attributes): then "not found" would be a guess. Unlock the default one.
        qint32 status = SecretStatus::Success;
        bool unlocked = false;
        if (prepareDefaultCollection(call, status, &unlocked) == DefaultCollection::Failed)
            return {status, {}};
        if (unlocked)
            found = findItems(call, attributes, flags);
        if (found.status != SecretStatus::Success)
            return found;
    }
    GList *locked = nullptr;
    bool anyUnlocked = false;
    for (const ItemPtr &item : found.items) {
        if (secret_item_get_locked(item.get()))
            locked = g_list_prepend(locked, item.get());
        else
            anyUnlocked = true;
    }
    if (!locked || (anyUnlocked && !everyOne)) {
        g_list_free(locked);
        return found;
    }
    const qint32 status = unlockObjects(call, locked);
    g_list_free(locked);
    if (status != SecretStatus::Success)
        return {status, {}};
    // Read again: the items as they are now, unlocked.
    found = findItems(call, attributes, flags);
    if (found.status != SecretStatus::Success)
        return found;
    for (const ItemPtr &item : found.items) {
        if (secret_item_get_locked(item.get()))
            return {SecretStatus::KeyringUnavailable, {}};
    }
    return found;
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
        return error ? call.statusFor(error.get(), missingItemIsNotFound) : SecretStatus::KeyringUnavailable;
    return SecretStatus::Success;
}

// Makes the default collection ready to take a new item: unlocked (the service may prompt;
// `unlocked` says whether it was locked). Missing when there is none yet: creating one is the
// service's prompt for a new password.
DefaultCollection prepareDefaultCollection(BoundedCall &call, qint32 &status, bool *unlocked)
{
    GAsyncResult *result = call.run([&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_collection_for_alias(nullptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, callback, data);
    });
    if (!result) {
        status = SecretStatus::KeyringUnavailable;
        return DefaultCollection::Failed;
    }
    GError *rawError = nullptr;
    SecretCollection *collection = secret_collection_for_alias_finish(result, &rawError);
    g_object_unref(result);
    const ErrorPtr error(rawError);
    if (error) {
        status = call.statusFor(error.get(), false);
        return DefaultCollection::Failed;
    }
    if (!collection)
        return DefaultCollection::Missing;
    GList *locked = secret_collection_get_locked(collection) ? g_list_prepend(nullptr, collection) : nullptr;
    if (unlocked)
        *unlocked = locked != nullptr;
    status = unlockObjects(call, locked);
    g_list_free(locked);
    g_object_unref(collection);
    return status == SecretStatus::Success ? DefaultCollection::Ready : DefaultCollection::Failed;
}

// Creates the item in the default collection, and the collection first when there is none.
qint32 createItem(BoundedCall &call, const ItemAttributes &attributes, const QString &account, const QByteArray &data)
{
    qint32 status = SecretStatus::Success;
    const DefaultCollection collection = prepareDefaultCollection(call, status);
    if (collection == DefaultCollection::Failed)
        return status;
    const QByteArray label = QStringLiteral("Quillora: %1").arg(account).toUtf8();
    const auto store = [&](SecretValue *value, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer userData) {
        secret_service_store(nullptr, itemSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT, label.constData(), value,
                             cancellable, callback, userData);
    };
    const auto finish = [](GAsyncResult *result, GError **error) { return secret_service_store_finish(nullptr, result, error); };
    if (collection == DefaultCollection::Ready)
        return writeValue(call, data, false, store, finish);

    // The service asks the user for the new keyring's password: theirs to answer.
    const PromptTurn turn;
    if (!turn.held())
        return SecretStatus::KeyringLocked;
    SecretValue *value = secret_value_new(data.constData(), gssize(data.size()), "text/plain");
    GAsyncResult *result = call.runPrompt([&](GAsyncReadyCallback callback, gpointer userData) {
        store(value, nullptr, callback, userData);
    });
    secret_value_unref(value);
    GError *rawError = nullptr;
    const bool written = finish(result, &rawError);
    g_object_unref(result);
    const ErrorPtr error(rawError);
    if (!written)
        return error ? call.statusFor(error.get(), false) : SecretStatus::KeyringUnavailable;
    return SecretStatus::Success;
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

// Runs `operation` with a BoundedCall of `deadline`. libsecret keeps one connection to the
// service for the process; after the keyring daemon has died (restarted or not) it still
// addresses the one that is gone, for good. So a call that finds the service gone drops that
// connection and runs the operation once more on a new one, within the same deadline.
template <typename Operation>
auto reconnecting(QDeadlineTimer deadline, Operation &&operation)
{
    {
        BoundedCall call(deadline);
        auto outcome = operation(call);
        if (!call.serviceWasGone())
            return outcome;
    }
    secret_service_disconnect();
    BoundedCall call(deadline);
    return operation(call);
}

} // namespace

qint32 LibsecretStore::add(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline)
{
    const ItemAttributes attributes(service, account);
    return reconnecting(deadline, [&](BoundedCall &call) {
        const Matches existing = findItems(call, attributes, SECRET_SEARCH_NONE);
        if (existing.status != SecretStatus::Success)
            return existing.status;
        if (!existing.items.empty())
            return SecretStatus::DuplicateItem;
        return createItem(call, attributes, account, data);
    });
}

qint32 LibsecretStore::update(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline)
{
    const ItemAttributes attributes(service, account);
    return reconnecting(deadline, [&](BoundedCall &call) {
        // The items found, in whatever collection they are, not one in the default collection: a
        // search looks in every collection, and must read back what was written. Unlocked first
        // (the service may prompt); nothing is written unless every one can be.
        const Matches existing = findUnlocked(call, attributes, SECRET_SEARCH_NONE, true);
        if (existing.status != SecretStatus::Success)
            return existing.status;
        if (existing.items.empty())
            return SecretStatus::ItemNotFound;
        for (const ItemPtr &item : existing.items) {
            const qint32 status = replaceValue(call, item.get(), data);
            if (status != SecretStatus::Success)
                return status;
        }
        return SecretStatus::Success;
    });
}

SecretStore::SearchResult LibsecretStore::search(const QString &service, const QString &account, QDeadlineTimer deadline)
{
    const ItemAttributes attributes(service, account);
    return reconnecting(deadline, [&](BoundedCall &call) -> SearchResult {
        // Reads the values in the same search; unlocks (the service may prompt) only when no
        // unlocked item is there to read. (secret_service_lookup would read too, but leaks a
        // reply on every call.)
        const Matches found = findUnlocked(call, attributes, SECRET_SEARCH_LOAD_SECRETS, false);
        if (found.status != SecretStatus::Success)
            return {found.status, std::nullopt};
        for (const ItemPtr &item : found.items) {
            SecretValue *value = secret_item_get_secret(item.get());
            if (!value)
                continue; // locked
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            SearchResult result{SecretStatus::Success, QByteArray(bytes, qsizetype(length))};
            secret_value_unref(value);
            return result;
        }
        return {found.items.empty() ? SecretStatus::ItemNotFound : SecretStatus::KeyringUnavailable, std::nullopt};
    });
}

qint32 LibsecretStore::remove(const QString &service, const QString &account, QDeadlineTimer deadline)
{
    const ItemAttributes attributes(service, account);
    return reconnecting(deadline, [&](BoundedCall &call) {
        // Unlock first (the service may prompt): a clear skips locked items without saying so.
        const Matches existing = findUnlocked(call, attributes, SECRET_SEARCH_NONE, true);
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
            return call.statusFor(error.get(), true);

        // Whatever is left was locked: the item is not gone, so the delete did not happen.
        const Matches remaining = findItems(call, attributes, SECRET_SEARCH_NONE);
        if (remaining.status != SecretStatus::Success)
            return remaining.status;
        return remaining.items.empty() ? SecretStatus::Success : SecretStatus::KeyringUnavailable;
    });
}

std::unique_ptr<SecretStore> SystemBackends::secretStore()
{
    return std::make_unique<LibsecretStore>();
}

} // namespace quillora
