#pragma once

#include "Core/Async/MonitorScheduler.h"
#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Controller/MacAppControlling.h"
#include "MacMonitor/Sources/Services/MacLaunchAgent.h"
#include "MacMonitor/Sources/Shell/MacAppWindow.h"
#include "Platform/CopyChannel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class MacKeepAwake;
class QuitAnswer;

// The application's delegate: decides at launch which copy goes on running (install mode, stepping
// aside for the login copy, handing over to it, or starting normally), owns the setup and status
// windows, answers the person opening the application again, and turns a quit into an orderly quit
// that first tells the monitoring service that the application closes. Every decision is one line
// of the lifecycle log. Main thread only.
class MacAppDelegate : public QObject {
    Q_OBJECT

public:
    // "com.quorvale.monitor.showSetup": posted by a copy that gives way, answered by the running copy
    // by showing itself.
    static QString showSetupNotification();
    static QString handoffOption();
    static QString installedOption();
    static QString installNowOption();

    enum class TerminateReply { now, later };

    // The install window of a copy in install mode.
    class InstallWindow {
    public:
        virtual ~InstallWindow() = default;
        virtual void show() = 0;
        // Starts the install (the window's model).
        virtual void installAndOpen() = 0;
    };

    // Builds a window's content for `window` (which it may fit to its size or close, holding it
    // weakly).
    using ContentMaker = std::function<QWidget*(MacAppWindow& window)>;

    // What the delegate works with besides the controller: this process, the other copies, the
    // install flow, waits, windows and the way out.
    struct Services {
        QStringList arguments;
        bool isAgentInstance = false;
        qint64 pid = 0;
        QString bundlePath;
        std::optional<QString> bundleIdentifier;
        std::optional<QString> bundleVersion;

        std::function<std::vector<MacRunningCopy>()> otherCopies;
        std::function<std::optional<QString>(const QString& bundlePath)> copyIdentity;
        std::shared_ptr<CopyChannel> channel;

        bool installMode = false;
        std::function<bool()> isInstalled;
        std::function<QCoro::Task<std::optional<QString>>(double timeout)> openInstalledIfCurrent;
        std::function<QCoro::Task<>(double timeout)> ejectSourceIfAsked;
        std::function<std::unique_ptr<InstallWindow>()> makeInstallWindow;

        std::shared_ptr<MacKeepAwake> keepAwake;
        std::shared_ptr<MonitorScheduler> scheduler;
        // Blocks the main thread for that many seconds.
        std::function<void(double seconds)> blockingSleep;
        // Ends the process with the status at once (MacProcessExit::exitNow). When it returns (tests),
        // the delegate does nothing more on that path.
        std::function<void(int status)> exitProcess;
        // Ends the application's loop once the quit may go on.
        std::function<void()> quitApplication;

        ContentMaker makeSetupContent;
        ContentMaker makeStatusContent;
        // Called after the controller's answer whenever the person opens the application again (or
        // another copy asks this one to show itself): brings the panel forward where nothing else
        // leads to it (no tray). May be empty.
        std::function<void()> reopenPanel;
    };

    // `controller` must outlive the delegate.
    MacAppDelegate(MacAppControlling& controller, Services services, QObject* parent = nullptr);
    ~MacAppDelegate() override;

    // Once the stored identity is known (read away from the main thread, the loop running
    // meanwhile): the start line, then the choice of copy. Until then the person opening the
    // application again is answered after the choice.
    void applicationDidFinishLaunching();
    // The person opened the application again while it runs. Always false.
    bool applicationShouldHandleReopen();
    TerminateReply applicationShouldTerminate();
    // The lifecycle line of the quit, and the keep-awake hold released.
    void applicationWillTerminate();

    // The quit request of the person or the session: asks applicationShouldTerminate, and ends the
    // application now or once the closing message is done.
    void terminate();
    // Another copy asks this one to come forward: its open windows are brought to the front.
    void activate();

    MacAppWindow* firstRunWindow() const { return m_firstRunWindow; }
    MacAppWindow* statusWindow() const { return m_statusWindow; }
    bool isQuitting() const { return m_quitting; }
    bool hasInstallWindow() const { return m_installWindow != nullptr; }

    static constexpr QSize setupWindowSize{420, 380};
    static constexpr QSize statusWindowSize{420, 300};

private:
    bool agentEnabled();
    bool hasArgument(const QString& option) const;
    void chooseCopy();
    void writeStartLine();
    void leave();
    // The re-claim of start at login for this copy; true when the launch goes on with a hand-over.
    bool reclaimStartAtLogin();
    void startNormally();
    QCoro::Task<> handOverToLoginCopy();
    void watchForAgentCopy();
    void updateKeepAwake();
    void updateFirstRunWindow(bool show);
    void updateStatusWindow(bool show);
    void placeWindow(bool setupDone);
    MacAppWindow* makeWindow(const ContentMaker& content, QSize size);
    void reopenPanel();
    void replyToTerminate();
    void finishTerminating();

    MacAppControlling& m_controller;
    Services m_services;
    QPointer<MacAppWindow> m_firstRunWindow;
    QPointer<MacAppWindow> m_statusWindow;
    std::vector<Subscription> m_observers;
    bool m_quitting = false;
    // The choice of copy has been made; a reopen that came before it waits for it.
    bool m_launchChosen = false;
    bool m_reopenWaiting = false;
    std::unique_ptr<InstallWindow> m_installWindow;

    std::shared_ptr<QuitAnswer> m_quitAnswer;
    bool m_terminated = false;
    bool m_keepAwakeUpdatePosted = false;
};

} // namespace qv
