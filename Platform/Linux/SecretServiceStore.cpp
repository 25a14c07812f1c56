/*
 * Reads, adds and removes secrets through the Secret Service. Each operation builds its own
 * `SecretServiceCalls`, so all its calls share one deadline: `m_limits.call` for read, remove and
 * adding without asking, and `m_limits.add` when the person may be asked. Items are found by their
 * service and account attributes through `SearchItems`, whose answer splits the matches into
 * unlocked and locked ones. Read fetches the secrets through a session. Add finds or creates the
 * default collection, unlocks it, and creates an item with replacing on. Remove deletes each
 * unlocked match. A prompt that may not be shown is dismissed and reported as locked.
 */
#include "Platform/Linux/SecretServiceStore.h"

#include "Platform/Linux/SecretServiceCalls.h"
#include "Platform/Linux/SecretServicePrompt.h"
#include "Platform/Linux/SecretServiceSecret.h"
#include "Platform/Linux/SecretServiceSession.h"

#include <QDBusObjectPath>
#include <QVariantMap>

namespace qv {

namespace {

using Kind = SecretStoreFailure::Kind;
using Cause = SecretStoreFailure::Cause;

// Built from the constexpr names at static initialization; these are used for every call on the
// service object.
const QString servicePath = QLatin1String(SecretServiceCalls::servicePath);
const QString serviceInterface = QLatin1String(SecretServiceCalls::serviceInterface);

QString contentType() {
    return QStringLiteral("application/octet-stream");
}

// "/" is the path the service gives for "no object": no prompt, or nothing created.
bool isNothing(const QDBusObjectPath& path) {
    return path.path() == QLatin1String("/");
}

SecretStoreFailure unreadableAnswer(const char* method) {
    return {Kind::Unavailable,
            QStringLiteral("Secret Service: an unreadable answer to %1").arg(QLatin1String(method))};
}

SecretStoreFailure lockedFailure() {
    return {Kind::Unavailable, QStringLiteral("Secret Service: the item is in a locked keyring"),
            Cause::locked};
}

// The attributes an item is found by. The schema name is not among them, so items written under an
// earlier schema name are found too.
SecretServiceAttributes attributesOf(const QString& service, const QString& account) {
    // `store` adds `xdg:schema` to these, so each item it creates carries every attribute that
    // `search` asks for.
    return {{QStringLiteral("service"), service}, {QStringLiteral("account"), account}};
}

struct Matches {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
};

// Every matching item, locked ones included, without unlocking anything.
std::expected<Matches, SecretStoreFailure> search(const SecretServiceCalls& calls, const QString& service,
                                                  const QString& account) {
    // `SearchItems` answers with two lists of object paths, read below as unlocked first, then
    // locked.
    const auto reply = calls.call(servicePath, serviceInterface, QStringLiteral("SearchItems"),
                                  {QVariant::fromValue(attributesOf(service, account))});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    const auto arguments = reply->arguments();
    if (arguments.size() < 2) {
        return std::unexpected(unreadableAnswer("SearchItems"));
    }
    // An argument of another type casts to an empty list, which reads as no match.
    return Matches{qdbus_cast<QList<QDBusObjectPath>>(arguments.at(0)),
                   qdbus_cast<QList<QDBusObjectPath>>(arguments.at(1))};
}

// The path a prompt's result names (a created collection or item); "/" when it names none.
QDBusObjectPath pathIn(const QVariant& result) {
    // A result that is not a path becomes "/", which `defaultCollection` then reports as no
    // keyring made.
    return result.canConvert<QDBusObjectPath>() ? result.value<QDBusObjectPath>() : QDBusObjectPath("/");
}

// The default collection, made when there is none and the person may be asked (the desktop then
// asks for the new keyring's password).
std::expected<QDBusObjectPath, SecretStoreFailure> defaultCollection(SecretServiceCalls& calls, bool mayAsk) {
    // `ReadAlias` gives "/" when no collection carries the alias.
    const auto alias =
        calls.call(servicePath, serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (!alias) {
        return std::unexpected(alias.error());
    }
    if (alias->arguments().isEmpty()) {
        return std::unexpected(unreadableAnswer("ReadAlias"));
    }
    const auto collection = qvariant_cast<QDBusObjectPath>(alias->arguments().first());
    // An empty path, for example from an argument that was not a path, also counts as no
    // collection.
    if (!isNothing(collection) && !collection.path().isEmpty()) {
        return collection;
    }
    // Creating a collection makes the desktop ask for a password, so without asking this is where
    // the operation stops.
    if (!mayAsk) {
        return std::unexpected(SecretStoreFailure{
            Kind::Unavailable, QStringLiteral("Secret Service: there is no default keyring")});
    }
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Default keyring")}};
    // The alias "default" is asked for so that a later `ReadAlias` finds the new collection. The
    // answer is read as (collection, prompt).
    const auto created = calls.call(servicePath, serviceInterface, QStringLiteral("CreateCollection"),
                                    {properties, QStringLiteral("default")});
    if (!created) {
        return std::unexpected(created.error());
    }
    const auto arguments = created->arguments();
    if (arguments.size() < 2) {
        return std::unexpected(unreadableAnswer("CreateCollection"));
    }
    auto made = qvariant_cast<QDBusObjectPath>(arguments.at(0));
    const auto prompt = qvariant_cast<QDBusObjectPath>(arguments.at(1));
    // When the service makes the collection directly, `made` is already a path and no prompt runs;
    // otherwise the prompt's result names the collection.
    if (isNothing(made) && !isNothing(prompt)) {
        const auto answered = SecretServicePrompt::run(calls, prompt);
        if (!answered) {
            return std::unexpected(answered.error());
        }
        made = pathIn(*answered);
    }
    // This covers a prompt whose result was not a path, and an answer with neither a collection
    // nor a prompt.
    if (isNothing(made) || made.path().isEmpty()) {
        return std::unexpected(SecretStoreFailure{
            Kind::Unavailable, QStringLiteral("Secret Service: no default keyring was made")});
    }
    return made;
}

// Unlocks `collection` when it is locked, asking the person only when `mayAsk`.
std::expected<void, SecretStoreFailure> unlocked(SecretServiceCalls& calls, const QDBusObjectPath& collection,
                                                 bool mayAsk) {
    // The `Locked` property is read first, so an open keyring costs no `Unlock` call.
    const auto locked = calls.property(
        collection.path(), QLatin1String(SecretServiceCalls::collectionInterface), QStringLiteral("Locked"));
    if (!locked) {
        return std::unexpected(locked.error());
    }
    if (!locked->toBool()) {
        return {};
    }
    if (!mayAsk) {
        return std::unexpected(SecretStoreFailure{
            Kind::Unavailable, QStringLiteral("Secret Service: the default keyring is locked"),
            Cause::locked});
    }
    // `Unlock` answers (unlocked objects, prompt); a prompt of "/" means it unlocked without
    // asking.
    const auto unlock = calls.call(servicePath, serviceInterface, QStringLiteral("Unlock"),
                                   {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
    if (!unlock) {
        return std::unexpected(unlock.error());
    }
    const auto arguments = unlock->arguments();
    if (arguments.size() < 2) {
        return std::unexpected(unreadableAnswer("Unlock"));
    }
    if (const auto prompt = qvariant_cast<QDBusObjectPath>(arguments.at(1)); !isNothing(prompt)) {
        // The prompt's result is not looked at: a completed, undismissed prompt counts as
        // unlocked.
        if (const auto answered = SecretServicePrompt::run(calls, prompt); !answered) {
            return std::unexpected(answered.error());
        }
    }
    return {};
}

} // namespace

SecretServiceStore::SecretServiceStore(QString label)
    : SecretServiceStore(std::move(label), Limits{}) {
}

SecretServiceStore::SecretServiceStore(QString label, Limits limits)
    : m_label(std::move(label))
    , m_limits(limits) {
    // The types are registered before any call marshals a secret or an attribute map; repeated
    // stores cost only the static check.
    SecretServiceSecret::registerTypes();
}

std::expected<std::optional<QByteArray>, SecretStoreFailure>
SecretServiceStore::read(const QString& service, const QString& account) {
    // The deadline starts here, so the search, the session and `GetSecrets` all share
    // `m_limits.call`.
    const SecretServiceCalls calls(m_limits.call);
    const auto matches = search(calls, service, account);
    if (!matches) {
        return std::unexpected(matches.error());
    }
    if (!matches->unlocked.isEmpty()) {
        // The session is opened only after a match was found, so a read with no match opens none.
        const auto session = SecretServiceSession::open(calls, Kind::Unavailable);
        if (!session) {
            return std::unexpected(session.error());
        }
        // The answer is a map from item path to secret, all sent for this session.
        const auto reply =
            calls.call(servicePath, serviceInterface, QStringLiteral("GetSecrets"),
                       {QVariant::fromValue(matches->unlocked), QVariant::fromValue(session->path())});
        if (!reply) {
            return std::unexpected(reply.error());
        }
        if (reply->arguments().isEmpty()) {
            return std::unexpected(unreadableAnswer("GetSecrets"));
        }
        const auto secrets = qdbus_cast<SecretServiceSecrets>(reply->arguments().first());
        // The search's order decides: the first unlocked item whose secret came back is returned.
        // For example, with unlocked [A, B] and only B in the answer, B's secret is returned, and
        // any later match is never looked at.
        for (const auto& item : matches->unlocked) {
            const auto found = secrets.constFind(item);
            if (found == secrets.constEnd()) {
                continue;
            }
            auto value = session->reveal(*found);
            // A secret that does not decrypt ends the read instead of trying the next item.
            if (!value) {
                return std::unexpected(SecretStoreFailure{
                    Kind::Unavailable, QStringLiteral("Secret Service: the item's secret does not decrypt")});
            }
            return std::optional<QByteArray>(std::move(*value));
        }
        // The search listed the item, yet its secret did not come: it was locked or deleted in
        // between. What it holds now cannot be told, so this is not "no item".
        return std::unexpected(SecretStoreFailure{
            Kind::Unavailable, QStringLiteral("Secret Service: the item went away while it was read")});
    }
    // A locked match may hold the item: that is not "no item".
    if (!matches->locked.isEmpty()) {
        return std::unexpected(lockedFailure());
    }
    // An empty optional means no item: nothing matched, locked or unlocked.
    return std::optional<QByteArray>();
}

std::expected<void, SecretStoreFailure>
SecretServiceStore::add(const QString& service, const QString& account, const QByteArray& secret) {
    return store(service, account, secret, true);
}

std::expected<void, SecretStoreFailure> SecretServiceStore::addWithoutAsking(const QString& service,
                                                                             const QString& account,
                                                                             const QByteArray& secret) {
    return store(service, account, secret, false);
}

std::expected<void, SecretStoreFailure> SecretServiceStore::store(const QString& service,
                                                                  const QString& account,
                                                                  const QByteArray& secret, bool mayAsk) {
    // When it may ask, the operation runs under `m_limits.add`, which must also cover the person
    // answering prompts.
    SecretServiceCalls calls(mayAsk ? m_limits.add : m_limits.call);
    // Checked first so that a missing bus is reported as `Absent` before any keyring work.
    if (const auto bus = calls.connected(); !bus) {
        return std::unexpected(bus.error());
    }
    const auto collection = defaultCollection(calls, mayAsk);
    if (!collection) {
        return std::unexpected(collection.error());
    }
    if (const auto open = unlocked(calls, *collection, mayAsk); !open) {
        return std::unexpected(open.error());
    }
    // `Kind::Refused`: a session that fails to open while adding, for a reason other than absence
    // or time, is reported as refused.
    const auto session = SecretServiceSession::open(calls, Kind::Refused);
    if (!session) {
        return std::unexpected(session.error());
    }
    const auto sealed = session->seal(secret, contentType());
    if (!sealed) {
        return std::unexpected(SecretStoreFailure{
            Kind::Unavailable, QStringLiteral("Secret Service: cannot encrypt the secret")});
    }
    // The same attributes as every earlier item of this kind, so that this one replaces it.
    auto attributes = attributesOf(service, account);
    // The schema is stored on the item but left out of `search`, which matches on service and
    // account alone.
    attributes.insert(QStringLiteral("xdg:schema"), QLatin1String(schemaName));
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Item.Label"), m_label},
        {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)},
    };
    // The third argument is `CreateItem`'s replace flag. The answer is read as (item, prompt).
    const auto created = calls.call(
        collection->path(), QLatin1String(SecretServiceCalls::collectionInterface),
        QStringLiteral("CreateItem"), {properties, QVariant::fromValue(*sealed), true}, Kind::Refused);
    if (!created) {
        return std::unexpected(created.error());
    }
    const auto arguments = created->arguments();
    if (arguments.size() < 2) {
        return std::unexpected(unreadableAnswer("CreateItem"));
    }
    if (const auto prompt = qvariant_cast<QDBusObjectPath>(arguments.at(1)); !isNothing(prompt)) {
        // Without asking, the prompt is dismissed at once and the failure carries `Cause::locked`.
        if (!mayAsk) {
            calls.send(prompt.path(), QLatin1String(SecretServiceCalls::promptInterface),
                       QStringLiteral("Dismiss"), {});
            return std::unexpected(SecretStoreFailure{
                Kind::Unavailable, QStringLiteral("Secret Service: adding the item would ask the person"),
                Cause::locked});
        }
        // Only whether the prompt completed undismissed matters; its result is not read.
        const auto answered = SecretServicePrompt::run(calls, prompt);
        if (!answered) {
            return std::unexpected(answered.error());
        }
    }
    return {};
}

std::expected<void, SecretStoreFailure> SecretServiceStore::remove(const QString& service,
                                                                   const QString& account) {
    // The same limit as a read; a removal never shows a prompt.
    const SecretServiceCalls calls(m_limits.call);
    const auto matches = search(calls, service, account);
    if (!matches) {
        return std::unexpected(matches.error());
    }
    // Deleting from a locked keyring would ask the person to unlock it; the item stays, and the
    // caller learns that it could not be deleted.
    if (!matches->locked.isEmpty()) {
        // Any locked match fails the whole removal before anything is deleted, even when there are
        // unlocked matches too.
        return std::unexpected(lockedFailure());
    }
    for (const auto& item : matches->unlocked) {
        // A failure stops the loop: with matches [A, B, C] and B failing, A is gone while B and C
        // stay.
        const auto deleted = calls.call(item.path(), QLatin1String(SecretServiceCalls::itemInterface),
                                        QStringLiteral("Delete"), {});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        // A service that wants the person to confirm the deletion is not asked here.
        if (!deleted->arguments().isEmpty()) {
            // `Delete` answers with the prompt path alone; "/" when the item was deleted outright.
            if (const auto prompt = qvariant_cast<QDBusObjectPath>(deleted->arguments().first());
                !isNothing(prompt)) {
                calls.send(prompt.path(), QLatin1String(SecretServiceCalls::promptInterface),
                           QStringLiteral("Dismiss"), {});
                return std::unexpected(SecretStoreFailure{
                    Kind::Unavailable,
                    QStringLiteral("Secret Service: deleting the item would ask the person"), Cause::locked});
            }
        }
    }
    // Also reached when nothing matched, so removing a missing item succeeds.
    return {};
}

} // namespace qv
