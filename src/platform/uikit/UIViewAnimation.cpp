#include "platform/uikit/UIViewAnimation.h"

#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <cmath>

namespace pavo::uikit {

void animateWithDuration_animations_completion(double duration, const std::function<void()> &animations,
                                               std::function<void(BOOL finished)> completion) {
    animateWithDuration_delay_options_animations_completion(duration, 0, 0, animations,
                                                            std::move(completion));
}

void animateWithDuration_delay_options_animations_completion(double duration, double delay,
                                                             UIViewAnimationOptions,
                                                             const std::function<void()> &animations,
                                                             std::function<void(BOOL finished)> completion) {
    if (animations) animations();
    if (!completion) return;
    // A script may pass anything: NaN and negative spans count as none, and
    // each span is capped (about 31 years) so that the nanoseconds fit.
    auto seconds = [](double s) { return std::isnan(s) || s < 0 ? 0.0 : std::min(s, 1e9); };
    const int64_t span = int64_t((seconds(duration) + seconds(delay)) * double(NSEC_PER_SEC));
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, span), dispatch_get_main_queue(),
                   [completion = std::move(completion)] { completion(YES); });
}

} // namespace pavo::uikit
