#pragma once

#include <QAccessible>
#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>

// Helpers for tests of views: finding a place by its object name, asking whether it shows, and
// pressing keys in a shown window. The test target links Qt6::Test.
namespace qv::test {

template <typename T = QWidget>
T* place(const QWidget& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
}

// Whether the place named `name` exists and would show when `root` shows.
inline bool isShown(const QWidget& root, const char* name) {
    const auto* widget = place(root, name);
    return widget != nullptr && widget->isVisibleTo(&root);
}

// Shows `window`, makes it the active window and presses `key` in it, as a person would; shortcuts
// only fire in the active window. False when the window could not be activated.
inline bool pressKeyIn(QWidget& window, Qt::Key key) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window)) {
        return false;
    }
    QTest::keyClick(&window, key);
    return true;
}

// What assistive technologies are told about `widget`.
inline QAccessibleInterface* accessibleOf(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

} // namespace qv::test
