/*
 * Runs the built program as a separate process in an isolated setting for end-to-end tests. The
 * rig needs root and owns a temporary folder with a private home, XDG folders and a password
 * database, a RouterNetwork whose home namespace holds both the program and a MonitoringStandIn
 * service, and, when a test asks for one, an Xvfb display with a tray host. create checks the
 * preconditions, then setUp makes the folders, the network and the service in that order. start
 * launches every process through "ip netns exec" with a trimmed environment and a marker variable,
 * and programProcesses finds the program again through /proc by its name and that marker. The
 * destructor ends the program first, then the rig's own processes, then the service.
 */
#include "Tests/Support/EndToEndRig.h"

#include "Platform/Linux/SecretServiceStore.h"
#include "Tests/Support/NetworkNamespace.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/PrivateMounts.h"
#include "Tests/Support/PrivateSecretService.h"
#include "Tests/Support/RouterNetwork.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace qv::test {

namespace {

using namespace std::chrono_literals;

const QString kExecutableName = QStringLiteral("QuorvaleMonitor");

// Returns empty on any open failure, which callers treat as a process that is gone or as missing
// data.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::expected<std::unique_ptr<EndToEndRig>, QString> EndToEndRig::create() {
    if (::geteuid() != 0) {
        return std::unexpected(QStringLiteral("the end-to-end rig needs root for its network and mount "
                                              "namespaces"));
    }
    if (!NetworkNamespace::available()) {
        return std::unexpected(NetworkNamespace::unavailableReason());
    }
    if (!QFileInfo::exists(developmentExecutable())) {
        return std::unexpected(QStringLiteral("the development copy is not built: ") +
                               developmentExecutable());
    }
    QString whyNot;
    // The shared keyring bus is checked before any folder or network is made, so a missing keyring
    // fails early.
    if (!PrivateSecretService::shared(&whyNot)) {
        return std::unexpected(QStringLiteral("no private session bus with GNOME Keyring: ") + whyNot);
    }
    std::unique_ptr<EndToEndRig> rig(new EndToEndRig);
    // setUp's error is passed through unchanged, and the half-built rig is destroyed on return.
    if (auto ready = rig->setUp(); !ready) {
        return std::unexpected(ready.error());
    }
    return rig;
}

std::expected<void, QString> EndToEndRig::setUp() {
    // Below /tmp, which the program's namespace replaces with a folder only root may change.
    m_folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qv-end-to-end-XXXXXX"));
    if (!m_folder->isValid()) {
        return std::unexpected(QStringLiteral("no temporary folder"));
    }
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime"}) {
        if (!QDir(m_folder->path()).mkpath(QString::fromLatin1(sub))) {
            return std::unexpected(QStringLiteral("could not make the private folders"));
        }
    }
    // XDG_RUNTIME_DIR must be usable by its owner only, so the runtime folder is set to owner
    // read, write and search.
    QFile::setPermissions(m_folder->filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A fresh UUID goes into every launched process's environment, so programProcesses can tell
    // this rig's copies from any other.
    m_marker = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // The password database names the private home as this account's home inside the program's
    // mount namespace, where it passes the install checks from / down (the private /tmp is a folder
    // only root may change). The build tree stays where it is, wherever the clone lives.
    const auto passwd = PrivateMounts::passwordDatabaseWithHome(home());
    QFile privatePasswd(m_folder->filePath(QStringLiteral("passwd")));
    // A short write counts as a failure, just as a failed open does.
    if (!passwd || !privatePasswd.open(QIODevice::WriteOnly) ||
        privatePasswd.write(*passwd) != passwd->size()) {
        return std::unexpected(QStringLiteral("could not write the private password database"));
    }
    privatePasswd.close();

    auto network = RouterNetwork::create();
    if (!network) {
        return std::unexpected(network.error());
    }
    m_network = std::move(*network);

    const QUrl service(QStringLiteral(QV_DEVELOPMENT_SERVICE_URL));
    // The service uses TLS on the port of the development URL, with the certificates from the
    // development folder.
    m_standInOptions.tls = true;
    m_standInOptions.port = static_cast<quint16>(service.port());
    m_standInOptions.certificateDir = QStringLiteral(QV_DEVELOPMENT_STAND_IN_DIR);
    m_standInOptions.stateFile = m_folder->filePath(QStringLiteral("stand-in/service-state.json"));
    // setUp ends by starting the service, so a failure there also fails create.
    return startStandIn();
}

EndToEndRig::~EndToEndRig() {
    // The program gets 2 s to end before the rig's own processes are asked to stop.
    endProgram(2s);
    // Asked first, so the X server removes its socket and lock file; killed when it does not end.
    for (auto& launched : m_processes) {
        if (launched.process->state() != QProcess::NotRunning) {
            launched.process->terminate();
        }
    }
    for (auto& launched : m_processes) {
        // Each process gets up to 2 s after terminate, then is killed and waited for up to 2 s
        // more.
        if (launched.process->state() != QProcess::NotRunning && !launched.process->waitForFinished(2000)) {
            launched.process->kill();
            launched.process->waitForFinished(2000);
        }
    }
    m_processes.clear();
    // The service is stopped only after every process has been asked to end.
    if (m_standIn) {
        m_standIn->stop();
    }
}

// Stops the service without starting it again; startStandIn later makes a new one with the same
// options.
void EndToEndRig::stopStandIn() {
    m_standIn->stop();
}

std::expected<void, QString> EndToEndRig::startStandIn() {
    // The service's thread, and so its sockets, live in the home network.
    const auto inside = m_network->home().enter();
    if (!inside.ok()) {
        return std::unexpected(QStringLiteral("could not enter the home network"));
    }
    // A running service is stopped before the new one is made with the same options and port.
    if (m_standIn) {
        m_standIn->stop();
    }
    m_standIn = std::make_unique<standin::MonitoringStandIn>(m_standInOptions);
    auto started = m_standIn->start();
    if (!started) {
        return std::unexpected(QStringLiteral("the stand-in service could not start on %1: %2")
                                   .arg(QStringLiteral(QV_DEVELOPMENT_SERVICE_URL), started.error()));
    }
    return {};
}

QString EndToEndRig::developmentExecutable() {
    return QStringLiteral(QV_DEVELOPMENT_BUNDLE_DIR "/Contents/MacOS/") + kExecutableName;
}

// The installed copy lives in the private home's Applications folder; installedCopy compares a
// process's first argument against this path.
QString EndToEndRig::installedExecutable() const {
    return home() + QStringLiteral("/Applications/Quorvale Internet Monitor.app/Contents/MacOS/") +
           kExecutableName;
}

QString EndToEndRig::home() const {
    return m_folder->filePath(QStringLiteral("home"));
}

QString EndToEndRig::dataHome() const {
    return m_folder->filePath(QStringLiteral("data"));
}

std::expected<void, QString> EndToEndRig::startDesktop() {
    if (auto display = startDisplay(); !display) {
        return display;
    }
    // startDesktop always uses the XEmbed tray host.
    if (auto tray = startTray(Tray::xembed); !tray) {
        return std::unexpected(tray.error());
    }
    return {};
}

std::expected<void, QString> EndToEndRig::startDisplay() {
    const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (server.isEmpty()) {
        return std::unexpected(QStringLiteral("Xvfb is needed (package xvfb)"));
    }
    // A display number nobody uses: its lock file and socket are absent. The server listens on the
    // socket in the shared /tmp and on an abstract one in the rig's own network.
    int number = 200 + static_cast<int>(::getpid() % 500);
    const auto taken = [](int candidate) {
        return QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(candidate)) ||
               QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(candidate));
    };
    while (taken(number)) {
        ++number;
    }
    const QString display = QStringLiteral(":%1").arg(number);
    // start returns 0 when the server did not start, and the socket file appearing shows the
    // server is listening.
    if (start(Surroundings::desktop, server,
              {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
               QStringLiteral("-nolisten"), QStringLiteral("tcp")}) == 0 ||
        !spinUntil([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); },
                   10s)) {
        return std::unexpected(QStringLiteral("Xvfb did not start on ") + display);
    }
    // The probe starts as an error, so a timeout leaves the last error; each attempt assigns the
    // result and the wait ends at the first success.
    std::expected<std::unique_ptr<XDisplayProbe>, QString> probe = std::unexpected(QString());
    spinUntil([&] { return (probe = XDisplayProbe::connect(display)).has_value(); }, 10s);
    if (!probe) {
        return std::unexpected(probe.error());
    }
    m_probe = std::move(*probe);
    m_display = display;
    return {};
}

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// Qt returns the existing connection when one with this name is already open, so repeated calls
// reuse a single connection to the rig's bus.
QDBusConnection rigBus() {
    return QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                         QStringLiteral("qv-end-to-end-rig"));
}

bool busNameTaken(const QString& name) {
    const QDBusConnection bus = rigBus();
    // A bus that is not connected reads as the name not being taken.
    return bus.isConnected() && bus.interface()->isServiceRegistered(name).value();
}

// True only when the watcher's name is owned and the watcher reports a registered host.
bool statusNotifierHostReady() {
    if (!busNameTaken(kWatcherService)) {
        return false;
    }
    QDBusInterface watcher(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService,
                           rigBus());
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// A panel with one item, the status tray, along the top of the screen, as xfconf keeps it.
const char* const kPanelSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

} // namespace

// 0 when there is no bus or nobody owns the name.
qint64 EndToEndRig::busNameProcess(const QString& name) {
    const QDBusConnection bus = rigBus();
    if (!bus.isConnected()) {
        return 0;
    }
    const QDBusReply<uint> pid = bus.interface()->servicePid(name);
    return pid.isValid() ? static_cast<qint64>(pid.value()) : 0;
}

std::expected<qint64, QString> EndToEndRig::startTray(Tray kind) {
    if (m_display.isEmpty()) {
        return std::unexpected(QStringLiteral("no display: startDisplay() first"));
    }
    qint64 host = 0;
    if (kind == Tray::xembed) {
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (trayer.isEmpty()) {
            return std::unexpected(QStringLiteral("trayer is needed (package trayer)"));
        }
        // trayer docks at the top right and sizes itself to what its icons request.
        host = start(Surroundings::desktop, trayer,
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request")});
    } else {
        const QString panel = QStandardPaths::findExecutable(QStringLiteral("xfce4-panel"));
        // In the multiarch library folder (/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd).
        QStringList folders = QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        folders.append(QString());
        QString xfconfd;
        for (const QString& folder : folders) {
            const QString candidate = QStringLiteral("/usr/lib/%1/xfce4/xfconf/xfconfd").arg(folder);
            if (QFileInfo(candidate).isExecutable()) {
                xfconfd = QDir::cleanPath(candidate);
                break;
            }
        }
        if (panel.isEmpty() || xfconfd.isEmpty()) {
            return std::unexpected(QStringLiteral("xfce4-panel and its settings daemon are needed (package "
                                                  "xfce4-panel)"));
        }
        // The panel reads its settings from xfconf, which the rig's bus does not start on demand.
        const QString settings =
            m_folder->filePath(QStringLiteral("config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"));
        QDir().mkpath(QFileInfo(settings).path());
        QFile file(settings);
        // The settings are written again each time, so the panel always starts with the one-tray
        // layout.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(kPanelSettings) < 0) {
            return std::unexpected(QStringLiteral("could not write the panel's settings"));
        }
        file.close();
        // xfconfd is started once and reused for as long as it keeps running.
        if (m_xfconf == 0 || hasEnded(m_xfconf)) {
            m_xfconf = start(Surroundings::desktop, xfconfd);
            if (m_xfconf == 0 ||
                !spinUntil([] { return busNameTaken(QStringLiteral("org.xfce.Xfconf")); }, 10s)) {
                return std::unexpected(QStringLiteral("xfconfd did not start"));
            }
        }
        // No window manager runs on the rig's display, nor an accessibility bus on its session bus.
        host = start(Surroundings::desktop, panel, {QStringLiteral("--disable-wm-check")},
                     {QStringLiteral("NO_AT_BRIDGE=1")});
    }
    if (host == 0) {
        return std::unexpected(QStringLiteral("the tray host did not start"));
    }
    // The tray has taken its place once it owns the tray selection (and, for StatusNotifier items,
    // the watcher answers with its host registered).
    const bool ready = spinUntil(
        [&] { return m_probe->trayOwner() != 0 && (kind == Tray::xembed || statusNotifierHostReady()); },
        20s);
    if (!ready) {
        return std::unexpected(QStringLiteral("the tray host did not take its place on the display"));
    }
    // The host's pid is returned so a test can hand it to endTray.
    return host;
}

void EndToEndRig::endTray(qint64 pid) {
    // xfce4-panel serves its status tray from a process of its own, which owns the watcher's name.
    QList<qint64> processes{pid};
    // The watcher's owner is added only when it is a different process from the one started.
    if (const qint64 watcher = busNameProcess(kWatcherService); watcher != 0 && watcher != pid) {
        processes.append(watcher);
    }
    for (const qint64 process : processes) {
        ::kill(static_cast<pid_t>(process), SIGTERM);
    }
    // Done once the tray selection and the watcher's name are both free and every listed process
    // has ended.
    const auto gone = [&] {
        return m_probe->trayOwner() == 0 && !busNameTaken(kWatcherService) &&
               std::all_of(processes.begin(), processes.end(),
                           [&](qint64 process) { return hasEnded(process); });
    };
    // SIGTERM first; anything still present after 5 s gets SIGKILL and another 5 s.
    if (!spinUntil(gone, 5s)) {
        for (const qint64 process : processes) {
            ::kill(static_cast<pid_t>(process), SIGKILL);
        }
        spinUntil(gone, 5s);
    }
}

qint64 EndToEndRig::launch(const QString& executable, const QStringList& arguments,
                           const QStringList& environment) {
    return start(Surroundings::program, executable, arguments, environment);
}

qint64 EndToEndRig::start(Surroundings surroundings, const QString& executable, const QStringList& arguments,
                          const QStringList& extraEnvironment) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Variables inherited from the test runner that name its display, session or desktop are
    // dropped, so only the rig's settings reach the child.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                             "QV_TRACKER_AGENT", "SESSION_MANAGER"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_folder->filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_folder->filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder->filePath(QStringLiteral("runtime")));
    // Without a display from startDisplay, Qt renders offscreen.
    if (m_display.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), m_display);
    }
    environment.insert(QStringLiteral("QV_END_TO_END_RIG"), m_marker);
    for (const QString& entry : extraEnvironment) {
        // Each entry is split at its first '=', so the value keeps any later ones: "A=b=c" sets A
        // to "b=c".
        environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    }

    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Every child appends to the same program.log, which log() reads back.
    process->setStandardOutputFile(m_folder->filePath(QStringLiteral("program.log")), QIODevice::Append);
    process->setStandardInputFile(QProcess::nullDevice());
    // Every process is started through ip inside the home namespace, so all its traffic uses the
    // rig's network.
    QStringList command{QStringLiteral("netns"), QStringLiteral("exec"), m_network->home().name()};
    if (surroundings == Surroundings::program) {
        // What the program and what it starts reach below /tmp: the rig's folder (its home and XDG
        // folders), the build tree, the session bus's socket and the X server's.
        QStringList needed{m_folder->path(), QStringLiteral(QV_BINARY_DIR),
                           QFileInfo(QStringLiteral(QV_DEVELOPMENT_BUNDLE_DIR)).path(),
                           QStringLiteral(QV_DEVELOPMENT_STAND_IN_DIR), QStringLiteral("/tmp/.X11-unix")};
        for (const QString& part :
             environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).split(u',')) {
            // Takes the socket's folder from a unix:path address: "unix:path=/tmp/d/bus" gives
            // /tmp/d; 10 is the length of "unix:path=".
            if (part.startsWith(QStringLiteral("unix:path="))) {
                needed.append(QFileInfo(part.mid(10).section(u';', 0, 0)).path());
            }
        }
        // The development copy reads its stand-in's certificate from the path built into it, also
        // when the build tree lies below /opt and is seen elsewhere.
        const QByteArray mounts =
            PrivateMounts::commands(needed, m_folder->filePath(QStringLiteral("passwd")),
                                    {QStringLiteral(QV_DEVELOPMENT_STAND_IN_DIR)});
        // The script runs the mount commands and then ends in exec "$@"; the second "sh" becomes
        // $0, so the executable and its arguments form "$@" and the program takes over that
        // shell's process.
        command += {QStringLiteral("sh"), QStringLiteral("-c"), QString::fromUtf8(mounts + "exec \"$@\"\n"),
                    QStringLiteral("sh"), PrivateMounts::seenAs(executable)};
    } else {
        command.append(executable);
    }
    command += arguments;
    process->start(QStringLiteral("ip"), command);
    // 0 means the process did not start within 5 s; callers check for it.
    if (!process->waitForStarted(5000)) {
        return 0;
    }
    const qint64 pid = process->processId();
    // The QProcess is kept so hasEnded and exitCode can ask it about this pid.
    m_processes.push_back({pid, std::move(process)});
    return pid;
}

QList<qint64> EndToEndRig::programProcesses() const {
    QList<qint64> found;
    const QByteArray mark = "QV_END_TO_END_RIG=" + m_marker.toLatin1();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number ||
            readAll(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() != kExecutableName.toLatin1()) {
            continue;
        }
        const QList<QByteArray> environment =
            readAll(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
        // environ entries are separated by NUL bytes, so the marker must match one whole entry.
        if (environment.contains(mark)) {
            found.append(pid);
        }
    }
    return found;
}

std::optional<qint64> EndToEndRig::installedCopy() const {
    const QByteArray installed = installedExecutable().toUtf8();
    for (const qint64 pid : programProcesses()) {
        // The first NUL-separated field of cmdline is the path the process was started as.
        const QByteArray command = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0').value(0);
        if (command == installed) {
            return pid;
        }
    }
    return std::nullopt;
}

bool EndToEndRig::hasEnded(qint64 pid) const {
    // The rig's own children are answered by their QProcess; any other pid is looked up in /proc.
    for (const auto& launched : m_processes) {
        if (launched.pid == pid) {
            return launched.process->state() == QProcess::NotRunning;
        }
    }
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // Gone, or a zombie waiting for a parent that is not the test.
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

std::optional<int> EndToEndRig::exitCode(qint64 pid) const {
    for (const auto& launched : m_processes) {
        if (launched.pid == pid && launched.process->state() == QProcess::NotRunning) {
            // nullopt when the pid is not the rig's own, is still running, or did not exit
            // normally.
            return launched.process->exitStatus() == QProcess::NormalExit
                       ? std::optional<int>(launched.process->exitCode())
                       : std::nullopt;
        }
    }
    return std::nullopt;
}

void EndToEndRig::endProgram(std::chrono::milliseconds grace) {
    // Only processes carrying this rig's marker are signalled: SIGTERM, a wait of `grace`, then
    // SIGKILL and up to 2 s more.
    for (const qint64 pid : programProcesses()) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    spinUntil([this] { return programProcesses().isEmpty(); }, grace);
    for (const qint64 pid : programProcesses()) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    spinUntil([this] { return programProcesses().isEmpty(); }, 2s);
}

QByteArray EndToEndRig::log() const {
    return readAll(m_folder->filePath(QStringLiteral("program.log")));
}

QList<QByteArray> EndToEndRig::savedReadingTimes() const {
    QList<QByteArray> times;
    QDirIterator files(dataHome(), {QStringLiteral("monitor-readings.json")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        // With exceptions turned off, bad JSON parses to a value that fails is_array, so an
        // unreadable file is skipped.
        const auto list = nlohmann::json::parse(readAll(files.next()).toStdString(), nullptr, false);
        if (!list.is_array()) {
            continue;
        }
        for (const auto& reading : list) {
            // Entries without a string takenAt are left out rather than failing the whole list.
            if (reading.is_object() && reading.contains("takenAt") && reading["takenAt"].is_string()) {
                times.append(QByteArray::fromStdString(reading["takenAt"].get<std::string>()));
            }
        }
    }
    return times;
}

std::optional<QString> EndToEndRig::storedToken() const {
    // The outer optional of the result tells whether the read worked, the inner one whether a
    // token was there; either one empty gives nullopt.
    SecretServiceStore store(QStringLiteral("Quorvale Internet Monitor"));
    const auto item = store.read(QStringLiteral("quorvale.monitor"), QStringLiteral("monitorToken"));
    if (!item || !*item) {
        return std::nullopt;
    }
    return QString::fromUtf8(**item);
}

std::optional<standin::StandInDevice> EndToEndRig::approveNextCode(std::chrono::milliseconds limit) {
    std::optional<standin::StandInDevice> device;
    spinUntil(
        [&] {
            // Each try takes the latest pairing code and approves it; the wait ends once an
            // approval returns a device or the limit passes.
            if (const auto code = m_standIn->service().latestPairingCode()) {
                device = m_standIn->service().approvePairing(*code);
            }
            return device.has_value();
        },
        limit);
    return device;
}

} // namespace qv::test
