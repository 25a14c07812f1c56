/*
 * Presents the old autostart entry as a MacAppService. Status reflects whether the entry is
 * enabled, registering always fails with a message, and unregistering deletes the entry and turns
 * its error into the returned text.
 */
#include "MacMonitor/Sources/Services/MacLegacyLoginItem.h"

namespace qv {

QString MacLegacyLoginItem::fileName() {
    return QStringLiteral("com.Quorvale.Orlenta.MacMonitor.desktop");
}

MacLegacyLoginItem::MacLegacyLoginItem(AutostartEntry entry)
    : m_entry(std::move(entry)) {
}

MacLegacyLoginItem MacLegacyLoginItem::live() {
    return MacLegacyLoginItem(AutostartEntry(AutostartEntry::inUserFolder(fileName())));
}

MacAppService::Status MacLegacyLoginItem::status() {
    return m_entry.isEnabled() ? Status::enabled : Status::notRegistered;
}

std::expected<void, QString> MacLegacyLoginItem::registerService() {
    return std::unexpected(QStringLiteral("the old login item is no longer made; use the login agent"));
}

std::expected<void, QString> MacLegacyLoginItem::unregisterService() {
    // For example, a removal error "permission denied" comes back as "the old login item could not
    // be removed: permission denied".
    if (auto removed = m_entry.remove(); !removed) {
        return std::unexpected(QStringLiteral("the old login item could not be removed: ") + removed.error());
    }
    return {};
}

} // namespace qv
