#pragma once

#include "MacMonitor/Sources/Display/MacMenuModel.h"
#include "MacMonitor/Sources/Shell/MacMenuActions.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;

namespace qv {

class MacKeepCheckingBlock;
class MacMenuRow;

// The panel under the tray icon: a column 300 pixels wide of sixteen places, each shown only when
// the model says so. Every text that depends on the state comes from the model; the panel looks up
// only its fixed labels. The places are built once and shown, hidden or retitled by `setModel`,
// so a row may safely change the model while its own click is being handled.
//
// Places (object names): "caution", "status" (with "status.title", "status.line", "status.detail"),
// "sleep", "keepChecking", "update" (with "update.line" and the row "row.update"), "divider.top",
// "row.setUp", "row.stillHome", "row.pause", "row.resume", "toggle.loginItem", "note.loginItem",
// "keepAwake" (with "toggle.keepAwake" and "note.keepAwake"), "row.remove", "divider.bottom",
// "row.quit".
//
// Keyboard, as in a tray menu: Up and Down move the focus between the rows and checkboxes that show
// (wrapping at the ends), Return, Enter and Space activate the focused one. A command row announces
// `commandChosen` before it acts, so its owner can close the panel; the checkboxes keep it open.
class MacMenuView : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 300;

    // Without `keepAwake` the keep-awake checkbox and its note are never shown.
    MacMenuView(MacMenuModel model, MacMenuActions actions, std::optional<MacMenuKeepAwake> keepAwake,
                QWidget* parent = nullptr);
    ~MacMenuView() override;

    const MacMenuModel& model() const { return m_model; }
    // Shows `model`.
    void setModel(MacMenuModel model);

    // The panel's width, and the height its places need at that width with their lines wrapped
    // (the window around the panel takes this size).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Reads the keep-awake value again into its checkbox.
    void refreshKeepAwake();
    // Gives the keyboard focus to the first row or checkbox that shows.
    void focusFirstRow();
    // The rows and checkboxes that show, in keyboard order.
    QList<QWidget*> focusableRows() const;

Q_SIGNALS:
    // The panel was shown or hidden (as part of its window).
    void opened();
    void closed();
    // A command row was chosen (by click or key); its action runs right after.
    void commandChosen();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void render();
    void moveFocus(int step);

    MacMenuModel m_model;
    MacMenuActions m_actions;
    std::optional<MacMenuKeepAwake> m_keepAwake;

    QWidget* m_caution = nullptr;
    QLabel* m_cautionText = nullptr;
    QWidget* m_status = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_sleep = nullptr;
    MacKeepCheckingBlock* m_keepChecking = nullptr;
    QWidget* m_update = nullptr;
    QLabel* m_updateLine = nullptr;
    MacMenuRow* m_setUp = nullptr;
    MacMenuRow* m_stillHome = nullptr;
    MacMenuRow* m_pause = nullptr;
    MacMenuRow* m_resume = nullptr;
    QCheckBox* m_loginItem = nullptr;
    QLabel* m_loginItemNote = nullptr;
    QWidget* m_keepAwakeGroup = nullptr;
    QCheckBox* m_keepAwakeToggle = nullptr;
    MacMenuRow* m_remove = nullptr;
    // Every row and checkbox, in keyboard order, shown or not.
    QList<QWidget*> m_focusOrder;
};

} // namespace qv
