#include "MacMonitor/Sources/Shell/MacInstallWindow.h"

#include "Core/Async/PostedWork.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Install/MacInstall.h"
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "MacMonitor/Sources/Services/MacProcessExit.h"
#include "MacMonitor/Sources/Shell/MacDefaultButtonShortcut.h"
#include "MacMonitor/Sources/Shell/MacInstallView.h"
#include "MacMonitor/Sources/Shell/MacWindowFit.h"
#include "MacMonitor/Sources/Shell/MacWindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

MacInstallWindow::MacInstallWindow(QObject* parent)
    : QObject(parent)
    , m_model(std::make_unique<MacInstallModel>())
    , m_endProcess([](int status) { MacProcessExit::exitNow(status); })
    , m_showApplications([] { MacInstallModel::showApplications(); }) {
}

MacInstallWindow::~MacInstallWindow() {
    m_stateToken.cancel();
    delete m_window.data();
}

void MacInstallWindow::show() {
    if (!m_subscribed) {
        m_subscribed = true;
        // Each value is handled later, from the loop, and only while this object lives.
        m_stateToken = m_model->state().subscribe([this](const MacInstallModel::State& state) {
            if (m_view) {
                m_view->setState(state);
            }
            postToLoop([this, state] { stateChanged(state); }, this);
        });
    }
    if (!m_window) {
        createWindow();
    }
    // A copy in install mode has no tray icon: a closed window must not end the loop while an
    // install runs; closing decides on its own whether the copy leaves.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (m_window) {
        // Shown again after being closed: the person sees it again, so a later failure is shown,
        // not taken as a reason to leave.
        m_closed = false;
        MacWindowPlacement::present(m_window, true);
    }
}

void MacInstallWindow::createWindow() {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint);
    window->setObjectName(QStringLiteral("install.window"));
    window->setWindowTitle(MacText::text("install.window_title"));
    window->setFixedSize(420, 300);

    auto* view =
        new MacInstallView(m_model->state().value(), {.install = [this] { m_model->installAndOpen(); },
                                                      .showApplications =
                                                          [this] {
                                                              if (m_showApplications) {
                                                                  m_showApplications();
                                                              }
                                                          },
                                                      .tryAgain = [this] { m_model->installAndOpen(); }});
    auto* host = new QVBoxLayout(window);
    host->setContentsMargins(0, 0, 0, 0);
    // Only the content's reports size the window.
    host->setSizeConstraint(QLayout::SetNoConstraint);
    host->addWidget(new MacWindowFit(view, [guarded = QPointer<QWidget>(window)](QSizeF size) {
        MacWindowPlacement::fit(guarded, size);
    }));

    if (const QSizeF fitting = MacWindowFit::measure(view); fitting.width() >= 1 && fitting.height() >= 1) {
        window->setFixedSize(static_cast<int>(std::ceil(fitting.width())),
                             static_cast<int>(std::ceil(fitting.height())));
    }
    if (QScreen* screen = MacWindowPlacement::screenInUse()) {
        const QRectF frame = MacWindowPlacement::centeredFrame(QSizeF(window->frameGeometry().size()),
                                                               screen->availableGeometry());
        window->setScreen(screen);
        window->move(qRound(frame.x()), qRound(frame.y()));
    }
    new MacDefaultButtonShortcut(window);
    window->installEventFilter(this);
    m_window = window;
    m_view = view;
}

bool MacInstallWindow::eventFilter(QObject* watched, QEvent* event) {
    // Nothing in this window refuses to close, so a close event is the window closing.
    if (watched == m_window && event->type() == QEvent::Close) {
        windowClosed();
    }
    return QObject::eventFilter(watched, event);
}

void MacInstallWindow::windowClosed() {
    m_closed = true;
    if (m_model->state()->kind() == MacInstallModel::State::Kind::installing) {
        // The copy keeps running until the request ends.
        return;
    }
    MacLifecycleLog::note(QStringLiteral("install copy: window closed, this copy leaves"));
    m_endProcess(0);
}

void MacInstallWindow::stateChanged(const MacInstallModel::State& state) {
    if (state.kind() != MacInstallModel::State::Kind::failed || !m_closed) {
        return;
    }
    MacLifecycleLog::note(
        QStringLiteral("install copy: install failed after the window was closed, this copy leaves"));
    m_endProcess(0);
}

} // namespace qv
