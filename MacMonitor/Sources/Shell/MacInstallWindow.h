#pragma once

#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Install/MacInstallModel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace qv {

class MacInstallView;

// The window a copy in install mode shows in place of its tray icon: built on the first show(),
// then kept and only brought back. Closing it ends the copy at once, except while an install runs:
// then the copy ends when the install does (on success through the model's leave, on failure here).
// Main thread only; one per process.
class MacInstallWindow : public QObject {
public:
    // Ends the process with the given status.
    using EndProcess = std::function<void(int)>;

    explicit MacInstallWindow(QObject* parent = nullptr);
    ~MacInstallWindow() override;

    MacInstallModel& model() { return *m_model; }
    // The window once shown; null before.
    QWidget* window() const { return m_window.data(); }
    MacInstallView* view() const { return m_view.data(); }
    // Whether the person closed the window since it was last shown.
    bool isClosed() const { return m_closed; }

    // Creates the window on first use, then shows it in front on the screen in use. Showing it
    // again after the person closed it takes it back as open.
    void show();

    // What ends the process (by default at once, after flushing).
    void setEndProcess(EndProcess endProcess) { m_endProcess = std::move(endProcess); }
    // What "show Applications" does (by default MacInstallModel::showApplications).
    void setShowApplications(std::function<void()> show) { m_showApplications = std::move(show); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createWindow();
    void windowClosed();
    void stateChanged(const MacInstallModel::State& state);

    std::unique_ptr<MacInstallModel> m_model;
    QPointer<QWidget> m_window;
    QPointer<MacInstallView> m_view;
    bool m_closeWatched = false;
    bool m_closed = false;
    Subscription m_stateToken;
    bool m_subscribed = false;
    EndProcess m_endProcess;
    std::function<void()> m_showApplications;
};

} // namespace qv
