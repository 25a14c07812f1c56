#pragma once

#include "MacMonitor/Sources/Services/MacLoginItemControlling.h"
#include "Platform/UserDefaults.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

// Turns start at login on and off through the login agent, and moves the old login item to it.
// Remembers under "quorvale.mac.loginItemCopy" which copy turned it on. Main thread only; every
// call is synchronous.
class MacLoginItem : public MacLoginItemControlling {
public:
    static QString copyKey();

    struct Options {
        // The identity of this copy (MacLaunchAgent::copyIdentity of the main bundle by default).
        std::function<std::optional<QString>()> thisCopy;
        // Whether this process is the login copy (MacLaunchAgent::isAgentInstance by default).
        std::function<bool()> isAgentInstance;
        // Opens a plain copy of the application with the hand-over option, without waiting.
        std::function<void()> openPlainCopy;
        // Seconds between register attempts of the caller that retries; not used here.
        double retryWait = 0.5;
    };

    // `defaults` must outlive the item.
    MacLoginItem(std::unique_ptr<MacAppService> agent, std::unique_ptr<MacAppService> legacy,
                 UserDefaults& defaults, Options options);

    MacAppService& agent() override { return *m_agent; }
    MacAppService& legacy() override { return *m_legacy; }
    UserDefaults& defaults() { return m_defaults; }
    std::optional<QString> thisCopy() const;
    double retryWait() const { return m_options.retryWait; }

    // When the old item is enabled and the agent is not: registers the agent, records this copy and
    // removes the old item (its failure ignored). True when start at login moved to the agent.
    bool migrateIfNeeded();

    // On: registers the agent (its error goes to the caller and nothing else happens), records this
    // copy and removes an enabled old item (its failure ignored).
    // Off: removes an enabled old item (failure ignored); when the agent is enabled or waits for
    // approval, the login copy first opens a plain copy to carry on, then the agent is unregistered
    // (its error goes to the caller, the record stays) and the record is removed.
    std::expected<void, QString> setOn(bool on) override;

private:
    void recordThisCopy();
    void dropLegacyIfEnabled();

    std::unique_ptr<MacAppService> m_agent;
    std::unique_ptr<MacAppService> m_legacy;
    UserDefaults& m_defaults;
    Options m_options;
};

} // namespace qv
