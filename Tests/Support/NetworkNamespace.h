#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class QProcess;

// Skips the current GoogleTest test, saying why, where network namespaces cannot be made.
#define QV_SKIP_WITHOUT_NETWORK_NAMESPACES()                                                                 \
    do {                                                                                                     \
        if (!::qv::test::NetworkNamespace::available()) {                                                    \
            GTEST_SKIP() << ::qv::test::NetworkNamespace::unavailableReason().toStdString();                 \
        }                                                                                                    \
    } while (false)

namespace qv::test {

// A network namespace made for one test and deleted with this object, together with every link
// inside it and every process started in it.
//
// Names are unique per process and call ("qv-<pid>-<n>-<label>"), so tests may run in parallel.
// Namespaces left behind by a test process that died are swept the first time `available()` runs.
//
// Three ways to put code inside:
// - `run` / `start`: a command through `ip netns exec` (waited for, or kept running until teardown).
// - `enter()`: moves the calling thread (usually the test's main thread, where the code under test
//   and its event loop live) into the namespace until the guard ends. Only the calling thread moves;
//   a socket keeps the namespace it was made in, so objects built while entered stay inside. Threads
//   started while entered inherit the namespace; threads that already run (thread pools) do not.
// - `runInside(fn)`: runs `fn` on a fresh thread inside the namespace and waits for it; handy for
//   opening a socket there (for example a TCP listener in a router namespace: a listening socket
//   completes handshakes without anybody calling accept).
class NetworkNamespace {
public:
    struct CommandResult {
        int exitCode = -1; // -1 when the command could not start, crashed or ran out of time
        QByteArray output; // standard output and standard error, merged
        bool ok() const { return exitCode == 0; }
    };

    // Restores the thread's previous namespace when it ends.
    class Entered {
    public:
        Entered(Entered&& other) noexcept
            : m_previous(std::exchange(other.m_previous, -1)) {}
        Entered& operator=(Entered&&) = delete;
        ~Entered();
        bool ok() const { return m_previous >= 0; }

    private:
        friend class NetworkNamespace;
        explicit Entered(int previous)
            : m_previous(previous) {}
        int m_previous = -1;
    };

    // Whether this process can make namespaces here (root or CAP_NET_ADMIN, iproute2 present).
    // Checked once by making and deleting a namespace.
    static bool available();
    // Why not, in words fit for a test's skip message; empty when available.
    static QString unavailableReason();

    // An empty namespace with its loopback up and unprivileged ping sockets allowed for every
    // group (net.ipv4.ping_group_range is per namespace).
    static std::expected<std::unique_ptr<NetworkNamespace>, QString> create(const QString& label);

    // Joins `first` and `second` by a veth pair: `firstLink` in `first` with `firstAddress`
    // (CIDR, e.g. "10.77.0.2/24"), `secondLink` in `second` with `secondAddress`; both ends up.
    // Link names only have to be unique inside their own namespace.
    static std::expected<void, QString> connect(NetworkNamespace& first, const QString& firstLink,
                                                const QString& firstAddress, NetworkNamespace& second,
                                                const QString& secondLink, const QString& secondAddress);

    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;
    ~NetworkNamespace();

    const QString& name() const { return m_name; }

    // Runs `command` (program and arguments) inside and waits for it, at most `limit`.
    CommandResult run(const QStringList& command,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // `ip -n <name> <arguments>`.
    CommandResult ip(const QStringList& arguments) const;
    // Starts `command` inside and leaves it running; killed at teardown. Null when it did not start.
    QProcess* start(const QStringList& command);

    // Writes a sysctl of this namespace, e.g. ("net/ipv4/icmp_echo_ignore_all", "1").
    std::expected<void, QString> setSysctl(const QString& key, const QString& value) const;
    // Whether the kernel of this namespace answers ICMP echo requests (it does by default).
    std::expected<void, QString> setAnswersPings(bool answers) const;
    std::expected<void, QString> setDefaultRoute(const QString& gateway) const;
    // The index of a link inside this namespace; nothing when there is no such link.
    std::optional<unsigned> interfaceIndex(const QString& link) const;

    // Moves the calling thread into this namespace; see the class comment. Check `ok()`.
    [[nodiscard]] Entered enter() const;

    // Runs `fn` on a new thread that has entered this namespace and returns its result. Nothing
    // when the thread could not enter.
    template <typename F>
    auto runInside(F&& fn) const {
        using R = std::invoke_result_t<F>;
        using Out = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
        Out out{};
        std::exception_ptr failure;
        std::thread worker([&] {
            const Entered inside = enter();
            if (!inside.ok()) {
                return;
            }
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    out = true;
                } else {
                    out.emplace(fn());
                }
            } catch (...) {
                failure = std::current_exception();
            }
        });
        worker.join();
        if (failure) {
            std::rethrow_exception(failure);
        }
        return out;
    }

private:
    explicit NetworkNamespace(QString name);

    QString m_name;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace qv::test
