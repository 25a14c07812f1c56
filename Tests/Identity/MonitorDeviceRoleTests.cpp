/*
 * Walks the device's identity through a fresh install, pairing, relaunch and removal, and checks
 * the token, the setup-intent flag, the install marker and other defaults keys after each step.
 * Program rebuilds MacLiveIdentity at every launch, as a new process would, over borrowed stores
 * and defaults. KeychainUnderTest supplies either in-memory fakes or a private Secret Service
 * keyring with a file store, and the parameterised suite runs every state test against both. The
 * failure suite uses only the fakes, whose switches make a store unreachable, absent or refusing,
 * to check the token and flags while a store cannot answer and after it does again.
 */
#include "Core/Monitoring/Identity/MonitorDeviceRole.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"
#include "MacMonitor/Sources/Controller/MacLiveIdentity.h"
#include "Platform/Linux/FileSecretStore.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/UserDefaults.h"

#include "Tests/Support/FakeSecretStore.h"
#include "Tests/Support/PrivateSecretService.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

using namespace Qt::StringLiterals;

namespace qv {
namespace {

// The one item the token is kept under in every store. Tests read and write it directly to set up
// state, or to inspect it without going through the identity.
const QString service = MonitorTokenStore::service();
const QString account = MonitorTokenStore::account();

// The program over these stores and defaults, as it keeps the device's identity: each launch starts
// it anew (the live identity, its store work run at once), and pairing and removal go through the
// identity of the program running now.
class Program {
public:
    // m_identity is declared last, so start() runs only after the three borrowed pointers it
    // copies are set.
    Program(SecretStore& modern, SecretStore& legacy, UserDefaults& defaults)
        : m_modern(borrow(modern))
        , m_legacy(borrow(legacy))
        , m_defaults(borrow(defaults))
        , m_identity(start()) {}

    // Starts the program anew and says which token its launch found.
    MonitorTokenLookup launch() {
        // The previous identity is destroyed here. Only what is in the stores and defaults carries
        // from one launch to the next, as across real process restarts.
        m_identity = start();
        bool ready = false;
        // The EXPECT below checks that prepareForLaunch calls back before it returns, which the
        // class comment's "run at once" relies on. token() is read only after that.
        m_identity->prepareForLaunch([&ready] { ready = true; });
        EXPECT_TRUE(ready) << "the launch answers";
        return m_identity->token();
    }
    // A completed pairing; its answer, or a failure when the pairing gave none.
    std::expected<MonitorKeychain::Holder, SecretStoreFailure> pair(QString monitorID, QString name,
                                                                    QString token) {
        // runCoroutine drives didRegister to its end. An empty result means the coroutine produced
        // no answer, which is mapped to a default SecretStoreFailure so callers see one error
        // type.
        auto saved = test::runCoroutine(
            m_identity->didRegister(std::move(monitorID), std::move(name), std::move(token)));
        EXPECT_TRUE(saved.has_value()) << "the pairing answers";
        if (!saved) {
            return std::unexpected(SecretStoreFailure{});
        }
        return *saved;
    }
    // The device was removed.
    void remove() { m_identity->forget(); }
    // The token the running program holds now.
    MonitorTokenLookup current() const { return m_identity->token(); }

private:
    // Borrowed, not owned: the test keeps the stores and the defaults.
    template <typename T>
    static std::shared_ptr<T> borrow(T& object) {
        // The aliasing constructor with an empty owner yields a pointer to object that owns
        // nothing, so no delete runs when the last copy goes. The test's object must outlive the
        // Program.
        return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
    }
    std::unique_ptr<MacLiveIdentity> start() const {
        return std::make_unique<MacLiveIdentity>(m_modern, m_legacy, m_defaults);
    }

    std::shared_ptr<SecretStore> m_modern;
    std::shared_ptr<SecretStore> m_legacy;
    std::shared_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MacLiveIdentity> m_identity;
};

// The outer value present means the stores answered, and the inner optional empty means they hold
// no token. So this is true only for a definite "no token", and false both for a token and for an
// unreachable store.
bool noToken(const MonitorTokenLookup& lookup) {
    return lookup.has_value() && !lookup->has_value();
}

// The two stores the identity is kept in: in-memory fakes, or the real Secret Service (a private
// GNOME Keyring) with the user-only file store as the fallback.
class KeychainUnderTest {
public:
    virtual ~KeychainUnderTest() = default;
    virtual SecretStore& modern() = 0;
    virtual SecretStore& legacy() = 0;
    // The keychain is built on first use rather than in the constructor. Virtual calls made from
    // the base constructor would not reach the derived class's modern() and legacy().
    MonitorKeychain& keychain() {
        return m_keychain ? *m_keychain
                          : *(m_keychain = std::make_unique<MonitorKeychain>(modern(), legacy()));
    }

    // Reads the raw item from one store, bypassing the keychain. A failed read is marked as a test
    // failure and reported as "no item".
    std::optional<QByteArray> item(bool isModern) {
        auto read = (isModern ? modern() : legacy()).read(service, account);
        EXPECT_TRUE(read.has_value());
        return read ? *read : std::nullopt;
    }
    // Writes raw bytes straight into one store. If the store refuses, the message carries the
    // store's own reason.
    void put(bool isModern, const QByteArray& bytes) {
        const auto added = (isModern ? modern() : legacy()).add(service, account, bytes);
        ASSERT_TRUE(added.has_value()) << added.error().reason.toStdString();
    }

private:
    std::unique_ptr<MonitorKeychain> m_keychain;
};

class FakeStores : public KeychainUnderTest {
public:
    SecretStore& modern() override { return m_fake.modern; }
    SecretStore& legacy() override { return m_fake.legacy; }

private:
    test::FakeKeychain m_fake;
};

class RealStores : public KeychainUnderTest {
public:
    // m_folder is declared before m_file, so the temporary folder exists when its path is taken
    // for the file store.
    RealStores()
        : m_file(m_folder.filePath(u"Quorvale/secrets"_s)) {
        // One keyring serves every test of this process: start from no item.
        EXPECT_TRUE(m_secretService.remove(service, account).has_value());
    }
    SecretStore& modern() override { return m_secretService; }
    SecretStore& legacy() override { return m_file; }

private:
    QTemporaryDir m_folder;
    SecretServiceStore m_secretService{u"Quorvale Internet Monitor (test)"_s};
    FileSecretStore m_file;
};

class MonitorDeviceRoleStates : public ::testing::TestWithParam<bool> {
protected:
    // A true parameter selects the real stores. If no private Secret Service can be started,
    // GTEST_SKIP in SetUp skips the test body and prints the reason. m_program is built last so it
    // takes the stores just chosen.
    void SetUp() override {
        if (GetParam()) {
            QString whyNot;
            if (test::PrivateSecretService::shared(&whyNot) == nullptr) {
                GTEST_SKIP() << "no Secret Service can be run here: " << whyNot.toStdString();
            }
            m_stores = std::make_unique<RealStores>();
        } else {
            m_stores = std::make_unique<FakeStores>();
        }
        m_program = std::make_unique<Program>(m_stores->modern(), m_stores->legacy(), m_defaults);
    }

    MonitorTokenLookup launch() { return m_program->launch(); }
    // Loads through a new MonitorTokenStore over the same keychain, so it shows what the stores
    // hold rather than what the running identity keeps in memory. A failed load is marked and
    // reported as no token.
    std::optional<QString> token() {
        auto loaded = MonitorTokenStore(m_stores->keychain()).load();
        EXPECT_TRUE(loaded.has_value());
        return loaded ? *loaded : std::nullopt;
    }
    // Returned as std::optional<bool>, so an unwritten key (nullopt) is told apart from false.
    std::optional<bool> setupIntent() const {
        return m_defaults.boolean(MonitorDeviceRole::setupIntentKey());
    }
    std::optional<bool> installMarker() const {
        return m_defaults.boolean(MonitorDeviceRole::installMarkerKey());
    }

    std::unique_ptr<KeychainUnderTest> m_stores;
    InMemoryUserDefaults m_defaults;
    std::unique_ptr<Program> m_program;
};

// With no install marker, the first launch drops the earlier install's token from the fallback
// store and then sets the marker. Pairing saves to the preferred store, records the ID and name,
// sets the flag and clears the home router. Removal clears the token and those keys and writes the
// flag false, but keeps the marker.
TEST_P(MonitorDeviceRoleStates, WalksFromAFreshInstallThroughPairingToRemoval) {
    // Fresh install: a token left from an earlier install, in the fallback store.
    m_stores->put(false, "earlier-install");
    EXPECT_TRUE(noToken(launch()));
    EXPECT_EQ(token(), std::nullopt);
    EXPECT_EQ(setupIntent(), std::nullopt) << "a fresh launch does not write the flag";
    EXPECT_EQ(installMarker(), true);

    // Set before pairing so the test can check that pairing clears it.
    m_defaults.setData(MonitorDeviceRole::homeRouterKey(), "router");
    // A non-ASCII name and token check that the text survives the UTF-8 round trip through each
    // store.
    const auto saved = m_program->pair(u"mon-1"_s, u"Küche"_s, u"tøken-✓"_s);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, MonitorKeychain::Holder::modern);
    const auto current = m_program->current();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(*current, u"tøken-✓"_s);
    EXPECT_EQ(token(), u"tøken-✓"_s);
    EXPECT_EQ(m_stores->item(true), u"tøken-✓"_s.toUtf8());
    EXPECT_EQ(m_stores->item(false), std::nullopt);
    EXPECT_EQ(setupIntent(), true);
    EXPECT_EQ(m_defaults.text(MonitorDeviceRole::monitorIDKey()), u"mon-1"_s);
    EXPECT_EQ(m_defaults.text(MonitorDeviceRole::monitorNameKey()), u"Küche"_s);
    EXPECT_FALSE(m_defaults.value(MonitorDeviceRole::homeRouterKey()).has_value());

    // A later launch with the token in place changes nothing.
    const auto relaunched = launch();
    ASSERT_TRUE(relaunched.has_value());
    EXPECT_EQ(*relaunched, u"tøken-✓"_s);
    EXPECT_EQ(token(), u"tøken-✓"_s);
    EXPECT_EQ(setupIntent(), true);

    // Set again so the test can check that removal clears it too.
    m_defaults.setData(MonitorDeviceRole::homeRouterKey(), "router");
    m_program->remove();
    EXPECT_TRUE(noToken(m_program->current()));
    EXPECT_EQ(token(), std::nullopt);
    EXPECT_EQ(setupIntent(), false);
    EXPECT_EQ(installMarker(), true);
    for (const QString& key : {MonitorDeviceRole::monitorIDKey(), MonitorDeviceRole::monitorNameKey(),
                               MonitorDeviceRole::homeRouterKey(), MonitorDeviceRole::removalPendingKey()}) {
        EXPECT_FALSE(m_defaults.value(key).has_value()) << key.toStdString();
    }
}

// Without the install marker the defaults count as fresh, so the launch drops the stored token
// even though the flag says the device was set up. The flag itself is left true.
TEST_P(MonitorDeviceRoleStates, FreshDefaultsDropATokenEvenWithTheSetupFlagSet) {
    m_stores->put(true, "earlier-install");
    m_defaults.setBoolean(MonitorDeviceRole::setupIntentKey(), true);
    EXPECT_TRUE(noToken(launch()));
    EXPECT_EQ(token(), std::nullopt);
    EXPECT_EQ(setupIntent(), true) << "the flag saw a token and stays";
    EXPECT_EQ(installMarker(), true);
}

// The marker is set, so stored items are believed. Finding no token makes the launch write the
// flag false, while the monitor ID stays.
TEST_P(MonitorDeviceRoleStates, ALaunchWhoseTokenVanishedClearsOnlyTheSetupFlag) {
    m_defaults.setBoolean(MonitorDeviceRole::installMarkerKey(), true);
    m_defaults.setBoolean(MonitorDeviceRole::setupIntentKey(), true);
    m_defaults.setText(MonitorDeviceRole::monitorIDKey(), u"mon-1"_s);
    EXPECT_TRUE(noToken(launch()));
    EXPECT_EQ(setupIntent(), false);
    EXPECT_EQ(installMarker(), true);
    EXPECT_EQ(m_defaults.text(MonitorDeviceRole::monitorIDKey()), u"mon-1"_s);
}

// Removal writes false even when nothing was stored, rather than leaving the key unwritten.
TEST_P(MonitorDeviceRoleStates, ARemovalWithNothingStoredWritesTheFlagFalse) {
    m_program->remove();
    EXPECT_EQ(setupIntent(), false);
    EXPECT_EQ(token(), std::nullopt);
}

// false runs the fakes and true runs the real stores; the lambda's text becomes the suite-name
// suffix.
INSTANTIATE_TEST_SUITE_P(Keychains, MonitorDeviceRoleStates, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SecretServiceAndFile" : "Fakes"; });

// What only the fakes can switch on: stores that refuse or cannot be reached.
class MonitorDeviceRoleFailures : public ::testing::Test {
protected:
    test::FakeKeychain m_fake;
    InMemoryUserDefaults m_defaults;
    // Declared after m_fake and m_defaults, which it borrows, so they are built first.
    Program m_program{m_fake.modern, m_fake.legacy, m_defaults};

    MonitorTokenLookup launch() { return m_program.launch(); }
    bool isInstallMarked() const {
        // value_or(false): an unwritten key counts as not set.
        return m_defaults.boolean(MonitorDeviceRole::installMarkerKey()).value_or(false);
    }
    bool isRemovalPending() const {
        return m_defaults.boolean(MonitorDeviceRole::removalPendingKey()).value_or(false);
    }
};

TEST_F(MonitorDeviceRoleFailures, AnUnreachableStoreAtLaunchKeepsTheSetupFlag) {
    m_defaults.setBoolean(MonitorDeviceRole::installMarkerKey(), true);
    m_defaults.setBoolean(MonitorDeviceRole::setupIntentKey(), true);
    // Unreachable rather than empty: the launch must answer with a failure and leave the flag
    // true, because it cannot tell that the token is gone.
    m_fake.modern.unavailable = true;
    EXPECT_FALSE(launch().has_value()) << "unavailable, not \"no token\"";
    EXPECT_EQ(m_defaults.boolean(MonitorDeviceRole::setupIntentKey()), true);
}

TEST_F(MonitorDeviceRoleFailures, APairingWhoseTokenNoStoreTookFailsAndChangesNothing) {
    m_defaults.setData(MonitorDeviceRole::homeRouterKey(), "router");
    m_defaults.setBoolean(MonitorDeviceRole::setupIntentKey(), false);
    m_fake.modern.refuseAdd = true;
    m_fake.legacy.refuseAdd = true;
    // A captureless lambda is needed to become the plain function pointer qInstallMessageHandler
    // takes, so it appends to a static list. The list is cleared first so earlier messages do not
    // count.
    static QStringList logged;
    logged.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { logged << message; });
    const auto registered = m_program.pair(u"mon-1"_s, u"Home"_s, u"secret-token"_s);
    // The previous handler comes back straight after the pairing, so only this pairing's messages
    // are captured.
    qInstallMessageHandler(previous);
    ASSERT_FALSE(registered.has_value());
    EXPECT_TRUE(noToken(m_program.current()));
    EXPECT_FALSE(registered.error().reason.contains(u"secret-token"_s));
    EXPECT_FALSE(logged.isEmpty()) << "the failure is logged";
    EXPECT_FALSE(logged.join(u'\n').contains(u"secret-token"_s)) << "the token is never logged";
    EXPECT_EQ(m_defaults.data(MonitorDeviceRole::homeRouterKey()), QByteArray("router"));
    EXPECT_EQ(m_defaults.boolean(MonitorDeviceRole::setupIntentKey()), false);
    EXPECT_FALSE(m_defaults.value(MonitorDeviceRole::monitorIDKey()).has_value());
    EXPECT_EQ(m_fake.modern.itemCount() + m_fake.legacy.itemCount(), 0u);
}

TEST_F(MonitorDeviceRoleFailures, APairingThePreferredStoreRefusesLandsInTheFallback) {
    m_fake.modern.refuseAdd = true;
    // The preferred store refuses the add, so the token is expected in the fallback store and
    // nowhere else, and a later load finds it there.
    const auto saved = m_program.pair(u"mon-1"_s, u"Home"_s, u"fallback-token"_s);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, MonitorKeychain::Holder::legacy);
    EXPECT_EQ(m_fake.legacy.item(service, account), QByteArray("fallback-token"));
    EXPECT_EQ(m_fake.modern.itemCount(), 0u);
    const auto loaded = MonitorTokenStore(m_fake.keychain).load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, u"fallback-token"_s);
}

// A fresh install whose store cannot be reached at its first launch: the marker waits, so the earlier
// install's token goes at a later launch instead of being read again.
TEST_F(MonitorDeviceRoleFailures, TheInstallMarkerWaitsUntilTheOldTokenIsGone) {
    m_fake.modern.put(service, account, "earlier-install");
    m_fake.modern.unavailable = true;
    // The old token cannot be deleted while its store is unreachable. The launch therefore fails
    // and leaves the marker unset, so the next launch still treats the install as fresh.
    EXPECT_FALSE(launch().has_value()) << "no read is trusted before the old token is gone";
    EXPECT_FALSE(isInstallMarked());
    EXPECT_EQ(m_fake.modern.item(service, account), QByteArray("earlier-install"));

    m_fake.modern.unavailable = false;
    // Now the store answers: this launch deletes the old token, sets the marker and answers "no
    // token".
    EXPECT_TRUE(noToken(launch()));
    EXPECT_TRUE(isInstallMarked());
    EXPECT_EQ(m_fake.modern.itemCount(), 0u);
    const auto loaded = MonitorTokenStore(m_fake.keychain).load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
}

// Pairing again while the keyring holds the old (revoked) token and cannot be reached: the new token
// waits in the file store, is read before the old one, replaces it once the keyring answers, and a
// later removal deletes it everywhere.
TEST_F(MonitorDeviceRoleFailures, ATokenSavedWhileTheKeyringIsUnreachableIsNeverShadowed) {
    // The marker is set so the launch logic treats this as an existing install; only saving while
    // the keyring is unreachable is under test.
    m_defaults.setBoolean(MonitorDeviceRole::installMarkerKey(), true);
    m_fake.modern.put(service, account, "revoked-old");
    m_fake.modern.unavailable = true;
    const auto saved = m_program.pair(u"mon-2"_s, u"Home"_s, u"new-token"_s);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, MonitorKeychain::Holder::legacy);
    auto loaded = MonitorTokenStore(m_fake.keychain).load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, u"new-token"_s);

    // Once the keyring answers, the load is expected to move the fallback copy over the revoked
    // one and empty the file store.
    m_fake.modern.unavailable = false;
    loaded = MonitorTokenStore(m_fake.keychain).load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, u"new-token"_s);
    EXPECT_EQ(m_fake.modern.item(service, account), QByteArray("new-token"));
    EXPECT_EQ(m_fake.legacy.itemCount(), 0u);

    m_program.remove();
    EXPECT_FALSE(isRemovalPending()) << "the token is gone from every store";
    EXPECT_EQ(m_fake.modern.itemCount() + m_fake.legacy.itemCount(), 0u);
}

// A removal while the keyring cannot be reached: the token stays there for now and the removal stays
// pending, and a launch once the keyring answers deletes it. A pairing meanwhile ends the pending
// removal: its token is read before the old one and replaces it.
TEST_F(MonitorDeviceRoleFailures, ARemovalWhileTheKeyringIsUnreachableStaysPendingUntilItAnswers) {
    m_defaults.setBoolean(MonitorDeviceRole::installMarkerKey(), true);
    m_fake.modern.put(service, account, "old");
    m_fake.modern.unavailable = true;
    // The token cannot be deleted yet. The running identity drops it at once, writes the flag
    // false and records the removal as pending.
    m_program.remove();
    EXPECT_TRUE(noToken(m_program.current()));
    EXPECT_EQ(m_defaults.boolean(MonitorDeviceRole::setupIntentKey()), false);
    EXPECT_TRUE(isRemovalPending());
    // Still unreachable: this launch neither finds the old token nor completes the removal.
    EXPECT_TRUE(noToken(launch())) << "the removed computer's token is never the current one";
    EXPECT_TRUE(isRemovalPending());
    EXPECT_EQ(m_fake.modern.item(service, account), QByteArray("old"));

    m_fake.modern.unavailable = false;
    // The keyring answers, so this launch deletes the item and clears the pending removal.
    EXPECT_TRUE(noToken(launch()));
    EXPECT_FALSE(isRemovalPending());
    EXPECT_EQ(m_fake.modern.itemCount(), 0u);

    m_fake.modern.put(service, account, "old");
    m_fake.modern.unavailable = true;
    m_program.remove();
    EXPECT_TRUE(isRemovalPending());
    // Pairing while the removal is pending saves to the fallback store and clears the pending
    // flag. The later load prefers the new token and moves it over the old one.
    const auto saved = m_program.pair(u"mon-2"_s, u"Home"_s, u"new-token"_s);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, MonitorKeychain::Holder::legacy);
    EXPECT_FALSE(isRemovalPending());
    m_fake.modern.unavailable = false;
    const auto loaded = MonitorTokenStore(m_fake.keychain).load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, u"new-token"_s);
    EXPECT_EQ(m_fake.modern.item(service, account), QByteArray("new-token"));
}

} // namespace
} // namespace qv
