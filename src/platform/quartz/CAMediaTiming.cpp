/*
 * Turns a time on the parent's clock into a place within an animation: before, active or after,
 * which pass, and how far through it. timingState does this and endInParentTime gives the moment
 * the span is played out; both take the span's length from activeDuration, so they agree on the
 * end. Fill modes are kept as two flags and translated to and from their names here. Where a
 * conversion back to parent time has no answer, the result is NaN.
 */
#include "platform/quartz/CAMediaTiming.h"

#include "platform/dispatch/clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

NSString *const kCAFillModeRemoved = "removed"_ns.leak();
NSString *const kCAFillModeForwards = "forwards"_ns.leak();
NSString *const kCAFillModeBackwards = "backwards"_ns.leak();
NSString *const kCAFillModeBoth = "both"_ns.leak();

double CACurrentMediaTime() {
    return pavo::dispatch::toSeconds(pavo::dispatch::now());
}

namespace pavo::quartz {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}
} // namespace

// With beginTime 10, speed 2 and timeOffset 1, local time 5 is parent time 12. At speed 0 local
// time stands still, so no single parent time matches.
double MediaTiming::parentTime(double local) const {
    if (speed == 0 || !std::isfinite(speed)) return kNaN;
    return (local - timeOffset) / speed + beginTime;
}

void setFillMode(MediaTiming &timing, NSString *mode) {
    // Compares the text, not the pointer. Null or an unknown name clears both flags, which reads
    // back as removed.
    const std::string m = mode ? mode->utf8() : std::string();
    timing.fillsBackwards = m == "backwards" || m == "both";
    timing.fillsForwards = m == "forwards" || m == "both";
}

NSString *fillModeName(const MediaTiming &timing) {
    if (timing.fillsBackwards && timing.fillsForwards) return kCAFillModeBoth;
    if (timing.fillsBackwards) return kCAFillModeBackwards;
    if (timing.fillsForwards) return kCAFillModeForwards;
    return kCAFillModeRemoved;
}

double activeDuration(const MediaTiming &timing, double duration) {
    const double pass = duration * (timing.autoreverses ? 2 : 1);
    // repeatDuration wins over repeatCount and is not doubled by autoreverses. With duration 2 and
    // autoreverses, a repeatCount of 1.5 gives 6, while a repeatDuration of 5 gives 5.
    if (timing.repeatDuration > 0) return timing.repeatDuration;
    if (std::isinf(timing.repeatCount) && timing.repeatCount > 0)
        return std::numeric_limits<double>::infinity();
    if (timing.repeatCount > 0) return pass * double(timing.repeatCount);
    return pass;
}

TimingState timingState(const MediaTiming &timing, double duration, double parent) {
    TimingState s;
    // Written as a negation so that a NaN duration is refused as well.
    if (!(duration > 0) || !std::isfinite(parent)) return s;
    const double active = activeDuration(timing, duration);
    const double speed = std::isfinite(timing.speed) ? double(timing.speed) : 0.0;
    // Time played so far, counted from the start of the span in the
    // direction of play; a reversed animation starts at the span's end.
    const double elapsed = (parent - timing.beginTime) * std::fabs(speed) + finiteOr(timing.timeOffset, 0);
    double t; // position within the active span
    if (speed < 0) {
        if (std::isinf(active)) return s; // an endless span has no end to start from
        t = active - elapsed;
    } else {
        t = elapsed;
    }
    if (elapsed < 0) {
        // The phase follows elapsed and not t, so it means the same in both directions. A
        // backwards fill holds the first position played, which is the end of the span in reverse.
        s.phase = TimingState::Before;
        if (!timing.fillsBackwards) return s;
        t = speed < 0 ? active : 0;
    } else if (elapsed >= active && speed != 0) {
        // A speed of 0 never gets here, so a paused animation stays active whatever its offset.
        // finished is set before the fill test and so holds even when nothing is shown.
        s.phase = TimingState::After;
        s.finished = true;
        if (!timing.fillsForwards) return s;
        t = speed < 0 ? 0 : active;
    } else {
        s.phase = TimingState::Active;
    }
    s.shows = true;
    const double pass = duration * (timing.autoreverses ? 2 : 1);
    double iteration = std::floor(t / pass);
    double within = t - iteration * pass;
    // The very end of the span shows the end of its last pass.
    if (t >= active && within == 0 && t > 0) {
        // With duration 2 and three passes, t = 6 would be the start of a fourth pass; it becomes
        // iteration 2 at fraction 1.
        iteration -= 1;
        within = pass;
    }
    // The second half of a pass runs back: with duration 2, 3 into the pass becomes 1, a fraction
    // of 0.5.
    if (timing.autoreverses && within > duration) within = pass - within;
    s.iteration = std::max(0.0, iteration);
    s.fraction = std::clamp(within / duration, 0.0, 1.0);
    return s;
}

double endInParentTime(const MediaTiming &timing, double duration) {
    if (!(duration > 0)) return kNaN;
    const double active = activeDuration(timing, duration);
    const double speed = std::fabs(double(timing.speed));
    if (!std::isfinite(active) || !(speed > 0) || !std::isfinite(speed)) return kNaN;
    // Solves elapsed = active for the parent time, in either direction. With beginTime 10,
    // duration 4, speed 2 and timeOffset 1 the end is at 11.5.
    return timing.beginTime + (active - finiteOr(timing.timeOffset, 0)) / speed;
}

} // namespace pavo::quartz
