/*
 * Adds Return and Enter shortcuts to a window that click its current enabled, visible default push
 * button. The button is looked up at each key press, so a default changed later is honoured.
 */
#include "MacMonitor/Sources/Shell/MacDefaultButtonShortcut.h"

#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace qv {

MacDefaultButtonShortcut::MacDefaultButtonShortcut(QWidget* window)
    : QObject(window)
    , m_window(window) {
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), window);
        // A window-context shortcut fires only while this window, or one of its children, has
        // focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &MacDefaultButtonShortcut::activate);
    }
}

QPushButton* MacDefaultButtonShortcut::currentDefault(const QWidget* window) {
    const auto buttons = window->findChildren<QPushButton*>();
    // When several buttons qualify, the first one that findChildren returns wins.
    for (auto* button : buttons) {
        if (button->isDefault() && button->isEnabled() && button->isVisibleTo(window)) {
            return button;
        }
    }
    return nullptr;
}

void MacDefaultButtonShortcut::activate() {
    if (auto* button = currentDefault(m_window)) {
        button->click();
    }
}

} // namespace qv
