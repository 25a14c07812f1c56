#pragma once

#include "Platform/LoginManager.h"

#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace qv::test {

// A login manager in memory. Each lock is a pipe whose read end the fake keeps, so `heldCount` tells
// how many locks of a kind the holder still keeps open. The test sends the signals with `Q_EMIT`.
class FakeLoginManager : public LoginManager {
public:
    ~FakeLoginManager() override {
        for (const auto& handed : m_handed) {
            ::close(handed.readEnd);
        }
    }

    // What `watch` answers; `inhibit` fails while `refuseInhibit` is set.
    bool reachable = true;
    bool refuseInhibit = false;
    int watchCalls = 0;

    std::expected<InhibitorLock, QString> inhibit(const InhibitorRequest& request) override {
        if (refuseInhibit) {
            return std::unexpected(QStringLiteral("refused by the test"));
        }
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return std::unexpected(QStringLiteral("no pipe"));
        }
        m_handed.push_back({request, ends[0]});
        return InhibitorLock(ends[1]);
    }

    bool watch() override {
        ++watchCalls;
        return reachable;
    }

    int inhibitCount(const QString& what) const {
        int count = 0;
        for (const auto& handed : m_handed) {
            count += handed.request.what == what ? 1 : 0;
        }
        return count;
    }

    int heldCount(const QString& what) const {
        int count = 0;
        for (const auto& handed : m_handed) {
            if (handed.request.what != what) {
                continue;
            }
            char byte = 0;
            const int flags = ::fcntl(handed.readEnd, F_GETFL);
            ::fcntl(handed.readEnd, F_SETFL, flags | O_NONBLOCK);
            // End-of-file (0) once the write end is closed; EAGAIN while it is open.
            count += ::read(handed.readEnd, &byte, 1) < 0 ? 1 : 0;
        }
        return count;
    }

    std::vector<InhibitorRequest> requests() const {
        std::vector<InhibitorRequest> all;
        for (const auto& handed : m_handed) {
            all.push_back(handed.request);
        }
        return all;
    }

private:
    struct Handed {
        InhibitorRequest request;
        int readEnd = -1;
    };
    std::vector<Handed> m_handed;
};

} // namespace qv::test
