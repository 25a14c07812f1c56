#pragma once

#include "Tests/Support/XDisplayProbe.h"
#include "Tools/MonitoringStandIn/MonitoringStandIn.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace qv::test {

class RouterNetwork;

// The real application, run as a person runs it, in surroundings of the test's own:
// - a home network of its own (network namespaces with a stand-in router), so the program's
//   measurements never leave the machine;
// - a private session bus with a GNOME Keyring (PrivateSecretService);
// - a private home, XDG folders and runtime folder, all in a folder of the rig's below /tmp; inside
//   the program's own mount namespace the password database names that home as this account's,
//   /tmp is a folder only root may change (with the rig's folder, the build tree and the bus and X
//   sockets kept visible) and /opt is read-only, so nothing is installed for the machine or into
//   the account's real home, wherever the clone lives (a build tree below /opt is seen below /tmp,
//   and /opt holds nothing but the stand-in's certificate folder at its path);
// - the stand-in monitoring service over TLS on the development copy's address, with the
//   certificate authority that copy trusts through its build setting (its "Development" bundle).
// The program runs offscreen. Every process the rig starts, and every copy of the program those
// start, ends with the rig. Needs root (namespaces and mounts); create() says why not otherwise.
class EndToEndRig {
public:
    static std::expected<std::unique_ptr<EndToEndRig>, QString> create();
    ~EndToEndRig();
    EndToEndRig(const EndToEndRig&) = delete;
    EndToEndRig& operator=(const EndToEndRig&) = delete;

    standin::MonitoringStandIn& standIn() { return *m_standIn; }
    // Stops the stand-in service: connections to its address are refused until it starts again.
    // Starting it makes a new service, as a rerun of the program `monitoring-stand-in` does, which
    // knows what the last one kept in the rig's folder (devices, pairings, readings and events) and
    // has the same certificate; injected faults, settings and recorded requests start empty.
    void stopStandIn();
    std::expected<void, QString> startStandIn();

    // The development copy in the build tree, and where it installs itself.
    static QString developmentExecutable();
    QString installedExecutable() const;
    // The private home, the same path for the test and the program; the program's data folder
    // (XDG_DATA_HOME).
    QString home() const;
    QString dataHome() const;

    // Gives the programs started afterwards a desktop of the rig's own: an X server without a screen
    // (Xvfb) with a system tray on it (trayer), so they show tray icons as on a person's desktop.
    // Without it they run offscreen, where there is no tray. Says why not when the machine lacks
    // either program or the server does not start.
    std::expected<void, QString> startDesktop();

    // The kinds of tray host a desktop offers: an XEmbed tray manager (trayer), or a panel whose
    // status tray is a StatusNotifier watcher and host as well as an XEmbed tray (xfce4-panel).
    enum class Tray { xembed, statusNotifier };
    // An X server of the rig's own for the programs started afterwards, with no tray yet; a probe
    // looks at it. Says why not when the machine lacks Xvfb or the server does not start.
    std::expected<void, QString> startDisplay();
    XDisplayProbe& displayProbe() { return *m_probe; }
    // Starts a tray host of `kind` on the rig's display and returns its process once it has taken
    // its place (the tray selection owned; for a StatusNotifier host, the watcher on the session bus
    // with its host registered). Says why not when the machine lacks the host's program or it does
    // not start.
    std::expected<qint64, QString> startTray(Tray kind);
    // Ends the tray host started as `pid` (with every process that serves its tray) and waits until
    // its tray is gone from the display and the bus.
    void endTray(qint64 pid);
    // The owner of the session bus name `name` is a process of the rig's; its id (0 when unknown).
    static qint64 busNameProcess(const QString& name);

    // Starts `executable` with `arguments` inside the surroundings, with `environment` ("NAME=value")
    // added; its output goes to the rig's log. It is started from where the surroundings show it
    // (PrivateMounts::seenAs): a build tree below /opt is seen elsewhere, so the development copy
    // does not count as installed there.
    qint64 launch(const QString& executable, const QStringList& arguments = {},
                  const QStringList& environment = {});
    // The processes of the program started from the rig (any copy), by process id.
    QList<qint64> programProcesses() const;
    // The copy running from the private Applications folder, when one runs.
    std::optional<qint64> installedCopy() const;
    // Whether the process has ended; when it was started by launch(), its exit code.
    bool hasEnded(qint64 pid) const;
    std::optional<int> exitCode(qint64 pid) const;
    // Ends every copy of the program (SIGTERM, then SIGKILL after `grace`).
    void endProgram(std::chrono::milliseconds grace = std::chrono::seconds(5));

    // What the program wrote on its standard error and output so far.
    QByteArray log() const;
    // The times ("takenAt") of the readings the program keeps in its reading file.
    QList<QByteArray> savedReadingTimes() const;

    // The device token in the private keyring, as the program stored it; absent when there is none.
    std::optional<QString> storedToken() const;

    // Waits for a pairing code that still waits, enters it as the person does and returns the
    // device; nothing when no such code came within `limit`.
    std::optional<standin::StandInDevice> approveNextCode(std::chrono::milliseconds limit);

private:
    EndToEndRig() = default;
    std::expected<void, QString> setUp();
    // What a process started by the rig sees: the program's surroundings (see the class comment), or
    // the desktop's (X server, tray hosts), which share the machine's /tmp with the test so their
    // sockets are found.
    enum class Surroundings { program, desktop };
    qint64 start(Surroundings surroundings, const QString& executable, const QStringList& arguments = {},
                 const QStringList& environment = {});

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<RouterNetwork> m_network;
    std::unique_ptr<standin::MonitoringStandIn> m_standIn;
    standin::MonitoringStandIn::Options m_standInOptions;
    QString m_marker;
    QString m_display; // ":N" once startDisplay() succeeded
    std::unique_ptr<XDisplayProbe> m_probe;
    qint64 m_xfconf = 0; // the settings daemon xfce4-panel reads, once started
    struct Launched {
        qint64 pid = 0;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Launched> m_processes;
};

} // namespace qv::test
