/*
 * Coordinates the login agent and the old login item behind setOn and migrateIfNeeded. It records
 * in user defaults the identity of the copy that turned start at login on, and removes that record
 * when start at login is turned off. Failures in removing the old item are ignored so they never
 * block the agent, while agent failures return at once.
 */
#include "MacMonitor/Sources/Services/MacLoginItem.h"

namespace qv {

QString MacLoginItem::copyKey() {
    return QStringLiteral("quorvale.mac.loginItemCopy");
}

MacLoginItem::MacLoginItem(std::unique_ptr<MacAppService> agent, std::unique_ptr<MacAppService> legacy,
                           UserDefaults& defaults, Options options)
    : m_agent(std::move(agent))
    , m_legacy(std::move(legacy))
    , m_defaults(defaults)
    , m_options(std::move(options)) {
}

std::optional<QString> MacLoginItem::thisCopy() const {
    // With no thisCopy function set, the result is nullopt, and recordThisCopy then writes
    // nothing, leaving any earlier record in place.
    return m_options.thisCopy ? m_options.thisCopy() : std::nullopt;
}

void MacLoginItem::recordThisCopy() {
    if (const auto identity = thisCopy()) {
        m_defaults.setText(copyKey(), *identity);
    }
}

void MacLoginItem::dropLegacyIfEnabled() {
    if (m_legacy->status() == MacAppService::Status::enabled) {
        (void)m_legacy->unregisterService();
    }
}

bool MacLoginItem::migrateIfNeeded() {
    // For example, old item enabled and agent notRegistered goes on to migrate. Old item enabled
    // and agent enabled returns false without touching the old item.
    if (m_legacy->status() != MacAppService::Status::enabled ||
        m_agent->status() == MacAppService::Status::enabled) {
        return false;
    }
    // On a register failure the old item is kept, so start at login still works through it.
    if (!m_agent->registerService()) {
        return false;
    }
    recordThisCopy();
    (void)m_legacy->unregisterService();
    return true;
}

std::expected<void, QString> MacLoginItem::setOn(bool on) {
    if (on) {
        if (auto registered = m_agent->registerService(); !registered) {
            return registered;
        }
        recordThisCopy();
        dropLegacyIfEnabled();
        return {};
    }
    dropLegacyIfEnabled();
    const auto status = m_agent->status();
    // A notFound or notRegistered agent leaves nothing to undo, so this returns success and keeps
    // any stored record.
    if (status != MacAppService::Status::enabled && status != MacAppService::Status::requiresApproval) {
        return {};
    }
    // Unregistering stops the login copy; a plain copy takes over from it first.
    if (m_options.isAgentInstance && m_options.isAgentInstance() && m_options.openPlainCopy) {
        m_options.openPlainCopy();
    }
    if (auto unregistered = m_agent->unregisterService(); !unregistered) {
        return unregistered;
    }
    // The record is removed only after a successful unregister.
    m_defaults.remove(copyKey());
    return {};
}

} // namespace qv
