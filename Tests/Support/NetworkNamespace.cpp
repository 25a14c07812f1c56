/*
 * Manages network namespaces through iproute2's `ip` program and the setns system call. Every
 * command funnels through runProgram, which merges output, bounds the wait and reports a failed
 * start, crash or timeout as exit code -1. availability() probes once per process, first sweeping
 * namespaces left by dead test processes. create() depends on that verdict, adds a uniquely named
 * namespace and prepares it, and the destructor kills started processes before deleting it.
 * enter() moves only the calling thread, and setSysctl relies on it through runInside.
 */
#include "Tests/Support/NetworkNamespace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace qv::test {

namespace {

const QString kNamespaceFolder = QStringLiteral("/run/netns");

// PATH first, then the sbin folders, which a user's PATH may leave out; empty when neither has it.
QString ipProgram() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (!found.isEmpty()) {
        return found;
    }
    return QStandardPaths::findExecutable(QStringLiteral("ip"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

NetworkNamespace::CommandResult runProgram(const QString& program, const QStringList& arguments,
                                           std::chrono::milliseconds limit) {
    NetworkNamespace::CommandResult result;
    if (program.isEmpty()) {
        result.output = "program not found";
        return result;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The limit applies to starting and again to finishing, and a killed process gets up to 1 s
    // more, so a call can last about twice the limit.
    if (!process.waitForStarted(int(limit.count()))) {
        result.output = process.errorString().toUtf8();
        return result;
    }
    if (!process.waitForFinished(int(limit.count()))) {
        process.kill();
        process.waitForFinished(1000);
        result.output = process.readAll() + "\n(ran out of time)";
        return result;
    }
    result.output = process.readAll();
    // A crash gives -1, so ok() holds only for a normal exit with status 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

NetworkNamespace::CommandResult runIp(const QStringList& arguments) {
    return runProgram(ipProgram(), arguments, std::chrono::seconds(10));
}

QString describe(const QStringList& command, const NetworkNamespace::CommandResult& result) {
    return QStringLiteral("`%1` failed (%2): %3")
        .arg(command.join(QLatin1Char(' ')))
        .arg(result.exitCode)
        .arg(QString::fromUtf8(result.output).trimmed());
}

// Deletes namespaces named by this helper whose process no longer runs.
void sweepLeftovers() {
    // Takes the pid from names this helper makes: "qv-4242-3-router" gives 4242.
    static const QRegularExpression pattern(QStringLiteral("^qv-(\\d+)-\\d+-"));
    const QStringList entries =
        QDir(kNamespaceFolder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const auto match = pattern.match(entry);
        if (!match.hasMatch()) {
            continue;
        }
        const pid_t pid = match.captured(1).toInt();
        // Deleted only when kill(pid, 0) fails with ESRCH (no such process); a pid that exists
        // under another user, or this process's own, keeps its namespaces.
        if (pid > 0 && pid != getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
            runIp({QStringLiteral("netns"), QStringLiteral("delete"), entry});
        }
    }
}

struct Availability {
    bool available = false;
    QString reason;
};

const Availability& availability() {
    // A function-local static, so the probe runs once even with concurrent callers and every later
    // call returns the same verdict and reason.
    static const Availability checked = [] {
        Availability result;
        if (ipProgram().isEmpty()) {
            result.reason =
                QStringLiteral("network namespaces unavailable: iproute2's `ip` is not installed");
            return result;
        }
        sweepLeftovers();
        // create() pre-increments the counter from 0, so its numbers start at 1 and the probe's 0
        // never clashes with them.
        const QString probe = QStringLiteral("qv-%1-0-probe").arg(getpid());
        const auto added = runIp({QStringLiteral("netns"), QStringLiteral("add"), probe});
        if (!added.ok()) {
            result.reason = QStringLiteral("network namespaces unavailable (needs root or CAP_NET_ADMIN): %1")
                                .arg(QString::fromUtf8(added.output).trimmed());
            return result;
        }
        runIp({QStringLiteral("netns"), QStringLiteral("delete"), probe});
        result.available = true;
        return result;
    }();
    return checked;
}

// Atomic so parallel create() calls in one process get distinct numbers.
std::atomic<int> namespaceCounter{0};

} // namespace

NetworkNamespace::Entered::~Entered() {
    // Only a guard from a successful enter() holds a descriptor; a moved-from or failed one holds
    // -1 and does nothing.
    if (m_previous >= 0) {
        ::setns(m_previous, CLONE_NEWNET);
        ::close(m_previous);
    }
}

bool NetworkNamespace::available() {
    return availability().available;
}

QString NetworkNamespace::unavailableReason() {
    return availability().reason;
}

NetworkNamespace::NetworkNamespace(QString name)
    : m_name(std::move(name)) {
}

// Running processes are killed first, each given up to 2 s to exit, before the namespace is
// deleted.
NetworkNamespace::~NetworkNamespace() {
    for (auto& process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    m_processes.clear();
    // Deleting the namespace takes its links with it; a veth pair dies with either end.
    runIp({QStringLiteral("netns"), QStringLiteral("delete"), m_name});
}

std::expected<std::unique_ptr<NetworkNamespace>, QString> NetworkNamespace::create(const QString& label) {
    if (!available()) {
        return std::unexpected(unavailableReason());
    }
    // Pid 4242, third namespace, label "router" gives "qv-4242-3-router".
    const QString name = QStringLiteral("qv-%1-%2-%3").arg(getpid()).arg(++namespaceCounter).arg(label);
    const QStringList add = {QStringLiteral("netns"), QStringLiteral("add"), name};
    if (const auto added = runIp(add); !added.ok()) {
        return std::unexpected(describe(add, added));
    }
    // Owned from here, so returning a failure destroys it and its destructor deletes the namespace
    // just added.
    std::unique_ptr<NetworkNamespace> made(new NetworkNamespace(name));
    const QStringList up = {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                            QStringLiteral("up")};
    if (const auto raised = made->ip(up); !raised.ok()) {
        return std::unexpected(describe(up, raised));
    }
    // The range 0 to 2147483647 covers every group id, so any process inside may open ICMP ping
    // sockets.
    if (auto widened =
            made->setSysctl(QStringLiteral("net/ipv4/ping_group_range"), QStringLiteral("0 2147483647"));
        !widened) {
        return std::unexpected(widened.error());
    }
    return made;
}

std::expected<void, QString> NetworkNamespace::connect(NetworkNamespace& first, const QString& firstLink,
                                                       const QString& firstAddress, NetworkNamespace& second,
                                                       const QString& secondLink,
                                                       const QString& secondAddress) {
    // Both ends are made in `first`; `netns` moves the peer end straight into `second`.
    const QStringList add = {QStringLiteral("link"),
                             QStringLiteral("add"),
                             firstLink,
                             QStringLiteral("type"),
                             QStringLiteral("veth"),
                             QStringLiteral("peer"),
                             QStringLiteral("name"),
                             secondLink,
                             QStringLiteral("netns"),
                             second.name()};
    if (const auto added = first.ip(add); !added.ok()) {
        return std::unexpected(describe(add, added));
    }
    const std::pair<NetworkNamespace*, std::pair<QString, QString>> ends[] = {
        {&first, {firstLink, firstAddress}}, {&second, {secondLink, secondAddress}}};
    // Each end is addressed, then raised, in its own namespace; the first failure returns at once
    // and leaves the steps already done in place.
    for (const auto& [space, end] : ends) {
        const QStringList address = {QStringLiteral("address"), QStringLiteral("add"), end.second,
                                     QStringLiteral("dev"), end.first};
        if (const auto added = space->ip(address); !added.ok()) {
            return std::unexpected(describe(address, added));
        }
        const QStringList up = {QStringLiteral("link"), QStringLiteral("set"), end.first,
                                QStringLiteral("up")};
        if (const auto raised = space->ip(up); !raised.ok()) {
            return std::unexpected(describe(up, raised));
        }
    }
    return {};
}

NetworkNamespace::CommandResult NetworkNamespace::run(const QStringList& command,
                                                      std::chrono::milliseconds limit) const {
    return runProgram(ipProgram(),
                      QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_name} + command, limit);
}

NetworkNamespace::CommandResult NetworkNamespace::ip(const QStringList& arguments) const {
    // ip's -n option names the namespace to act on, without `netns exec`.
    return runIp(QStringList{QStringLiteral("-n"), m_name} + arguments);
}

QProcess* NetworkNamespace::start(const QStringList& command) {
    auto process = std::make_unique<QProcess>();
    // Standard error goes to the test's own; standard output stays readable on the returned
    // process.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(ipProgram(),
                   QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_name} + command);
    // A process that did not start is destroyed here with its unique_ptr.
    if (!process->waitForStarted(5000)) {
        return nullptr;
    }
    m_processes.push_back(std::move(process));
    // Owned by this object; valid until teardown.
    return m_processes.back().get();
}

std::expected<void, QString> NetworkNamespace::setSysctl(const QString& key, const QString& value) const {
    // Files under /proc/sys/net belong to the namespace of the thread that opens them.
    const QString path = QStringLiteral("/proc/sys/") + key;
    // Returns an empty string on success, else the file's error text; nothing at all when the
    // thread could not enter.
    const auto written = runInside([&]() -> QString {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return file.errorString();
        }
        if (file.write(value.toUtf8()) < 0 || !file.flush()) {
            return file.errorString();
        }
        return QString();
    });
    if (!written) {
        return std::unexpected(QStringLiteral("cannot enter namespace %1").arg(m_name));
    }
    if (!written->isEmpty()) {
        return std::unexpected(QStringLiteral("cannot write %1 in %2: %3").arg(path, m_name, *written));
    }
    return {};
}

std::expected<void, QString> NetworkNamespace::setAnswersPings(bool answers) const {
    // The sysctl is 1 to ignore pings, so answers true writes 0.
    return setSysctl(QStringLiteral("net/ipv4/icmp_echo_ignore_all"),
                     answers ? QStringLiteral("0") : QStringLiteral("1"));
}

std::expected<void, QString> NetworkNamespace::setDefaultRoute(const QString& gateway) const {
    // replace adds the default route or overwrites the one present.
    const QStringList route = {QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"),
                               QStringLiteral("via"), gateway};
    if (const auto added = ip(route); !added.ok()) {
        return std::unexpected(describe(route, added));
    }
    return {};
}

std::optional<unsigned> NetworkNamespace::interfaceIndex(const QString& link) const {
    const auto shown = ip(
        {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("dev"), link});
    if (!shown.ok()) {
        return std::nullopt;
    }
    // "<index>: <name>@...: <flags> ..."
    bool parsed = false;
    // For "7: veth0@if6: <...>" the text before the first ':' parses to 7.
    const unsigned index =
        QString::fromUtf8(shown.output.left(shown.output.indexOf(':'))).trimmed().toUInt(&parsed);
    // Index 0 is never a real link, so it counts as not found.
    if (!parsed || index == 0) {
        return std::nullopt;
    }
    return index;
}

NetworkNamespace::Entered NetworkNamespace::enter() const {
    // A descriptor of this thread's namespace, not the process's, to return to later.
    const int previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (previous < 0) {
        return Entered(-1);
    }
    const QByteArray path = (kNamespaceFolder + QLatin1Char('/') + m_name).toLocal8Bit();
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (target < 0) {
        ::close(previous);
        return Entered(-1);
    }
    // setns moves only the calling thread; the namespace stays bound to its file under /run/netns,
    // so its descriptor can be closed right away.
    const int entered = ::setns(target, CLONE_NEWNET);
    ::close(target);
    // Each failure closes what it opened and returns a guard whose ok() is false.
    if (entered != 0) {
        ::close(previous);
        return Entered(-1);
    }
    return Entered(previous);
}

} // namespace qv::test
