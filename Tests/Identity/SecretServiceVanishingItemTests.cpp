#include "Platform/Linux/SecretServiceSecret.h"
#include "Platform/Linux/SecretServiceStore.h"

#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace qv::test {
namespace {

// What the stand-in's GetSecrets answers for the item its search listed as unlocked.
enum class Secrets {
    // The item's secret: the read finds it.
    theItems,
    // None at all: the item was locked or deleted after the search.
    none,
    // Only another item's secret.
    anotherItems,
    // An error naming the item as gone.
    noSuchObject,
};

// The exit codes of the child process below.
enum Outcome : int {
    passed = 0,
    noBus = 2,
    nameNotTaken = 3,
    wrongAnswer = 4,
};

const QString itemPath = u"/org/freedesktop/secrets/collection/login/7"_s;
const QString sessionPath = u"/org/freedesktop/secrets/session/s1"_s;

// A Secret Service whose search lists the token item as unlocked and whose GetSecrets then answers as
// `secrets` says; plain sessions only, so the stand-in hands the secret over as it is.
int readAVanishingItem(Secrets secrets) {
    auto bus = PrivateBus::start();
    if (!bus) {
        return noBus;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", (*bus)->address().toLocal8Bit());
    SecretServiceStore store(u"Quorvale Internet Monitor (test)"_s, SecretServiceStore::Limits{2s, 2s});

    FakeBusServer server((*bus)->address());
    server.serve(
        u"/org/freedesktop/secrets"_s, [secrets](const QDBusMessage& call) -> std::optional<QDBusMessage> {
            if (call.member() == u"SearchItems"_s) {
                return call.createReply(
                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(itemPath)}),
                     QVariant::fromValue(QList<QDBusObjectPath>())});
            }
            if (call.member() == u"OpenSession"_s) {
                if (call.arguments().value(0).toString() != u"plain"_s) {
                    return call.createErrorReply(u"org.freedesktop.DBus.Error.NotSupported"_s,
                                                 u"no such algorithm"_s);
                }
                return call.createReply({QVariant::fromValue(QDBusVariant(QString())),
                                         QVariant::fromValue(QDBusObjectPath(sessionPath))});
            }
            if (call.member() == u"GetSecrets"_s) {
                const SecretServiceSecret secret{QDBusObjectPath(sessionPath), {}, "token", u"text/plain"_s};
                switch (secrets) {
                case Secrets::theItems:
                    return call.createReply(
                        QVariant::fromValue(SecretServiceSecrets{{QDBusObjectPath(itemPath), secret}}));
                case Secrets::none:
                    return call.createReply(QVariant::fromValue(SecretServiceSecrets()));
                case Secrets::anotherItems:
                    return call.createReply(QVariant::fromValue(
                        SecretServiceSecrets{{QDBusObjectPath(itemPath + u"0"_s), secret}}));
                case Secrets::noSuchObject:
                    return call.createErrorReply(u"org.freedesktop.Secret.Error.NoSuchObject"_s,
                                                 u"no such item"_s);
                }
            }
            return std::nullopt;
        });
    server.serve(sessionPath, [](const QDBusMessage& call) -> std::optional<QDBusMessage> {
        return call.member() == u"Close"_s ? std::optional(call.createReply()) : std::nullopt;
    });
    if (!server.ownName(u"org.freedesktop.secrets"_s)) {
        return nameNotTaken;
    }

    const auto read = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
    if (secrets == Secrets::theItems) {
        return read && *read && **read == "token" ? passed : wrongAnswer;
    }
    return !read && read.error().kind == SecretStoreFailure::Kind::Unavailable ? passed : wrongAnswer;
}

class SecretServiceVanishingItemDeathTest : public ::testing::TestWithParam<Secrets> {};

// An item the search found whose secret then does not come was locked or deleted in between: the
// read says "unavailable", never "no item" (which would open setup on a paired computer).
// Run in a fresh process: a process keeps the session bus it first reached.
TEST_P(SecretServiceVanishingItemDeathTest, AnItemWhoseSecretDoesNotComeIsUnavailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        auto bus = PrivateBus::start();
        QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    }
    EXPECT_EXIT(std::_Exit(readAVanishingItem(GetParam())), ::testing::ExitedWithCode(passed), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, SecretServiceVanishingItemDeathTest,
                         ::testing::Values(Secrets::theItems, Secrets::none, Secrets::anotherItems,
                                           Secrets::noSuchObject),
                         [](const ::testing::TestParamInfo<Secrets>& info) {
                             switch (info.param) {
                             case Secrets::theItems:
                                 return std::string("TheItemsSecret");
                             case Secrets::none:
                                 return std::string("NoSecret");
                             case Secrets::anotherItems:
                                 return std::string("AnotherItemsSecret");
                             case Secrets::noSuchObject:
                                 return std::string("NoSuchObject");
                             }
                             return std::string();
                         });

} // namespace
} // namespace qv::test
