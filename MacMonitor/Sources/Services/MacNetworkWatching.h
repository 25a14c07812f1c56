#pragma once

#include <functional>
#include <utility>

namespace qv {

// Follows whether the computer has a usable network path. `isOnline` is true until a look at the
// system says otherwise; `onChange` is called on the main thread with the new value, only when the
// value changed. Started once; it never stops.
class MacNetworkWatching {
public:
    using ChangeCallback = std::function<void(bool online)>;

    virtual ~MacNetworkWatching() = default;

    virtual bool isOnline() const = 0;
    void setOnChange(ChangeCallback callback) { m_onChange = std::move(callback); }
    const ChangeCallback& onChange() const { return m_onChange; }

    // Begins watching. A second call does nothing.
    virtual void start() = 0;

protected:
    void deliver(bool online) const {
        if (m_onChange) {
            m_onChange(online);
        }
    }

private:
    ChangeCallback m_onChange;
};

} // namespace qv
