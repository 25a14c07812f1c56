#include "MacMonitor/Sources/Install/MacInstallHelperConnection.h"

#include "Platform/DetachedProcess.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <coroutine>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

namespace {

// Suspends until `fd` is readable or `wait` has passed, and resumes through the event loop.
// Resumes with true when readable.
class ReadableWithin {
public:
    ReadableWithin(int fd, std::chrono::milliseconds wait)
        : m_fd(fd)
        , m_wait(wait) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        const auto finish = [this, waiting](bool readable) {
            if (m_finished) {
                return;
            }
            m_finished = true;
            m_readable = readable;
            m_notifier->setEnabled(false);
            m_timer->stop();
            // Never resume inside the notifier's or timer's own signal: the resumed code destroys them.
            QMetaObject::invokeMethod(
                m_timer.get(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [finish] { finish(true); });
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [finish] { finish(false); });
        m_timer->start(std::max(m_wait, std::chrono::milliseconds(0)));
    }

    bool await_resume() const noexcept { return m_readable; }

private:
    int m_fd;
    std::chrono::milliseconds m_wait;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_timer;
    bool m_finished = false;
    bool m_readable = false;
};

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

QString MacInstallHelperConnection::helperExecutable(const QString& appBundle) {
    return appBundle +
           QStringLiteral("/Contents/XPCServices/QuorvaleInstaller.xpc/Contents/MacOS/QuorvaleInstaller");
}

QCoro::Task<MacInstallHelperConnection::Exchanged>
MacInstallHelperConnection::exchange(QString helper, QByteArray request, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const Exchanged failed{std::nullopt, NoReply::failed};
    if (request.size() > MacInstallHelping::maximumMessageSize) {
        co_return failed;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        co_return failed;
    }
    Socket ours{ends[0]};
    {
        Socket theirs{ends[1]};
        if (!DetachedProcess::start(helper, {}, {.standardInput = theirs.fd, .keepStandardError = true})) {
            co_return failed;
        }
    }
    // The request fits the socket's buffer, so this does not block.
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t put = ::send(ours.fd, request.constData() + sent,
                                   static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            // The helper went before reading: it refused the caller.
            co_return Exchanged{std::nullopt,
                                errno == EPIPE || errno == ECONNRESET ? NoReply::refused : NoReply::failed};
        }
        sent += put;
    }
    ::shutdown(ours.fd, SHUT_WR);

    QByteArray reply;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(ours.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            reply.append(buffer, got);
            if (reply.size() > MacInstallHelping::maximumMessageSize) {
                co_return failed;
            }
            continue;
        }
        if (got == 0) {
            // Closed without a word: the helper refused the caller (or ended before answering).
            if (reply.isEmpty()) {
                co_return Exchanged{std::nullopt, NoReply::refused};
            }
            co_return Exchanged{reply};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == ECONNRESET && reply.isEmpty()) {
            // The helper closed with the request still unread.
            co_return Exchanged{std::nullopt, NoReply::refused};
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            co_return failed;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !co_await ReadableWithin(ours.fd, left)) {
            co_return Exchanged{std::nullopt, NoReply::late};
        }
    }
}

QCoro::Task<std::optional<QString>>
MacInstallHelperConnection::openInstalledIfCurrent(QString helper, std::chrono::milliseconds limit) {
    QByteArray request = MacInstallHelping::encodeRequest(MacInstallHelping::OpenInstalledIfCurrent{});
    const auto exchanged = co_await exchange(std::move(helper), std::move(request), limit);
    const auto& reply = exchanged.reply;
    const auto decoded = reply ? MacInstallHelping::decodeOpenReply(*reply) : std::nullopt;
    co_return decoded.value_or(std::nullopt);
}

QCoro::Task<MacInstallHelping::InstallReply>
MacInstallHelperConnection::install(QString helper, std::chrono::milliseconds limit) {
    QByteArray request = MacInstallHelping::encodeRequest(MacInstallHelping::Install{});
    const auto [reply, noReply] = co_await exchange(std::move(helper), std::move(request), limit);
    if (!reply && noReply == NoReply::refused) {
        co_return MacInstallHelping::InstallReply{std::nullopt, rawValue(MacInstallOutcome::failed),
                                                  std::nullopt};
    }
    const auto decoded = reply ? MacInstallHelping::decodeInstallReply(*reply) : std::nullopt;
    co_return decoded.value_or(MacInstallHelping::InstallReply{
        std::nullopt, rawValue(MacInstallOutcome::oldCopyInTheWay), std::nullopt});
}

QCoro::Task<bool> MacInstallHelperConnection::eject(QString helper, QString sourcePath,
                                                    std::chrono::milliseconds limit) {
    // The request is encoded in a statement of its own, never inside the co_await expression: GCC 12
    // destroys a temporary converted to the request variant inside a co_await expression one extra time,
    // which drops a reference the path's string does not hold and frees it while others still use it.
    QByteArray request = MacInstallHelping::encodeRequest(MacInstallHelping::Eject{std::move(sourcePath)});
    const auto exchanged = co_await exchange(std::move(helper), std::move(request), limit);
    const auto& reply = exchanged.reply;
    const auto decoded = reply ? MacInstallHelping::decodeEjectReply(*reply) : std::nullopt;
    co_return decoded.value_or(false);
}

} // namespace qv
