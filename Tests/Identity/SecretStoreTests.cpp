#include "Core/Async/StartTask.h"
#include "Core/Monitoring/Identity/MonitorDeviceRole.h"
#include "Core/Monitoring/Identity/MonitorKeychain.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"
#include "MacMonitor/Sources/Controller/MacLiveIdentity.h"
#include "Platform/Linux/FileSecretStore.h"
#include "Platform/Linux/SecretServiceSecret.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/UserDefaults.h"

#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/PrivateSecretService.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace qv {
namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// The item a read found; a failed read fails the test and counts as no item.
std::optional<QByteArray> held(const std::expected<std::optional<QByteArray>, SecretStoreFailure>& read) {
    EXPECT_TRUE(read.has_value()) << (read ? std::string() : read.error().reason.toStdString());
    return read ? *read : std::nullopt;
}

class FileSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }
    QString folder() const { return m_root.filePath(u"data/Quorvale/secrets"_s); }

    QTemporaryDir m_root;
};

TEST_F(FileSecretStoreTest, KeepsEachItemInAUserOnlyFileAndReplacesIt) {
    FileSecretStore store(folder());
    auto missing = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value()) << "no folder yet is no item, not a failure";

    ASSERT_TRUE(store.add(u"quorvale.monitor"_s, u"monitorToken"_s, "first").has_value());
    ASSERT_TRUE(store.add(u"quorvale.monitor"_s, u"monitorToken"_s, QByteArray("se\0cond", 7)).has_value());
    ASSERT_TRUE(store.add(u"quorvale.monitor"_s, u"other/../account"_s, "elsewhere").has_value());
    EXPECT_EQ(held(store.read(u"quorvale.monitor"_s, u"monitorToken"_s)),
              std::optional<QByteArray>(QByteArray("se\0cond", 7)));
    EXPECT_EQ(held(store.read(u"quorvale.monitor"_s, u"other/../account"_s)),
              std::optional<QByteArray>("elsewhere"));

    EXPECT_EQ(modeOf(folder()), 0700u);
    const auto item = store.itemPath(u"quorvale.monitor"_s, u"monitorToken"_s);
    EXPECT_EQ(QFileInfo(item).path(), folder());
    EXPECT_EQ(modeOf(item), 0600u);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no file left beside them";

    ASSERT_TRUE(store.remove(u"quorvale.monitor"_s, u"monitorToken"_s).has_value());
    ASSERT_TRUE(store.remove(u"quorvale.monitor"_s, u"monitorToken"_s).has_value());
    EXPECT_EQ(held(store.read(u"quorvale.monitor"_s, u"monitorToken"_s)), std::optional<QByteArray>());
}

TEST_F(FileSecretStoreTest, FollowsNoLinksAndReadsOnlyRegularFiles) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    ::chmod(QFile::encodeName(folder()).constData(), 0700);
    FileSecretStore store(folder());
    const auto item = store.itemPath(u"quorvale.monitor"_s, u"monitorToken"_s);

    // A link where the item belongs: reading does not follow it, writing replaces the link itself.
    const QString elsewhere = m_root.filePath(u"elsewhere"_s);
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("not a secret of ours");
    target.close();
    ::chmod(QFile::encodeName(elsewhere).constData(), 0600);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(item).constData()), 0);
    const auto linked = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().kind, SecretStoreFailure::Kind::Unavailable);

    ASSERT_TRUE(store.add(u"quorvale.monitor"_s, u"monitorToken"_s, "token").has_value());
    EXPECT_FALSE(QFileInfo(item).isSymLink());
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("not a secret of ours"));

    // A named pipe where the item belongs is not read, and the read does not wait for a writer.
    const auto other = store.itemPath(u"quorvale.monitor"_s, u"pipe"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(other).constData(), 0600), 0);
    const auto piped = store.read(u"quorvale.monitor"_s, u"pipe"_s);
    ASSERT_FALSE(piped.has_value());
    EXPECT_EQ(piped.error().kind, SecretStoreFailure::Kind::Unavailable);

    // A link in place of the folder makes the store unavailable, never "no item".
    const QString linkedFolder = m_root.filePath(u"linked"_s);
    ASSERT_EQ(::symlink(QFile::encodeName(folder()).constData(), QFile::encodeName(linkedFolder).constData()),
              0);
    FileSecretStore throughLink(linkedFolder);
    const auto read = throughLink.read(u"quorvale.monitor"_s, u"monitorToken"_s);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, SecretStoreFailure::Kind::Unavailable);
    EXPECT_FALSE(throughLink.add(u"quorvale.monitor"_s, u"monitorToken"_s, "other").has_value());
    EXPECT_FALSE(throughLink.remove(u"quorvale.monitor"_s, u"monitorToken"_s).has_value());
}

// The folder and the item file are trusted only when they are this user's and no one else may use
// them. Otherwise the store is unavailable: the file is not read, nothing is written into a folder
// that fails, its mode is left as it is, and one lifecycle line says why, never with the token. A
// file that fails in a folder that passes is replaced by the next save.
TEST_F(FileSecretStoreTest, IsUsedOnlyWhenTheFolderAndTheFileAreTheUsersAlone) {
    struct Case {
        const char* name;
        bool folderMine;
        mode_t folderMode;
        bool fileMine;
        mode_t fileMode;
        bool usable;
    };
    const Case cases[] = {
        {"both the user's alone", true, 0700, true, 0600, true},
        {"a read-only file", true, 0500, true, 0400, true},
        {"folder readable by the group", true, 0750, true, 0600, false},
        {"folder only enterable by others", true, 0701, true, 0600, false},
        {"folder open to everyone", true, 0777, true, 0600, false},
        {"folder of another user", false, 0700, true, 0600, false},
        {"file readable by others", true, 0700, true, 0644, false},
        {"file writable by the group", true, 0700, true, 0620, false},
        {"file of another user", true, 0700, false, 0600, false},
        {"file of another user readable by everyone", true, 0700, false, 0644, false},
    };
    // Another user's files are made by handing them over, which only the superuser may do.
    const bool canHandOver = ::geteuid() == 0;
    const uid_t otherUser = ::geteuid() + 4242;
    const QByteArray token = "the-device-token";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if ((!k.folderMine || !k.fileMine) && !canHandOver) {
            std::cout << "[  SKIPPED ] " << k.name << ": needs the superuser to hand files to another user\n";
            continue;
        }
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString secrets = root.filePath(u"secrets"_s);
        ASSERT_TRUE(QDir().mkpath(secrets));
        QStringList notes;
        FileSecretStore store(secrets, [&notes](const QString& line) { notes.append(line); });
        const auto item = store.itemPath(u"quorvale.monitor"_s, u"monitorToken"_s);
        QFile file(item);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(token);
        file.close();
        const QByteArray itemName = QFile::encodeName(item);
        const QByteArray folderName = QFile::encodeName(secrets);
        ASSERT_EQ(::chmod(itemName.constData(), k.fileMode), 0);
        if (!k.fileMine) {
            ASSERT_EQ(::chown(itemName.constData(), otherUser, static_cast<gid_t>(-1)), 0);
        }
        ASSERT_EQ(::chmod(folderName.constData(), k.folderMode), 0);
        if (!k.folderMine) {
            ASSERT_EQ(::chown(folderName.constData(), otherUser, static_cast<gid_t>(-1)), 0);
        }

        const auto first = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
        const auto second = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
        if (k.usable) {
            EXPECT_EQ(held(first), std::optional<QByteArray>(token));
            EXPECT_TRUE(notes.isEmpty());
            continue;
        }
        for (const auto* read : {&first, &second}) {
            ASSERT_FALSE(read->has_value());
            EXPECT_EQ(read->error().kind, SecretStoreFailure::Kind::Unavailable);
            EXPECT_FALSE(read->error().reason.toUtf8().contains(token));
        }
        ASSERT_EQ(notes.size(), 1) << "one line for one reason, however often it is met";
        EXPECT_FALSE(notes.first().toUtf8().contains(token));
        EXPECT_TRUE(notes.first().contains(k.folderMine && k.folderMode == 0700 ? item : secrets))
            << notes.first().toStdString();

        const auto added = store.add(u"quorvale.monitor"_s, u"monitorToken"_s, "new-token");
        const bool folderFails = !k.folderMine || k.folderMode != 0700;
        if (folderFails) {
            ASSERT_FALSE(added.has_value());
            EXPECT_EQ(added.error().kind, SecretStoreFailure::Kind::Unavailable);
            EXPECT_EQ(modeOf(secrets), k.folderMode) << "left as it is";
            EXPECT_EQ(QDir(secrets).entryList(QDir::Files | QDir::Hidden | QDir::System),
                      QStringList{QFileInfo(item).fileName()})
                << "nothing written beside the item";
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), token);
            file.close();
            EXPECT_FALSE(store.remove(u"quorvale.monitor"_s, u"monitorToken"_s).has_value());
            EXPECT_TRUE(QFileInfo::exists(item));
        } else {
            ASSERT_TRUE(added.has_value()) << added.error().reason.toStdString();
            EXPECT_EQ(modeOf(item), 0600u);
            EXPECT_EQ(held(store.read(u"quorvale.monitor"_s, u"monitorToken"_s)),
                      std::optional<QByteArray>("new-token"));
        }
        // Reading the inner folder of a handed-over folder needs it back before it goes.
        ::chown(folderName.constData(), ::geteuid(), static_cast<gid_t>(-1));
        ::chmod(folderName.constData(), 0700);
    }
}

TEST(SecretServiceStore, AddsReadsReplacesAndDeletesItemsInTheSecretService) {
    QString whyNot;
    if (test::PrivateSecretService::shared(&whyNot) == nullptr) {
        GTEST_SKIP() << "no Secret Service can be run here: " << whyNot.toStdString();
    }
    SecretServiceStore store(u"Quorvale Internet Monitor (test)"_s);
    const QString service = u"quorvale.test.secret-service"_s;
    ASSERT_TRUE(store.remove(service, u"a"_s).has_value());
    ASSERT_TRUE(store.remove(service, u"b"_s).has_value());

    EXPECT_EQ(held(store.read(service, u"a"_s)), std::optional<QByteArray>());
    ASSERT_TRUE(store.add(service, u"a"_s, "first").has_value());
    ASSERT_TRUE(store.add(service, u"a"_s, u"zweite-✓"_s.toUtf8()).has_value());
    ASSERT_TRUE(store.add(service, u"b"_s, "other").has_value());
    EXPECT_EQ(held(store.read(service, u"a"_s)), std::optional<QByteArray>(u"zweite-✓"_s.toUtf8()));
    EXPECT_EQ(held(store.read(service, u"b"_s)), std::optional<QByteArray>("other"));

    ASSERT_TRUE(store.remove(service, u"a"_s).has_value());
    ASSERT_TRUE(store.remove(service, u"a"_s).has_value());
    EXPECT_EQ(held(store.read(service, u"a"_s)), std::optional<QByteArray>());
    EXPECT_EQ(held(store.read(service, u"b"_s)), std::optional<QByteArray>("other"));
}

// The following run in a fresh process each: a process keeps the session bus it first reached.

TEST(SecretServiceStoreDeathTest, NoSessionBusIsAbsentNotNoItem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto readWithoutBus = [] {
        const QByteArray socket =
            QDir::tempPath().toLocal8Bit() + "/quorvale-no-bus-" + QByteArray::number(::getpid());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        SecretServiceStore store(u"Quorvale Internet Monitor (test)"_s);
        const auto read = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
        const auto added = store.add(u"quorvale.monitor"_s, u"monitorToken"_s, "token");
        const bool absent = !read && read.error().kind == SecretStoreFailure::Kind::Absent && !added &&
                            added.error().kind == SecretStoreFailure::Kind::Absent;
        std::_Exit(absent ? 0 : 1);
    };
    EXPECT_EXIT(readWithoutBus(), ::testing::ExitedWithCode(0), "");
}

TEST(SecretServiceStoreDeathTest, ABusWithoutASecretServiceIsAbsent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        auto bus = test::PrivateBus::start();
        QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    }
    const auto readOnBareBus = [] {
        auto bus = test::PrivateBus::start();
        if (!bus) {
            std::_Exit(2);
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", (*bus)->address().toLocal8Bit());
        SecretServiceStore store(u"Quorvale Internet Monitor (test)"_s);
        const auto read = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
        const auto removed = store.remove(u"quorvale.monitor"_s, u"monitorToken"_s);
        const auto added = store.add(u"quorvale.monitor"_s, u"monitorToken"_s, "token");
        const auto absent = [](const SecretStoreFailure& failure) {
            return failure.kind == SecretStoreFailure::Kind::Absent;
        };
        const bool ok = !read && absent(read.error()) && !removed && absent(removed.error()) && !added &&
                        absent(added.error());
        bus->reset();
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(readOnBareBus(), ::testing::ExitedWithCode(0), "");
}

// Locks the default collection through the Secret Service's own Lock call.
bool lockDefaultCollection() {
    auto bus = QDBusConnection::sessionBus();
    const auto service = u"org.freedesktop.secrets"_s;
    const auto path = u"/org/freedesktop/secrets"_s;
    const auto interface = u"org.freedesktop.Secret.Service"_s;
    auto readAlias = QDBusMessage::createMethodCall(service, path, interface, u"ReadAlias"_s);
    readAlias << u"default"_s;
    const auto alias = bus.call(readAlias);
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty()) {
        return false;
    }
    const auto collection = qdbus_cast<QDBusObjectPath>(alias.arguments().first());
    auto lock = QDBusMessage::createMethodCall(service, path, interface, u"Lock"_s);
    lock << QVariant::fromValue(QList<QDBusObjectPath>{collection});
    const auto locked = bus.call(lock);
    if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().isEmpty()) {
        return false;
    }
    return qdbus_cast<QList<QDBusObjectPath>>(locked.arguments().first()).contains(collection);
}

// Unlocks the default collection with the keyring's password, as the person would at the desktop's
// unlock prompt, through GNOME Keyring's own interface for that.
bool unlockDefaultCollection() {
    SecretServiceSecret::registerTypes();
    auto bus = QDBusConnection::sessionBus();
    const auto service = u"org.freedesktop.secrets"_s;
    const auto path = u"/org/freedesktop/secrets"_s;
    auto readAlias =
        QDBusMessage::createMethodCall(service, path, u"org.freedesktop.Secret.Service"_s, u"ReadAlias"_s);
    readAlias << u"default"_s;
    const auto alias = bus.call(readAlias);
    auto openSession =
        QDBusMessage::createMethodCall(service, path, u"org.freedesktop.Secret.Service"_s, u"OpenSession"_s);
    openSession << u"plain"_s << QVariant::fromValue(QDBusVariant(QString()));
    const auto session = bus.call(openSession);
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty() ||
        session.type() != QDBusMessage::ReplyMessage || session.arguments().size() < 2) {
        return false;
    }
    const auto collection = qdbus_cast<QDBusObjectPath>(alias.arguments().first());
    const SecretServiceSecret password{qdbus_cast<QDBusObjectPath>(session.arguments()[1]),
                                       {},
                                       test::PrivateSecretService::keyringPassword(),
                                       u"text/plain"_s};
    auto unlock = QDBusMessage::createMethodCall(
        service, path, u"org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"_s,
        u"UnlockWithMasterPassword"_s);
    unlock << QVariant::fromValue(collection) << QVariant::fromValue(password);
    return bus.call(unlock).type() == QDBusMessage::ReplyMessage;
}

// Deletes the default collection through the Secret Service, leaving no default keyring.
bool deleteDefaultCollection() {
    auto bus = QDBusConnection::sessionBus();
    auto readAlias =
        QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                       u"org.freedesktop.Secret.Service"_s, u"ReadAlias"_s);
    readAlias << u"default"_s;
    const auto alias = bus.call(readAlias);
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty()) {
        return false;
    }
    const auto collection = qdbus_cast<QDBusObjectPath>(alias.arguments().first());
    const auto deleted =
        bus.call(QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, collection.path(),
                                                u"org.freedesktop.Secret.Collection"_s, u"Delete"_s));
    if (deleted.type() != QDBusMessage::ReplyMessage) {
        return false;
    }
    const auto after = bus.call(readAlias);
    return after.type() == QDBusMessage::ReplyMessage && !after.arguments().isEmpty() &&
           qdbus_cast<QDBusObjectPath>(after.arguments().first()).path() == u"/"_s;
}

// A Secret Service without a default keyring holds no item; saving without asking fails as
// unavailable, and saving with asking asks for a new keyring, which no one answers here.
TEST(SecretServiceStoreDeathTest, NoDefaultKeyringIsUnavailableForSaving) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QString whyNot;
    if (test::PrivateSecretService::shared(&whyNot) == nullptr) {
        GTEST_SKIP() << "no Secret Service can be run here: " << whyNot.toStdString();
    }
    const auto saveWithoutKeyring = [] {
        if (test::PrivateSecretService::shared(nullptr) == nullptr) {
            std::_Exit(2);
        }
        if (!deleteDefaultCollection()) {
            std::exit(3);
        }
        SecretServiceStore store(
            u"Quorvale Internet Monitor (test)"_s,
            SecretServiceStore::Limits{std::chrono::seconds(10), std::chrono::seconds(3)});
        const auto read = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
        const auto addedQuietly = store.addWithoutAsking(u"quorvale.monitor"_s, u"monitorToken"_s, "token");
        const auto added = store.add(u"quorvale.monitor"_s, u"monitorToken"_s, "token");
        const auto unavailable = [](const auto& result) {
            return !result && result.error().kind == SecretStoreFailure::Kind::Unavailable;
        };
        const bool ok = read && !*read && unavailable(addedQuietly) && unavailable(added);
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(saveWithoutKeyring(), ::testing::ExitedWithCode(0), "");
}

// A locked keyring holding the token: every read and delete says "unavailable", never "no item",
// and nothing is deleted; the keychain over it keeps the token unreadable instead of absent.
TEST(SecretServiceStoreDeathTest, ALockedKeyringIsUnavailableNeverNoItem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QString whyNot;
    if (test::PrivateSecretService::shared(&whyNot) == nullptr) {
        GTEST_SKIP() << "no Secret Service can be run here: " << whyNot.toStdString();
    }
    const auto readLocked = [] {
        // A keyring of this process's own, so locking it touches no other test.
        if (test::PrivateSecretService::shared(nullptr) == nullptr) {
            std::_Exit(2);
        }
        const auto service = u"quorvale.monitor"_s;
        const auto account = u"monitorToken"_s;
        SecretServiceStore store(
            u"Quorvale Internet Monitor (test)"_s,
            SecretServiceStore::Limits{std::chrono::seconds(10), std::chrono::seconds(3)});
        if (!store.add(service, account, "kept-token") || !lockDefaultCollection()) {
            std::exit(3);
        }
        const auto read = store.read(service, account);
        const auto removed = store.remove(service, account);
        // Saving without asking never prompts; saving with asking shows the unlock prompt, which no
        // one answers here (there is no desktop to show it), so it ends within the limit.
        const auto addedQuietly = store.addWithoutAsking(service, account, "other-token");
        QElapsedTimer asking;
        asking.start();
        const auto added = store.add(service, account, "other-token");
        const bool bounded = asking.elapsed() < 3000 + 2000;
        // Unavailable because it is locked, which the person can do something about.
        const auto unavailable = [](const SecretStoreFailure& failure) {
            return failure.kind == SecretStoreFailure::Kind::Unavailable &&
                   failure.cause == SecretStoreFailure::Cause::locked;
        };
        // Static, so that std::exit, which ends this process without unwinding, removes it.
        static const QTemporaryDir folder;
        FileSecretStore file(folder.filePath(u"secrets"_s));
        MonitorKeychain keychain(store, file);
        const auto loaded = MonitorTokenStore(keychain).load();
        const auto keychainRemoved = keychain.remove(service, account);
        const bool ok = !read && unavailable(read.error()) && !removed && unavailable(removed.error()) &&
                        !addedQuietly && unavailable(addedQuietly.error()) && !added &&
                        unavailable(added.error()) && bounded && !loaded && unavailable(loaded.error()) &&
                        !keychainRemoved;
        // Exit normally, so the keyring and the bus of this process end with it.
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(readLocked(), ::testing::ExitedWithCode(0), "");
}

// The keyring is locked when this computer is removed, so its token cannot be deleted then: the token
// stays in the keyring for now, but it is never again read as the current token, not by the running
// program nor by one started anew, and the first read after the keyring is unlocked deletes it.
TEST(SecretServiceStoreDeathTest, ARemovalWhileTheKeyringIsLockedLeavesNoCurrentToken) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QString whyNot;
    if (test::PrivateSecretService::shared(&whyNot) == nullptr) {
        GTEST_SKIP() << "no Secret Service can be run here: " << whyNot.toStdString();
    }
    const auto removeWhileLocked = [] {
        // A keyring of this process's own, so locking it touches no other test.
        if (test::PrivateSecretService::shared(nullptr) == nullptr) {
            std::_Exit(2);
        }
        const auto fail = [](const char* step) {
            std::fprintf(stderr, "failed: %s\n", step);
            std::exit(1);
        };
        const auto service = MonitorTokenStore::service();
        const auto account = MonitorTokenStore::account();
        const auto noToken = [](const MonitorTokenLookup& lookup) {
            return lookup.has_value() && !lookup->has_value();
        };
        auto keyring = std::make_shared<SecretServiceStore>(
            u"Quorvale Internet Monitor (test)"_s,
            SecretServiceStore::Limits{std::chrono::seconds(10), std::chrono::seconds(3)});
        // Static, so that std::exit, which ends this process without unwinding, removes it.
        static const QTemporaryDir folder;
        auto file = std::make_shared<FileSecretStore>(folder.filePath(u"secrets"_s));
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        defaults->setBoolean(MonitorDeviceRole::installMarkerKey(), true);
        const auto pending = [&defaults] {
            return defaults->boolean(MonitorDeviceRole::removalPendingKey()).value_or(false);
        };

        auto identity = std::make_unique<MacLiveIdentity>(keyring, file, defaults);
        const auto saved = test::runCoroutine(identity->didRegister(u"mon-1"_s, u"Home"_s, u"old-token"_s));
        if (!saved || !*saved || **saved != MonitorKeychain::Holder::modern) {
            fail("the pairing's token went to the keyring");
        }
        if (!lockDefaultCollection()) {
            fail("locking the keyring");
        }

        identity->forget();
        if (!noToken(identity->token()) || !pending()) {
            fail("the removal is pending and there is no token");
        }
        identity->refresh();
        if (!noToken(identity->token())) {
            fail("a read while locked finds no token");
        }
        if (const auto locked = keyring->read(service, account);
            locked || locked.error().kind != SecretStoreFailure::Kind::Unavailable) {
            fail("the locked keyring still holds the item");
        }

        // Started anew while the keyring is still locked: the launch answers with no token.
        identity.reset();
        identity = std::make_unique<MacLiveIdentity>(keyring, file, defaults);
        bool launched = false;
        identity->prepareForLaunch([&launched] { launched = true; });
        if (!launched || !noToken(identity->token()) || !pending()) {
            fail("a program started anew finds no token");
        }

        if (!unlockDefaultCollection()) {
            fail("unlocking the keyring");
        }
        // Only the pending removal keeps the old token from being taken now.
        if (const auto unlocked = keyring->read(service, account);
            !unlocked || *unlocked != std::optional<QByteArray>("old-token")) {
            fail("the unlocked keyring shows the old item");
        }
        identity->refresh();
        if (!noToken(identity->token())) {
            fail("the first read after the unlock finds no token");
        }
        if (const auto after = keyring->read(service, account); !after || after->has_value()) {
            fail("the item is gone from the keyring");
        }
        if (pending()) {
            fail("the removal is no longer pending");
        }
        // Exit normally, so the keyring and the bus of this process end with it.
        std::exit(0);
    };
    EXPECT_EXIT(removeWhileLocked(), ::testing::ExitedWithCode(0), "");
}

// The store thread over a real keyring that holds still (its daemon stopped, as one that hangs)
// while work is asked of it: a removal and then a read, and later a removal and then a new pairing.
// Once the keyring answers again the work runs in the order asked: the read finds no token, the
// removal deletes the removed computer's token before the pairing saves its own, and the keyring
// keeps the new token.
TEST(SecretServiceStoreDeathTest, StoreWorkRunsInTheOrderAskedWhileTheKeyringHoldsStill) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QString whyNot;
    if (test::PrivateSecretService::shared(&whyNot) == nullptr) {
        GTEST_SKIP() << "no Secret Service can be run here: " << whyNot.toStdString();
    }
    const auto askWhileHeld = [] {
        auto* daemon = test::PrivateSecretService::shared(nullptr);
        if (daemon == nullptr) {
            std::_Exit(2);
        }
        const auto fail = [daemon](const char* step) {
            daemon->answerAgain();
            std::fprintf(stderr, "failed: %s\n", step);
            std::exit(1);
        };
        const auto service = MonitorTokenStore::service();
        const auto account = MonitorTokenStore::account();
        // Limits well past the time the keyring holds still, so every call waits for its answer.
        auto keyring = std::make_shared<SecretServiceStore>(
            u"Quorvale Internet Monitor (test)"_s,
            SecretServiceStore::Limits{std::chrono::seconds(30), std::chrono::seconds(30)});
        // Static, so that std::exit, which ends this process without unwinding, removes it.
        static const QTemporaryDir folder;
        auto file = std::make_shared<FileSecretStore>(folder.filePath(u"secrets"_s));
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        defaults->setBoolean(MonitorDeviceRole::installMarkerKey(), true);
        // The store thread, counting the work asked of it and the answers that came back.
        auto asked = std::make_shared<int>(0);
        auto answered = std::make_shared<int>(0);
        const auto counted = [thread = MacLiveIdentity::storeThread(), asked,
                              answered](std::function<void()> work, std::function<void()> done) {
            ++*asked;
            thread(std::move(work), [done = std::move(done), answered] {
                done();
                ++*answered;
            });
        };
        const auto settled = [&] {
            return test::spinUntil([&] { return *answered == *asked; }, std::chrono::seconds(40));
        };
        const auto stored = [&]() -> std::optional<QByteArray> {
            const auto read = keyring->read(service, account);
            if (!read) {
                fail("reading the keyring");
            }
            return *read;
        };
        const auto noToken = [](const MonitorTokenLookup& lookup) {
            return lookup.has_value() && !lookup->has_value();
        };
        MacLiveIdentity identity(keyring, file, defaults, counted);
        const auto pair = [&identity](const QString& token) {
            return test::runCoroutine(identity.didRegister(u"mon-1"_s, u"Home"_s, token),
                                      std::chrono::seconds(40));
        };
        if (const auto saved = pair(u"old-token"_s); !saved || !*saved) {
            fail("the first pairing's token went to the keyring");
        }

        // A removal, then a read, asked while the keyring holds still.
        daemon->stopAnswering();
        identity.forget();
        identity.refresh();
        daemon->answerAgain();
        if (!settled()) {
            fail("the work asked ended");
        }
        if (!noToken(identity.token()) || stored().has_value()) {
            fail("the read after the removal finds no token, and the keyring holds none");
        }

        // Paired again; then a removal and a new pairing asked while the keyring holds still.
        if (const auto saved = pair(u"middle-token"_s); !saved || !*saved) {
            fail("the second pairing's token went to the keyring");
        }
        daemon->stopAnswering();
        identity.forget();
        auto newPairing =
            std::make_shared<QCoro::Task<std::expected<MonitorKeychain::Holder, SecretStoreFailure>>>(
                identity.didRegister(u"mon-2"_s, u"Home"_s, u"new-token"_s));
        auto newSaved = std::make_shared<bool>(false);
        startTask([newPairing, newSaved]() -> QCoro::Task<> {
            const auto saved = co_await std::move(*newPairing);
            *newSaved = saved.has_value();
        });
        daemon->answerAgain();
        if (!settled() || !test::spinUntil([&] { return *newSaved; }, std::chrono::seconds(10))) {
            fail("the new pairing's token was saved");
        }
        if (stored() != std::optional<QByteArray>("new-token")) {
            fail("the keyring keeps the new pairing's token");
        }
        identity.refresh();
        const auto current = [&identity] {
            const auto lookup = identity.token();
            return lookup && *lookup ? std::optional<QString>(**lookup) : std::nullopt;
        };
        if (!settled() || current() != u"new-token"_s) {
            fail("the new token is read back as the current one");
        }
        // Exit normally, so the keyring and the bus of this process end with it.
        std::exit(0);
    };
    EXPECT_EXIT(askWhileHeld(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qv
