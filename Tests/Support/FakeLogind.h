#pragma once

#include "Tests/Support/FakeBusServer.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace qv::test {

// systemd-logind as the program sees it, served on a private bus: Inhibit hands out the write end
// of a pipe and keeps the read end, so the test can tell when the holder closed the lock;
// GetSession and GetSessionByPID name one session; the test sends the manager's and the session's
// signals.
class FakeLogind {
public:
    static constexpr const char16_t* sessionPath = u"/org/freedesktop/login1/session/_31";

    struct Inhibit {
        QString what;
        QString who;
        QString why;
        QString mode;
    };

    // Owns "org.freedesktop.login1" on `server`'s bus.
    explicit FakeLogind(FakeBusServer& server);
    ~FakeLogind();

    bool isServing() const { return m_serving; }

    // Inhibit answers with an error while set.
    void setRefuseInhibit(bool refuse);
    // GetSession and GetSessionByPID answer "no session" while set.
    void setNoSession(bool none);

    std::vector<Inhibit> inhibits() const;
    // How many locks of `what` were handed out, and how many of those the holder still keeps open.
    int inhibitCount(const QString& what) const;
    int heldCount(const QString& what) const;

    void sendPrepareForSleep(bool start);
    void sendPrepareForShutdown(bool start);
    void sendLock();
    void sendUnlock();
    void sendSessionActive(bool active);

private:
    std::optional<QDBusMessage> answer(const QDBusMessage& call);

    struct Handed {
        Inhibit request;
        int readEnd = -1;
    };

    FakeBusServer& m_server;
    bool m_serving = false;
    mutable std::mutex m_mutex;
    bool m_refuse = false;
    bool m_noSession = false;
    std::vector<Handed> m_handed;
};

} // namespace qv::test
