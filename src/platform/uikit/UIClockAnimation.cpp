/*
 * Runs an animation as a chain of main-queue blocks: start stores the callbacks and takes step 0,
 * tick turns the elapsed time into eased progress and queues the next tick, and end gives the last
 * step and the completion. A tick still queued when the animation ends finds running_ false and
 * returns.
 */
#include "platform/uikit/UIClockAnimation.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <cmath>

namespace pavo::uikit {

namespace {
constexpr long long kFrameNanos = 1'000'000'000LL / 60;

long long now_nanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(pavo::dispatch::now()).count();
}
} // namespace

// Smoothstep on the clamped time: t = 0.25 gives 0.0625 * 2.5 = 0.15625, and t = 0.5 gives exactly
// 0.5.
double ClockAnimation::ease(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

std::shared_ptr<ClockAnimation> ClockAnimation::start(double duration, Step step, Completion completion) {
    auto a = std::make_shared<ClockAnimation>();
    a->self_ = a;
    a->step_ = std::move(step);
    a->completion_ = std::move(completion);
    a->duration_ = std::isfinite(duration) ? std::min(duration, 1e6) : 0;
    a->running_ = true;
    a->keep_ = a;
    if (a->duration_ <= 0) {
        a->end(true);
        return a;
    }
    a->startNanos_ = now_nanos();
    if (a->step_) a->step_(0);
    a->tick();
    return a;
}

void ClockAnimation::tick() {
    if (!running_) return;
    const long long elapsed = now_nanos() - startNanos_;
    const double t = double(elapsed) / (duration_ * 1e9);
    if (t >= 1) {
        end(true);
        return;
    }
    if (elapsed > 0) {
        progress_ = ease(t);
        if (step_) step_(progress_);
    }
    // The next frame on the 60 Hz grid from the start, so steps do not drift.
    const long long next = (elapsed / kFrameNanos + 1) * kFrameNanos - elapsed;
    std::weak_ptr<ClockAnimation> weak = self_;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, next), dispatch_get_main_queue(), [weak] {
        if (auto a = weak.lock()) a->tick();
    });
}

void ClockAnimation::end(bool finished) {
    if (!running_) return;
    running_ = false;
    // keep_ may be the last reference, so the local takes it over and the object outlives the
    // callbacks below.
    std::shared_ptr<ClockAnimation> keep = std::move(keep_);
    if (finished) {
        progress_ = 1;
        if (step_) step_(1);
    }
    Completion done = std::move(completion_);
    step_ = nullptr;
    if (done) done(finished);
}

} // namespace pavo::uikit
