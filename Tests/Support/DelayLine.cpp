/*
 * Implements DelayLine. create opens a tun link inside a network namespace together with an
 * eventfd, and the constructor starts a thread that runs run() until the destructor sets the stop
 * flag and writes to the eventfd to wake it. run reads every packet waiting on the nonblocking tun
 * descriptor, stamps it with a due time of now plus the delay, and writes packets back in arrival
 * order once they are due. It counts the packets read and the writes the kernel refused, and waits
 * with a millisecond poll timeout far from a due time and with short sleeps close to one.
 */
#include "Tests/Support/DelayLine.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace qv::test {

std::expected<std::unique_ptr<DelayLine>, QString>
DelayLine::create(const NetworkNamespace& space, const QString& link, std::chrono::microseconds delay) {
    const QByteArray name = link.toLatin1();
    // IFNAMSIZ counts the terminating null, so a name may have at most IFNAMSIZ - 1 bytes. The
    // zeroed ifreq then keeps the copied name terminated.
    if (name.isEmpty() || name.size() >= IFNAMSIZ) {
        return std::unexpected(QStringLiteral("bad link name %1").arg(link));
    }
    // Opening the tun device makes the link in the namespace of the opening thread.
    const auto opened = space.runInside([&]() -> int {
        const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return -errno;
        }
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::memcpy(request.ifr_name, name.constData(), static_cast<std::size_t>(name.size()));
        if (::ioctl(fd, TUNSETIFF, &request) != 0) {
            const int error = errno;
            ::close(fd);
            return -error;
        }
        return fd;
    });
    // When runInside itself gave no result there is no errno to report, so EIO is used.
    if (!opened || *opened < 0) {
        return std::unexpected(
            QStringLiteral("cannot make the tun link %1: %2")
                .arg(link, QString::fromLocal8Bit(std::strerror(opened ? -*opened : EIO))));
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(*opened);
        return std::unexpected(QStringLiteral("no eventfd"));
    }
    return std::unique_ptr<DelayLine>(new DelayLine(*opened, wake, delay));
}

DelayLine::DelayLine(int tun, int wake, std::chrono::microseconds delay)
    : m_tun(tun)
    , m_wake(wake)
    , m_delay(delay)
    , m_thread([this] { run(); }) {
}

DelayLine::~DelayLine() {
    // The flag is set before the wake write, so the thread sees it as soon as poll returns.
    m_stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof(one));
    m_thread.join();
    ::close(m_tun);
    ::close(m_wake);
}

void DelayLine::run() {
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        std::vector<char> bytes;
    };
    std::deque<Held> held;
    std::vector<char> buffer(65536);
    while (!m_stop) {
        int timeoutMs = -1;
        if (!held.empty()) {
            // ceil rounds up, so poll does not wake before the front packet is due: 2.3 ms left
            // gives a 3 ms timeout.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(held.front().due - Clock::now());
            timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
        }
        pollfd watched[2] = {{m_tun, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Milliseconds are too coarse for the last stretch: sleep to the due time precisely.
        if (timeoutMs <= 1 && !held.empty()) {
            timeoutMs = 0;
        }
        if (::poll(watched, 2, timeoutMs) < 0 && errno != EINTR) {
            return;
        }
        // Drains the nonblocking descriptor until read returns nothing more, so a burst is taken
        // in one pass.
        for (;;) {
            const ssize_t got = ::read(m_tun, buffer.data(), buffer.size());
            if (got <= 0) {
                break;
            }
            // The due time is taken when the packet is read, so each packet is held for the delay
            // from that moment, however late poll woke.
            held.push_back({Clock::now() + m_delay, std::vector<char>(buffer.begin(), buffer.begin() + got)});
            ++m_packets;
        }
        const auto now = Clock::now();
        // Every packet gets the same delay and the deque keeps arrival order, so due times rise
        // from front to back and only the front needs checking.
        while (!held.empty() && held.front().due <= now) {
            if (::write(m_tun, held.front().bytes.data(), held.front().bytes.size()) < 0) {
                ++m_refused;
            }
            held.pop_front();
        }
        // With a zero timeout the loop would spin; a sleep of at most 200 µs keeps the wait close
        // to the due time without spinning.
        if (!held.empty() && timeoutMs == 0) {
            const auto wait = held.front().due - Clock::now();
            if (wait > std::chrono::microseconds(0) && wait < std::chrono::milliseconds(2)) {
                std::this_thread::sleep_for(std::min<Clock::duration>(wait, std::chrono::microseconds(200)));
            }
        }
    }
}

} // namespace qv::test
