#include "Platform/Linux/FileSecretStore.h"
#include "Platform/Linux/LibsecretSecretStore.h"

#include "Tests/Support/PrivateSecretService.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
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

TEST_F(FileSecretStoreTest, NarrowsAWideFolderAndFollowsNoLinks) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    ::chmod(QFile::encodeName(folder()).constData(), 0755);
    FileSecretStore store(folder());
    const auto item = store.itemPath(u"quorvale.monitor"_s, u"monitorToken"_s);

    // A link where the item belongs: reading does not follow it, writing replaces the link itself.
    const QString elsewhere = m_root.filePath(u"elsewhere"_s);
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("not a secret of ours");
    target.close();
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(item).constData()), 0);
    const auto linked = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().kind, SecretStoreFailure::Kind::Unavailable);

    ASSERT_TRUE(store.add(u"quorvale.monitor"_s, u"monitorToken"_s, "token").has_value());
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_FALSE(QFileInfo(item).isSymLink());
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("not a secret of ours"));

    // A link in place of the folder makes the store unavailable, never "no item".
    const QString linkedFolder = m_root.filePath(u"linked"_s);
    ASSERT_EQ(::symlink(QFile::encodeName(folder()).constData(), QFile::encodeName(linkedFolder).constData()),
              0);
    FileSecretStore throughLink(linkedFolder);
    const auto read = throughLink.read(u"quorvale.monitor"_s, u"monitorToken"_s);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, SecretStoreFailure::Kind::Unavailable);
    EXPECT_FALSE(throughLink.add(u"quorvale.monitor"_s, u"monitorToken"_s, "other").has_value());
}

TEST(LibsecretSecretStore, AddsReadsReplacesAndDeletesItemsInTheSecretService) {
    QString whyNot;
    if (test::PrivateSecretService::shared(&whyNot) == nullptr) {
        GTEST_SKIP() << "no Secret Service can be run here: " << whyNot.toStdString();
    }
    LibsecretSecretStore store(u"Quorvale Internet Monitor (test)"_s);
    const QString service = u"quorvale.test.libsecret"_s;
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

// Run in a fresh process: libsecret keeps the session bus it first reached for the whole process.
TEST(LibsecretSecretStoreDeathTest, NoSessionBusIsUnavailableNotNoItem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto readWithoutBus = [] {
        const QByteArray socket =
            QDir::tempPath().toLocal8Bit() + "/quorvale-no-bus-" + QByteArray::number(::getpid());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        LibsecretSecretStore store(u"Quorvale Internet Monitor (test)"_s);
        const auto read = store.read(u"quorvale.monitor"_s, u"monitorToken"_s);
        const auto added = store.add(u"quorvale.monitor"_s, u"monitorToken"_s, "token");
        const bool unavailable =
            !read && read.error().kind == SecretStoreFailure::Kind::Unavailable && !added;
        std::_Exit(unavailable ? 0 : 1);
    };
    EXPECT_EXIT(readWithoutBus(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qv
