// Counting semaphores and groups, with waits bounded by a time on the process
// clock (a virtual clock wakes the waiter when it moves past the deadline).
#pragma once

#include "platform/dispatch/block.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace pavo::dispatch {

// The lock and condition a timed wait sleeps on; listens to the virtual clock.
class WaitPoint final : public ClockListener, public std::enable_shared_from_this<WaitPoint> {
  public:
    void clockMoved() override;
    // Waits until done() or the deadline; `forever` ignores the deadline.
    template <class Pred>
    bool wait(std::unique_lock<std::mutex> &lk, Nanos deadline, bool forever, Pred done) {
        if (forever) {
            cv.wait(lk, done);
            return true;
        }
        return clock().waitUntil(lk, cv, deadline, done);
    }
    void listenIfVirtual();

    std::mutex m;
    std::condition_variable cv;

  private:
    std::once_flag listening_;
};

class Semaphore {
  public:
    static std::shared_ptr<Semaphore> create(long value);
    // Answers true when a waiter was woken.
    bool signal();
    // Answers true on success, false when the deadline passed first.
    bool wait(Nanos deadline, bool forever);

  private:
    explicit Semaphore(long value) : value_(value), point_(std::make_shared<WaitPoint>()) {}
    long value_; // guarded by point_->m
    long waiters_ = 0;
    std::shared_ptr<WaitPoint> point_;
};

class Group : public std::enable_shared_from_this<Group> {
  public:
    static std::shared_ptr<Group> create();
    void enter();
    // A leave without a matching enter is ignored.
    void leave();
    void async(const QueuePtr &queue, Block block);
    // Runs `block` on `queue` once the group is empty (at once when it is empty now).
    void notify(const QueuePtr &queue, Block block);
    bool wait(Nanos deadline, bool forever);

  private:
    Group() : point_(std::make_shared<WaitPoint>()) {}
    long count_ = 0; // guarded by point_->m
    std::vector<std::pair<QueuePtr, Block>> notifies_;
    std::shared_ptr<WaitPoint> point_;
};

} // namespace pavo::dispatch
