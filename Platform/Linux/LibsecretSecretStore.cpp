/*
 * Keeps secrets in the Secret Service through libsecret, each item found by its "service" and
 * "account" attributes. Every public call builds one BoundedCalls, which makes a private main
 * context the thread default and arms one timer for the whole operation; it then opens the service
 * and runs each asynchronous step in turn: start it with `done` as callback, `wait()` until `done`
 * stores the result, then call the matching `_finish`. failureFrom turns errors into failures: a
 * timeout is Unavailable, a missing bus or service is Absent, and anything else gets the kind the
 * caller passes. Locked items are never unlocked: read skips them, and remove refuses when any
 * match is locked.
 */
#include "Platform/Linux/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace qv {

namespace {

// The schema names the two attributes an item is found by; its name is not matched, so items
// written by an earlier version of the schema are found too.
const SecretSchema* itemSchema() {
    // A function-local static is built once, on first use. The attribute list ends with an entry
    // whose name is null, and the zero and null fields after it are left unset.
    static const SecretSchema schema = {
        "com.Quorvale.Orlenta.MacMonitor.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// These deleters let each unique_ptr release its GLib or libsecret object with the matching free
// or unref call on every return path, early error returns included.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePointer = std::unique_ptr<SecretService, ObjectUnref>;
using ResultPointer = std::unique_ptr<GAsyncResult, ObjectUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePointer = std::unique_ptr<SecretValue, ValueUnref>;

// A search result owns both the list and a reference to each item, so both are released together.
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributeTable = std::unique_ptr<GHashTable, TableUnref>;

// Asynchronous calls run one after the other on a main context of the calling thread's own, all
// within one time limit: past it the cancellable is cancelled, and each call then ends at once.
class BoundedCalls {
public:
    // Creation order matters: the context is pushed as thread default before any call starts, so
    // each call's callback is delivered there. The timer runs on that same context, so it only
    // fires while `wait()` iterates. It starts here, so one limit covers every step: open, search
    // and delete together get 5 seconds by default.
    explicit BoundedCalls(std::chrono::milliseconds limit)
        : m_context(g_main_context_new())
        , m_cancellable(g_cancellable_new())
        , m_timer(g_timeout_source_new(static_cast<guint>(limit.count()))) {
        g_main_context_push_thread_default(m_context);
        g_source_set_callback(m_timer, &BoundedCalls::expire, this, nullptr);
        g_source_attach(m_timer, m_context);
    }
    // The timer is destroyed first, so `expire` cannot run on a destroyed object. The context is
    // popped on the thread that pushed it, so the object must be destroyed on the thread that
    // built it.
    ~BoundedCalls() {
        g_source_destroy(m_timer);
        g_source_unref(m_timer);
        g_object_unref(m_cancellable);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    BoundedCalls(const BoundedCalls&) = delete;
    BoundedCalls& operator=(const BoundedCalls&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    // GIO owns the result only while the callback runs, so it takes a reference of its own. Only
    // one call is outstanding at a time, so the single slot is enough.
    static void done(GObject*, GAsyncResult* result, gpointer self) {
        static_cast<BoundedCalls*>(self)->m_result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    }
    // Runs the context until the call started last has answered (an answer always comes: a
    // cancelled call answers with an error).
    ResultPointer wait() {
        // Blocks until `done` or the timer has run; the timer is dispatched by this same loop.
        while (!m_result) {
            g_main_context_iteration(m_context, TRUE);
        }
        // Moving out leaves the slot empty, so the next `wait()` waits for the next call's answer.
        return std::move(m_result);
    }
    bool timedOut() const { return m_timedOut; }

private:
    // Fires once. Cancelling also makes every later step started with this cancellable fail at
    // once, so the rest of the operation ends quickly.
    static gboolean expire(gpointer self) {
        auto* calls = static_cast<BoundedCalls*>(self);
        calls->m_timedOut = true;
        g_cancellable_cancel(calls->m_cancellable);
        return G_SOURCE_REMOVE;
    }

    GMainContext* m_context;
    GCancellable* m_cancellable;
    GSource* m_timer;
    ResultPointer m_result;
    bool m_timedOut = false;
};

// No session bus, or nothing owns (and nothing can start) the Secret Service on it.
bool meansAbsent(const GError* error) {
    // Only D-Bus errors can mean absence: no owner for the name, or starting the service failed.
    // Every other error returns false and keeps the caller's chosen kind.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
            return true;
        default:
            return false;
        }
    }
    return false;
}

// The timeout is checked first, because a cancelled call answers with a cancellation error whose
// own message would hide the cause. For example, G_DBUS_ERROR_SERVICE_UNKNOWN with `otherwise` set
// to Refused still yields Absent. A null error reads as "unknown error".
SecretStoreFailure failureFrom(const GError* error, const BoundedCalls& calls,
                               SecretStoreFailure::Kind otherwise = SecretStoreFailure::Kind::Unavailable) {
    if (calls.timedOut()) {
        return {SecretStoreFailure::Kind::Unavailable, QStringLiteral("Secret Service: no answer in time")};
    }
    const auto message =
        error != nullptr ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    const auto kind = error != nullptr && meansAbsent(error) ? SecretStoreFailure::Kind::Absent : otherwise;
    return {kind, QStringLiteral("Secret Service: %1").arg(message)};
}

// The Secret Service on the session bus; a session bus that cannot be reached means it is absent.
std::expected<ServicePointer, SecretStoreFailure> openService(BoundedCalls& calls) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, calls.cancellable(),
                        &BoundedCalls::done, &calls);
    const auto result = calls.wait();
    GError* rawError = nullptr;
    ServicePointer service(secret_service_open_finish(result.get(), &rawError));
    const ErrorPointer error(rawError);
    if (!service) {
        auto failure = failureFrom(error.get(), calls);
        // When opening fails with a GIO error and there was no timeout, the session bus could not
        // be reached, so the failure is Absent.
        if (!calls.timedOut() && error && error->domain == G_IO_ERROR) {
            failure.kind = SecretStoreFailure::Kind::Absent;
        }
        return std::unexpected(failure);
    }
    return service;
}

// The table stores pointers into the two byte arrays and copies nothing. Callers declare the
// arrays before the table, so the arrays outlive it.
AttributeTable attributesOf(const QByteArray& service, const QByteArray& account) {
    AttributeTable table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.constData()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.constData()));
    return table;
}

// Every matching item, locked ones included, without unlocking anything; the secrets of the
// unlocked ones are loaded when `loadSecrets` is set.
std::expected<ItemList, SecretStoreFailure> findItems(BoundedCalls& calls, SecretService* service,
                                                      const QString& serviceName, const QString& account,
                                                      bool loadSecrets) {
    const QByteArray serviceText = serviceName.toUtf8();
    const QByteArray accountText = account.toUtf8();
    const auto attributes = attributesOf(serviceText, accountText);
    // SECRET_SEARCH_ALL returns every match, not just the first. Without an unlock flag, locked
    // items come back still locked and no prompt appears.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    secret_service_search(service, itemSchema(), attributes.get(), flags, calls.cancellable(),
                          &BoundedCalls::done, &calls);
    const auto result = calls.wait();
    GError* rawError = nullptr;
    // When nothing matches, the list is null and there is no error; later loops and anyLocked
    // treat a null list as empty.
    ItemList items(secret_service_search_finish(service, result.get(), &rawError));
    const ErrorPointer error(rawError);
    if (error) {
        return std::unexpected(failureFrom(error.get(), calls));
    }
    return items;
}

bool anyLocked(GList* items) {
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
        if (secret_item_get_locked(SECRET_ITEM(entry->data))) {
            return true;
        }
    }
    return false;
}

SecretStoreFailure lockedFailure() {
    return {SecretStoreFailure::Kind::Unavailable,
            QStringLiteral("Secret Service: the item is in a locked keyring")};
}

} // namespace

LibsecretSecretStore::LibsecretSecretStore(QString label)
    : LibsecretSecretStore(std::move(label), Limits{}) {
}

LibsecretSecretStore::LibsecretSecretStore(QString label, Limits limits)
    : m_label(std::move(label))
    , m_limits(limits) {
}

std::expected<std::optional<QByteArray>, SecretStoreFailure>
LibsecretSecretStore::read(const QString& service, const QString& account) {
    // Opening the service and searching share the shorter `call` limit.
    BoundedCalls calls(m_limits.call);
    const auto opened = openService(calls);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const auto items = findItems(calls, opened->get(), service, account, true);
    if (!items) {
        return std::unexpected(items.error());
    }
    // The first unlocked item whose secret was loaded wins. With several matches, which one that
    // is follows the order of the list.
    for (GList* entry = items->get(); entry != nullptr; entry = entry->next) {
        auto* item = SECRET_ITEM(entry->data);
        if (secret_item_get_locked(item)) {
            continue;
        }
        // Null when no secret was loaded for the item; that item is skipped.
        const ValuePointer value(secret_item_get_secret(item));
        if (value) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            return std::optional<QByteArray>(QByteArray(bytes, static_cast<qsizetype>(length)));
        }
    }
    // A locked match may hold the item: that is not "no item".
    if (anyLocked(items->get())) {
        return std::unexpected(lockedFailure());
    }
    // No match at all is a success with no value.
    return std::optional<QByteArray>();
}

std::expected<void, SecretStoreFailure>
LibsecretSecretStore::add(const QString& service, const QString& account, const QByteArray& secret) {
    return store(service, account, secret, true);
}

std::expected<void, SecretStoreFailure> LibsecretSecretStore::addWithoutAsking(const QString& service,
                                                                               const QString& account,
                                                                               const QByteArray& secret) {
    return store(service, account, secret, false);
}

std::expected<void, SecretStoreFailure> LibsecretSecretStore::store(const QString& service,
                                                                    const QString& account,
                                                                    const QByteArray& secret, bool mayAsk) {
    // An add that may ask gets the longer limit, since an unlock prompt waits for the person.
    BoundedCalls calls(mayAsk ? m_limits.add : m_limits.call);
    const auto opened = openService(calls);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    if (!mayAsk) {
        // Before storing, the default collection is looked up and the add is refused if it is
        // locked or missing, because storing into a locked collection would prompt.
        // SECRET_COLLECTION_NONE loads none of its items.
        secret_collection_for_alias(opened->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                    calls.cancellable(), &BoundedCalls::done, &calls);
        const auto result = calls.wait();
        GError* rawError = nullptr;
        const std::unique_ptr<SecretCollection, ObjectUnref> collection(
            secret_collection_for_alias_finish(result.get(), &rawError));
        const ErrorPointer error(rawError);
        if (error) {
            return std::unexpected(failureFrom(error.get(), calls));
        }
        // A null collection without an error means no collection holds the default alias.
        if (!collection || secret_collection_get_locked(collection.get())) {
            return std::unexpected(SecretStoreFailure{
                SecretStoreFailure::Kind::Unavailable,
                QStringLiteral("Secret Service: the default keyring is locked or missing")});
        }
    }
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    const QByteArray labelText = m_label.toUtf8();
    const auto attributes = attributesOf(serviceText, accountText);
    const ValuePointer value(secret_value_new(secret.constData(), secret.size(), "application/octet-stream"));
    // The item goes to the default collection, with the label the password manager shows.
    secret_service_store(opened->get(), itemSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                         labelText.constData(), value.get(), calls.cancellable(), &BoundedCalls::done,
                         &calls);
    const auto result = calls.wait();
    GError* rawError = nullptr;
    const gboolean stored = secret_service_store_finish(opened->get(), result.get(), &rawError);
    const ErrorPointer error(rawError);
    if (!stored) {
        // A failure that is neither a timeout nor an absence is reported as Refused.
        return std::unexpected(failureFrom(error.get(), calls, SecretStoreFailure::Kind::Refused));
    }
    return {};
}

std::expected<void, SecretStoreFailure> LibsecretSecretStore::remove(const QString& service,
                                                                     const QString& account) {
    BoundedCalls calls(m_limits.call);
    const auto opened = openService(calls);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    // Secrets are not loaded, since deleting doesn't need them.
    const auto items = findItems(calls, opened->get(), service, account, false);
    if (!items) {
        return std::unexpected(items.error());
    }
    // Deleting from a locked keyring would ask the person to unlock it; the item stays, and the
    // caller learns that it could not be deleted.
    if (anyLocked(items->get())) {
        return std::unexpected(lockedFailure());
    }
    // Items are deleted one at a time. The first failure stops the loop, and items already deleted
    // stay deleted. An empty list deletes nothing and succeeds.
    for (GList* entry = items->get(); entry != nullptr; entry = entry->next) {
        auto* item = SECRET_ITEM(entry->data);
        secret_item_delete(item, calls.cancellable(), &BoundedCalls::done, &calls);
        const auto result = calls.wait();
        GError* rawError = nullptr;
        const gboolean deleted = secret_item_delete_finish(item, result.get(), &rawError);
        const ErrorPointer error(rawError);
        if (!deleted) {
            return std::unexpected(failureFrom(error.get(), calls));
        }
    }
    return {};
}

} // namespace qv
