#include "platform/uikit/UIViewAnimation.h"

#include "platform/dispatch/dispatch.h"

namespace pavo::uikit {

void animateWithDuration_animations_completion(double duration, const std::function<void()> &animations,
                                               std::function<void(BOOL finished)> completion) {
    if (animations) animations();
    if (!completion) return;
    auto delay = duration > 0 ? int64_t(duration * double(NSEC_PER_SEC)) : 0;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(),
                   [completion = std::move(completion)] { completion(YES); });
}

} // namespace pavo::uikit
