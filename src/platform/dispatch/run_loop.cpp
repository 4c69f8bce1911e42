/*
 * Keeps main-queue blocks in a mutex-guarded FIFO that other threads may fill but only the main
 * thread empties. A block pushed on the main queue lands in enqueue(), which wakes a sleeping
 * loop; runOne() takes it out and runs it under the main queue's frame. The waiting loops drain
 * through runUntilIdle() first and sleep only if the FIFO is empty.
 */
#include "platform/dispatch/run_loop.h"

#include "platform/dispatch/scheduler.h"

namespace pavo::dispatch {

namespace {

class MainQueue final : public DispatchQueue {
  public:
    MainQueue() : DispatchQueue(Kind::Main, "com.pavo.main-thread") {}
    void push(QueueItem item) override { RunLoop::main().enqueue(std::move(item)); }
    void run(QueueItem &item) const { runItem(item); }
};

} // namespace

const QueuePtr &DispatchQueue::main() {
    static const QueuePtr instance = std::make_shared<MainQueue>();
    return instance;
}

RunLoop &RunLoop::main() {
    static RunLoop instance;
    return instance;
}

void RunLoop::enqueue(QueueItem item) {
    {
        std::lock_guard lk(m_);
        items_.push_back(std::move(item));
    }
    cv_.notify_all();
}

// The lock is released before the block runs, so a running block can enqueue more work without
// deadlocking on m_.
bool RunLoop::takeOne(QueueItem &out) {
    std::lock_guard lk(m_);
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
}

bool RunLoop::runOne() {
    if (!isMainThread()) return false;
    QueueItem item;
    if (!takeOne(item)) return false;
    static_cast<const MainQueue &>(*DispatchQueue::main()).run(item);
    return true;
}

size_t RunLoop::runUntilIdle() {
    if (!isMainThread()) return 0;
    size_t ran = 0;
    for (;;) {
        while (runOne())
            ++ran;
        // Fired timers may queue new blocks, so on the virtual clock the drain repeats until
        // fireDue() answers 0.
        if (!clock().isVirtual() || Scheduler::shared().fireDue() == 0) break;
    }
    return ran;
}

void RunLoop::advance(Nanos delta) {
    if (!isMainThread() || !virtualClock()) return;
    runUntilIdle();
    Scheduler::shared().advanceTo(now() + delta, [this] { runUntilIdle(); });
}

void RunLoop::runUntil(const std::function<bool()> &done) {
    if (!isMainThread()) return;
    for (;;) {
        runUntilIdle();
        if (done()) return;
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return !items_.empty(); });
    }
}

void RunLoop::run() {
    if (!isMainThread()) return;
    for (;;) {
        runUntilIdle();
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return stopRequested_ || !items_.empty(); });
        // Cleared on the way out so that a later run() does not return at once. A stop() made
        // before run() is kept, and ready blocks still drain first.
        if (stopRequested_) {
            stopRequested_ = false;
            return;
        }
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lk(m_);
        stopRequested_ = true;
    }
    cv_.notify_all();
}

size_t RunLoop::pendingCount() const {
    std::lock_guard lk(m_);
    return items_.size();
}

} // namespace pavo::dispatch
