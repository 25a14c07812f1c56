/*
 * Runs `SecretServiceStore` against a real private keyring shared by the fixture, and skips when
 * none can be started. `RawSecretService` talks to the same service directly over plain sessions:
 * it plants items in the older layout, searches for them, and reads back their labels, attributes
 * and secrets. One test reads and then replaces such a planted item, checking that exactly one
 * item remains. The other attaches `dbus-monitor` to the keyring's bus while the store saves and
 * reads. It then checks that the encrypted algorithm was named, that `plain` never was, and that
 * the marker text never appeared on the bus.
 */
#include "Platform/Linux/SecretServiceSecret.h"
#include "Platform/Linux/SecretServiceStore.h"

#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/PrivateSecretService.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace qv {
namespace {

// The item a read found; a failed read fails the test and counts as no item.
std::optional<QByteArray> held(const std::expected<std::optional<QByteArray>, SecretStoreFailure>& read) {
    // This uses EXPECT rather than ASSERT, so the caller's own comparison still runs; the reason
    // text is built only on failure.
    EXPECT_TRUE(read.has_value()) << (read ? std::string() : read.error().reason.toStdString());
    // A failed read turns into no item, so the test has already failed through the check above.
    return read ? *read : std::nullopt;
}

// The Secret Service spoken to directly, the way other programs (and earlier versions of this one)
// do, with a plain session, to see what the store left in the keyring. It takes the shared session
// bus connection at each call, so the private keyring has named its bus by then.
class RawSecretService {
public:
    // Registers the secret types before any call marshals them.
    RawSecretService() { SecretServiceSecret::registerTypes(); }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments) {
        auto message = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, path, interface, method);
        message.setArguments(arguments);
        const auto reply = QDBusConnection::sessionBus().call(message);
        // A reply that is not a normal reply fails the test but is still returned; the callers
        // check the argument count before using it.
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply;
    }
    QDBusMessage service(const QString& method, const QList<QVariant>& arguments) {
        return call(u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service"_s, method, arguments);
    }
    QDBusObjectPath plainSession() {
        // Plain needs no key exchange, so the input is an empty string and the reply is the output
        // followed by the session path.
        const auto reply =
            service(u"OpenSession"_s, {u"plain"_s, QVariant::fromValue(QDBusVariant(QString()))});
        // An empty path is returned when the reply lacks the session argument.
        return reply.arguments().size() < 2 ? QDBusObjectPath()
                                            : qvariant_cast<QDBusObjectPath>(reply.arguments()[1]);
    }
    QList<QDBusObjectPath> items(const QString& serviceName, const QString& account) {
        const SecretServiceAttributes attributes{{u"service"_s, serviceName}, {u"account"_s, account}};
        // The search matches only service and account, so an item with any `xdg:schema` is still
        // found.
        const auto reply = service(u"SearchItems"_s, {QVariant::fromValue(attributes)});
        if (reply.arguments().size() < 2) {
            return {};
        }
        // `SearchItems` answers with unlocked and locked items separately; both lists are joined
        // so that a count covers every match.
        return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments()[0]) +
               qdbus_cast<QList<QDBusObjectPath>>(reply.arguments()[1]);
    }
    // An item as earlier versions of the program wrote it.
    void writeAsEarlierVersions(const QString& serviceName, const QString& account,
                                const QByteArray& secret) {
        const auto alias = service(u"ReadAlias"_s, {u"default"_s});
        // On failure, ASSERT returns from this void method before the alias is indexed.
        ASSERT_FALSE(alias.arguments().isEmpty());
        const auto collection = qvariant_cast<QDBusObjectPath>(alias.arguments()[0]);
        const SecretServiceAttributes attributes{
            {u"service"_s, serviceName},
            {u"account"_s, account},
            {u"xdg:schema"_s, u"com.Quorvale.Orlenta.MacMonitor.Secret"_s}};
        const QVariantMap properties{
            {u"org.freedesktop.Secret.Item.Label"_s, u"Quorvale Internet Monitor (test)"_s},
            {u"org.freedesktop.Secret.Item.Attributes"_s, QVariant::fromValue(attributes)}};
        // The fields are the session, empty parameters, the bytes, and the content type.
        const SecretServiceSecret value{plainSession(), {}, secret, u"application/octet-stream"_s};
        // The trailing true asks `CreateItem` to replace an item with the same attributes.
        call(collection.path(), u"org.freedesktop.Secret.Collection"_s, u"CreateItem"_s,
             {properties, QVariant::fromValue(value), true});
    }
    QVariant property(const QDBusObjectPath& item, const QString& name) {
        const auto reply = call(item.path(), u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                                {u"org.freedesktop.Secret.Item"_s, name});
        // `Properties.Get` wraps the value in a `QDBusVariant`, which is unwrapped here; an empty
        // reply gives an invalid `QVariant`.
        return reply.arguments().isEmpty() ? QVariant()
                                           : qvariant_cast<QDBusVariant>(reply.arguments()[0]).variant();
    }
    QByteArray secretOf(const QDBusObjectPath& item) {
        const auto reply = call(item.path(), u"org.freedesktop.Secret.Item"_s, u"GetSecret"_s,
                                {QVariant::fromValue(plainSession())});
        return reply.arguments().isEmpty() ? QByteArray()
                                           : qdbus_cast<SecretServiceSecret>(reply.arguments()[0]).value;
    }
};

class SecretServiceWire : public ::testing::Test {
protected:
    void SetUp() override {
        QString whyNot;
        m_keyring = test::PrivateSecretService::shared(&whyNot);
        if (m_keyring == nullptr) {
            // Skipping from `SetUp` also skips the test body.
            GTEST_SKIP() << "no Secret Service can be run here: " << whyNot.toStdString();
        }
    }

    test::PrivateSecretService* m_keyring = nullptr;
    // The label given here is the one the tests expect to find on stored items.
    SecretServiceStore m_store{u"Quorvale Internet Monitor (test)"_s};
    RawSecretService m_raw;
};

// The token an earlier version left in the keyring is read, and saving a new one replaces that
// item instead of adding a second one beside it.
TEST_F(SecretServiceWire, ReadsAndReplacesTheItemEarlierVersionsWrote) {
    const auto service = u"quorvale.test.earlier"_s;
    const auto account = u"monitorToken"_s;
    // Clears any leftover item, so that the count of one below reflects only the planted item;
    // removing a missing item succeeds.
    ASSERT_TRUE(m_store.remove(service, account).has_value());
    m_raw.writeAsEarlierVersions(service, account, "earlier-token");
    ASSERT_EQ(m_raw.items(service, account).size(), 1);

    EXPECT_EQ(held(m_store.read(service, account)), std::optional<QByteArray>("earlier-token"));
    // This add must overwrite the planted item rather than create a second one.
    ASSERT_TRUE(m_store.add(service, account, "new-token").has_value());
    const auto items = m_raw.items(service, account);
    ASSERT_EQ(items.size(), 1) << "replaced, not duplicated";
    EXPECT_EQ(m_raw.secretOf(items[0]), QByteArray("new-token"));
    // The bare names `Label` and `Attributes` work because `property` names the Item interface in
    // its Get call.
    EXPECT_EQ(m_raw.property(items[0], u"Label"_s).toString(), u"Quorvale Internet Monitor (test)"_s);
    const auto attributes = qdbus_cast<SecretServiceAttributes>(m_raw.property(items[0], u"Attributes"_s));
    EXPECT_EQ(attributes.value(u"xdg:schema"_s), u"com.Quorvale.Orlenta.MacMonitor.Secret"_s);
    EXPECT_EQ(held(m_store.read(service, account)), std::optional<QByteArray>("new-token"));

    // Afterwards no item of either kind may remain.
    ASSERT_TRUE(m_store.remove(service, account).has_value());
    EXPECT_TRUE(m_raw.items(service, account).isEmpty());
}

// Watched from the bus itself: the store opens an encrypted session, and no secret it sends or
// reads crosses the bus in the clear; what the keyring holds is exactly what was saved.
TEST_F(SecretServiceWire, SecretsCrossTheBusOnlyEncrypted) {
    const QString monitorProgram = QStandardPaths::findExecutable(u"dbus-monitor"_s);
    if (monitorProgram.isEmpty()) {
        GTEST_SKIP() << "needs dbus-monitor (package dbus)";
    }
    const auto service = u"quorvale.test.wire"_s;
    // Items left over from an earlier run are removed so that they cannot satisfy the counts
    // below.
    ASSERT_TRUE(m_store.remove(service, u"text"_s).has_value());
    ASSERT_TRUE(m_store.remove(service, u"bytes"_s).has_value());

    QProcess monitor;
    monitor.setProgram(monitorProgram);
    // Watches the keyring's own bus, not the session bus of the desktop.
    monitor.setArguments({u"--address"_s, QString::fromLatin1(m_keyring->busAddress())});
    // Stderr is merged into the output, so monitor errors appear in the message printed on
    // failure.
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start();
    ASSERT_TRUE(monitor.waitForStarted(5000));
    QByteArray seen;
    // Watching once it has lost its own name, which a monitor does first.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            seen += monitor.readAll();
            return seen.contains("NameLost");
        },
        5s))
        << seen.toStdString();

    const QByteArray text = "quorvale-clear-text-marker";
    QByteArray bytes;
    // All 256 byte values, including zero and bytes that are not valid UTF-8.
    for (int value = 0; value < 256; ++value) {
        bytes.append(static_cast<char>(value));
    }
    ASSERT_TRUE(m_store.add(service, u"text"_s, text).has_value());
    ASSERT_TRUE(m_store.add(service, u"bytes"_s, bytes).has_value());
    EXPECT_EQ(held(m_store.read(service, u"text"_s)), std::optional<QByteArray>(text));
    EXPECT_EQ(held(m_store.read(service, u"bytes"_s)), std::optional<QByteArray>(bytes));
    // Keeps collecting output until the monitor has printed both saves and both reads; the
    // assertions below judge whether it did.
    test::spinUntil(
        [&] {
            seen += monitor.readAll();
            return seen.count("member=GetSecrets") >= 2 && seen.count("member=CreateItem") >= 2;
        },
        5s);
    // The last output is read after the monitor has finished.
    monitor.terminate();
    monitor.waitForFinished(5000);
    seen += monitor.readAll();

    // Without the traffic in the capture, the absence checks below would pass on nothing.
    EXPECT_GE(seen.count("member=CreateItem"), 2) << "the monitor saw the traffic";
    // The four store calls above must produce at least four appearances of the encrypted algorithm
    // name.
    EXPECT_GE(seen.count("string \"dh-ietf1024-sha256-aes128-cbc-pkcs7\""), 4);
    EXPECT_FALSE(seen.contains("string \"plain\""));
    // Only the readable marker is searched for; the 256-byte value is checked only through the
    // keyring below.
    EXPECT_FALSE(seen.contains(text)) << "the secret crossed the bus in the clear";

    // What the keyring holds, fetched in the clear now that nobody watches.
    const auto textItems = m_raw.items(service, u"text"_s);
    const auto byteItems = m_raw.items(service, u"bytes"_s);
    ASSERT_EQ(textItems.size(), 1);
    ASSERT_EQ(byteItems.size(), 1);
    EXPECT_EQ(m_raw.secretOf(textItems[0]), text);
    EXPECT_EQ(m_raw.secretOf(byteItems[0]), bytes);
    // Cleanup, so the next run starts with no items.
    ASSERT_TRUE(m_store.remove(service, u"text"_s).has_value());
    ASSERT_TRUE(m_store.remove(service, u"bytes"_s).has_value());
}

} // namespace
} // namespace qv
