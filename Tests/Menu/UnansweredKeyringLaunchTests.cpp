#include "Core/Monitoring/Identity/MonitorDeviceRole.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"
#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "Platform/Linux/FileSecretStore.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Tests/Support/ControllerRig.h"
#include "Tests/Support/EnglishTexts.h"
#include "Tests/Support/LoopGaps.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/PrivateSecretService.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace qv::test {
namespace {

// The folder of the token file the launch reads; ended by leave().
std::optional<QTemporaryDir>& tokenFileFolder() {
    static std::optional<QTemporaryDir> folder;
    return folder;
}

// Ends this process (the keyring, its bus and the token file's folder first, since no destructor
// runs): status 0, or 1 after printing what did not hold.
[[noreturn]] void leave(const QString& why = {}) {
    if (auto* keyring = PrivateSecretService::shared(nullptr)) {
        keyring->end();
    }
    tokenFileFolder().reset();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
    }
    std::_Exit(why.isEmpty() ? 0 : 1);
}

void check(bool holds, const QString& why) {
    if (!holds) {
        leave(why);
    }
}

// A computer paired earlier starts while its GNOME Keyring holds the token but answers nothing (its
// daemon held still, as one that hangs). The launch asks the stores on their worker and decides when
// the answer comes: the loop serves a 20 ms timer on time all along, the computer stays paired, and
// the tray shows the attention mark with words that say the keyring does not respond.
[[noreturn]] void launchWhileTheKeyringDoesNotAnswer() {
    auto* keyring = PrivateSecretService::shared(nullptr);
    check(keyring != nullptr, u"no GNOME Keyring of this process's own"_s);
    const EnglishTexts english;
    check(english.loaded(), u"the English texts of the built bundle are missing"_s);
    constexpr auto storeLimit = 3s;
    const QString label = u"Quorvale Internet Monitor (test)"_s;
    check(SecretServiceStore(label)
              .add(MonitorTokenStore::service(), MonitorTokenStore::account(), "device-token")
              .has_value(),
          u"the keyring did not take the token"_s);

    // Paired in an earlier run: the setup flag is set, the token is in the keyring.
    ControllerRig rig;
    rig.defaults->setBoolean(MonitorDeviceRole::setupIntentKey(), true);
    const QTemporaryDir& folder = tokenFileFolder().emplace();
    rig.identity = std::make_shared<MacLiveIdentity>(
        std::make_shared<SecretServiceStore>(label, SecretServiceStore::Limits{storeLimit, storeLimit}),
        std::make_shared<FileSecretStore>(folder.filePath(u"secrets"_s)), rig.defaults,
        MacLiveIdentity::storeThread());
    auto controller = rig.make();
    keyring->stopAnswering();

    QElapsedTimer clock;
    clock.start();
    LoopGaps gaps;

    std::optional<qint64> decidedAt;
    controller->prepareForLaunch([&] {
        decidedAt = clock.elapsed();
        controller->launch();
    });
    check(!decidedAt, u"the launch decided before the stores answered"_s);
    spinUntil([&] { return decidedAt.has_value(); }, 30s);
    // The launch asks the stores again: the loop keeps serving while that read waits too.
    spinFor(1s);
    const qint64 longestGap = gaps.longest();

    check(decidedAt.has_value(), u"the launch never decided"_s);
    check(*decidedAt >= std::chrono::milliseconds(storeLimit).count() - 200,
          u"the launch decided after %1 ms, before the store's limit: the keyring was not waited for"_s.arg(
              *decidedAt));
    check(longestGap < 1000, u"the loop stood still for %1 ms during the launch"_s.arg(longestGap));

    check(controller->engine() != nullptr && !*controller->showSetup(),
          u"a paired computer whose keyring does not answer was taken for not set up"_s);
    check(controller->displayState() ==
              MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::notAnswering),
          u"the display state is not: the token cannot be read, the keyring does not answer"_s);
    check(rig.lifecycle->contains(u"monitor running: paired true, paused false"_s),
          u"no lifecycle line of a paired launch: %1"_s.arg(rig.lifecycle->join(u" / "_s)));

    MacMenuBarIcon icon;
    icon.show(controller->menuModel());
    check(icon.imageName() == MacMenuBarIcon::markAlert,
          u"the tray shows %1 instead of the attention mark"_s.arg(icon.imageName()));
    const QString words = icon.toolTip();
    check(words.contains(u"The keyring does not respond"_s) && !words.contains(u"unlock"_s),
          u"the tray's words do not say that the keyring does not respond: %1"_s.arg(words));

    // Answering again, the keyring gives the token to the next read.
    keyring->answerAgain();
    check(spinUntil(
              [&] {
                  rig.identity->refresh();
                  return rig.identity->hasToken();
              },
              20s),
          u"the token was not read once the keyring answered again"_s);
    icon.show(controller->menuModel());
    check(icon.imageName() != MacMenuBarIcon::markAlert, u"the attention mark stayed"_s);
    leave();
}

// Run in a fresh process: a process keeps the session bus it first reached, and this one holds its
// keyring still.
TEST(UnansweredKeyringLaunchDeathTest, TheLoopRunsAndTheTraySaysTheKeyringDoesNotRespond) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QString whyNot;
    if (PrivateSecretService::shared(&whyNot) == nullptr) {
        GTEST_SKIP() << "no Secret Service can be run here: " << whyNot.toStdString();
    }
    EXPECT_EXIT(launchWhileTheKeyringDoesNotAnswer(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qv::test
