/*
 * Runs a private session bus and a GNOME Keyring daemon for the whole test process, started at
 * most once through `shared`. `start` makes a temporary folder with home, data, config, cache and
 * run subfolders, writes a bus configuration, spawns dbus-daemon with HOME and the XDG variables
 * pointed into that folder, and reads the bus address from a pipe. It then spawns the keyring
 * daemon on that bus, feeds it the login password on standard input, and polls until
 * org.freedesktop.secrets is registered. Only after that does it point this process's
 * DBUS_SESSION_BUS_ADDRESS at the private bus. `end` stops the keyring, then the bus, and deletes
 * the folder.
 */
#include "Tests/Support/PrivateSecretService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The process's own environment, which `environmentWith` copies for the children.
extern char** environ;

namespace qv::test {

namespace {

using namespace std::chrono_literals;

// The current environment with `overrides` (NAME=value) put in place.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // The name keeps its '=', so an override "HOME=..." replaces "HOME=/x" but not
        // "HOMEDIR=/y". An entry with no '=' gives npos + 1 = 0, an empty name that every override
        // starts with, so such an entry is dropped whenever any override is given.
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& item : overrides) {
            replaced = replaced || item.rfind(name, 0) == 0;
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// Starts `arguments` with its standard input and output on the given descriptors (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int input,
            int output) {
    // Standard error of every child always goes to /dev/null. dup2 clears close-on-exec on the
    // target descriptor, so a pipe end made with O_CLOEXEC survives exec only as descriptor 0 or
    // 1.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& item : environment) {
        envp.push_back(const_cast<char*>(item.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a full path, as
    // findExecutable returns.
    const int result =
        posix_spawn(&pid, arguments.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

// The call blocks in waitpid until the child has exited. Resetting the id to -1 makes later calls
// do nothing, for example when `end` runs and the destructor then runs it again.
void stop(pid_t& pid) {
    if (pid > 0) {
        // A process held still would not end.
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
}

} // namespace

PrivateSecretService* PrivateSecretService::shared(QString* whyNot) {
    // `tried` makes the start happen once per process. A failure is remembered and reported to
    // every later caller without a retry. The service object is destroyed at static destruction,
    // and its destructor runs `end`.
    static std::unique_ptr<PrivateSecretService> service;
    static QString failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto started = std::unique_ptr<PrivateSecretService>(new PrivateSecretService());
        // An empty string means success. On failure `started` is destroyed when `shared` returns,
        // and its destructor stops whatever was spawned and removes the folder.
        failure = started->start();
        if (failure.isEmpty()) {
            service = std::move(started);
        }
    }
    if (!service && whyNot != nullptr) {
        *whyNot = failure;
    }
    return service.get();
}

QString PrivateSecretService::start() {
    const QString busProgram = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyringProgram = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (busProgram.isEmpty() || keyringProgram.isEmpty()) {
        return QStringLiteral("needs dbus-daemon and gnome-keyring-daemon (packages dbus, gnome-keyring)");
    }
    // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the new folder's path.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/quorvale-secret-service-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return QStringLiteral("cannot make a temporary folder");
    }
    m_folder = QString::fromLocal8Bit(pattern);
    // chmod sets 0700 whatever the umask is. The run folder becomes XDG_RUNTIME_DIR, which the XDG
    // base directory spec requires to be owner-only.
    for (const auto* sub : {"home", "data", "config", "cache", "run"}) {
        QDir(m_folder).mkdir(QString::fromLatin1(sub));
        ::chmod((pattern + '/' + sub).constData(), 0700);
    }
    const QString config = m_folder + QStringLiteral("/bus.conf");
    QFile configFile(config);
    if (!configFile.open(QIODevice::WriteOnly)) {
        return QStringLiteral("cannot write the bus configuration");
    }
    // No <servicedir>: nothing is started on demand, so only the daemon below answers.
    configFile.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=" +
                     pattern +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n");
    configFile.close();

    const std::string root = pattern.toStdString();
    std::vector<std::string> overrides{
        "HOME=" + root + "/home", "XDG_DATA_HOME=" + root + "/data", "XDG_CONFIG_HOME=" + root + "/config",
        "XDG_CACHE_HOME=" + root + "/cache", "XDG_RUNTIME_DIR=" + root + "/run"};

    // O_CLOEXEC keeps the parent's ends of the pipe out of the child. Closing the write end right
    // after spawning lets `read` see end-of-file once the daemon closes its output or dies.
    int addressPipe[2];
    if (::pipe2(addressPipe, O_CLOEXEC) != 0) {
        return QStringLiteral("cannot make a pipe");
    }
    m_bus = spawn(
        {busProgram.toStdString(), "--config-file=" + config.toStdString(), "--nofork", "--print-address=1"},
        environmentWith(overrides), -1, addressPipe[1]);
    ::close(addressPipe[1]);
    QByteArray address;
    pollfd watch{addressPipe[0], POLLIN, 0};
    // Reading stops at the first newline, at end-of-file or a read error, or when poll waits 5000
    // ms without data. The limit applies to each wait, not to the whole loop.
    while (!address.contains('\n') && ::poll(&watch, 1, 5000) > 0) {
        char buffer[512];
        const auto got = ::read(addressPipe[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        address.append(buffer, got);
    }
    ::close(addressPipe[0]);
    m_busAddress = address.trimmed();
    if (m_bus < 0 || m_busAddress.isEmpty()) {
        return QStringLiteral("the private session bus did not start");
    }

    overrides.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_busAddress.toStdString());
    int passwordPipe[2];
    if (::pipe2(passwordPipe, O_CLOEXEC) != 0) {
        return QStringLiteral("cannot make a pipe");
    }
    // --unlock makes the daemon read the login password from its standard input, the read end of
    // this pipe. Its output goes to /dev/null.
    m_keyring = spawn({keyringProgram.toStdString(), "--unlock", "--components=secrets", "--foreground"},
                      environmentWith(overrides), passwordPipe[0], -1);
    ::close(passwordPipe[0]);
    // The throw-away login keyring's password. It must not be empty: with an empty one the daemon
    // creates no login keyring, and the default collection is missing.
    const QByteArray password = keyringPassword();
    // Closing the write end after the password lets the daemon see where the password ends.
    const bool sent = ::write(passwordPipe[1], password.constData(), password.size()) == password.size();
    ::close(passwordPipe[1]);
    if (!sent) {
        return QStringLiteral("cannot hand the keyring its password");
    }
    if (m_keyring < 0) {
        return QStringLiteral("gnome-keyring-daemon did not start");
    }

    const QString connectionName = QStringLiteral("quorvale-private-secret-service");
    bool registered = false;
    {
        // The connection object lives only inside this block, so no handle remains when the
        // connection is dropped by name below.
        auto bus = QDBusConnection::connectToBus(QString::fromLatin1(m_busAddress), connectionName);
        // Up to 200 checks, 50 ms apart, allow about 10 seconds for the keyring to register. The
        // loop stops early if the connection is lost.
        for (int attempt = 0; attempt < 200 && bus.isConnected() && !registered; ++attempt) {
            registered = bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
            if (!registered) {
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    if (!registered) {
        return QStringLiteral("gnome-keyring-daemon did not offer the Secret Service");
    }
    // This is set only after every step has succeeded, so a failed start leaves the process's
    // session bus address as it was.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
    return {};
}

PrivateSecretService::~PrivateSecretService() {
    end();
}

void PrivateSecretService::stopAnswering() {
    // The id is checked because kill with -1 would signal every process the caller may signal.
    if (m_keyring > 0) {
        ::kill(m_keyring, SIGSTOP);
    }
}

void PrivateSecretService::answerAgain() {
    if (m_keyring > 0) {
        ::kill(m_keyring, SIGCONT);
    }
}

void PrivateSecretService::end() {
    // The keyring, a client of the bus, is stopped before the bus.
    stop(m_keyring);
    stop(m_bus);
    if (!m_folder.isEmpty()) {
        QDir(m_folder).removeRecursively();
        // Clearing the path makes a second `end` skip the removal.
        m_folder.clear();
    }
}

} // namespace qv::test
