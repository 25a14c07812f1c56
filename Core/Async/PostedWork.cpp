#include "Core/Async/PostedWork.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <memory>
#include <utility>

namespace qv {

namespace {

std::atomic<std::size_t> g_pendingPostedWork{0};

// Counts one posted item from posting until it has run or Qt dropped it: the count goes down when
// the last copy of the posted function is destroyed, whichever way that happens.
struct PendingMark {
    PendingMark() { ++g_pendingPostedWork; }
    ~PendingMark() { --g_pendingPostedWork; }
    PendingMark(const PendingMark&) = delete;
    PendingMark& operator=(const PendingMark&) = delete;
};

} // namespace

void postToLoop(std::function<void()> work, QObject* context) {
    if (context == nullptr) {
        context = QCoreApplication::instance();
    }
    if (context == nullptr) {
        qFatal("postToLoop needs an application object");
    }
    auto mark = std::make_shared<PendingMark>();
    QMetaObject::invokeMethod(
        context,
        [work = std::move(work), mark]() mutable {
            auto run = std::move(work);
            run();
        },
        Qt::QueuedConnection);
}

void resumeFromLoop(std::coroutine_handle<> coroutine) {
    postToLoop([coroutine] { coroutine.resume(); });
}

std::size_t pendingPostedWork() {
    return g_pendingPostedWork.load();
}

} // namespace qv
