/*
 * Plays systemd-logind on a FakeBusServer. The manager path answers Inhibit and the session
 * lookups through answer, which runs on the server thread, while the session path is served with
 * no handler. The test's settings and the record of handed-out locks share m_mutex, since both
 * threads read and write them. Each Inhibit creates a pipe, keeps the read end and sends the write
 * end, so heldCount can later poll whether the holder has closed it.
 */
#include "Tests/Support/FakeLogind.h"

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qv::test {

namespace {

const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// The read end reports end-of-file once every copy of the write end is closed.
bool writerClosed(int readEnd) {
    // A zero timeout makes this a check rather than a wait. An error or no event counts as still
    // held.
    pollfd entry{readEnd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    // Nothing is ever written into the pipe, so readable or hung up can only mean the writer is
    // gone.
    return (entry.revents & (POLLHUP | POLLIN)) != 0;
}

} // namespace

FakeLogind::FakeLogind(FakeBusServer& server)
    : m_server(server) {
    m_server.serve(managerPath, [this](const QDBusMessage& call) { return answer(call); });
    // No handler here, so calls to the session path get only the Properties answers, from tables
    // never set in this file, and introspection.
    m_server.serve(QString::fromUtf16(sessionPath));
    // isServing reports whether the bus granted the name.
    m_serving = m_server.ownName(QStringLiteral("org.freedesktop.login1"));
}

FakeLogind::~FakeLogind() {
    const std::lock_guard lock(m_mutex);
    for (const auto& handed : m_handed) {
        ::close(handed.readEnd);
    }
}

void FakeLogind::setRefuseInhibit(bool refuse) {
    const std::lock_guard lock(m_mutex);
    m_refuse = refuse;
}

void FakeLogind::setNoSession(bool none) {
    const std::lock_guard lock(m_mutex);
    m_noSession = none;
}

std::optional<QDBusMessage> FakeLogind::answer(const QDBusMessage& call) {
    // The lock is held for the whole answer, pipe creation and record included, so the test's
    // reads always see each lock complete.
    const std::lock_guard lock(m_mutex);
    const QString member = call.member();
    if (member == QStringLiteral("Inhibit")) {
        if (m_refuse) {
            return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                         QStringLiteral("refused by the test"));
        }
        const auto arguments = call.arguments();
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return call.createErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
        }
        // Inhibit's arguments arrive in the order what, who, why, mode; a missing one reads as an
        // empty string.
        Handed handed{{arguments.value(0).toString(), arguments.value(1).toString(),
                       arguments.value(2).toString(), arguments.value(3).toString()},
                      ends[0]};
        m_handed.push_back(handed);
        // The reply carries its own copy; ours is closed at once, so only the holder keeps the lock.
        auto reply = call.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
        ::close(ends[1]);
        return reply;
    }
    if (member == QStringLiteral("GetSession") || member == QStringLiteral("GetSessionByPID")) {
        if (m_noSession) {
            return call.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                                         QStringLiteral("no session"));
        }
        return call.createReply(QVariant::fromValue(QDBusObjectPath(QString::fromUtf16(sessionPath))));
    }
    // Any other manager member yields nothing, which the server answers as an unknown method.
    return std::nullopt;
}

std::vector<FakeLogind::Inhibit> FakeLogind::inhibits() const {
    const std::lock_guard lock(m_mutex);
    std::vector<Inhibit> requests;
    for (const auto& handed : m_handed) {
        requests.push_back(handed.request);
    }
    return requests;
}

int FakeLogind::inhibitCount(const QString& what) const {
    const std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& handed : m_handed) {
        count += handed.request.what == what ? 1 : 0;
    }
    return count;
}

int FakeLogind::heldCount(const QString& what) const {
    const std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& handed : m_handed) {
        // A lock counts as held while its writer stays open. For example, two sleep locks handed
        // out and one closed by the holder give inhibitCount 2 and heldCount 1.
        count += handed.request.what == what && !writerClosed(handed.readEnd) ? 1 : 0;
    }
    return count;
}

void FakeLogind::sendPrepareForSleep(bool start) {
    m_server.emitSignal(managerPath, managerInterface, QStringLiteral("PrepareForSleep"), {start});
}

void FakeLogind::sendPrepareForShutdown(bool start) {
    m_server.emitSignal(managerPath, managerInterface, QStringLiteral("PrepareForShutdown"), {start});
}

void FakeLogind::sendLock() {
    m_server.emitSignal(QString::fromUtf16(sessionPath), sessionInterface, QStringLiteral("Lock"), {});
}

void FakeLogind::sendSessionActive(bool active) {
    // Only the signal is sent. The session's property tables are left as they are, so a Get for
    // Active still finds no such property.
    m_server.emitSignal(QString::fromUtf16(sessionPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("PropertiesChanged"),
                        {sessionInterface,
                         QVariant::fromValue(QVariantMap{{QStringLiteral("Active"), active}}),
                         QStringList()});
}

void FakeLogind::sendUnlock() {
    m_server.emitSignal(QString::fromUtf16(sessionPath), sessionInterface, QStringLiteral("Unlock"), {});
}

} // namespace qv::test
