#pragma once

#include <QObject>

namespace qv {

// Tells that the system's network configuration (links, addresses, routes) changed. A burst of
// changes is reported as one `changed()` signal, on the thread the object lives on.
class NetworkChanges : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~NetworkChanges() override = default;

    // Starts listening. Returns whether changes will be reported; a second call after a success does
    // nothing and returns true.
    virtual bool start() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace qv
