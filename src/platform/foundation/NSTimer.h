// Run-loop timers: fire on the main thread through the main run loop, at a
// time on the process clock, once or every interval, within their tolerance.
//
// A scheduled timer is kept by the run loop until it is invalidated (a
// one-shot timer invalidates itself after firing); it keeps its target and
// user info alive until then. A repeating timer that falls behind fires once
// and keeps its phase.
#pragma once

#include "platform/dispatch/clock.h"
#include "platform/objc/NSObject.h"

#include <functional>
#include <mutex>

using NSTimeInterval = double;

class NSTimer : public NSObject {
    PAVO_OBJC_CLASS(NSTimer, NSObject)
  public:
    using Block = std::function<void(NSTimer *)>;

    static void registerClass(pavo::objc::ClassBuilder<NSTimer> &b);

    // Intervals of 0 or below (and NaN) become 0.1 ms, as on the platform.
    static Ref<NSTimer> scheduledTimerWithTimeInterval_repeats_block(NSTimeInterval interval, BOOL repeats,
                                                                     Block block);
    // `selector` takes the timer as its one argument (or none).
    static Ref<NSTimer> scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        NSTimeInterval interval, NSObject *target, SEL selector, NSObject *userInfo, BOOL repeats);
    // Unscheduled timers: NSRunLoop addTimer:forMode: schedules them.
    static Ref<NSTimer> timerWithTimeInterval_repeats_block(NSTimeInterval interval, BOOL repeats,
                                                            Block block);
    static Ref<NSTimer> timerWithTimeInterval_target_selector_userInfo_repeats(NSTimeInterval interval,
                                                                               NSObject *target, SEL selector,
                                                                               NSObject *userInfo,
                                                                               BOOL repeats);

    // Runs the action now; a one-shot timer is then invalidated, a repeating one keeps its schedule.
    void fire();
    void invalidate();
    BOOL isValid() const;
    NSTimeInterval timeInterval() const { return repeats_ ? interval_ : 0; }
    NSTimeInterval tolerance() const;
    // Takes effect from the next scheduling; negative values become 0.
    void setTolerance(NSTimeInterval tolerance);
    Ref<NSObject> userInfo() const;
    // The next firing on the process clock, in seconds.
    NSTimeInterval fireTime() const;

    // Hands the timer to the main run loop; a second call, or one after invalidate, does nothing.
    void schedule();

  private:
    static Ref<NSTimer> make(NSTimeInterval interval, BOOL repeats);
    void queueFiring();
    void fired();
    void perform();

    NSTimeInterval interval_ = 0;
    bool repeats_ = false;
    mutable std::mutex m_;
    Block block_;
    Ref<NSObject> target_;
    SEL selector_;
    Ref<NSObject> userInfo_;
    NSTimeInterval tolerance_ = 0;
    bool valid_ = true;
    bool firingQueued_ = false;     // a firing waits on the main queue
    uint64_t entry_ = 0;            // scheduler entry while scheduled
    pavo::dispatch::Nanos next_{0}; // the next firing while scheduled
};
