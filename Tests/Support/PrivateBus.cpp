/*
 * Starts a dbus-daemon of a test's own, hands out named connections to it and tears both down.
 * `start` writes a session-type bus configuration into a fresh temporary folder, launches the
 * daemon without forking and reads the address it prints on standard output. `connect` records
 * each connection name so the destructor can drop every connection before it ends the daemon.
 * `spinUntil` and `spinFor` run the calling thread's event loop in short slices, so queued D-Bus
 * replies and signals are delivered while a test waits.
 */
#include "Tests/Support/PrivateBus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

namespace qv::test {

std::expected<std::unique_ptr<PrivateBus>, QString> PrivateBus::start() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        return std::unexpected(QStringLiteral("dbus-daemon is not installed (Debian package dbus)"));
    }
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    // The XXXXXX becomes a random suffix. Members are destroyed in reverse order of declaration,
    // so the folder and its socket are removed only after the destructor body has ended the
    // daemon.
    bus->m_folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qv-bus-XXXXXX"));
    if (!bus->m_folder->isValid()) {
        return std::unexpected(QStringLiteral("no temporary folder for the bus socket"));
    }
    const QString configPath = bus->m_folder->filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        return std::unexpected(QStringLiteral("the bus configuration could not be written"));
    }
    const QString text =
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(bus->m_folder->path());
    config.write(text.toUtf8());
    config.close();

    bus->m_daemon = std::make_unique<QProcess>();
    bus->m_daemon->setProgram(daemon);
    // --print-address=1 makes the daemon write its address to descriptor 1. SeparateChannels keeps
    // its error output apart, so the first line read from standard output is the address alone.
    bus->m_daemon->setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1")});
    bus->m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    bus->m_daemon->start();
    if (!bus->m_daemon->waitForStarted(5000)) {
        return std::unexpected(QStringLiteral("dbus-daemon did not start: ") + bus->m_daemon->errorString());
    }
    // The wait is 5000 ms in total, not per read. Each waitForReadyRead gets only the time left,
    // and a failed wait (a timeout, or the daemon exiting) ends the loop early.
    QDeadlineTimer deadline(5000);
    while (!bus->m_daemon->canReadLine() && !deadline.hasExpired()) {
        if (!bus->m_daemon->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
    }
    // On this and every earlier early return, `bus` is destroyed, and its destructor ends a daemon
    // that is still running.
    if (!bus->m_daemon->canReadLine()) {
        return std::unexpected(QStringLiteral("dbus-daemon gave no address: ") +
                               QString::fromUtf8(bus->m_daemon->readAllStandardError()));
    }
    bus->m_address = QString::fromUtf8(bus->m_daemon->readLine()).trimmed();
    return bus;
}

PrivateBus::~PrivateBus() {
    // Each connection made by `connect` is dropped by name before the daemon goes away.
    for (const auto& name : m_connectionNames) {
        QDBusConnection::disconnectFromBus(name);
    }
    if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
        m_daemon->terminate();
        // terminate sends SIGTERM. If the daemon has not exited after 3000 ms it is killed, with a
        // second wait of up to 3000 ms.
        if (!m_daemon->waitForFinished(3000)) {
            m_daemon->kill();
            m_daemon->waitForFinished(3000);
        }
    }
}

QDBusConnection PrivateBus::connect() {
    // The counter is static and atomic and shared by all buses in the process, so no two
    // connections get the same name. Qt returns the existing connection when connectToBus is given
    // a name already in use.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("qv-test-bus-%1").arg(counter.fetch_add(1));
    m_connectionNames.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

// The condition is checked before any spinning, so one that already holds returns true even with a
// zero limit. Each round processes events for at most 10 ms and then sleeps 2 ms.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// A zero or negative duration returns at once, without processing any events.
void spinFor(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

} // namespace qv::test
