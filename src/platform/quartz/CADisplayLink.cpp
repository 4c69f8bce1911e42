/*
 * Turns a repeating main-queue dispatch timer into a per-refresh callback. addToRunLoop creates
 * the timer, arm gives it its period, and invalidate or the destructor cancels it; a non-null
 * timer_ is what marks the link as running.
 */
#include "platform/quartz/CADisplayLink.h"

#include "platform/dispatch/clock.h"

PAVO_OBJC_REGISTER(CADisplayLink)

void CADisplayLink::registerClass(pavo::objc::ClassBuilder<CADisplayLink> &b) {
    b.method("invalidate", &CADisplayLink::invalidate)
        .property("frameInterval", &CADisplayLink::frameInterval, &CADisplayLink::setFrameInterval, "N")
        .method("timestamp", &CADisplayLink::timestamp)
        .method("duration", &CADisplayLink::duration);
}

CADisplayLink::~CADisplayLink() {
    if (timer_) dispatch_source_cancel(timer_);
}

Ref<CADisplayLink> CADisplayLink::displayLinkWithTarget(Target target) {
    Ref<CADisplayLink> link = CADisplayLink::alloc();
    link->init();
    link->target_ = std::move(target);
    return link;
}

void CADisplayLink::addToRunLoop() {
    if (timer_) return;
    timer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    // The timer holds the link weakly: invalidating or freeing it ends the refreshes.
    Weak<CADisplayLink> weak(this);
    dispatch_source_set_event_handler(timer_, [weak] {
        Ref<CADisplayLink> self = weak.lock();
        // A tick that runs after invalidate finds timer_ null and stops here.
        if (!self || !self->timer_ || !self->target_) return;
        self->timestamp_ = pavo::dispatch::toSeconds(pavo::dispatch::now());
        // Calls a copy, because the target may call invalidate, which clears target_ during the
        // call.
        Target target = self->target_;
        target(self.get());
    });
    arm();
    dispatch_resume(timer_);
}

void CADisplayLink::arm() {
    // The first delay and the period are the same: a frameInterval of 2 gives 2/60 s, about 33.3
    // ms.
    const uint64_t every = uint64_t(pavo::dispatch::fromSeconds(duration()).count());
    dispatch_source_set_timer(timer_, dispatch_time(DISPATCH_TIME_NOW, int64_t(every)), every, 0);
}

void CADisplayLink::invalidate() {
    if (timer_) dispatch_source_cancel(timer_);
    timer_ = nullptr;
    target_ = nullptr;
}

void CADisplayLink::setFrameInterval(long interval) {
    frameInterval_ = interval < 1 ? 1 : interval;
    // Re-arming restarts the wait from now with the new period.
    if (timer_) arm();
}
