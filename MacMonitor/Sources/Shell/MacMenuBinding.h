#pragma once

#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Display/MacMenuModel.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>

namespace qv {

class MacKeepAwake;
class MacMonitorController;
class UserDefaults;

// What the tray icon and its panel read from and ask of the controller, as plain callbacks, so the
// panel can be driven without one in tests. `to` binds them to the application's controller.
struct MacMenuBinding {
    // The menu model as it is now.
    std::function<MacMenuModel()> menuModel;
    // Called after every change the controller announces (its published values and its engine's).
    std::function<Subscription(std::function<void()>)> subscribeToChanges;
    // Called with the current value of the keep-awake question, then with every new one.
    std::function<Subscription(std::function<void(bool)>)> subscribeToAskKeepAwake;

    std::function<void()> openSetup;
    std::function<QCoro::Task<>()> stillHome;
    std::function<QCoro::Task<>()> pause;
    std::function<void()> resume;
    std::function<void(bool)> setLoginItem;
    std::function<QCoro::Task<>()> stopAndRemove;
    std::function<void()> refreshLoginItem;
    std::function<void()> refreshPower;
    std::function<void()> sleepNoticeSeen;
    // Asks the application to quit; the application decides how.
    std::function<void()> quit;
    // Opens a web page in the person's browser.
    std::function<void(const QUrl&)> openURL;

    // Keep-awake while plugged in, and the settings it reads its permission from.
    std::shared_ptr<MacKeepAwake> keepAwake;
    std::shared_ptr<UserDefaults> defaults;

    // Bound to `controller`, which must outlive the binding. Quitting asks the application object to
    // quit unless `quit` is set afterwards; pages open with the desktop's URL handler.
    static MacMenuBinding to(MacMonitorController& controller);
};

} // namespace qv
