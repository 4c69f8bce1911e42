// Block-based view animation (UIView's animateWithDuration:animations:completion:
// and animateWithDuration:delay:options:animations:completion:).
//
// The headless model has no frames in between: the animation block sets the
// final values at once, and the completion runs when the delay and the
// duration have passed on the process clock (a main-queue block, so tests
// move it with the virtual clock), always with finished YES, as nothing here
// interrupts an animation. A total of 0 or less completes on the next
// main-queue turn. The options shape only the frames in between (curves,
// repetition, reversal), so they change nothing in this model.
#pragma once

#include "platform/objc/types.h"

#include <functional>

namespace pavo::uikit {

using UIViewAnimationOptions = NSUInteger;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionBeginFromCurrentState = 1 << 2;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionRepeat = 1 << 3;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionAutoreverse = 1 << 4;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseInOut = 0 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseIn = 1 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseOut = 2 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveLinear = 3 << 16;

void animateWithDuration_animations_completion(double duration, const std::function<void()> &animations,
                                               std::function<void(BOOL finished)> completion);

void animateWithDuration_delay_options_animations_completion(double duration, double delay,
                                                             UIViewAnimationOptions options,
                                                             const std::function<void()> &animations,
                                                             std::function<void(BOOL finished)> completion);

} // namespace pavo::uikit
