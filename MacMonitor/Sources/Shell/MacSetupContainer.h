#pragma once

#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Shell/MacSetupView.h"

#include <QPointer>
#include <QWidget>

namespace qv {

class MacMonitorController;

// The setup window's content bound to the controller: it draws the controller's setup step,
// message and questions after every change the controller announces, and hands the person's choices
// back. Continue and new code start the controller's command as a task of its own and return at
// once; nothing waits for it or stops a second click from starting another. Main thread; the
// controller outlives the container.
class MacSetupContainer : public QWidget {
public:
    explicit MacSetupContainer(MacMonitorController& controller, QWidget* parent = nullptr);

    MacSetupView* view() const { return m_view; }

    // The view's fields for the controller's current state.
    static MacSetupView::Fields fieldsOf(const MacMonitorController& controller);

private:
    void scheduleRender();

    QPointer<MacMonitorController> m_controller;
    MacSetupView* m_view = nullptr;
    Subscription m_changes;
    bool m_renderPending = false;
};

} // namespace qv
