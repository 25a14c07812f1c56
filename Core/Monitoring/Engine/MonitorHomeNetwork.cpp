/*
 * Keeps the home router as encoded bytes under one user-defaults key and asks the reader for the
 * current router on each call. Every method reads or writes the defaults directly, so instances
 * sharing a key see one stored value.
 */
#include "Core/Monitoring/Engine/MonitorHomeNetwork.h"

namespace qv {

MonitorHomeNetwork::MonitorHomeNetwork(Reader reader, UserDefaults& defaults, QString key)
    : m_reader(std::move(reader))
    , m_defaults(defaults)
    , m_key(std::move(key)) {
}

std::optional<RouterIdentity> MonitorHomeNetwork::remembered() const {
    const auto bytes = m_defaults.data(m_key);
    if (!bytes) {
        return std::nullopt;
    }
    auto identity = decode<RouterIdentity>(*bytes);
    if (!identity) {
        return std::nullopt;
    }
    return std::move(*identity);
}

QCoro::Task<std::optional<RouterIdentity>> MonitorHomeNetwork::current() {
    if (!m_reader) {
        co_return std::nullopt;
    }
    // The reader is copied, so nothing of this object is touched after the wait.
    const Reader reader = m_reader;
    co_return co_await reader();
}

void MonitorHomeNetwork::remember(const RouterIdentity& identity) {
    // When encoding fails, any identity stored earlier stays in place.
    if (auto bytes = encode(identity)) {
        m_defaults.setData(m_key, *bytes);
    }
}

void MonitorHomeNetwork::forget() {
    m_defaults.remove(m_key);
}

} // namespace qv
