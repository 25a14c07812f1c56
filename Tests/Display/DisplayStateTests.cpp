/*
 * Checks MacDisplayState::of, which turns MacDisplayInputs into a single display case, together
 * with the place a state names and how states compare. Each rule starts from runningAtHome,
 * changes a few inputs and names the one state it expects. The table thereby reads as a priority
 * order: setting up and removing come first, then token and engine problems and the removal
 * notice, then the person's pause and the engine's phase, then away, unsure and waiting for a yes,
 * and last the reading itself.
 */
#include "MacMonitor/Sources/Display/MacDisplayInputs.h"
#include "MacMonitor/Sources/Display/MacDisplayState.h"
#include "Tests/Support/DisplayPrinters.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

using Activity = MacDisplayInputs::Activity;
using Kind = MacDisplayState::Kind;
using Phase = MonitorEnginePhase;

// Shared by the engine inputs and the expected states, so a checked state built in a rule compares
// equal to what of returns.
const Date readingTime{std::chrono::milliseconds(1'740'837'900'000)};

// A reading that reached both the router and the internet; the state's own time comes from
// engine.lastReadingAt, given separately.
MonitorReading goodReading() {
    MonitorReading reading;
    reading.takenAt = QStringLiteral("2025-03-01T14:05:00Z");
    reading.routerReachable = true;
    reading.internetReachable = true;
    reading.delayMs = 20;
    return reading;
}

// Paired, running, at home with one reading: the plainest state there is.
MacDisplayInputs runningAtHome() {
    // Adds an engine in the running phase with a reading and its time, so with no change the
    // result is checked at Home.
    MacDisplayInputs inputs;
    inputs.hasToken = true;
    inputs.placeName = QStringLiteral("Home");
    MacDisplayInputs::Engine engine;
    engine.phase = Phase::running();
    engine.lastReadingAt = readingTime;
    engine.lastReading = goodReading();
    inputs.engine = engine;
    return inputs;
}

// name is printed on a failure, change edits a fresh copy of runningAtHome, and expected is the
// only state accepted.
struct Rule {
    const char* name;
    std::function<void(MacDisplayInputs&)> change;
    MacDisplayState expected;
};

TEST(DisplayState, FirstRuleThatAppliesWins) {
    const QString home = QStringLiteral("Home");
    const std::vector<Rule> rules = {
        {"running with a reading", [](MacDisplayInputs&) {},
         MacDisplayState::checked(home, readingTime, goodReading())},
        {"setting up wins over everything",
         [](MacDisplayInputs& in) {
             // Setting up is combined with inputs that would each win on their own, which shows
             // that activity is looked at before any of them.
             in.activity = Activity::settingUp;
             in.hasToken = false;
             in.pausedByPerson = true;
             in.removedNotice = true;
         },
         MacDisplayState::settingUp()},
        {"removing wins over everything",
         [](MacDisplayInputs& in) {
             // Removing wins even with no engine left.
             in.activity = Activity::removing;
             in.engine.reset();
             in.pausedByPerson = true;
         },
         MacDisplayState::removing()},
        {"no token", [](MacDisplayInputs& in) { in.hasToken = false; }, MacDisplayState::notSetUp()},
        {"a token that cannot be read, with an engine",
         [](MacDisplayInputs& in) {
             // An unreadable token with an engine gives the tokenUnreadable case; the cause is
             // other here because the base inputs never set tokenCause.
             in.hasToken = false;
             in.tokenUnreadable = true;
         },
         MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::other)},
        {"a token in a keyring that does not answer, with an engine",
         [](MacDisplayInputs& in) {
             in.hasToken = false;
             in.tokenUnreadable = true;
             in.tokenCause = SecretStoreFailure::Cause::notAnswering;
         },
         MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::notAnswering)},
        {"a token that cannot be read, paused by the person",
         [](MacDisplayInputs& in) {
             // The person's pause wins over an unreadable token.
             in.hasToken = false;
             in.tokenUnreadable = true;
             in.pausedByPerson = true;
         },
         MacDisplayState::paused()},
        {"a token that cannot be read, without an engine",
         [](MacDisplayInputs& in) {
             // Without an engine an unreadable token falls back to notSetUp, so the
             // tokenUnreadable case needs a running engine.
             in.hasToken = false;
             in.tokenUnreadable = true;
             in.engine.reset();
         },
         MacDisplayState::notSetUp()},
        {"no token with the removal notice",
         [](MacDisplayInputs& in) {
             // With no token, the removal notice turns notSetUp into removed; the same holds in
             // the later rule with a token but no engine.
             in.hasToken = false;
             in.removedNotice = true;
         },
         MacDisplayState::removed()},
        {"a token but no engine", [](MacDisplayInputs& in) { in.engine.reset(); },
         MacDisplayState::notSetUp()},
        {"a token but no engine, with the removal notice",
         [](MacDisplayInputs& in) {
             in.engine.reset();
             in.removedNotice = true;
         },
         MacDisplayState::removed()},
        {"paused by the person while running", [](MacDisplayInputs& in) { in.pausedByPerson = true; },
         MacDisplayState::paused()},
        {"paused by the person wins over the service's pause",
         [](MacDisplayInputs& in) {
             // The person's pause comes before every engine phase, including the service's pause
             // and a stopped engine.
             in.pausedByPerson = true;
             in.engine->phase = Phase::pausedByServer(readingTime);
         },
         MacDisplayState::paused()},
        {"paused by the person wins over a stopped engine",
         [](MacDisplayInputs& in) {
             in.pausedByPerson = true;
             in.engine->phase = Phase::stopped(MonitorEngineStopReason::removed);
         },
         MacDisplayState::paused()},
        {"engine paused", [](MacDisplayInputs& in) { in.engine->phase = Phase::paused(readingTime); },
         MacDisplayState::paused()},
        {"engine paused while waiting for the network",
         [](MacDisplayInputs& in) {
             // Waiting for the network matters only while the engine is paused; the next rule
             // shows that it is ignored while running. Further on, the service's pause gives
             // unavailable, a stopped engine gives removed, and low battery shows as paused.
             in.engine->phase = Phase::paused(readingTime);
             in.waitingForNetwork = true;
         },
         MacDisplayState::waitingForNetwork()},
        {"waiting for the network counts only while paused",
         [](MacDisplayInputs& in) { in.waitingForNetwork = true; },
         MacDisplayState::checked(home, readingTime, goodReading())},
        {"paused by the service",
         [](MacDisplayInputs& in) { in.engine->phase = Phase::pausedByServer(readingTime); },
         MacDisplayState::unavailable()},
        {"stopped",
         [](MacDisplayInputs& in) { in.engine->phase = Phase::stopped(MonitorEngineStopReason::removed); },
         MacDisplayState::removed()},
        {"idle", [](MacDisplayInputs& in) { in.engine->phase = Phase::idle(); },
         MacDisplayState::firstCheck(home)},
        {"low battery", [](MacDisplayInputs& in) { in.engine->phase = Phase::lowBattery(); },
         MacDisplayState::paused()},
        {"away", [](MacDisplayInputs& in) { in.engine->isAway = true; }, MacDisplayState::away(home)},
        {"away wins over unsure",
         [](MacDisplayInputs& in) {
             // Away beats an unsure place, which in turn beats waiting for a yes.
             in.engine->isAway = true;
             in.engine->isPlaceUnsure = true;
             in.engine->waitingForConfirmation = true;
         },
         MacDisplayState::away(home)},
        {"unsure wins over waiting for a yes",
         [](MacDisplayInputs& in) {
             in.engine->isPlaceUnsure = true;
             in.engine->waitingForConfirmation = true;
         },
         MacDisplayState::placeUnsure(home)},
        {"waiting for a yes", [](MacDisplayInputs& in) { in.engine->waitingForConfirmation = true; },
         MacDisplayState::waitingForYes()},
        {"a reading time without a reading", [](MacDisplayInputs& in) { in.engine->lastReading.reset(); },
         MacDisplayState::firstCheck(home)},
        {"a reading without its time", [](MacDisplayInputs& in) { in.engine->lastReadingAt.reset(); },
         MacDisplayState::firstCheck(home)},
        {"away only counts while running",
         [](MacDisplayInputs& in) {
             // Away counts only in the running phase: when idle, the state is firstCheck. The two
             // rules just before show that checked needs both the reading and its time, or it is
             // firstCheck too.
             in.engine->isAway = true;
             in.engine->phase = Phase::idle();
         },
         MacDisplayState::firstCheck(home)},
    };
    for (const auto& rule : rules) {
        // Each rule gets fresh inputs so that the changes made by one rule do not add up with the
        // next.
        auto inputs = runningAtHome();
        rule.change(inputs);
        EXPECT_EQ(MacDisplayState::of(inputs), rule.expected) << rule.name;
    }
}

TEST(DisplayState, PlaceIsTheNameOrTheDefaultPlaceAndAnEmptyNameStaysEmpty) {
    auto inputs = runningAtHome();
    // Without a reading the state is firstCheck, which still carries a place.
    inputs.engine->lastReading.reset();

    // The "%2" in the name is kept as written, not filled in as an argument.
    inputs.placeName = QStringLiteral("Cabin 50%2");
    EXPECT_EQ(MacDisplayState::of(inputs).place(), QStringLiteral("Cabin 50%2"));
    // A name that is present but empty stays empty; only a missing name gives the default place
    // key.
    inputs.placeName = QString();
    EXPECT_EQ(MacDisplayState::of(inputs).place(), QString());
    inputs.placeName.reset();
    EXPECT_EQ(MacDisplayState::of(inputs).place(), QStringLiteral("status.default_place"));
}

TEST(DisplayState, EqualityComparesCaseAndValues) {
    auto other = goodReading();
    other.internetReachable = false;
    const QString home = QStringLiteral("Home");
    EXPECT_EQ(MacDisplayState::checked(home, readingTime, goodReading()),
              MacDisplayState::checked(home, readingTime, goodReading()));
    EXPECT_NE(MacDisplayState::checked(home, readingTime, goodReading()),
              MacDisplayState::checked(home, readingTime, other));
    // Equality also compares the reading's fields and its time: one minute later is already a
    // different state.
    EXPECT_NE(MacDisplayState::checked(home, readingTime, goodReading()),
              MacDisplayState::checked(home, readingTime + std::chrono::minutes(1), goodReading()));
    EXPECT_NE(MacDisplayState::away(home), MacDisplayState::placeUnsure(home));
    EXPECT_NE(MacDisplayState::away(home), MacDisplayState::away(QStringLiteral("Office")));
    EXPECT_EQ(MacDisplayState::paused(), MacDisplayState::paused());
    // A state built with no arguments is notSetUp.
    EXPECT_EQ(MacDisplayState().kind(), Kind::notSetUp);
}

} // namespace
} // namespace qv
