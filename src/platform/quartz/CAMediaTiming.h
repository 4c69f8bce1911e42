// Media timing: how a layer or an animation maps its parent's time to its
// own. Layers and animations share these fields (the platform's CAMediaTiming
// protocol) and the rule that ties them:
//
//     local = (parent - beginTime) * speed + timeOffset
//
// An animation then plays its active span: `duration` once, or
// `repeatCount` times (each pass twice as long when it `autoreverses`), or
// for `repeatDuration` seconds. Before and after that span `fillMode` says
// whether it still shows its first or last state.
//
// A negative speed plays the active span from its end back to its start
// (the platform would leave it before its start, showing nothing); a zero
// speed holds it where `timeOffset` puts it, so it never finishes by itself.
#pragma once

#include "platform/foundation/NSString.h"

extern NSString *const kCAFillModeRemoved;
extern NSString *const kCAFillModeForwards;
extern NSString *const kCAFillModeBackwards;
extern NSString *const kCAFillModeBoth;

// Seconds on the process clock (the virtual one in tests).
double CACurrentMediaTime();

namespace pavo::quartz {

struct MediaTiming {
    double beginTime = 0;
    double duration = 0;
    float speed = 1;
    double timeOffset = 0;
    float repeatCount = 0;
    double repeatDuration = 0;
    bool autoreverses = false;
    bool fillsBackwards = false;
    bool fillsForwards = false;

    // Parent time to local time, and back (back is NaN at speed 0).
    double localTime(double parent) const { return (parent - beginTime) * speed + timeOffset; }
    double parentTime(double local) const;
};

// Fill mode names to the two flags; an unknown name is `removed`.
void setFillMode(MediaTiming &timing, NSString *mode);
NSString *fillModeName(const MediaTiming &timing);

// Where an animation stands at one moment of its parent's time.
struct TimingState {
    enum Phase { Before, Active, After } phase = Before;
    bool shows = false;    // the animation has an effect now (active, or filled)
    double fraction = 0;   // into one pass of `duration`, 0 to 1, before the timing function
    double iteration = 0;  // completed passes (for cumulative animations)
    bool finished = false; // its active span is over in the direction it plays
};

// The length of the active span of a timing whose duration is `duration`
// (already defaulted when 0); infinite for a repeat count of HUGE_VALF.
double activeDuration(const MediaTiming &timing, double duration);
// The state at parent time `parent` of an animation with this timing.
TimingState timingState(const MediaTiming &timing, double duration, double parent);
// The parent time at which the active span ends (NaN when it never does).
double endInParentTime(const MediaTiming &timing, double duration);

} // namespace pavo::quartz
