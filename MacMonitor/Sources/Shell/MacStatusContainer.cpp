/*
 * Keeps a status view in step with the controller. Each change the controller announces asks for
 * one redraw on the event loop; that redraw reads the controller's menu model and line again and
 * hands them to the view. The QPointer to the controller lets the resume action and the queued
 * redraw skip their work once the controller is gone.
 */
#include "MacMonitor/Sources/Shell/MacStatusContainer.h"

#include "Core/Async/PostedWork.h"
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "MacMonitor/Sources/Shell/MacControllerCommand.h"

#include <QBoxLayout>
#include <QShowEvent>

#include <utility>

namespace qv {

MacStatusContainer::MacStatusContainer(MacMonitorController& controller, std::function<void()> onClose,
                                       QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller) {
    setObjectName(QStringLiteral("statusContainer"));
    const QPointer<MacMonitorController> weak(&controller);
    MacStatusWindowView::Actions actions{
        .onPause = startControllerCommand(controller, &MacMonitorController::pause),
        .onResume =
            [weak] {
                if (weak) {
                    weak->resume();
                }
            },
        .onClose = std::move(onClose),
    };
    m_view =
        new MacStatusWindowView(controller.menuModel(), controller.statusWindowLine(), std::move(actions));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_changes = controller.subscribeToChanges([this] { scheduleRender(); });
}

void MacStatusContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a show the program asks for re-reads the power state; a spontaneous one comes from the
    // window system.
    if (!event->spontaneous() && m_controller) {
        m_controller->refreshPower();
    }
}

void MacStatusContainer::scheduleRender() {
    // One redraw for a burst of changes, after they are all made.
    if (m_renderPending) {
        return;
    }
    m_renderPending = true;
    postToLoop(
        [this] {
            // Cleared before drawing, so a change made while drawing schedules another redraw.
            m_renderPending = false;
            if (m_controller) {
                m_view->setModel(m_controller->menuModel(), m_controller->statusWindowLine());
            }
        },
        this);
}

} // namespace qv
