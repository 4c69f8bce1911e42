// Block-based view animation (UIView's animateWithDuration:animations:completion:).
//
// The headless model has no frames in between: the animation block sets the
// final values at once, and the completion runs when the duration has passed
// on the process clock (a main-queue block, so tests move it with the virtual
// clock). A duration of 0 or less completes on the next main-queue turn.
#pragma once

#include "platform/objc/types.h"

#include <functional>

namespace pavo::uikit {

void animateWithDuration_animations_completion(double duration, const std::function<void()> &animations,
                                               std::function<void(BOOL finished)> completion);

} // namespace pavo::uikit
