#include "platform/quartz/CAAnimationClock.h"

#include "platform/dispatch/dispatch.h"
#include "platform/quartz/CALayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pavo::quartz {

namespace {
struct State {
    std::vector<CALayer *> layers; // borrowed: a layer leaves the list before it dies
    double planned = std::numeric_limits<double>::quiet_NaN(); // media time of the pending wake-up
    bool sweeping = false;
};
State &state() {
    static State s; // documented singleton: the main thread's animation clock
    return s;
}

void plan(double at) {
    State &s = state();
    if (!std::isfinite(at)) return;
    if (std::isfinite(s.planned) && s.planned <= at) return;
    s.planned = at;
    const double now = CACurrentMediaTime();
    const int64_t delay = at > now ? int64_t(std::ceil((at - now) * 1e9)) : 0;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(), [at] {
        State &st = state();
        // A later plan replaced this one only when it is earlier; this
        // wake-up still sweeps, which is harmless.
        if (st.planned == at) st.planned = std::numeric_limits<double>::quiet_NaN();
        AnimationClock::shared().sweep();
    });
}
} // namespace

AnimationClock &AnimationClock::shared() {
    static AnimationClock clock;
    return clock;
}

void AnimationClock::layerChanged(CALayer *layer) {
    State &s = state();
    if (layer && layer->hasAnimations() &&
        std::find(s.layers.begin(), s.layers.end(), layer) == s.layers.end())
        s.layers.push_back(layer);
    if (s.sweeping) return;
    // A change of timing may move every end; plan from scratch.
    const double now = CACurrentMediaTime();
    double next = std::numeric_limits<double>::infinity();
    for (CALayer *l : s.layers) {
        const double end = l->nextAnimationEnd(now);
        if (std::isfinite(end)) next = std::min(next, end);
    }
    if (std::isfinite(next)) plan(next);
}

void AnimationClock::forget(CALayer *layer) {
    State &s = state();
    s.layers.erase(std::remove(s.layers.begin(), s.layers.end(), layer), s.layers.end());
}

void AnimationClock::sweep() {
    State &s = state();
    if (s.sweeping) return;
    s.sweeping = true;
    const double now = CACurrentMediaTime();
    // Delegates and completions may add or remove animations: walk a copy,
    // keeping each layer alive while it is handled.
    std::vector<Ref<CALayer>> layers;
    for (CALayer *l : s.layers)
        layers.emplace_back(l);
    for (auto &l : layers)
        l->finishAnimations(now);
    s.sweeping = false;
    s.layers.erase(
        std::remove_if(s.layers.begin(), s.layers.end(), [](CALayer *l) { return !l->hasAnimations(); }),
        s.layers.end());
    double next = std::numeric_limits<double>::infinity();
    for (CALayer *l : s.layers) {
        const double end = l->nextAnimationEnd(now);
        if (std::isfinite(end)) next = std::min(next, end);
    }
    if (std::isfinite(next)) plan(next);
}

size_t AnimationClock::layerCount() const {
    return state().layers.size();
}

} // namespace pavo::quartz
