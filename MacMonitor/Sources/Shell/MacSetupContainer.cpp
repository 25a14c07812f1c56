/*
 * Builds the setup view from the controller's current state, routes the view's five actions back
 * to the controller, and redraws the view whenever the controller announces a change. Change
 * notices are coalesced: the first posts a redraw to the event loop, and later notices before it
 * runs are dropped, so the state is read once after a burst. Calls that run later hold the
 * controller through a QPointer and check it first, so they do nothing once the controller is
 * gone.
 */
#include "MacMonitor/Sources/Shell/MacSetupContainer.h"

#include "Core/Async/PostedWork.h"
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "MacMonitor/Sources/Display/MacKeepCheckingWords.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Shell/MacControllerCommand.h"

#include <QBoxLayout>

namespace qv {

MacSetupContainer::MacSetupContainer(MacMonitorController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller) {
    setObjectName(QStringLiteral("setupContainer"));
    // QPointer becomes null when the controller is destroyed, which is why each lambda below
    // checks it before calling.
    const QPointer<MacMonitorController> weak(&controller);
    MacSetupView::Actions actions{
        .onContinue = startControllerCommand(controller, &MacMonitorController::continueFromExplain),
        .onNewCode = startControllerCommand(controller, &MacMonitorController::getCode),
        .onDone =
            [weak] {
                if (weak) {
                    weak->setupClosed();
                }
            },
        .onKeepAwake =
            [weak](bool keepAwake) {
                if (weak) {
                    weak->answerKeepAwake(keepAwake);
                }
            },
        .setStartAtLogin =
            [weak](bool on) {
                if (weak) {
                    weak->setStartAtLoginOnSetup(on);
                }
            },
    };
    // Adding the view to this widget's layout reparents it, so the container owns the view from
    // here on.
    m_view = new MacSetupView(fieldsOf(controller), std::move(actions));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    // The subscription is kept in m_changes; each announced change only asks for a redraw and
    // never redraws directly.
    m_changes = controller.subscribeToChanges([this] { scheduleRender(); });
}

void MacSetupContainer::scheduleRender() {
    // One redraw for a burst of changes, after they are all made.
    if (m_renderPending) {
        return;
    }
    m_renderPending = true;
    // Posting defers the redraw until the changes in progress are finished, and `this` is passed
    // as the context of the posted work.
    postToLoop(
        [this] {
            // Cleared before the state is read, so a change announced after this point schedules a
            // fresh redraw instead of being lost.
            m_renderPending = false;
            if (m_controller) {
                m_view->setFields(fieldsOf(*m_controller));
            }
        },
        this);
}

// Copies every value render needs, so the view never reads the controller itself.
MacSetupView::Fields MacSetupContainer::fieldsOf(const MacMonitorController& controller) {
    MacSetupView::Fields fields;
    fields.step = controller.setupStep().value();
    fields.message = controller.message().value();
    fields.startAtLogin = controller.startAtLoginOnSetup().value();
    // The lines depend on whether the machine has a lid; the view shows its lid line only when
    // there are three or more.
    fields.keepCheckingLines = MacKeepCheckingWords::lines(controller.menuModel().hasLid);
    // Without the removed notice the note stays an empty optional, and render hides the note
    // label.
    if (controller.removedNotice().value()) {
        fields.note = MacText::text("setup.removed_note");
    }
    fields.askKeepAwake = controller.askKeepAwake().value();
    return fields;
}

} // namespace qv
