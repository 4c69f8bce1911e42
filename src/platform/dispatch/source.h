// Timer sources: a handler run on a queue at a start time and then every
// interval, within the given leeway. Created suspended; resume() arms them.
// A resumed source stays alive (the scheduler holds it) until cancelled.
#pragma once

#include "platform/dispatch/block.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <memory>
#include <mutex>

namespace pavo::dispatch {

class TimerSource : public std::enable_shared_from_this<TimerSource> {
  public:
    static std::shared_ptr<TimerSource> create(QueuePtr queue);
    ~TimerSource();

    // interval 0 (or below) makes a one-shot timer. A later call replaces the schedule.
    void setTimer(Nanos start, Nanos interval, Nanos leeway);
    void setEventHandler(Block handler);
    void setCancelHandler(Block handler);
    void resume();
    void suspend();
    // Stops the timer for good; the cancel handler then runs on the queue.
    void cancel();
    bool isCancelled() const;
    // Inside the event handler: the number of firings this call stands for.
    uint64_t data() const;

  private:
    explicit TimerSource(QueuePtr queue) : queue_(std::move(queue)) {}
    void armLocked();
    void disarmLocked();
    void fired(uint64_t count);
    void deliver();

    const QueuePtr queue_;
    mutable std::mutex m_;
    std::shared_ptr<Block> handler_; // shared so a replacement while it runs is safe
    Block cancelHandler_;
    Nanos start_{0}, interval_{0}, leeway_{0};
    bool scheduled_ = false; // setTimer has been called
    int suspendCount_ = 1;   // sources start suspended
    bool cancelled_ = false;
    uint64_t timerId_ = 0;     // scheduler entry while armed
    uint64_t pendingData_ = 0; // firings not yet delivered
    bool deliveryQueued_ = false;
    uint64_t currentData_ = 0;
};

} // namespace pavo::dispatch
