// An animation whose frames in between are real: a step function called with
// the eased progress (0 to 1) at 60 steps a second on the process clock, as
// main-queue blocks, so the virtual clock moves it in tests and a frame taken
// half-way shows the half-way state. The containers' transitions (push and
// pop, tab and page changes, scroll-offset animations) run on it.
//
// The handle ends the animation early: `finish` jumps to the end (step 1,
// completion with finished YES), `cancel` stops where it is (completion with
// NO). A handle that is let go keeps its animation running.
#pragma once

#include <functional>
#include <memory>

namespace pavo::uikit {

class ClockAnimation {
  public:
    using Step = std::function<void(double progress)>;
    using Completion = std::function<void(bool finished)>;

    // Starts at once with step(0); a duration of 0 or less steps to 1 and
    // completes at once.
    static std::shared_ptr<ClockAnimation> start(double duration, Step step, Completion completion);

    void finish() { end(true); }
    void cancel() { end(false); }
    bool running() const { return running_; }
    // The eased progress of the last step.
    double progress() const { return progress_; }

    // Ease in and out: slow at both ends, as the platform's default curve.
    static double ease(double t);

  private:
    void tick();
    void end(bool finished);

    double duration_ = 0;
    long long startNanos_ = 0;
    double progress_ = 0;
    bool running_ = false;
    Step step_;
    Completion completion_;
    std::weak_ptr<ClockAnimation> self_;
    // Holds the animation while it runs, so a dropped handle does not stop it.
    std::shared_ptr<ClockAnimation> keep_;
};

} // namespace pavo::uikit
