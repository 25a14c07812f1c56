// The program's entry: one copy per bundle, the controller and its delegate, the quit signals.

#include "Core/Async/StartTask.h"
#include "MacMonitor/Sources/Controller/MacAppControllerLink.h"
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Install/MacInstall.h"
#include "MacMonitor/Sources/Services/MacLaunchAgent.h"
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "MacMonitor/Sources/Services/MacProcessExit.h"
#include "MacMonitor/Sources/Services/MacQuitSignals.h"
#include "MacMonitor/Sources/Shell/MacAppDelegate.h"
#include "MacMonitor/Sources/Shell/MacAppIcon.h"
#include "MacMonitor/Sources/Shell/MacAppearance.h"
#include "MacMonitor/Sources/Shell/MacGraphicalSession.h"
#include "MacMonitor/Sources/Shell/MacInstallView.h"
#include "MacMonitor/Sources/Shell/MacInstallWindow.h"
#include "MacMonitor/Sources/Shell/MacMenuBarExtra.h"
#include "MacMonitor/Sources/Shell/MacSetupContainer.h"
#include "MacMonitor/Sources/Shell/MacStatusContainer.h"
#include "Platform/Linux/DBusCopyChannel.h"
#include "Platform/Linux/PortalColorScheme.h"
#include "Platform/MainBundle.h"

#include <QApplication>
#include <QDBusConnection>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace qv;

namespace {

// A launch with no options by the person (not the login copy): the kind of launch that, while a
// copy of the same bundle runs, only brings that copy forward.
bool isPlainLaunch(const QStringList& arguments, bool loginCopy) {
    return !loginCopy && arguments.size() <= 1;
}

// The install window of a copy in install mode, as the delegate drives it.
class InstallWindow : public MacAppDelegate::InstallWindow {
public:
    void show() override { m_window.show(); }
    void installAndOpen() override { m_window.model().installAndOpen(); }

private:
    MacInstallWindow m_window;
};

} // namespace

int main(int argc, char** argv) {
    // First of all: the login copy's mark is read and taken out of the environment, so nothing this
    // copy starts inherits it.
    const bool loginCopy = MacLaunchAgent::isAgentInstance();

    MacGraphicalSession::requireDisplay();
    QApplication application(argc, argv);
    MacGraphicalSession::displayOpened();
    QApplication::setQuitOnLastWindowClosed(false);
    MacAppIcon::applyToApplication();
    MacAppearance appearance(std::make_shared<PortalColorScheme>(QDBusConnection::sessionBus()));
    appearance.start();
    MacText::installFromBundle();

    const QStringList arguments = QCoreApplication::arguments();
    const qint64 pid = ::getpid();
    const QString bundlePath = MainBundle::path().value_or(QCoreApplication::applicationDirPath());
    const auto bundleIdentifier = MainBundle::infoDictionary().text(QStringLiteral("CFBundleIdentifier"));

    // The copies' channel listens from here on, so a notice sent while this copy starts is kept.
    auto channel = std::make_shared<DBusCopyChannel>(
        QDBusConnection::sessionBus(),
        bundleIdentifier.value_or(QStringLiteral("com.Quorvale.Orlenta.MacMonitor")), pid,
        QStringList{MacAppDelegate::showSetupNotification()});

    // One running copy per bundle: opened again by the person, the running copy answers instead. A
    // copy that cannot be asked still runs, so this launch leaves all the same (two copies would
    // monitor twice), and says why where the person started it.
    if (isPlainLaunch(arguments, loginCopy)) {
        const auto running = MacLaunchAgent::otherCopies();
        if (!running.empty()) {
            const qint64 other = running.front().pid;
            if (channel->reopen(other)) {
                MacLifecycleLog::note(QStringLiteral("already running (pid %1), asked it to show itself; "
                                                     "this launch leaves")
                                          .arg(other));
                MacProcessExit::exitNow(0);
            }
            const QString why = QDBusConnection::sessionBus().isConnected()
                                    ? QStringLiteral("it did not answer on the session bus")
                                    : QStringLiteral("the session bus cannot be reached");
            const QString line =
                QStringLiteral("Quorvale Internet Monitor is already running (pid %1) but could not be "
                               "asked to show itself: %2; this launch leaves")
                    .arg(QString::number(other), why);
            MacLifecycleLog::note(line);
            std::fprintf(stderr, "%s\n", qPrintable(line));
            MacProcessExit::exitNow(1);
        }
    }

    auto deps = MacMonitorDependencies::live();
    auto keepAwake = deps.keepAwake;
    auto scheduler = deps.scheduler;
    MacMonitorController controller(std::move(deps));
    MacAppControllerLink link(controller);

    MacAppDelegate::Services services;
    services.arguments = arguments;
    services.isAgentInstance = loginCopy;
    services.pid = pid;
    services.bundlePath = bundlePath;
    services.bundleIdentifier = bundleIdentifier;
    services.bundleVersion = MainBundle::infoDictionary().text(QStringLiteral("CFBundleVersion"));
    services.otherCopies = [] { return MacLaunchAgent::otherCopies(); };
    services.copyIdentity = &MacLaunchAgent::copyIdentity;
    services.channel = channel;
    services.installMode = MacInstall::decision() == MacInstallPlan::Decision::install;
    services.isInstalled = [] { return MacInstall::isInstalled(); };
    services.openInstalledIfCurrent = [](double timeout) {
        return MacInstall::openInstalledIfCurrent(timeout);
    };
    services.ejectSourceIfAsked = [](double timeout) { return MacInstall::ejectSourceIfAsked(timeout); };
    services.makeInstallWindow = [] { return std::make_unique<InstallWindow>(); };
    services.keepAwake = keepAwake;
    services.scheduler = scheduler;
    services.blockingSleep = [](double seconds) {
        QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
    };
    services.exitProcess = [](int status) { MacProcessExit::exitNow(status); };
    services.quitApplication = [] { QCoreApplication::quit(); };
    services.makeSetupContent = [&controller](MacAppWindow&) -> QWidget* {
        return new MacSetupContainer(controller);
    };
    services.makeStatusContent = [&controller](MacAppWindow& window) -> QWidget* {
        return new MacStatusContainer(controller, [window = QPointer<MacAppWindow>(&window)] {
            if (window) {
                window->close();
            }
        });
    };
    const bool installMode = services.installMode;
    // The tray icon and its panel, in every copy but one in install mode; put in place once the
    // delegate has chosen which copy runs.
    std::unique_ptr<MacMenuBarExtra> menuBarExtra;
    services.reopenPanel = [&menuBarExtra] {
        if (menuBarExtra) {
            menuBarExtra->reopened();
        }
    };

    MacAppDelegate delegate(link, std::move(services));
    channel->onReopen([&delegate] { delegate.applicationShouldHandleReopen(); });
    channel->onActivate([&delegate] { delegate.activate(); });
    MacQuitSignals quitSignals([&delegate] { delegate.terminate(); });

    QTimer::singleShot(0, &delegate, &MacAppDelegate::applicationDidFinishLaunching);

    if (!installMode) {
        MacMenuBinding binding = MacMenuBinding::to(controller);
        binding.quit = [&delegate] { delegate.terminate(); };
        menuBarExtra = std::make_unique<MacMenuBarExtra>(std::move(binding));
        // Shown once the launch knows whether this computer is paired, after the delegate's choice.
        QTimer::singleShot(0, menuBarExtra.get(), [&controller, extra = menuBarExtra.get()] {
            controller.prepareForLaunch([extra] { extra->start(); });
        });
    }
    const int status = QApplication::exec();
    // Everything is done: nothing is torn down piece by piece.
    MacProcessExit::exitNow(status);
}
