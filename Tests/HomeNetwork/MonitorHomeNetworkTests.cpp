/*
 * Checks the home-network rule and the store that keeps the home router. A table of remembered and
 * current router pairs fixes the verdict each pair must get, and a table of hardware-address texts
 * fixes which ones are written in one lowercase form and which are rejected. A fixture over
 * in-memory defaults and a fake reader checks three things: how the home router is stored as JSON
 * bytes and read back, how it is forgotten, and that the current router is read anew on each call.
 * The PrintTo overloads let gtest print verdicts, identities and table rows readably when an
 * expectation fails.
 */
#include "Core/Monitoring/Engine/MonitorHomeNetwork.h"
#include "Core/Monitoring/Engine/MonitorHomeNetworkRule.h"

#include "Tests/Support/FakeHomeNetworkChecker.h"
#include "Tests/Support/FakeRouterIdentityReader.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qv {

// Gtest finds this overload by argument-dependent lookup in qv, so a failing comparison of
// verdicts prints a word instead of raw bytes. Any value other than home or away prints as
// "unsure".
void PrintTo(MonitorHomeNetworkRule::Verdict verdict, std::ostream* out) {
    using MonitorHomeNetworkRule::Verdict;
    *out << (verdict == Verdict::home ? "home" : verdict == Verdict::away ? "away" : "unsure");
}

void PrintTo(const RouterIdentity& identity, std::ostream* out) {
    *out << identity.gateway.toStdString() << ' '
         << identity.subnet.value_or(QStringLiteral("-")).toStdString() << ' '
         << identity.hardwareAddress.value_or(QStringLiteral("-")).toStdString();
}

namespace {

using MonitorHomeNetworkRule::Verdict;
using namespace std::chrono_literals;

// The defaults key the store is built with; the store tests read this key directly to check the
// exact bytes written.
const QString homeKey = QStringLiteral("quorvale.monitor.homeRouter");

// An empty optional leaves that field unset instead of setting it to empty text, and the "none"
// rows below depend on that difference.
RouterIdentity router(const char* gateway, std::optional<const char*> subnet,
                      std::optional<const char*> hardware) {
    RouterIdentity identity;
    identity.gateway = QString::fromLatin1(gateway);
    if (subnet) {
        identity.subnet = QString::fromLatin1(*subnet);
    }
    if (hardware) {
        identity.hardwareAddress = QString::fromLatin1(*hardware);
    }
    return identity;
}

// One row of the verdict table. The name becomes the test's suffix, so it may hold only letters,
// digits and underscores.
struct VerdictCase {
    std::string name;
    RouterIdentity remembered;
    // Empty stands for "no current router could be read".
    std::optional<RouterIdentity> current;
    Verdict verdict;
};

// Prints only the row's name, so a failing case is labelled by its row and not by a dump of both
// identities.
void PrintTo(const VerdictCase& example, std::ostream* out) {
    *out << example.name;
}

class HomeNetworkVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(HomeNetworkVerdict, Judges) {
    EXPECT_EQ(MonitorHomeNetworkRule::verdict(GetParam().remembered, GetParam().current), GetParam().verdict);
}

constexpr const char* mac = "aa:bb:cc:dd:ee:ff";
constexpr const char* otherMac = "aa:bb:cc:dd:ee:00";
constexpr const char* net = "192.168.1.0/24";
constexpr const char* otherNet = "10.0.0.0/24";
// Passed where router() takes std::optional<const char*>, so that field is left unset.
const auto none = std::nullopt;

// Read together, the rows expect this. With no current router the verdict is unsure. A hardware
// address on both sides decides alone, ignoring case and ignoring gateway and subnet. If only the
// remembered side has one, a different gateway or subnet gives away, and a full match gives only
// unsure. If the remembered side has none, a different gateway or subnet gives away, and a match
// on the gateway, and on the subnet where both sides have one, gives home.
INSTANTIATE_TEST_SUITE_P(
    Cases, HomeNetworkVerdict,
    ::testing::Values(
        VerdictCase{"NoCurrentRouter", router("192.168.1.1", net, mac), std::nullopt, Verdict::unsure},
        VerdictCase{"SameHardwareAddress", router("192.168.1.1", net, mac), router("192.168.1.1", net, mac),
                    Verdict::home},
        VerdictCase{"SameHardwareAddressOnAnotherGatewayAndSubnet", router("192.168.1.1", net, mac),
                    router("10.0.0.1", otherNet, mac), Verdict::home},
        VerdictCase{"SameHardwareAddressInAnotherCase", router("192.168.1.1", net, mac),
                    router("192.168.1.1", net, "AA:BB:CC:DD:EE:FF"), Verdict::home},
        VerdictCase{"OtherHardwareAddressOnTheSameGatewayAndSubnet", router("192.168.1.1", net, mac),
                    router("192.168.1.1", net, otherMac), Verdict::away},
        VerdictCase{"CurrentWithoutHardwareAddressOnAnotherGateway", router("192.168.1.1", net, mac),
                    router("192.168.1.254", net, none), Verdict::away},
        VerdictCase{"CurrentWithoutHardwareAddressOrSubnet", router("192.168.1.1", net, mac),
                    router("192.168.1.1", none, none), Verdict::unsure},
        VerdictCase{"RememberedWithoutSubnetCurrentWithoutHardwareAddress", router("192.168.1.1", none, mac),
                    router("192.168.1.1", net, none), Verdict::unsure},
        VerdictCase{"CurrentWithoutHardwareAddressOnAnotherSubnet", router("192.168.1.1", net, mac),
                    router("192.168.1.1", otherNet, none), Verdict::away},
        VerdictCase{"CurrentWithoutHardwareAddressOnTheSameGatewayAndSubnet", router("192.168.1.1", net, mac),
                    router("192.168.1.1", net, none), Verdict::unsure},
        VerdictCase{"RememberedWithoutHardwareAddressOtherGateway", router("192.168.1.1", net, none),
                    router("192.168.1.2", net, mac), Verdict::away},
        VerdictCase{"RememberedWithoutHardwareAddressCurrentWithoutSubnet", router("192.168.1.1", net, none),
                    router("192.168.1.1", none, mac), Verdict::home},
        VerdictCase{"RememberedWithoutHardwareAddressOrSubnet", router("192.168.1.1", none, none),
                    router("192.168.1.1", net, none), Verdict::home},
        VerdictCase{"RememberedWithoutHardwareAddressOtherSubnet", router("192.168.1.1", net, none),
                    router("192.168.1.1", otherNet, mac), Verdict::away},
        VerdictCase{"RememberedWithoutHardwareAddressSameGatewayAndSubnet", router("192.168.1.1", net, none),
                    router("192.168.1.1", net, none), Verdict::home}),
    [](const auto& info) { return info.param.name; });

// Each input maps to its written form, or to nullopt when it must be rejected. One-digit groups
// are padded and letters lowercased, so "0:1b:2c:3:4:5" becomes "00:1b:2c:03:04:05". Empty groups
// from doubled or edge colons are dropped. Dashes, five or seven groups, three-digit or non-hex
// groups, a sign or a space, the empty text, and the three listed fixed addresses all give
// nullopt.
TEST(HomeNetworkRule, WritesHardwareAddressesInOneForm) {
    const std::pair<const char*, std::optional<const char*>> cases[] = {
        {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff"},
        {"0:1b:2c:3:4:5", "00:1b:2c:03:04:05"},
        {"aa::bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
        {":aa:bb:cc:dd:ee:ff:", "aa:bb:cc:dd:ee:ff"},
        {"aa-bb-cc-dd-ee-ff", std::nullopt},
        {"aa:bb:cc:dd:ee", std::nullopt},
        {"aa:bb:cc:dd:ee:ff:00", std::nullopt},
        {"aa:bb:cc:dd:ee:fff", std::nullopt},
        {"aa:bb:cc:dd:ee:gg", std::nullopt},
        {"+a:bb:cc:dd:ee:ff", std::nullopt},
        {" a:bb:cc:dd:ee:ff", std::nullopt},
        {"aa:bb:cc:dd:ee:-f", std::nullopt},
        {"0:0:0:0:0:0", std::nullopt},
        {"2:0:0:0:0:0", std::nullopt},
        {"FF:FF:FF:FF:FF:FF", std::nullopt},
        {"", std::nullopt},
    };
    // All inputs run in one test, so "<< input" names the raw text of whichever row fails.
    for (const auto& [input, expected] : cases) {
        // Turns the expected text into std::optional<QString> so EXPECT_EQ compares values of the
        // same type.
        const std::optional<QString> written =
            expected ? std::optional<QString>(QString::fromLatin1(*expected)) : std::nullopt;
        EXPECT_EQ(MonitorHomeNetworkRule::normalizedHardwareAddress(QString::fromLatin1(input)), written)
            << input;
    }
}

// The current router as `network` reads it, within a time limit.
std::optional<RouterIdentity> currentOf(MonitorHomeNetworkChecking& network) {
    // The answer is empty if the coroutine gives no result within 5 seconds. The EXPECT marks that
    // as a failure, and value_or then flattens the nested optional so a timeout reads as "no
    // router".
    auto answer = test::runCoroutine(network.current(), 5s);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::nullopt);
}

// m_network is declared after m_defaults and m_reader, so members are built in that order and both
// exist before the store takes them.
class HomeNetworkStore : public ::testing::Test {
protected:
    InMemoryUserDefaults m_defaults;
    test::FakeRouterIdentityReader m_reader;
    MonitorHomeNetwork m_network{m_reader.reader(), m_defaults, homeKey};
};

// remember writes compact JSON with keys in the order gateway, subnet, hardwareAddress and leaves
// out absent fields. A second remember overwrites the first. forget removes the key entirely, so
// value() gives nullopt and not empty data.
TEST_F(HomeNetworkStore, RemembersTheHomeRouterAsJsonBytesAndForgetsIt) {
    EXPECT_EQ(m_network.remembered(), std::nullopt);
    const RouterIdentity full = router("192.168.1.1", net, mac);
    m_network.remember(full);
    EXPECT_EQ(m_network.remembered(), full);
    EXPECT_EQ(
        m_defaults.data(homeKey),
        QByteArray(
            R"({"gateway":"192.168.1.1","subnet":"192.168.1.0/24","hardwareAddress":"aa:bb:cc:dd:ee:ff"})"));

    const RouterIdentity gatewayOnly = router("10.0.0.1", none, none);
    m_network.remember(gatewayOnly);
    EXPECT_EQ(m_defaults.data(homeKey), QByteArray(R"({"gateway":"10.0.0.1"})"));
    EXPECT_EQ(m_network.remembered(), gatewayOnly);

    m_network.forget();
    EXPECT_EQ(m_network.remembered(), std::nullopt);
    EXPECT_EQ(m_defaults.value(homeKey), std::nullopt);
}

// Each unreadable value reads as "no home router", yet remembered() leaves it stored unchanged.
// That includes valid JSON stored as text rather than bytes. remember then replaces it. A null
// hardwareAddress and an unknown key do not make a value unreadable; both are ignored.
TEST_F(HomeNetworkStore, UnreadableStoredValueIsNoHomeRouterAndStaysUntilReplaced) {
    const std::vector<std::pair<const char*, DefaultsValue>> values{
        {"not JSON", QByteArray("{\"gateway\":")},
        {"no gateway", QByteArray(R"({"subnet":"192.168.1.0/24"})")},
        {"gateway not text", QByteArray(R"({"gateway":17})")},
        {"subnet not text", QByteArray(R"({"gateway":"192.168.1.1","subnet":24})")},
        {"a list", QByteArray(R"([{"gateway":"192.168.1.1"}])")},
        {"text instead of data", QStringLiteral(R"({"gateway":"192.168.1.1"})")},
    };
    for (const auto& [name, value] : values) {
        m_defaults.setValue(homeKey, value);
        EXPECT_EQ(m_network.remembered(), std::nullopt) << name;
        EXPECT_EQ(m_defaults.value(homeKey), value) << name;
    }
    m_network.remember(router("192.168.1.1", none, none));
    EXPECT_EQ(m_network.remembered(), router("192.168.1.1", none, none));

    m_defaults.setData(homeKey,
                       QByteArray(R"({"gateway":"192.168.1.1","hardwareAddress":null,"band":"5GHz"})"));
    EXPECT_EQ(m_network.remembered(), router("192.168.1.1", none, none)) << "null and unknown keys";
}

TEST_F(HomeNetworkStore, ReadsTheCurrentRouterAfreshOnEveryCall) {
    EXPECT_EQ(currentOf(m_network), std::nullopt);
    m_reader.identity() = router("192.168.1.1", net, mac);
    EXPECT_EQ(currentOf(m_network), router("192.168.1.1", net, mac));
    m_reader.identity() = router("10.0.0.1", none, none);
    EXPECT_EQ(currentOf(m_network), router("10.0.0.1", none, none));
    // Three calls for three reads: current() goes to the reader every time and keeps no earlier
    // answer.
    EXPECT_EQ(m_reader.calls(), 3);
    EXPECT_EQ(m_network.remembered(), std::nullopt) << "reading the current router remembers nothing";
}

// An empty reader ({}) makes current() answer nullopt rather than fail, so currentOf's EXPECT
// still passes.
TEST(HomeNetworkReader, WithoutAReaderTheCurrentRouterIsUnknown) {
    InMemoryUserDefaults defaults;
    MonitorHomeNetwork network({}, defaults, homeKey);
    EXPECT_EQ(currentOf(network), std::nullopt);
}

} // namespace
} // namespace qv
