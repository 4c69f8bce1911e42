// Delayed performs: a selector sent to a target with one object argument after
// a delay, on the main run loop, and their cancellation.
//
// A pending perform keeps its target and argument alive until it runs or is
// cancelled. Cancelling matches the target by identity, the selector, and the
// argument by isEqual: (nil matches only nil). The platform runs them on the
// calling thread's run loop; the main run loop is the only one here, so every
// delayed perform runs on the main thread.
//
// NSObject answers the selectors performSelector:withObject:afterDelay: and,
// as class methods, cancelPreviousPerformRequestsWithTarget:selector:object:
// and cancelPreviousPerformRequestsWithTarget:, through these functions.
#pragma once

#include "platform/objc/NSObject.h"

#include <cstddef>

void performSelector_withObject_afterDelay(NSObject *target, SEL selector, NSObject *argument, double delay);
void cancelPreviousPerformRequestsWithTarget_selector_object(NSObject *target, SEL selector,
                                                             NSObject *argument);
void cancelPreviousPerformRequestsWithTarget(NSObject *target);

namespace pavo::foundation {
// Pending performs, for tests and diagnostics.
size_t pendingPerformCount();
} // namespace pavo::foundation
