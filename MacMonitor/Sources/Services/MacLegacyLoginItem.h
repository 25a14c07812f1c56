#pragma once

#include "MacMonitor/Sources/Services/MacAppService.h"
#include "Platform/AutostartEntry.h"

namespace qv {

// The old way of starting at login: the desktop's autostart entry
// "com.Quorvale.Orlenta.MacMonitor.desktop". It is only ever moved to the login agent and removed;
// it is never made again.
class MacLegacyLoginItem : public MacAppService {
public:
    static QString fileName();

    explicit MacLegacyLoginItem(AutostartEntry entry);
    // The entry in the user's autostart folder.
    static MacLegacyLoginItem live();

    // Enabled while the entry exists and the desktop would start it; else not registered.
    Status status() override;
    // Refused: nothing turns the old item on any more.
    std::expected<void, QString> registerService() override;
    // Removes the entry.
    std::expected<void, QString> unregisterService() override;

private:
    AutostartEntry m_entry;
};

} // namespace qv
