/*
 * Checks the code half of Mac setup pairing in virtual time. It covers how the controller asks the
 * fake pairing service for a code, what that request carries, how often and for how long it polls,
 * and which answers or failures end the code and with which message. Each test builds a fresh
 * PairingRig and scripts start and poll outcomes on its fake service. It then drives the
 * controller through openSetup, getCode, setupClosed or continueFromExplain, moving the clock with
 * advance or runUntilIdle. Requests only reach the fake once the rig's loop runs, so checks made
 * straight after a call see the state before anything went out.
 */
#include "Tests/Pairing/PairingRig.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <optional>
#include <variant>

namespace qv::test {
namespace {

using Api = FakePairingDeviceAPI;

TEST(PairingCode, OpeningSetupAsksForACodeWithAFreshSecretAndShowsIt) {
    PairingRig rig;
    rig.c().openSetup();
    EXPECT_TRUE(*rig.c().showSetup());
    // The request goes out from the loop, never inside the window's call.
    EXPECT_EQ(rig.step(), MacSetupStep::gettingCode());
    EXPECT_TRUE(rig.pairing->startCalls().empty());

    // runUntilIdle lets the posted request reach the fake. With no start scripted, the fake
    // answers at once with pairing-1, CODE-1 and an expiry ten minutes after rig.start.
    rig.runUntilIdle();
    ASSERT_EQ(rig.pairing->startCalls().size(), 1u);
    const auto& first = rig.pairing->startCalls().front();
    // The rig's computer name is "  Test Computer\n", so the request carries it trimmed.
    EXPECT_EQ(first.request.name, QStringLiteral("Test Computer"));
    EXPECT_EQ(first.request.platform, MonitorPlatform::mac);
    EXPECT_EQ(first.request.appVersion, QStringLiteral("1.0.0"));
    EXPECT_EQ(first.request.deviceSecret, QStringLiteral("secret-1"));
    EXPECT_EQ(first.timeZone, QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(rig.step(), MacSetupStep::code(QStringLiteral("CODE-1"), rig.start + 10min));
    EXPECT_TRUE(rig.c().hasPairingTask());

    // The first poll comes one interval after the code is shown, with the code's secret.
    rig.advance(2999ms);
    // No pollEverySeconds was scripted, so the 3-second default applies: nothing at 2999 ms and
    // the first poll at exactly 3000 ms.
    EXPECT_TRUE(rig.pairing->pollCalls().empty());
    rig.advance(1ms);
    ASSERT_EQ(rig.pairing->pollCalls().size(), 1u);
    EXPECT_EQ(rig.pairing->pollCalls()[0].request,
              (PairingPollRequest{QStringLiteral("pairing-1"), QStringLiteral("secret-1")}));

    // A new code takes a new secret, and only its polls go on.
    rig.getCode();
    // getCode runs at the 3-second mark. Over the next 9 s, pairing-2 is polled at 3, 6 and 9 s
    // after its code, while pairing-1 keeps its single earlier poll.
    ASSERT_EQ(rig.pairing->startCalls().size(), 2u);
    EXPECT_EQ(rig.pairing->startCalls()[1].request.deviceSecret, QStringLiteral("secret-2"));
    EXPECT_EQ(rig.step().code(), QStringLiteral("CODE-2"));
    rig.advance(9s);
    EXPECT_EQ(rig.pollsFor(QStringLiteral("pairing-1")), 1u);
    EXPECT_EQ(rig.pollsFor(QStringLiteral("pairing-2")), 3u);
    for (const auto& call : rig.pairing->pollCalls()) {
        if (call.request.pairingId == QStringLiteral("pairing-2")) {
            EXPECT_EQ(call.request.deviceSecret, QStringLiteral("secret-2"));
        }
    }

    // The secrets are kept nowhere and written nowhere.
    for (const auto& key : rig.defaults->keys()) {
        const auto text = rig.defaults->text(key);
        EXPECT_FALSE(text && text->contains(QStringLiteral("secret-"))) << key.toStdString();
    }
    for (const auto& line : *rig.printed + *rig.lifecycle) {
        EXPECT_FALSE(line.contains(QStringLiteral("secret-"))) << line.toStdString();
    }
}

TEST(PairingCode, RequestLeavesOutAMissingVersionAndNamesAnUnnamedComputerMac) {
    PairingRig rig;
    // Only whitespace, so the trimmed name is empty and the request falls back to "Mac".
    rig.bundle.computerName = [] { return QStringLiteral(" \t\n"); };
    // An absent version stays absent in the request rather than becoming an empty string, while an
    // empty time zone is passed on empty.
    rig.bundle.appVersion = [] { return std::optional<QString>(); };
    rig.bundle.timeZone = [] { return QString(); };
    rig.openWithCode();
    ASSERT_EQ(rig.pairing->startCalls().size(), 1u);
    EXPECT_EQ(rig.pairing->startCalls()[0].request.name, QStringLiteral("Mac"));
    EXPECT_EQ(rig.pairing->startCalls()[0].request.appVersion, std::nullopt);
    EXPECT_TRUE(rig.pairing->startCalls()[0].timeZone.isEmpty());
}

TEST(PairingCode, PollsAtTheIntervalTheServiceGives) {
    struct Case {
        std::optional<std::int64_t> pollEverySeconds;
        std::chrono::seconds interval;
    };
    // Zero and negative intervals are raised to 1 s, an absent one becomes 3 s, and positive ones
    // are used as given. The code arrives at rig.start, so polls fall at start plus one, two and
    // three intervals. Advancing interval − 1 ms and then 1 ms + 2 intervals lands exactly on the
    // third.
    const Case cases[] = {{0, 1s}, {-5, 1s}, {1, 1s}, {std::nullopt, 3s}, {10, 10s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pollEverySeconds ? std::to_string(*c.pollEverySeconds) : std::string("absent"));
        PairingRig rig;
        rig.pairing->scriptStart(Api::started(QStringLiteral("p"), QStringLiteral("C"),
                                              MonitorTime::string(rig.start + 10min).value(),
                                              c.pollEverySeconds));
        rig.openWithCode();
        rig.advance(c.interval - 1ms);
        EXPECT_TRUE(rig.pairing->pollCalls().empty());
        rig.advance(1ms + 2 * c.interval);
        ASSERT_EQ(rig.pairing->pollCalls().size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rig.pairing->pollCalls()[i].calledAt, rig.start + (i + 1) * c.interval);
        }
    }
}

TEST(PairingCode, WaitingKeepsTheCodeUntilMoreThanThirtySecondsPastItsExpiry) {
    PairingRig rig;
    // Expiry is at start + 60 s with 1-second polls, so the code may stand until 90 s. By then 90
    // polls (at 1 s through 90 s) have been made.
    rig.pairing->scriptStart(Api::started(QStringLiteral("p"), QStringLiteral("C"),
                                          MonitorTime::string(rig.start + 60s).value(), 1));
    rig.openWithCode();
    // 29 and exactly 30 seconds past the expiry: still polling.
    rig.advance(90s);
    EXPECT_TRUE(rig.step().is(StepKind::code));
    EXPECT_EQ(rig.pairing->pollCalls().size(), 90u);
    // At 91 s the code is more than 30 s past its expiry. It turns expired with no message and the
    // task ends, and over the following minute the count stays at 91, so no poll follows.
    rig.advance(1s);
    EXPECT_EQ(rig.step(), MacSetupStep::expired());
    EXPECT_EQ(*rig.c().message(), std::nullopt);
    EXPECT_FALSE(rig.c().hasPairingTask());
    rig.advance(1min);
    EXPECT_EQ(rig.pairing->pollCalls().size(), 91u);
}

TEST(PairingCode, AnUnreadableExpiryRunsOutTenMinutesAfterTheCodeCame) {
    PairingRig rig;
    // The start answer arrives after 2 s and its expiry text cannot be parsed, so the expiry
    // becomes 600 s after the answer: start + 602 s.
    rig.pairing->scriptStart(
        Api::started(QStringLiteral("p"), QStringLiteral("C"), QStringLiteral("tomorrow"), 10), 2s);
    rig.c().openSetup();
    rig.advance(2s);
    ASSERT_EQ(rig.step(), MacSetupStep::code(QStringLiteral("C"), rig.start + 2s + 600s));
    // Exactly thirty seconds past the expiry the code still stands.
    rig.advance(630s);
    EXPECT_TRUE(rig.step().is(StepKind::code));
    rig.advance(1s);
    EXPECT_EQ(rig.step(), MacSetupStep::expired());
}

TEST(PairingCode, AnIntervalLongerThanTheCodeLivesStillEndsTheCodeInTime) {
    PairingRig rig;
    rig.pairing->scriptStart(Api::started(QStringLiteral("p"), QStringLiteral("C"),
                                          MonitorTime::string(rig.start + 60s).value(), 1'000'000'000'000));
    rig.openWithCode();
    rig.advance(91s);
    EXPECT_EQ(rig.pairing->pollCalls().size(), 1u);
    EXPECT_EQ(rig.step(), MacSetupStep::expired());
}

TEST(PairingCode, FailuresWithoutAnAnswerKeepTheCodeUntilItRunsOut) {
    const Api::PollOutcome failures[] = {MonitoringAPIError::offline(), Api::OtherError{}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.index());
        PairingRig rig;
        rig.pairing->scriptStart(Api::started(QStringLiteral("p"), QStringLiteral("C"),
                                              MonitorTime::string(rig.start + 60s).value(), 10));
        // Each failure is scripted for 20 polls with no delay, so every poll in the test fails
        // without an answer.
        rig.pairing->scriptPoll(failure, 0ms, 20);
        rig.openWithCode();
        // With 10-second polls and expiry at 60 s, the polls at 10 through 90 s make 9, and 90 s
        // is exactly 30 s past expiry. The tenth poll comes by 100 s, when the code has expired
        // with no message, and none follows.
        rig.advance(90s);
        EXPECT_TRUE(rig.step().is(StepKind::code));
        EXPECT_EQ(rig.pairing->pollCalls().size(), 9u);
        rig.advance(10s);
        EXPECT_EQ(rig.step(), MacSetupStep::expired());
        EXPECT_EQ(*rig.c().message(), std::nullopt);
        rig.advance(1min);
        EXPECT_EQ(rig.pairing->pollCalls().size(), 10u);
    }
}

TEST(PairingCode, AnswersThatEndTheCode) {
    struct Case {
        const char* name;
        Api::PollOutcome outcome;
        std::optional<QString> message;
    };
    // Each case is the answer to the first poll at 3 s. Collected, expired and unknown statuses
    // end the code with no message. A ready answer without a token, with an empty token or without
    // a monitor counts as a generic error. HTTP 429, 503 and 409 get their own messages, and any
    // other failure is generic. In no case is a token stored or a second poll made.
    const Case cases[] = {
        {"collected", Api::answer(Status::collected), std::nullopt},
        {"expired", Api::answer(Status::expired), std::nullopt},
        {"unknown", Api::answer(Status::unknown), std::nullopt},
        {"ready without token", Api::ready(std::nullopt, tracker()), QStringLiteral("error.generic")},
        {"ready with empty token", Api::ready(QString(), tracker()), QStringLiteral("error.generic")},
        {"ready without monitor", Api::ready(QStringLiteral("t"), std::nullopt),
         QStringLiteral("error.generic")},
        {"429", MonitoringAPIError::http(429), QStringLiteral("error.too_many")},
        {"503", MonitoringAPIError::http(503), QStringLiteral("error.unavailable")},
        {"409", MonitoringAPIError::http(409), QStringLiteral("error.limit")},
        {"500", MonitoringAPIError::http(500), QStringLiteral("error.generic")},
        {"decoding", MonitoringAPIError::decoding(), QStringLiteral("error.generic")},
        {"invalid url", MonitoringAPIError::invalidURL(), QStringLiteral("error.generic")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairingRig rig;
        rig.pairing->scriptPoll(c.outcome);
        rig.openWithCode();
        rig.advance(3s);
        EXPECT_EQ(rig.step(), MacSetupStep::expired());
        EXPECT_EQ(*rig.c().message(), c.message);
        EXPECT_FALSE(rig.c().hasPairingTask());
        EXPECT_EQ(rig.storedToken(), std::nullopt);
        rig.advance(30s);
        EXPECT_EQ(rig.pairing->pollCalls().size(), 1u);
    }
}

TEST(PairingCode, AFailedCodeRequestShowsWhy) {
    struct Case {
        Api::StartOutcome outcome;
        QString message;
    };
    // Offline, HTTP 409 and HTTP 429 each get their own message, while other status codes such as
    // 403 and other errors are generic. The 409 body text does not change the message.
    const Case cases[] = {
        {MonitoringAPIError::offline(), QStringLiteral("error.offline")},
        {MonitoringAPIError::http(409, QStringLiteral("LIMIT")), QStringLiteral("error.limit")},
        {MonitoringAPIError::http(429), QStringLiteral("error.too_many")},
        {MonitoringAPIError::http(403), QStringLiteral("error.generic")},
        {Api::OtherError{}, QStringLiteral("error.generic")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        PairingRig rig;
        rig.pairing->scriptStart(c.outcome);
        rig.c().openSetup();
        rig.runUntilIdle();
        EXPECT_EQ(rig.step(), MacSetupStep::expired());
        EXPECT_EQ(*rig.c().message(), c.message);
        EXPECT_FALSE(rig.c().hasPairingTask());

        // The new-code button clears the message and asks again.
        rig.getCode();
        EXPECT_EQ(*rig.c().message(), std::nullopt);
        EXPECT_EQ(rig.step().code(), QStringLiteral("CODE-2"));
    }
}

TEST(PairingCode, OnlyTheAnswerOfTheLatestCodeRequestShows) {
    // codeOnOpen is off, so openSetup asks for nothing and both requests come from the two getCode
    // clicks. The first answers after 5 s, the second after 1 s.
    PairingRig rig(true, false);
    rig.pairing->scriptStart(Api::started(QStringLiteral("p1"), QStringLiteral("FIRST"),
                                          MonitorTime::string(rig.start + 10min).value()),
                             5s);
    rig.pairing->scriptStart(Api::started(QStringLiteral("p2"), QStringLiteral("SECOND"),
                                          MonitorTime::string(rig.start + 10min).value()),
                             1s);
    rig.c().openSetup();
    rig.getCode();
    rig.getCode();
    rig.advance(1s);
    // SECOND arrives at 1 s and stays shown when FIRST's late answer lands at 5 s.
    EXPECT_EQ(rig.step().code(), QStringLiteral("SECOND"));
    rig.advance(4s);
    EXPECT_EQ(rig.step().code(), QStringLiteral("SECOND"));
    rig.advance(30s);
    // p2 is shown at 1 s and polled every 3 s, at 4, 7 and on to 34 s, which makes 11 polls by 35
    // s; p1 is never polled.
    EXPECT_EQ(rig.pollsFor(QStringLiteral("p1")), 0u);
    EXPECT_EQ(rig.pollsFor(QStringLiteral("p2")), 11u);

    // A failure of an earlier request is dropped the same way.
    rig.pairing->scriptStart(MonitoringAPIError::http(503), 2s);
    rig.pairing->scriptStart(Api::started(QStringLiteral("p4"), QStringLiteral("FOURTH"),
                                          MonitorTime::string(rig.now() + 10min).value()));
    rig.getCode();
    rig.getCode();
    rig.advance(2s);
    EXPECT_EQ(rig.step().code(), QStringLiteral("FOURTH"));
    EXPECT_EQ(*rig.c().message(), std::nullopt);
}

TEST(PairingCode, ClosingTheWindowStopsPollingAtOnceAndReopeningAsksForANewCode) {
    PairingRig rig;
    rig.openWithCode();
    rig.advance(4s);
    ASSERT_EQ(rig.pairing->pollCalls().size(), 1u);
    // After 4 s one poll (at 3 s) has been made and the loop sleeps until the next one.
    ASSERT_EQ(rig.scheduler->pendingSleeps(), 1u);

    rig.c().setupClosed();
    // runUntilIdle lets the cancellation finish without moving the clock.
    rig.runUntilIdle();
    // The loop's sleep ended with the cancel, not at its time.
    EXPECT_EQ(rig.scheduler->pendingSleeps(), 0u);
    EXPECT_FALSE(rig.c().hasPairingTask());
    EXPECT_FALSE(*rig.c().showSetup());
    EXPECT_EQ(rig.step(), MacSetupStep::explain());
    rig.advance(1min);
    EXPECT_EQ(rig.pairing->pollCalls().size(), 1u);

    // Reopening after a close starts fresh, so a second code request goes out.
    rig.c().openSetup();
    rig.runUntilIdle();
    EXPECT_EQ(rig.pairing->startCalls().size(), 2u);
    EXPECT_EQ(rig.step().code(), QStringLiteral("CODE-2"));
}

TEST(PairingCode, ClosingWhileACodeIsRequestedDropsItsAnswer) {
    PairingRig rig;
    rig.pairing->scriptStart(Api::started(QStringLiteral("p"), QStringLiteral("C"),
                                          MonitorTime::string(rig.start + 10min).value()),
                             2s);
    rig.c().openSetup();
    rig.runUntilIdle();
    // The start answer is scripted 2 s late, so closing now means it lands on a closed setup. The
    // answer is dropped, the step stays explain and no polling begins.
    rig.c().setupClosed();
    rig.advance(2s);
    EXPECT_EQ(rig.step(), MacSetupStep::explain());
    EXPECT_FALSE(rig.c().hasPairingTask());
    rig.advance(1min);
    EXPECT_TRUE(rig.pairing->pollCalls().empty());
}

TEST(PairingCode, ReopeningWhileACodeIsShownKeepsTheCodeAndThePolling) {
    PairingRig rig;
    rig.openWithCode();
    const MacSetupStep shown = rig.step();
    rig.advance(1s);
    // Reopening one second in keeps the same step and sends no new request. The poll still comes
    // at 3 s (1 s + 2 s) on the original schedule.
    rig.c().openSetup();
    rig.runUntilIdle();
    EXPECT_EQ(rig.step(), shown);
    EXPECT_EQ(rig.pairing->startCalls().size(), 1u);
    rig.advance(2s);
    EXPECT_EQ(rig.pairing->pollCalls().size(), 1u);
}

TEST(PairingCode, OpeningSetupStartsOverFromAnEndedStep) {
    for (const bool codeOnOpen : {true, false}) {
        SCOPED_TRACE(codeOnOpen);
        PairingRig rig(true, codeOnOpen);
        // The code request fails offline, leaving the expired step with a message, and the status
        // view is set shown; openSetup must clear both.
        rig.pairing->scriptStart(MonitoringAPIError::offline());
        rig.c().setShowStatus(true);
        rig.getCode();
        ASSERT_EQ(rig.step(), MacSetupStep::expired());
        ASSERT_TRUE(rig.c().message()->has_value());

        rig.c().openSetup();
        EXPECT_EQ(*rig.c().message(), std::nullopt);
        EXPECT_FALSE(*rig.c().showStatus());
        // Checked before the loop runs: the step is gettingCode when codeOnOpen asks at once, or
        // explain otherwise.
        EXPECT_EQ(rig.step(), codeOnOpen ? MacSetupStep::gettingCode() : MacSetupStep::explain());
        rig.runUntilIdle();
        EXPECT_EQ(rig.pairing->startCalls().size(), codeOnOpen ? 2u : 1u);

        // The continue button of the explain step asks for the code.
        if (!codeOnOpen) {
            rig.click([&] { return rig.c().continueFromExplain(); });
            EXPECT_EQ(rig.step().code(), QStringLiteral("CODE-2"));
        }
    }
}

TEST(PairingCode, WithoutItsOwnLoopTheControllerDoesNotPoll) {
    // runsOwnLoop is false, so the code is shown but no poll is made in a whole minute.
    PairingRig rig(false);
    rig.openWithCode();
    rig.advance(1min);
    EXPECT_TRUE(rig.pairing->pollCalls().empty());
    EXPECT_TRUE(rig.step().is(StepKind::code));
}

TEST(PairingCode, AControllerThatGoesAwayEndsItsPolling) {
    PairingRig rig;
    rig.openWithCode();
    rig.advance(3s);
    // The 3-second poll answered at once. The next one, at 6 s, answers waiting only after 2 s, so
    // it is still in flight when the controller is destroyed.
    rig.pairing->scriptPoll(Api::answer(Status::waiting), 2s);
    rig.advance(3s);
    // One poll is in flight and the loop waits for it.
    rig.controller.reset();
    rig.advance(1min);
    // Destroying the controller mid-poll leaves no further polls and no pending sleep a minute
    // later.
    EXPECT_EQ(rig.pairing->pollCalls().size(), 2u);
    EXPECT_EQ(rig.scheduler->pendingSleeps(), 0u);
}

} // namespace
} // namespace qv::test
