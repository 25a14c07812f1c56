#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qv {

// Turns SIGTERM (the session ending, the service manager stopping the login copy) and SIGINT into
// quit requests on the main thread: each signal that arrives calls `onQuit` once from the loop.
// One instance per process.
class MacQuitSignals : public QObject {
    Q_OBJECT

public:
    explicit MacQuitSignals(std::function<void()> onQuit, QObject* parent = nullptr);
    ~MacQuitSignals() override;

    // Whether the signal handlers are in place.
    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void readSignals();

    std::function<void()> m_onQuit;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace qv
