// The main run loop: the one place where main-queue blocks run, on the main
// thread (the process's initial thread).
//
// Timers, dispatch_after on the main queue and delayed performs reach it as
// main-queue blocks handed over by the scheduler; other threads (I/O threads
// included) reach it with dispatch_async on the main queue, which also wakes a
// loop that sleeps in run().
//
// Tests drive it by hand: runUntilIdle() runs what is ready, advance() moves
// the virtual clock and runs what became due on the way.
#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace pavo::dispatch {

class RunLoop {
  public:
    static RunLoop &main();

    void enqueue(QueueItem item);

    // The calls below run blocks and so belong to the main thread; elsewhere
    // they do nothing and answer 0 / false.

    // Runs one ready block; answers whether one ran.
    bool runOne();
    // Runs ready blocks (and, on the virtual clock, what is already due)
    // until none is left, including blocks queued meanwhile; answers how many ran.
    size_t runUntilIdle();
    // Virtual clock only: moves time forward by `delta`, stopping at every
    // firing window on the way and running the main queue until idle there.
    void advance(Nanos delta);
    // Runs blocks as they arrive until `done()` holds; sleeps only while
    // waiting for a block some thread or timer will queue.
    void runUntil(const std::function<bool()> &done);
    // Runs blocks as they arrive until stop().
    void run();
    // From any thread: makes run() return after its current block.
    void stop();

    size_t pendingCount() const;

  private:
    RunLoop() = default;
    bool takeOne(QueueItem &out);

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<QueueItem> items_;
    bool stopRequested_ = false;
};

} // namespace pavo::dispatch
