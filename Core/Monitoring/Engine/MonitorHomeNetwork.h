#pragma once

#include "Core/Monitoring/Engine/MonitorHomeNetworkChecking.h"
#include "Platform/UserDefaults.h"

#include <QString>

#include <functional>

namespace qv {

// The home network kept in the user defaults: the home router's JSON bytes as a data value under
// one key. The current router comes from `reader` on every call; nothing is cached. Holds no state
// of its own besides the defaults entry.
class MonitorHomeNetwork : public MonitorHomeNetworkChecking {
public:
    // Reads the router the computer uses now; absent when it cannot be read. Must resume its caller
    // on the thread that awaited it.
    using Reader = std::function<QCoro::Task<std::optional<RouterIdentity>>()>;

    // `defaults` must outlive the checker. The program's key is "quorvale.monitor.homeRouter".
    MonitorHomeNetwork(Reader reader, UserDefaults& defaults, QString key);

    // Absent when nothing is stored under the key or the value is not an identity's JSON bytes;
    // such a value is left in place until the next remember().
    std::optional<RouterIdentity> remembered() const override;
    // The reader's answer, unchanged.
    QCoro::Task<std::optional<RouterIdentity>> current() override;
    // Stores the identity's compact JSON; when it cannot be written nothing is stored.
    void remember(const RouterIdentity& identity) override;
    void forget() override;

private:
    Reader m_reader;
    UserDefaults& m_defaults;
    QString m_key;
};

} // namespace qv
