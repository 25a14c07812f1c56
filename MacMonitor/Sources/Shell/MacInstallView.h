#pragma once

#include "MacMonitor/Sources/Install/MacInstallModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace qv {

// The content of the install window: the application's icon and title, three lines on what
// installing does, and by state the install button, the progress row, or the failure line with
// "show Applications" and "try again". The state's default button (install when ready, show
// Applications after a failure) is marked default, for the window's Return key. 420 pixels wide;
// the height follows the content.
class MacInstallView : public QWidget {
public:
    struct Actions {
        std::function<void()> install;
        std::function<void()> showApplications;
        std::function<void()> tryAgain;
    };

    static constexpr int width = 420;

    MacInstallView(const MacInstallModel::State& state, Actions actions, QWidget* parent = nullptr);

    void setState(const MacInstallModel::State& state);
    const MacInstallModel::State& state() const { return m_state; }

private:
    MacInstallModel::State m_state;
    Actions m_actions;
    QWidget* m_ready = nullptr;
    QWidget* m_installing = nullptr;
    QWidget* m_failed = nullptr;
    QLabel* m_failedLine = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_showApplications = nullptr;
    QPushButton* m_tryAgain = nullptr;
};

} // namespace qv
