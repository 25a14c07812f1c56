/*
 * Tests the network watcher two ways: with a fake change source and a look function the test
 * controls, and with its default sources inside a fresh network namespace. The watcher looks at
 * the path once in posted work after start and again on every change signal, and reports only when
 * the answer differs from the last one, starting from online. The namespace test adds and then
 * removes a default route and expects each step to be reported.
 */
#include "MacMonitor/Sources/Services/MacNetworkWatcher.h"
#include "Platform/Linux/NetlinkNetworkChanges.h"
#include "Tests/Support/FakeNetworkChanges.h"
#include "Tests/Support/NetworkNamespace.h"
#include "Tests/Support/PrivateBus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Serves the look that start posts, so the first answer is in before any change below is sent.
void runPostedWork() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(MacNetworkWatcher, ReportsOnlyChangesOfThePath) {
    struct Case {
        const char* name;
        std::vector<bool> paths; // the first is seen by the first look after start
        std::vector<bool> reported;
    };
    // The watcher begins as online, so an online first look says nothing; in "lost later", {true,
    // true, false, true}, only the drop at the third look and the return at the fourth are
    // reported.
    const Case cases[] = {
        {"online at first", {true}, {}},
        {"offline at first", {false}, {false}},
        {"offline twice", {false, false}, {false}},
        {"offline then back", {false, true}, {false, true}},
        {"online twice", {true, true}, {}},
        {"lost later", {true, true, false, true}, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changes = std::make_shared<FakeNetworkChanges>();
        bool path = c.paths.front();
        MacNetworkWatcher watcher(changes, [&] { return path; });
        std::vector<bool> reported;
        watcher.setOnChange([&](bool online) { reported.push_back(online); });
        EXPECT_TRUE(watcher.isOnline());

        watcher.start();
        EXPECT_TRUE(reported.empty()) << "nothing is reported inside start()";
        runPostedWork();
        for (std::size_t index = 1; index < c.paths.size(); ++index) {
            path = c.paths[index];
            Q_EMIT changes->changed();
        }
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(watcher.isOnline(), c.paths.back());
    }
}

TEST(MacNetworkWatcher, StartsOnceAndStaysOnlineWithoutChanges) {
    auto changes = std::make_shared<FakeNetworkChanges>();
    int looks = 0;
    MacNetworkWatcher watcher(changes, [&] {
        ++looks;
        return true;
    });
    watcher.start();
    watcher.start();
    runPostedWork();
    Q_EMIT changes->changed();
    EXPECT_EQ(changes->startCalls, 1);
    // The second start neither starts the source again nor adds a look.
    EXPECT_EQ(looks, 2) << "one look after start and one per change";

    auto unavailable = std::make_shared<FakeNetworkChanges>();
    unavailable->startable = false;
    int blindLooks = 0;
    MacNetworkWatcher blind(unavailable, [&] {
        ++blindLooks;
        return false;
    });
    blind.start();
    runPostedWork();
    // A source that cannot start gets no look at all, and the watcher keeps its starting answer of
    // online.
    EXPECT_EQ(blindLooks, 0);
    EXPECT_TRUE(blind.isOnline());
}

TEST(MacNetworkWatcher, FollowsTheDefaultRouteOfARealNamespace) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto space = NetworkNamespace::create(QStringLiteral("watch"));
    ASSERT_TRUE(space) << space.error().toStdString();
    const auto inside = (*space)->enter();
    ASSERT_TRUE(inside.ok());

    // Built while inside: its netlink socket and its route reads belong to the namespace.
    MacNetworkWatcher watcher;
    std::vector<bool> reported;
    watcher.setOnChange([&](bool online) { reported.push_back(online); });
    watcher.start();
    ASSERT_TRUE(spinUntil([&] { return !reported.empty(); }));
    // A new namespace has no default route, so the first look reports offline.
    EXPECT_EQ(reported, std::vector<bool>{false});

    auto router = NetworkNamespace::create(QStringLiteral("watch-router"));
    ASSERT_TRUE(router) << router.error().toStdString();
    const auto joined =
        NetworkNamespace::connect(**space, QStringLiteral("lan0"), QStringLiteral("10.88.0.2/24"), **router,
                                  QStringLiteral("wan0"), QStringLiteral("10.88.0.1/24"));
    ASSERT_TRUE(joined) << joined.error().toStdString();
    const auto routed = (*space)->setDefaultRoute(QStringLiteral("10.88.0.1"));
    ASSERT_TRUE(routed) << routed.error().toStdString();
    // Setting the default route is the change that should read as online.
    ASSERT_TRUE(spinUntil([&] { return reported.size() == 2; }));
    EXPECT_EQ(reported, (std::vector<bool>{false, true}));

    const auto removed =
        (*space)->ip({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")});
    ASSERT_TRUE(removed.ok()) << removed.output.toStdString();
    // Deleting the default route turns the watcher offline again.
    ASSERT_TRUE(spinUntil([&] { return reported.size() == 3; }));
    EXPECT_EQ(reported, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(watcher.isOnline());
}
