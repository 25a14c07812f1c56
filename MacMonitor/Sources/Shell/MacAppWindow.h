#pragma once

#include <QWidget>

namespace qv {

// One of the application's small windows (setup, status): titled and closable, not resizable by the
// person, and telling when it is about to close. Closing only hides it; its owner drops it.
class MacAppWindow : public QWidget {
    Q_OBJECT

public:
    MacAppWindow(QSize contentSize, const QString& title);

    // Makes `content` the window's only child, filling it.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

Q_SIGNALS:
    void willClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* m_content = nullptr;
};

} // namespace qv
