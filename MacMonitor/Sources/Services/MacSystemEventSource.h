#pragma once

#include "MacMonitor/Sources/Services/MacSystemEvent.h"

#include <functional>
#include <utility>

namespace qv {

// Turns the system's signals into `MacSystemEvent`s, delivered to one callback on the main thread.
// Started once; it never stops.
class MacSystemEventSource {
public:
    using EventCallback = std::function<void(MacSystemEvent)>;

    virtual ~MacSystemEventSource() = default;

    // The callback for every event from now on; an empty one drops them.
    void setOnEvent(EventCallback callback) { m_onEvent = std::move(callback); }
    const EventCallback& onEvent() const { return m_onEvent; }

    // Begins delivering events. A second call does nothing.
    virtual void start() = 0;

protected:
    // Calls the callback when one is set.
    void deliver(MacSystemEvent event) const {
        if (m_onEvent) {
            m_onEvent(event);
        }
    }

private:
    EventCallback m_onEvent;
};

} // namespace qv
