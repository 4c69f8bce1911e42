// Rate limiting of a selector on an object: throttle, debounce and cancel,
// over delayed performs on the main run loop and the process clock.
#include "kit/DMObserver.h"

#include "platform/dispatch/clock.h"
#include "platform/foundation/DelayedPerform.h"
#include "platform/foundation/NSNumber.h"

#include <mutex>

namespace {

const char kThrottleKey[] = "THROTTLE_DATA_KEY";

// Guards every object's throttle dates (a documented global lock).
std::mutex &throttleLock() {
    static std::mutex lock;
    return lock;
}

// The caller must hold the throttle lock, which makes lookup and creation one step.
Ref<NSMutableDictionary> throttleDataLocked(NSObject *self) {
    Ref<NSMutableDictionary> data =
        pavo::objc::cast<NSMutableDictionary>(self->associatedObject(kThrottleKey));
    if (!data) {
        data = NSMutableDictionary::dictionary();
        self->setAssociatedObject(kThrottleKey, data, OBJC_ASSOCIATION_RETAIN);
    }
    return data;
}

double clockSeconds() {
    return pavo::dispatch::toSeconds(pavo::dispatch::now());
}

} // namespace

// Answers the live dictionary, not a copy.
Ref<NSMutableDictionary> DMObserver::getThrottleData(NSObject *self) {
    if (!self) return nullptr;
    std::lock_guard lk(throttleLock());
    return throttleDataLocked(self);
}

// Runs the selector at once if `seconds` have passed since its last immediate run, otherwise
// leaves one delayed call.
void DMObserver::throttle_withObject_duration(NSObject *self, SEL selector, NSObject *argument,
                                              double seconds) {
    if (!self || !selector) return;
    // Dates are kept per selector name, so calls with different arguments share one interval,
    // while the cancel below also matches the argument.
    Ref<NSString> name = NSString::fromUTF8(selector.name());
    double now = clockSeconds();
    cancelPreviousPerformRequestsWithTarget_selector_object(self, selector, argument);
    bool runNow;
    {
        std::lock_guard lk(throttleLock());
        Ref<NSMutableDictionary> data = throttleDataLocked(self);
        auto *last = pavo::objc::cast<NSNumber>(data->objectForKey(name));
        // With 2 seconds and a last run at 10, a call at 11.5 is delayed and one at 12 runs.
        runNow = !last || !(now - last->doubleValue() < seconds);
        if (runNow) data->setObject_forKey(NSNumber::numberWithDouble(now), name);
    }
    // Performed outside the lock, so the selector may itself call throttle. The delayed call waits
    // the full `seconds` and does not update the date.
    if (runNow)
        self->performSelector_withObject(selector, argument);
    else
        performSelector_withObject_afterDelay(self, selector, argument, seconds);
}

// Each call restarts the wait: calls at 0, 1 and 2 with 3 seconds give one run at 5.
void DMObserver::debounce_withObject_duration(NSObject *self, SEL selector, NSObject *argument,
                                              double seconds) {
    if (!self || !selector) return;
    cancelPreviousPerformRequestsWithTarget_selector_object(self, selector, argument);
    performSelector_withObject_afterDelay(self, selector, argument, seconds);
}

// Drops the pending call only; the throttle date stays.
void DMObserver::cancelRateLimiting_withObject(NSObject *self, SEL selector, NSObject *argument) {
    if (!self || !selector) return;
    cancelPreviousPerformRequestsWithTarget_selector_object(self, selector, argument);
}
