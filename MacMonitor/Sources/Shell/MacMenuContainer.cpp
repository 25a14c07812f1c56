/*
 * Wraps a MacMenuView in a layout pinned to its size and connects it to the binding. Rows reach
 * the binding through an actions table: commands that return a task are started as tasks of their
 * own, and missing callbacks are skipped. Announced changes coalesce into one queued render. A
 * change to the keep-awake question only re-reads the hold and refreshes the checkbox. The view's
 * opened and closed signals drive the refreshes made when the panel shows and the sleep notice
 * when it hides.
 */
#include "MacMonitor/Sources/Shell/MacMenuContainer.h"

#include "Core/Async/StartTask.h"
#include "MacMonitor/Sources/Services/MacKeepAwake.h"
#include "MacMonitor/Sources/Shell/MacMenuView.h"
#include "Platform/UserDefaults.h"

#include <QPointer>
#include <QVBoxLayout>

namespace qv {

namespace {

// Starts `command` as a task of its own on the main thread, unless it is missing.
void start(const std::function<QCoro::Task<>()>& command) {
    if (command) {
        startTask(command);
    }
}

// Calls `action` unless it is missing.
template <typename Action, typename... Args>
void call(const Action& action, Args&&... args) {
    if (action) {
        action(std::forward<Args>(args)...);
    }
}

} // namespace

MacMenuContainer::MacMenuContainer(MacMenuBinding binding, QWidget* parent)
    : QWidget(parent)
    , m_binding(std::move(binding)) {
    setObjectName(QStringLiteral("menuContainer"));
    // Read before the view is built, because the view's constructor renders and calls the getter
    // lambda, which returns this field.
    m_keepAwakeOn = keepAwakeIsEnabled();
    // A binding without a model callback still yields a view, built from a default model.
    m_view = new MacMenuView(
        m_binding.menuModel ? m_binding.menuModel() : MacMenuModel{}, actions(),
        MacMenuKeepAwake{[this] { return m_keepAwakeOn; }, [this](bool on) { setKeepAwakeOn(on); }}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // SetFixedSize pins the container to the view's size hint, so it grows and shrinks as render
    // shows or hides rows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_view);

    connect(m_view, &MacMenuView::opened, this, &MacMenuContainer::panelOpened);
    connect(m_view, &MacMenuView::closed, this, &MacMenuContainer::panelClosed);
    if (m_binding.subscribeToChanges) {
        // Each announced change only schedules a render; the model itself is read later, from the
        // event loop.
        m_changes = m_binding.subscribeToChanges([this] { scheduleRender(); });
    }
    if (m_binding.subscribeToAskKeepAwake) {
        // The bool passed in is ignored; the value shown is read from the keep-awake hold instead.
        m_askKeepAwake = m_binding.subscribeToAskKeepAwake([this](bool) { askKeepAwakeChanged(); });
    }
}

MacMenuContainer::~MacMenuContainer() = default;

MacMenuActions MacMenuContainer::actions() {
    MacMenuActions actions;
    actions.setUp = [this] { call(m_binding.openSetup); };
    actions.stillHome = [this] { start(m_binding.stillHome); };
    actions.pause = [this] { start(m_binding.pause); };
    actions.resume = [this] { call(m_binding.resume); };
    actions.setLoginItem = [this](bool on) { call(m_binding.setLoginItem, on); };
    actions.remove = [this] { start(m_binding.stopAndRemove); };
    actions.quit = [this] { call(m_binding.quit); };
    actions.openUpdate = [this](const QUrl& url) { call(m_binding.openURL, url); };
    return actions;
}

bool MacMenuContainer::keepAwakeIsEnabled() const {
    // With no keep-awake service the checkbox reads as off.
    return m_binding.keepAwake ? m_binding.keepAwake->isEnabled() : false;
}

void MacMenuContainer::setKeepAwakeOn(bool on) {
    // The field changes first, so the view's getter already reports the new state when
    // refreshKeepAwake runs at the end.
    m_keepAwakeOn = on;
    if (m_binding.defaults) {
        m_binding.defaults->setBoolean(MacKeepAwake::settingKey, on);
    }
    if (m_binding.keepAwake) {
        // update runs only after the new value is written to the settings.
        m_binding.keepAwake->update();
    }
    m_view->refreshKeepAwake();
}

void MacMenuContainer::panelOpened() {
    // Both refreshes are asked for before the render, so anything they change at once is in the
    // model read next.
    call(m_binding.refreshLoginItem);
    call(m_binding.refreshPower);
    m_keepAwakeOn = keepAwakeIsEnabled();
    render();
}

void MacMenuContainer::panelClosed() {
    call(m_binding.sleepNoticeSeen);
}

void MacMenuContainer::askKeepAwakeChanged() {
    m_keepAwakeOn = keepAwakeIsEnabled();
    if (m_view != nullptr) {
        m_view->refreshKeepAwake();
    }
}

void MacMenuContainer::scheduleRender() {
    // The controller may announce a change before the value is stored, and a click handler may be
    // running inside the panel: show the new model from the loop, once per burst of changes.
    if (m_renderPosted) {
        return;
    }
    // The flag is cleared inside the queued call before render, so a change announced during
    // render posts a fresh one.
    m_renderPosted = true;
    // Queued with this as the context object, so Qt drops the call if the container is deleted
    // before the loop reaches it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_renderPosted = false;
            render();
        },
        Qt::QueuedConnection);
}

void MacMenuContainer::render() {
    if (m_binding.menuModel) {
        m_view->setModel(m_binding.menuModel());
    }
}

} // namespace qv
