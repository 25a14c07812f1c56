#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

class QProcess;
class QTemporaryDir;

// Skips the current GoogleTest test, saying why, where a private message bus cannot be started.
#define QV_SKIP_WITHOUT_PRIVATE_BUS(bus)                                                                     \
    do {                                                                                                     \
        if (!(bus)) {                                                                                        \
            GTEST_SKIP() << "a private D-Bus daemon could not be started: " << (bus).error().toStdString();  \
        }                                                                                                    \
    } while (false)

namespace qv::test {

// A dbus-daemon of its own for one test, listening on a socket in a fresh temporary folder and
// ended with this object. Any connection may own any name on it, so fakes can stand in for system
// services.
class PrivateBus {
public:
    static std::expected<std::unique_ptr<PrivateBus>, QString> start();
    ~PrivateBus();

    QString address() const { return m_address; }

    // A new connection for the code under test (made on the calling thread's side; unique name).
    QDBusConnection connect();

private:
    PrivateBus() = default;

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QStringList m_connectionNames;
};

// Spins the calling thread's event loop until `condition` holds or `limit` passes; returns whether
// it holds.
bool spinUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// Spins the event loop for `duration`.
void spinFor(std::chrono::milliseconds duration);

} // namespace qv::test
