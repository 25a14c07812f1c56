#pragma once

#include "MacMonitor/Sources/Services/MacAppService.h"
#include "Platform/SystemdUserManager.h"

#include <QByteArray>
#include <QString>

#include <expected>

namespace qv {

// The login agent as a systemd user unit: the unit file is made from the bundle's template with
// ExecStart set to this copy's executable, and the user's service manager enables it (wanted by the
// graphical session) and starts it at once, as a login would. Unregistering disables and stops it;
// stopping ends the login copy, which quits in order. Status is enabled or not registered (never
// "requires approval"), and not found when the session has no systemd.
class MacLoginAgentService : public MacAppService {
public:
    static QString unitName();
    // The template's file name inside the bundle's Resources.
    static QString templateName();
    // "@EXECUTABLE@": where the template takes the program word.
    static QString executablePlaceholder();

    // `unitFolder` is where unit files are written ($XDG_CONFIG_HOME/systemd/user for the live one),
    // `templatePath` the unit template, `executable` the absolute path of the program to start.
    MacLoginAgentService(SystemdUserManager manager, QString unitFolder, QString templatePath,
                         QString executable);

    // This copy's executable and template, the user's unit folder, the session bus.
    static MacLoginAgentService live();
    // "$XDG_CONFIG_HOME/systemd/user" ("~/.config" when the variable is unset or relative).
    static QString userUnitFolder();

    // The unit file's text: the template with the placeholder replaced by the program word. Fails
    // for a template without the placeholder or a path the unit file cannot hold.
    static std::expected<QByteArray, QString> unitText(const QByteArray& templateText,
                                                       const QString& executable);

    Status status() override;
    // Writes the unit file (atomically), enables it, reloads the manager and starts the unit.
    std::expected<void, QString> registerService() override;
    // Disables the unit and stops it; the unit file stays.
    std::expected<void, QString> unregisterService() override;

    QString unitFilePath() const;

private:
    SystemdUserManager m_manager;
    QString m_unitFolder;
    QString m_templatePath;
    QString m_executable;
};

} // namespace qv
