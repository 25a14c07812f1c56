#pragma once

#include <QObject>

class QPushButton;
class QWidget;

namespace qv {

// Return and Enter in a window click its current default button: the push button marked default
// (`setDefault(true)`) that is shown and enabled in that window. With none, the keys do nothing.
// Plain windows have no default-button handling of their own (only dialogs do), so each window
// that has default buttons creates one of these. Owned by (and lives as long as) the window.
class MacDefaultButtonShortcut : public QObject {
public:
    explicit MacDefaultButtonShortcut(QWidget* window);

    // The button that Return would click in `window` now, or null.
    static QPushButton* currentDefault(const QWidget* window);

private:
    void activate();

    QWidget* m_window;
};

} // namespace qv
