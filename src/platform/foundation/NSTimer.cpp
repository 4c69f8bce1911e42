/*
 * Runs a block or a target's selector after an interval, once or repeatedly. A scheduled timer has
 * an entry in the shared scheduler, whose callback only queues a firing on the main queue; the
 * action runs there. The mutex guards the changing state and is released before the action runs,
 * so the action may call back into the timer. Invalidation is final: it cancels the entry and lets
 * go of the block, target and user info.
 */
#include "platform/foundation/NSTimer.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"
#include "platform/objc/ClassBuilder.h"

#include <cmath>

PAVO_OBJC_REGISTER(NSTimer)

using pavo::dispatch::fromSeconds;
using pavo::dispatch::Nanos;
using pavo::dispatch::Scheduler;

void NSTimer::registerClass(pavo::objc::ClassBuilder<NSTimer> &b) {
    b.classMethod("scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:",
                  &NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats)
        .classMethod("timerWithTimeInterval:target:selector:userInfo:repeats:",
                     &NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats)
        .method("fire", &NSTimer::fire)
        .method("invalidate", &NSTimer::invalidate)
        .readonlyProperty("isValid", &NSTimer::isValid, "N,GisValid")
        .readonlyProperty("timeInterval", &NSTimer::timeInterval, "N")
        .property("tolerance", &NSTimer::tolerance, &NSTimer::setTolerance, "N")
        .readonlyProperty("userInfo", &NSTimer::userInfo, "N");
}

Ref<NSTimer> NSTimer::make(NSTimeInterval interval, BOOL repeats) {
    Ref<NSTimer> t = alloc();
    // The comparison is false for NaN too. The step must be positive because the catch-up loop in
    // fired() advances by it.
    t->interval_ = interval > 0 ? interval : 0.0001;
    t->repeats_ = repeats;
    return t;
}

Ref<NSTimer> NSTimer::timerWithTimeInterval_repeats_block(NSTimeInterval interval, BOOL repeats,
                                                          Block block) {
    Ref<NSTimer> t = make(interval, repeats);
    t->block_ = std::move(block);
    return t;
}

Ref<NSTimer> NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(NSTimeInterval interval,
                                                                             NSObject *target, SEL selector,
                                                                             NSObject *userInfo,
                                                                             BOOL repeats) {
    Ref<NSTimer> t = make(interval, repeats);
    t->target_ = target;
    t->selector_ = selector;
    t->userInfo_ = userInfo;
    return t;
}

Ref<NSTimer> NSTimer::scheduledTimerWithTimeInterval_repeats_block(NSTimeInterval interval, BOOL repeats,
                                                                   Block block) {
    Ref<NSTimer> t = timerWithTimeInterval_repeats_block(interval, repeats, std::move(block));
    t->schedule();
    return t;
}

Ref<NSTimer> NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
    NSTimeInterval interval, NSObject *target, SEL selector, NSObject *userInfo, BOOL repeats) {
    Ref<NSTimer> t =
        timerWithTimeInterval_target_selector_userInfo_repeats(interval, target, selector, userInfo, repeats);
    t->schedule();
    return t;
}

void NSTimer::schedule() {
    std::lock_guard lk(m_);
    // entry_ is nonzero from the first scheduling until invalidate(), so a timer is handed over at
    // most once.
    if (!valid_ || entry_) return;
    Nanos every = fromSeconds(interval_);
    next_ = pavo::dispatch::now() + every;
    Ref<NSTimer> self = this; // the run loop keeps a scheduled timer
    // A period of 0 asks for a single firing. The lock is still held here, so a callback on
    // another thread waits in queueFiring() until entry_ is stored.
    entry_ = Scheduler::shared().add(next_, repeats_ ? every : Nanos(0), fromSeconds(tolerance_),
                                     [self](uint64_t) { self->queueFiring(); });
}

void NSTimer::queueFiring() {
    {
        std::lock_guard lk(m_);
        // Firings that fall due while one waits for the loop fold into it.
        if (!valid_ || firingQueued_) return;
        firingQueued_ = true;
    }
    Ref<NSTimer> self = this;
    // The captured reference keeps the timer alive until the queued firing has run, even if it is
    // invalidated meanwhile.
    dispatch_async(dispatch_get_main_queue(), [self] { self->fired(); });
}

void NSTimer::fired() {
    {
        std::lock_guard lk(m_);
        // Cleared before the action runs, so a firing that falls due during a long action can be
        // queued again.
        firingQueued_ = false;
        if (!valid_) return;
        if (repeats_) {
            Nanos every = fromSeconds(interval_);
            Nanos t = pavo::dispatch::now();
            // Skips the missed times without leaving the original beat. With a step of 1 s, next_
            // at 5 s and the clock at 7.3 s, next_ becomes 8 s and the action runs once.
            while (next_ <= t)
                next_ += every;
        }
    }
    perform();
    if (!repeats_) invalidate();
}

// Copies the action under the lock and runs it outside, since the action may call invalidate() or
// fire(), which lock again. The copies also keep the block and target alive during the call.
void NSTimer::perform() {
    Block block;
    Ref<NSObject> target;
    SEL selector;
    {
        std::lock_guard lk(m_);
        if (!valid_) return;
        block = block_;
        target = target_;
        selector = selector_;
    }
    Ref<NSTimer> hold = this; // the action may invalidate and drop the last other reference
    // A block takes precedence; without one, both a target and a selector are needed or nothing
    // runs.
    if (block) {
        block(this);
    } else if (target && selector) {
        if (selector.argumentCount() == 0)
            target->performSelector(selector);
        else
            target->performSelector_withObject(selector, this);
    }
}

// Runs the action on the calling thread. For a scheduled one-shot timer the invalidation also
// cancels the pending entry.
void NSTimer::fire() {
    perform();
    if (!repeats_) invalidate();
}

void NSTimer::invalidate() {
    Ref<NSTimer> hold = this; // cancelling the entry drops the run loop's reference
    // Declared outside the locked scope so that the moved values are destroyed after the unlock;
    // their destructors may run code that uses this timer. `hold` is declared first and so goes
    // last.
    Block block;
    Ref<NSObject> target, userInfo;
    {
        std::lock_guard lk(m_);
        if (!valid_) return;
        valid_ = false;
        if (entry_) Scheduler::shared().cancel(entry_);
        entry_ = 0;
        // Released outside the lock; the scheduler entry's reference to us goes with its cancel.
        block = std::move(block_);
        target = std::move(target_);
        userInfo = std::move(userInfo_);
    }
}

BOOL NSTimer::isValid() const {
    std::lock_guard lk(m_);
    return valid_;
}

NSTimeInterval NSTimer::tolerance() const {
    std::lock_guard lk(m_);
    return tolerance_;
}

void NSTimer::setTolerance(NSTimeInterval tolerance) {
    std::lock_guard lk(m_);
    // NaN fails the comparison and becomes 0 as well.
    tolerance_ = tolerance > 0 ? tolerance : 0;
}

Ref<NSObject> NSTimer::userInfo() const {
    std::lock_guard lk(m_);
    return userInfo_;
}

// Reads 0 until the timer is scheduled. For a repeating timer it moves on when a firing runs on
// the main queue, not when it is queued.
NSTimeInterval NSTimer::fireTime() const {
    std::lock_guard lk(m_);
    return pavo::dispatch::toSeconds(next_);
}
