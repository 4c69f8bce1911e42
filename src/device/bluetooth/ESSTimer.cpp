/*
 * Wraps a dispatch timer source that is built unarmed and then scheduled once. Firing cancels the
 * source before the block runs, so isCancelled is true for a timer that has fired as well as for
 * one that was cancelled, and reschedule can no longer revive either: a further wait needs a new
 * timer.
 */
#include "device/bluetooth/ESSTimer.h"

#include <cmath>

PAVO_OBJC_REGISTER(ESSTimer)

ESSTimer::~ESSTimer() {
    if (source_ && !dispatch_source_testcancel(source_)) dispatch_source_cancel(source_);
}

Ref<ESSTimer> ESSTimer::initWithDelay_onQueue_block(double delay, dispatch_queue_t queue, Block block) {
    if (!NSObject::init()) return nullptr;
    // NaN, infinite and negative delays become 0, which fires as soon as the queue gets to it.
    delay_ = std::isfinite(delay) && delay > 0 ? delay : 0;
    queue_ = std::move(queue);
    block_ = std::move(block);
    // Holds the timer weakly: a timer nobody keeps never fires.
    Weak<ESSTimer> weak(this);
    wrappedBlock_ = [weak] {
        Ref<ESSTimer> self = weak.lock();
        if (!self || !self->source_ || dispatch_source_testcancel(self->source_)) return;
        dispatch_source_cancel(self->source_);
        if (self->block_) self->block_(self.get());
    };
    source_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue_);
    return Ref<ESSTimer>(this);
}

Ref<ESSTimer> ESSTimer::timerWithDelay_onQueue_block(double delay, dispatch_queue_t queue, Block block) {
    return ESSTimer::alloc()->initWithDelay_onQueue_block(delay, std::move(queue), std::move(block));
}

Ref<ESSTimer> ESSTimer::scheduledTimerWithDelay_onQueue_block(double delay, dispatch_queue_t queue,
                                                              Block block) {
    Ref<ESSTimer> timer = timerWithDelay_onQueue_block(delay, std::move(queue), std::move(block));
    if (timer) timer->schedule();
    return timer;
}

void ESSTimer::schedule() {
    reschedule();
    dispatch_source_set_event_handler(source_, dispatch_block_t(std::function<void()>(wrappedBlock_)));
    // A new source starts suspended, so nothing fires before this.
    dispatch_resume(source_);
}

void ESSTimer::reschedule() {
    const auto nanos = int64_t(delay_ * double(NSEC_PER_SEC));
    // The cast drops the fraction: 15 seconds gives 1 second of leeway, 9 seconds gives none.
    const uint64_t leeway = uint64_t(delay_ / 10) * NSEC_PER_SEC;
    dispatch_source_set_timer(source_, dispatch_time(DISPATCH_TIME_NOW, nanos), DISPATCH_TIME_FOREVER,
                              leeway);
}

void ESSTimer::suspend() {
    dispatch_suspend(source_);
}

void ESSTimer::resume() {
    dispatch_resume(source_);
}

void ESSTimer::cancel() {
    dispatch_source_cancel(source_);
}

bool ESSTimer::isCancelled() const {
    return !source_ || dispatch_source_testcancel(source_);
}
