/*
 * Manages the login agent as a systemd user unit. live() works out the template path and the
 * executable from the main bundle, and unitText fills the template's placeholder. registerService
 * writes the unit file, then enables, reloads and starts it through the user manager.
 * unregisterService disables and stops the unit but leaves the file, and status maps the manager's
 * unit-file state onto MacAppService statuses. Each step returns at its first failure with a
 * message naming that step, so later steps never run after an earlier one fails.
 */
#include "MacMonitor/Sources/Services/MacLoginAgentService.h"

#include "Platform/MainBundle.h"
#include "Platform/SystemdUnitText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace qv {

namespace {

// A template is small; anything larger is not one.
constexpr qint64 templateLimit = 65536;

// For example, "the login agent could not be started" with a failure message "Unit failed" gives
// "the login agent could not be started: Unit failed".
QString describe(const QString& what, const SystemdFailure& failure) {
    return what + QStringLiteral(": ") + failure.message;
}

} // namespace

QString MacLoginAgentService::unitName() {
    return QStringLiteral("com.Quorvale.Orlenta.MacMonitor.agent.service");
}

QString MacLoginAgentService::templateName() {
    // The result is "com.Quorvale.Orlenta.MacMonitor.agent.service.in".
    return unitName() + QStringLiteral(".in");
}

QString MacLoginAgentService::executablePlaceholder() {
    return QStringLiteral("@EXECUTABLE@");
}

MacLoginAgentService::MacLoginAgentService(SystemdUserManager manager, QString unitFolder,
                                           QString templatePath, QString executable)
    : m_manager(std::move(manager))
    , m_unitFolder(std::move(unitFolder))
    , m_templatePath(std::move(templatePath))
    , m_executable(std::move(executable)) {
}

QString MacLoginAgentService::userUnitFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // For example, with XDG_CONFIG_HOME unset or set to "cfg" and home "/home/u", the result is
    // "/home/u/.config/systemd/user".
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/systemd/user");
}

MacLoginAgentService MacLoginAgentService::live() {
    const auto bundle = MainBundle::path();
    // Outside a bundle, contents is empty, so the template path is rooted at "/Resources/" and the
    // executable stays the running program's own path.
    const QString contents = bundle ? *bundle + QStringLiteral("/Contents") : QString();
    QString executable = QCoreApplication::applicationFilePath();
    if (bundle) {
        // When the bundle names its executable, that file under Contents/MacOS is used. Otherwise
        // the running file's path is kept.
        if (auto name = MainBundle::infoDictionary().text(QStringLiteral("CFBundleExecutable"))) {
            executable = contents + QStringLiteral("/MacOS/") + *name;
        }
    }
    return MacLoginAgentService(SystemdUserManager(), userUnitFolder(),
                                contents + QStringLiteral("/Resources/") + templateName(), executable);
}

std::expected<QByteArray, QString> MacLoginAgentService::unitText(const QByteArray& templateText,
                                                                  const QString& executable) {
    QString text = QString::fromUtf8(templateText);
    // The check runs first, so a template without the placeholder fails here instead of being
    // written unchanged.
    if (!text.contains(executablePlaceholder())) {
        return std::unexpected(QStringLiteral("the login agent template has no program placeholder"));
    }
    // programWord turns the path into a word the unit file can hold, or returns the error that
    // goes back to the caller.
    const auto word = SystemdUnitText::programWord(executable);
    if (!word) {
        return std::unexpected(word.error());
    }
    // QString::replace substitutes every occurrence of the placeholder, not only the first.
    text.replace(executablePlaceholder(), *word);
    return text.toUtf8();
}

QString MacLoginAgentService::unitFilePath() const {
    return m_unitFolder + u'/' + unitName();
}

MacAppService::Status MacLoginAgentService::status() {
    const auto state = m_manager.unitFileState(unitName());
    if (!state) {
        // Only a missing manager maps to notFound; any other query error reads as notRegistered.
        return state.error().managerMissing ? Status::notFound : Status::notRegistered;
    }
    // Both "enabled" and "enabled-runtime" count as enabled. Any other state, such as "disabled"
    // or "masked", is notRegistered.
    return *state == u"enabled" || *state == u"enabled-runtime" ? Status::enabled : Status::notRegistered;
}

std::expected<void, QString> MacLoginAgentService::registerService() {
    QFile templateFile(m_templatePath);
    if (!templateFile.open(QIODevice::ReadOnly)) {
        return std::unexpected(QStringLiteral("the login agent template cannot be read: ") +
                               templateFile.errorString());
    }
    // At most templateLimit bytes are read, and only that prefix is checked and filled.
    const auto text = unitText(templateFile.read(templateLimit), m_executable);
    if (!text) {
        return std::unexpected(text.error());
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_unitFolder)) {
        return std::unexpected(QStringLiteral("the folder for the login agent cannot be made: ") +
                               m_unitFolder);
    }
    QSaveFile unitFile(unitFilePath());
    // QSaveFile writes to a temporary file and renames it on commit, so a failed or short write
    // leaves any earlier unit file untouched. The size check catches a short write before commit.
    if (!unitFile.open(QIODevice::WriteOnly) || unitFile.write(*text) != text->size() || !unitFile.commit()) {
        return std::unexpected(QStringLiteral("the login agent cannot be written: ") +
                               unitFile.errorString());
    }
    // A changed file takes effect only after a reload; enabling reads the file itself.
    if (auto done = m_manager.enableUnitFiles({unitName()}); !done) {
        return std::unexpected(
            describe(QStringLiteral("the login agent could not be enabled"), done.error()));
    }
    // The reload follows enabling so that startUnit works from the file just written.
    if (auto done = m_manager.reload(); !done) {
        return std::unexpected(
            describe(QStringLiteral("the service manager could not reload"), done.error()));
    }
    // The unit is started now, so the login copy runs at once instead of at the next login.
    if (auto done = m_manager.startUnit(unitName()); !done) {
        return std::unexpected(
            describe(QStringLiteral("the login agent could not be started"), done.error()));
    }
    return {};
}

std::expected<void, QString> MacLoginAgentService::unregisterService() {
    if (auto done = m_manager.disableUnitFiles({unitName()}); !done) {
        return std::unexpected(
            describe(QStringLiteral("the login agent could not be disabled"), done.error()));
    }
    // A unit that is not loaded reports the no-such-unit error, which counts as already stopped.
    // Any other stop error fails with the unit already disabled.
    if (auto done = m_manager.stopUnit(unitName());
        !done && done.error().name != SystemdUserManager::noSuchUnitError()) {
        return std::unexpected(
            describe(QStringLiteral("the login agent could not be stopped"), done.error()));
    }
    return {};
}

} // namespace qv
