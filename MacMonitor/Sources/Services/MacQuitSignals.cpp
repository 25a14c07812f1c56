/*
 * Delivers SIGTERM and SIGINT to the main thread through a self-pipe. The handler writes one byte
 * per signal into a non-blocking pipe, and a socket notifier on the read end calls the quit
 * callback once per byte from the event loop. When the pipe cannot be made, nothing is installed.
 */
#include "MacMonitor/Sources/Services/MacQuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {

// Holds -1 while no pipe exists, and the handler then writes nothing.
std::atomic<int> signalPipe{-1};

extern "C" void quitSignalArrived(int number) {
    // The write can change errno underneath the interrupted code, so its value is restored
    // afterwards.
    const int saved = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(number);
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

MacQuitSignals::MacQuitSignals(std::function<void()> onQuit, QObject* parent)
    : QObject(parent)
    , m_onQuit(std::move(onQuit)) {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    signalPipe.store(m_pipe[1]);
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MacQuitSignals::readSignals);
    struct sigaction action {};
    action.sa_handler = quitSignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

MacQuitSignals::~MacQuitSignals() {
    if (m_notifier) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        signalPipe.store(-1);
    }
    for (const int fd : m_pipe) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void MacQuitSignals::readSignals() {
    char bytes[16];
    ssize_t count = 0;
    // Reads until the non-blocking pipe is empty, so signals that piled up before the loop woke
    // are all handled.
    while ((count = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (m_onQuit) {
                m_onQuit();
            }
        }
    }
}

} // namespace qv
