#pragma once

#include "MacMonitor/Sources/Services/MacLoginItemControlling.h"
#include "Tests/Support/FakeAppService.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace qv::test {

// Start at login for controller tests: the agent and the old login item are fake services with
// settable statuses; `setOn` records its argument, fails with `failure` when set, and otherwise
// moves the agent to enabled or not registered.
class FakeLoginItem : public MacLoginItemControlling {
public:
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    FakeAppService agentService{QStringLiteral("agent"), journal};
    FakeAppService legacyService{QStringLiteral("legacy"), journal};
    std::optional<QString> failure;
    std::vector<bool> setOnCalls;

    MacAppService& agent() override { return agentService; }
    MacAppService& legacy() override { return legacyService; }
    std::expected<void, QString> setOn(bool on) override {
        setOnCalls.push_back(on);
        if (failure) {
            return std::unexpected(*failure);
        }
        agentService.setStatus(on ? MacAppService::Status::enabled : MacAppService::Status::notRegistered);
        return {};
    }
};

} // namespace qv::test
