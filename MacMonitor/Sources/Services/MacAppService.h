#pragma once

#include <QString>

#include <expected>

namespace qv {

// A service the system starts at login on the application's behalf.
class MacAppService {
public:
    enum class Status {
        notRegistered = 0,
        enabled = 1,
        // Registered, waiting for the person's approval in the system settings.
        requiresApproval = 2,
        // The system has no such service (or no means to start one).
        notFound = 3,
    };

    virtual ~MacAppService() = default;

    virtual Status status() = 0;
    // Failures carry a description fit to show the person.
    virtual std::expected<void, QString> registerService() = 0;
    virtual std::expected<void, QString> unregisterService() = 0;
};

} // namespace qv
