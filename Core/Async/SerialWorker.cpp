#include "Core/Async/SerialWorker.h"

#include "Core/Async/PostedWork.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace qv {

// Shared by the worker and its thread, so the thread can finish the queue after the worker is gone.
struct SerialWorker::Queue {
    struct Item {
        std::function<void()> work;
        std::function<void()> done;
    };

    // Runs the items as they come; returns once the worker is gone and none is left.
    void serve() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return closed || !items.empty(); });
                if (items.empty()) {
                    return;
                }
                item = std::move(items.front());
                items.pop_front();
            }
            item.work();
            if (item.done) {
                postToLoop(std::move(item.done));
            }
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> items;
    bool closed = false;
};

SerialWorker::SerialWorker()
    : m_queue(std::make_shared<Queue>()) {
    // Detached: the worker's owner never waits for work that may not return.
    std::thread([queue = m_queue] { queue->serve(); }).detach();
}

SerialWorker::~SerialWorker() {
    const std::lock_guard lock(m_queue->mutex);
    m_queue->closed = true;
    m_queue->changed.notify_one();
}

void SerialWorker::run(std::function<void()> work, std::function<void()> done) {
    const std::lock_guard lock(m_queue->mutex);
    m_queue->items.push_back({std::move(work), std::move(done)});
    m_queue->changed.notify_one();
}

} // namespace qv
