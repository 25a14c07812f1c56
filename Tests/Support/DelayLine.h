#pragma once

#include "Tests/Support/NetworkNamespace.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <thread>

namespace qv::test {

// A fixed delay for every packet routed through a tun link: a thread reads each packet the kernel
// sends into the link, keeps it for `delay` and writes it back, so the kernel routes it on. With
// policy routing that sends a router namespace's forwarded traffic into the link, both directions
// of a path get the delay once (this kernel may lack the netem queue that would do it in place).
class DelayLine {
public:
    // Makes the tun link `link` inside `space` (down; the caller brings it up and routes into it).
    static std::expected<std::unique_ptr<DelayLine>, QString>
    create(const NetworkNamespace& space, const QString& link, std::chrono::microseconds delay);
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;
    ~DelayLine();

    // Packets delayed so far, and packets the kernel refused when they were written back.
    long long packets() const { return m_packets.load(); }
    long long refused() const { return m_refused.load(); }

private:
    DelayLine(int tun, int wake, std::chrono::microseconds delay);
    void run();

    int m_tun = -1;
    int m_wake = -1;
    std::chrono::microseconds m_delay;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_packets{0};
    std::atomic<long long> m_refused{0};
    std::thread m_thread;
};

} // namespace qv::test
