// The clock side of animations: which layers carry animations, and one
// main-queue wake-up at the earliest moment one of them ends, when the
// finished ones are removed and their delegates and transactions told.
// Everything moves with the process clock, so the virtual clock of tests
// drives it through RunLoop::advance. Main thread only.
#pragma once

#include <cstddef>

class CALayer;

namespace pavo::quartz {

class AnimationClock {
  public:
    static AnimationClock &shared();
    // A layer gained animations, or the timing of a layer changed (its
    // speed, offset or begin time, or a superlayer's): look again.
    void layerChanged(CALayer *layer);
    // The layer is going away or has no animations left.
    void forget(CALayer *layer);
    // Removes what has ended by now and plans the next wake-up; what the
    // wake-up runs, and what tests may call after moving the clock.
    void sweep();
    size_t layerCount() const;
};

} // namespace pavo::quartz
