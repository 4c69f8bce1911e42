// The one-shot, reschedulable timer behind lost-beacon detection: a dispatch
// timer source on a queue, fired at most once. `reschedule` moves its firing
// to `delay` seconds from now, which is how a beacon heard again stays
// present for another full timeout.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/objc/ClassBuilder.h"

#include <functional>

class ESSTimer : public NSObject {
    PAVO_OBJC_CLASS(ESSTimer, NSObject)
  public:
    using Block = std::function<void(ESSTimer *timer)>;

    ESSTimer() = default;
    // A timer that still has a source cancels it, so the scheduler lets it go.
    ~ESSTimer() override;

    Ref<ESSTimer> initWithDelay_onQueue_block(double delay, dispatch_queue_t queue, Block block);
    // Not scheduled yet.
    static Ref<ESSTimer> timerWithDelay_onQueue_block(double delay, dispatch_queue_t queue, Block block);
    static Ref<ESSTimer> scheduledTimerWithDelay_onQueue_block(double delay, dispatch_queue_t queue,
                                                               Block block);

    // Called once per timer: arms the source.
    void schedule();
    // Fires once, `delay` seconds from now, with a leeway of the whole seconds of delay / 10.
    void reschedule();
    void suspend();
    void resume();
    void cancel();
    bool isCancelled() const;

    BOOL suspended() const { return suspended_; }
    void setSuspended(BOOL suspended) { suspended_ = suspended; }
    const Block &block() const { return block_; }
    const dispatch_queue_t &queue() const { return queue_; }
    double delay() const { return delay_; }
    const dispatch_source_t &source() const { return source_; }
    const std::function<void()> &wrappedBlock() const { return wrappedBlock_; }

  private:
    BOOL suspended_ = NO;
    Block block_;
    dispatch_queue_t queue_;
    double delay_ = 0;
    std::function<void()> wrappedBlock_;
    dispatch_source_t source_;
};
