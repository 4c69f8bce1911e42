// Block-based view animation (UIView's animateWithDuration:animations:completion:
// and animateWithDuration:delay:options:animations:completion:).
//
// The block sets the final (model) values at once; every animatable value
// it changes on a view's layer gets an animation from the value shown
// before to the new one (a CABasicAnimation under the key path's name, after
// the delay, filled backwards so that the old value shows until it starts),
// so frames in between show the way there. The options give the curve (ease
// in and out by default), repetition and reversal. The completion runs on
// the main queue once the delay and the duration (twice it when reversing)
// have passed on the process clock, finished YES; when one of the block's
// animations is removed or replaced first, as soon as none of them runs,
// finished NO; a block repeating for ever completes only so. A duration of
// 0 or less, or animations switched off, animates nothing.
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

// The platform's UIView areAnimationsEnabled / setAnimationsEnabled:.
bool areAnimationsEnabled();
void setAnimationsEnabled(bool enabled);

void animateWithDuration_animations_completion(double duration, const std::function<void()> &animations,
                                               std::function<void(BOOL finished)> completion);

void animateWithDuration_delay_options_animations_completion(double duration, double delay,
                                                             UIViewAnimationOptions options,
                                                             const std::function<void()> &animations,
                                                             std::function<void(BOOL finished)> completion);

} // namespace pavo::uikit
