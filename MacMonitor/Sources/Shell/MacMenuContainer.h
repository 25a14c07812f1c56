#pragma once

#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Shell/MacMenuActions.h"
#include "MacMonitor/Sources/Shell/MacMenuBinding.h"

#include <QWidget>

namespace qv {

class MacMenuView;

// The panel bound to the controller: shows the controller's menu model, follows each change it
// announces, and turns the rows into the controller's commands. Still home, pause and remove start
// tasks that run on their own (nobody waits for them, and a second click starts a second one); the
// other commands are plain calls.
//
// When the panel opens it refreshes the login item and the power state and reads the keep-awake
// setting again; when it closes the sleep notice counts as seen. The keep-awake checkbox shows
// `keepAwakeOn`, read again whenever the keep-awake question changes; switching it stores the new
// value, writes it to the settings and updates the keep-awake hold before it returns.
class MacMenuContainer : public QWidget {
    Q_OBJECT

public:
    explicit MacMenuContainer(MacMenuBinding binding, QWidget* parent = nullptr);
    ~MacMenuContainer() override;

    MacMenuView& view() { return *m_view; }
    bool keepAwakeOn() const { return m_keepAwakeOn; }
    void setKeepAwakeOn(bool on);

private:
    bool keepAwakeIsEnabled() const;
    void panelOpened();
    void panelClosed();
    void askKeepAwakeChanged();
    void scheduleRender();
    void render();
    MacMenuActions actions();

    MacMenuBinding m_binding;
    bool m_keepAwakeOn = false;
    bool m_renderPosted = false;
    MacMenuView* m_view = nullptr;
    Subscription m_changes;
    Subscription m_askKeepAwake;
};

} // namespace qv
