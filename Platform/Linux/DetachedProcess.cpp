/*
 * Starts a program detached from the caller by forking twice. The intermediate child makes a new
 * session, forks the real child and exits at once, so the caller reaps it right away. A
 * close-on-exec pipe reports the outcome: after a successful execve it closes with nothing
 * written, and after a failure the child writes its errno.
 */
#include "Platform/DetachedProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv {

namespace {

// Only async-signal-safe calls from here on: the process may have other threads.
[[noreturn]] void failChild(int statusPipe) {
    // errno is saved before write can change it, and the caller reads exactly these bytes as the
    // failure code.
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(statusPipe, &error, sizeof error);
    ::_exit(127);
}

} // namespace

std::expected<void, int> DetachedProcess::start(const QString& program, const QStringList& arguments,
                                                const Options& options) {
    // Everything the child needs is prepared before forking.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> storage;
    // storage owns the bytes that argv points into. argv[0] is options.name when that is set,
    // otherwise the program path.
    storage.push_back(options.name ? QFile::encodeName(*options.name) : path);
    for (const QString& argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int input = options.standardInput.value_or(-1);
    const bool keepError = options.keepStandardError;

    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(status[0]);
        ::close(status[1]);
        return std::unexpected(error);
    }
    if (child == 0) {
        ::close(status[0]);
        if (::setsid() < 0) {
            failChild(status[1]);
        }
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            failChild(status[1]);
        }
        if (grandchild > 0) {
            ::_exit(0);
        }
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // dup2 leaves the copies without close-on-exec, so the new standard streams survive execve
        // while the original /dev/null descriptor does not.
        if (null < 0 || ::dup2(input >= 0 ? input : null, STDIN_FILENO) < 0 ||
            ::dup2(null, STDOUT_FILENO) < 0 || (!keepError && ::dup2(null, STDERR_FILENO) < 0)) {
            failChild(status[1]);
        }
        // Nothing above the standard three survives the exec.
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            failChild(status[1]);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Blocked signals and ignored dispositions survive execve, so both are reset to their
        // defaults for the new program.
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP) {
                ::signal(signal, SIG_DFL);
            }
        }
        ::execve(path.constData(), argv.data(), environ);
        failChild(status[1]);
    }
    ::close(status[1]);
    int childStatus = 0;
    // Only the intermediate child is waited for, and it exits right after its fork.
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        // The read blocks until every copy of the write end is closed, either at exec through
        // close-on-exec or at exit after a failure. Reading zero bytes means execve succeeded.
        got = ::read(status[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        return std::unexpected(error);
    }
    return {};
}

} // namespace qv
