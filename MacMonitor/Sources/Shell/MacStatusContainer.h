#pragma once

#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Shell/MacStatusWindowView.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace qv {

class MacMonitorController;

// The status window's content bound to the controller: it draws the controller's menu model and
// status-window line after every change the controller announces. Pause starts the controller's
// command as a task of its own and returns at once; Resume calls the controller directly; Close
// calls `onClose`, which the window's owner gives. Each time it is shown it has the controller read
// the power state again, so the battery caution is current. Main thread; the controller outlives
// the container.
class MacStatusContainer : public QWidget {
public:
    MacStatusContainer(MacMonitorController& controller, std::function<void()> onClose,
                       QWidget* parent = nullptr);

    MacStatusWindowView* view() const { return m_view; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRender();

    QPointer<MacMonitorController> m_controller;
    MacStatusWindowView* m_view = nullptr;
    Subscription m_changes;
    bool m_renderPending = false;
};

} // namespace qv
