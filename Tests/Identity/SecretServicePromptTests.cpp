/*
 * Checks that a save to a locked Secret Service keyring waits for the unlock prompt and ends
 * within the store's save limit. Each case runs `saveThroughAnUnlockPrompt` in a child process on
 * a private bus. That process serves a scripted Secret Service through `FakeBusServer`: the
 * collection reports itself locked, `Unlock` hands back a prompt, and `CreateItem` records what it
 * received in a shared `Seen`. A worker thread calls `store.add` while this thread waits for
 * `Prompt`, then answers with `Completed` as the parameter says, or not at all. The child's exit
 * code is an `Outcome`, and the parent expects `passed`.
 */
#include "Platform/Linux/SecretServiceSecret.h"
#include "Platform/Linux/SecretServiceStore.h"

#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace qv::test {
namespace {

// How the person answers the unlock prompt.
enum class Answer { unlock, dismiss, never };

// The exit codes of the child process below.
enum Outcome : int {
    passed = 0,
    noBus = 2,
    nameNotTaken = 3,
    notPrompted = 4,
    wrongResult = 5,
    wrongItem = 6,
    notDismissed = 7,
    tooLong = 8,
};

const QString collectionPath = u"/org/freedesktop/secrets/collection/login"_s;
const QString promptPath = u"/org/freedesktop/secrets/prompt/p1"_s;
const QString sessionPath = u"/org/freedesktop/secrets/session/s1"_s;

// What the stand-in Secret Service saw.
struct Seen {
    std::mutex mutex;
    std::atomic<bool> prompted{false};
    std::atomic<bool> dismissed{false};
    std::optional<SecretServiceSecret> secret;
    QVariantMap properties;
};

// A Secret Service whose default keyring is locked and shows an unlock prompt, and that offers only
// plain sessions, so the stand-in sees what is stored. A save (on a worker thread, as the program
// makes it) shows the prompt and waits for its answer within the save's limit.
int saveThroughAnUnlockPrompt(Answer answer) {
    auto bus = PrivateBus::start();
    if (!bus) {
        return noBus;
    }
    // Set before the store exists, so that the store's session bus connection reaches the private
    // bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", (*bus)->address().toLocal8Bit());
    // The second limit bounds the save, and the elapsed-time check below allows it one extra
    // second.
    constexpr auto saveLimit = 2s;
    SecretServiceStore store(u"Quorvale Internet Monitor (test)"_s,
                             SecretServiceStore::Limits{1s, saveLimit});

    // Shared, so the handlers that capture it by copy and this function all see the same record.
    auto seen = std::make_shared<Seen>();
    FakeBusServer server((*bus)->address());
    server.serve(u"/org/freedesktop/secrets"_s, [](const QDBusMessage& call) -> std::optional<QDBusMessage> {
        if (call.member() == u"ReadAlias"_s) {
            return call.createReply(QVariant::fromValue(QDBusObjectPath(collectionPath)));
        }
        // An empty unlocked list together with a prompt path tells the caller that the person must
        // answer a prompt before the collection opens.
        if (call.member() == u"Unlock"_s) {
            return call.createReply({QVariant::fromValue(QList<QDBusObjectPath>()),
                                     QVariant::fromValue(QDBusObjectPath(promptPath))});
        }
        if (call.member() == u"OpenSession"_s) {
            // Only the plain algorithm is accepted, so the store ends up with an unencrypted
            // session and the recorded secret can be compared byte for byte.
            if (call.arguments().value(0).toString() != u"plain"_s) {
                return call.createErrorReply(u"org.freedesktop.DBus.Error.NotSupported"_s,
                                             u"no such algorithm"_s);
            }
            return call.createReply({QVariant::fromValue(QDBusVariant(QString())),
                                     QVariant::fromValue(QDBusObjectPath(sessionPath))});
        }
        return std::nullopt;
    });
    server.serve(collectionPath, [seen](const QDBusMessage& call) -> std::optional<QDBusMessage> {
        // The size check guards the indexing of the properties at index 0 and the secret at index
        // 1.
        if (call.member() != u"CreateItem"_s || call.arguments().size() < 3) {
            return std::nullopt;
        }
        const std::lock_guard lock(seen->mutex);
        seen->properties = qdbus_cast<QVariantMap>(call.arguments()[0]);
        seen->secret = qdbus_cast<SecretServiceSecret>(call.arguments()[1]);
        // A prompt path of "/" means the item was created without a further prompt.
        return call.createReply({QVariant::fromValue(QDBusObjectPath(collectionPath + u"/1"_s)),
                                 QVariant::fromValue(QDBusObjectPath(u"/"_s))});
    });
    // The collection reads as locked, so the store meets a locked keyring and has to go through
    // `Unlock`.
    server.setProperties(collectionPath, u"org.freedesktop.Secret.Collection"_s, {{u"Locked"_s, true}},
                         false);
    // `prompted` records that the store showed the prompt; `dismissed` records that it later
    // withdrew the prompt.
    server.serve(promptPath, [seen](const QDBusMessage& call) -> std::optional<QDBusMessage> {
        if (call.member() == u"Prompt"_s) {
            seen->prompted = true;
        } else if (call.member() == u"Dismiss"_s) {
            seen->dismissed = true;
        } else {
            return std::nullopt;
        }
        return call.createReply();
    });
    server.serve(sessionPath, [](const QDBusMessage& call) -> std::optional<QDBusMessage> {
        return call.member() == u"Close"_s ? std::optional(call.createReply()) : std::nullopt;
    });
    // The name is taken only after every path is served, so no call can arrive at a path that has
    // no handler yet.
    if (!server.ownName(u"org.freedesktop.secrets"_s)) {
        return nameNotTaken;
    }

    // Stays empty until the worker writes it; `join` below orders that write before the reads
    // after it.
    std::optional<std::expected<void, SecretStoreFailure>> result;
    std::atomic<bool> done{false};
    QElapsedTimer elapsed;
    elapsed.start();
    // `add` blocks on this thread until the prompt completes or the save limit passes.
    std::thread worker([&] {
        result = store.add(u"quorvale.monitor"_s, u"monitorToken"_s, "token");
        done = true;
    });
    const bool prompted = spinUntil([&] { return seen->prompted.load(); }, 5s);
    // For `never`, no signal is sent, so the store has to give up on its own at the save limit.
    if (prompted && answer != Answer::never) {
        // The person takes a moment before answering.
        spinFor(200ms);
        const auto unlockedObjects =
            QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collectionPath)});
        // `Completed` carries the dismissed flag (true only for `dismiss`) and a variant holding
        // the unlocked objects.
        server.emitSignal(promptPath, u"org.freedesktop.Secret.Prompt"_s, u"Completed"_s,
                          {answer == Answer::dismiss, QVariant::fromValue(QDBusVariant(unlockedObjects))});
    }
    spinUntil([&] { return done.load(); }, 10s);
    worker.join();
    if (!prompted) {
        return notPrompted;
    }
    // Example: a save limit of 2 s plus 1 s of slack fails any run longer than 3000 ms.
    if (elapsed.elapsed() > std::chrono::milliseconds(saveLimit + 1s).count()) {
        return tooLong;
    }
    if (answer != Answer::unlock) {
        if (!*result && result->error().kind == SecretStoreFailure::Kind::Unavailable) {
            // A prompt still open at the limit is taken away from the person.
            return answer == Answer::dismiss || spinUntil([&] { return seen->dismissed.load(); }, 2s)
                       ? passed
                       : notDismissed;
        }
        return wrongResult;
    }
    if (!*result) {
        return wrongResult;
    }
    // The lock is taken because the `CreateItem` handler wrote these fields.
    const std::lock_guard lock(seen->mutex);
    const auto attributes = qdbus_cast<SecretServiceAttributes>(
        seen->properties.value(u"org.freedesktop.Secret.Item.Attributes"_s));
    // The item must carry the saved bytes, the store's content type, the session it opened, the
    // store's label, and exactly these three attributes.
    const bool right =
        seen->secret && seen->secret->value == "token" &&
        seen->secret->contentType == u"application/octet-stream"_s &&
        seen->secret->session.path() == sessionPath &&
        seen->properties.value(u"org.freedesktop.Secret.Item.Label"_s).toString() ==
            u"Quorvale Internet Monitor (test)"_s &&
        attributes == SecretServiceAttributes{{u"service"_s, u"quorvale.monitor"_s},
                                              {u"account"_s, u"monitorToken"_s},
                                              {u"xdg:schema"_s, u"com.Quorvale.Orlenta.MacMonitor.Secret"_s}};
    return right ? passed : wrongItem;
}

class SecretServicePromptDeathTest : public ::testing::TestWithParam<Answer> {};

// Run in a fresh process: a process keeps the session bus it first reached.
TEST_P(SecretServicePromptDeathTest, ASaveWaitsForTheUnlockPromptWithinItsLimit) {
    // The threadsafe style re-runs the test binary for the child, so the child reaches the session
    // bus for the first time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        // This probe bus exists only to decide on skipping; it ends with the scope, before the
        // child starts.
        auto bus = PrivateBus::start();
        QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    }
    const Answer answer = GetParam();
    // `std::_Exit` makes the `Outcome` the exit status without running static destructors.
    EXPECT_EXIT(std::_Exit(saveThroughAnUnlockPrompt(answer)), ::testing::ExitedWithCode(passed), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, SecretServicePromptDeathTest,
                         ::testing::Values(Answer::unlock, Answer::dismiss, Answer::never),
                         [](const ::testing::TestParamInfo<Answer>& info) {
                             switch (info.param) {
                             case Answer::unlock:
                                 return std::string("Unlocked");
                             case Answer::dismiss:
                                 return std::string("Dismissed");
                             case Answer::never:
                                 return std::string("NeverAnswered");
                             }
                             // Reached only for a value outside the three enumerators.
                             return std::string();
                         });

} // namespace
} // namespace qv::test
