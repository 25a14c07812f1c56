#pragma once

#include <QObject>

namespace qv {

// The desktop's choice between a light and a dark appearance, and its changes. Reading never blocks:
// `preference()` is `none` until the desktop has answered. Main thread only.
class ColorScheme : public QObject {
    Q_OBJECT

public:
    enum class Preference {
        none,  // the desktop states no choice (or cannot be asked)
        dark,  // the person prefers dark windows
        light, // the person prefers light windows
    };

    using QObject::QObject;
    ~ColorScheme() override = default;

    virtual Preference preference() const = 0;
    // Asks the desktop and follows its changes from then on (once).
    virtual void start() = 0;

Q_SIGNALS:
    // `preference()` has a new value.
    void changed();
};

} // namespace qv
