#pragma once

#include <functional>
#include <memory>

namespace qv {

// A thread of its own for blocking work that must stay off the main thread and keep its order: the
// work handed over runs there one item at a time, in the order it was handed over, and each item's
// `done` is then posted to the main loop, so the answers arrive in that order too. The thread starts
// with the worker and ends once the worker is gone and the work handed over before it went has run;
// nothing ever waits for the thread, so work that does not return holds up only the work behind it.
// The process may end while work waits (the loop's quit does not wait for it). Main thread only.
class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues `work`; once it has run, `done` runs on the main loop.
    void run(std::function<void()> work, std::function<void()> done);

private:
    struct Queue;
    std::shared_ptr<Queue> m_queue;
};

} // namespace qv
