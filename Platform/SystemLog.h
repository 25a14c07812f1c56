#pragma once

#include <QString>

namespace qv {

// One channel of the system log: a subsystem and a category fixed at creation. Every line is
// visible in full (nothing is redacted), so callers never pass secrets. Safe to use from any thread.
class SystemLog {
public:
    virtual ~SystemLog() = default;

    // Writes `text` as one entry at the default level. The text is data, never a format.
    virtual void write(const QString& text) = 0;
};

} // namespace qv
