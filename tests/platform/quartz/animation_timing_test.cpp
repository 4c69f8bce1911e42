// Media timing and timing functions as tables: where an animation stands at
// chosen moments of its parent's time.
#include "platform/quartz/CAMediaTiming.h"
#include "platform/quartz/CAMediaTimingFunction.h"

#include <gtest/gtest.h>

#include <cmath>

namespace animation_timing_test {

using pavo::quartz::MediaTiming;
using pavo::quartz::TimingState;

// One row per situation. fraction is compared only when shows is true, so the 0 in a row that
// shows nothing is a filler and not an expected value.
struct Case {
    const char *name;
    MediaTiming timing;
    double duration, parent;
    bool shows, finished;
    double fraction;
};

// Arguments are positional and mostly defaulted, so a row has to spell out every earlier one to
// reach a later one. Leaving repeat and repeatDuration both at 0 gives a single pass, as the first
// row shows by finishing after one duration.
MediaTiming timing(double begin, float speed = 1, float repeat = 0, bool autoreverses = false,
                   bool back = false, bool forward = false, double offset = 0, double repeatDuration = 0) {
    MediaTiming t;
    t.beginTime = begin;
    t.speed = speed;
    t.repeatCount = repeat;
    t.autoreverses = autoreverses;
    t.fillsBackwards = back;
    t.fillsForwards = forward;
    t.timeOffset = offset;
    t.repeatDuration = repeatDuration;
    return t;
}

TEST(MediaTiming, StateAtChosenTimes) {
    const Case cases[] = {
        {"half way", timing(10), 2, 11, true, false, 0.5},
        {"before its begin, no fill", timing(10), 2, 9, false, false, 0},
        {"before its begin, filling backwards", timing(10, 1, 0, false, true), 2, 9, true, false, 0},
        {"after its end, no fill", timing(10), 2, 12.5, false, true, 0},
        {"after its end, filling forwards", timing(10, 1, 0, false, false, true), 2, 12.5, true, true, 1},
        {"second pass of two", timing(0, 1, 2), 2, 3, true, false, 0.5},
        {"end of the last pass shows its end", timing(0, 1, 2, false, false, true), 2, 4, true, true, 1},
        {"autoreverse on the way back", timing(0, 1, 0, true), 1, 1.25, true, false, 0.75},
        {"autoreverse ends where it began", timing(0, 1, 0, true, false, true), 1, 2, true, true, 0},
        {"double speed", timing(0, 2), 2, 0.5, true, false, 0.5},
        {"negative speed runs from the end", timing(0, -1), 2, 0.5, true, false, 0.75},
        {"negative speed ends at the start", timing(0, -1, 0, false, false, true), 2, 2, true, true, 0},
        {"zero speed holds at the offset", timing(0, 0, 0, false, false, false, 0.5), 2, 100, true, false,
         0.25},
        {"time offset starts part way", timing(0, 1, 0, false, false, false, 1), 2, 0.5, true, false, 0.75},
        {"repeat duration cuts a pass", timing(0, 1, 0, false, false, false, 0, 3), 2, 2.5, true, false,
         0.25},
        {"repeat duration ends", timing(0, 1, 0, false, false, false, 0, 3), 2, 3, false, true, 0},
        {"no duration shows nothing", timing(0), 0, 0.5, false, false, 0},
    };
    for (const Case &c : cases) {
        // Local time is (parent - begin) * speed + offset, and the fraction is the place within
        // the current pass. With offset 1 and duration 2, parent time 0.5 gives 1.5 / 2 = 0.75.
        // With repeatDuration 3, time 2.5 is 0.5 into the second pass, so 0.25. On an autoreversed
        // way back the fraction falls: 1.25 of a one second pass gives 2 - 1.25 = 0.75.
        TimingState s = pavo::quartz::timingState(c.timing, c.duration, c.parent);
        EXPECT_EQ(s.shows, c.shows) << c.name;
        EXPECT_EQ(s.finished, c.finished) << c.name;
        if (c.shows) EXPECT_NEAR(s.fraction, c.fraction, 1e-9) << c.name;
    }
}

TEST(MediaTiming, EndsInParentTimeFollowSpeedAndNeverForZero) {
    EXPECT_DOUBLE_EQ(pavo::quartz::endInParentTime(timing(1), 2), 3);
    // Passes multiply the length and speed divides it: 1 + 2 * 3 / 2 = 4.
    EXPECT_DOUBLE_EQ(pavo::quartz::endInParentTime(timing(1, 2, 3), 2), 4) << "three passes at double speed";
    // The end uses the size of the speed and not its sign: 1 + 2 / 0.5 = 5.
    EXPECT_DOUBLE_EQ(pavo::quartz::endInParentTime(timing(1, -0.5f), 2), 5);
    // NaN stands for "never ends". It compares unequal to everything, itself included, so callers
    // must test it with isnan.
    EXPECT_TRUE(std::isnan(pavo::quartz::endInParentTime(timing(1, 0), 2)));
    EXPECT_TRUE(std::isnan(pavo::quartz::endInParentTime(timing(0, 1, HUGE_VALF), 2))) << "endless repeat";
    MediaTiming layer = timing(5, 2, 0, false, false, false, 1);
    // (6 - 5) * 2 + 1 = 3, and the next check undoes it: (3 - 1) / 2 + 5 = 6.
    EXPECT_DOUBLE_EQ(layer.localTime(6), 3);
    EXPECT_DOUBLE_EQ(layer.parentTime(3), 6);
}

TEST(TimingFunction, PresetsCarryThePlatformCurves) {
    struct Row {
        NSString *name;
        double at25, at50, at75;
    };
    const Row rows[] = {
        {kCAMediaTimingFunctionLinear, 0.25, 0.5, 0.75},
        {kCAMediaTimingFunctionEaseIn, 0.0935, 0.3154, 0.6219},
        {kCAMediaTimingFunctionEaseOut, 0.3781, 0.6846, 0.9065},
        {kCAMediaTimingFunctionEaseInEaseOut, 0.1292, 0.5, 0.8708},
        {kCAMediaTimingFunctionDefault, 0.4085, 0.8024, 0.9605},
    };
    for (const Row &r : rows) {
        Ref<CAMediaTimingFunction> f = CAMediaTimingFunction::functionWithName(r.name);
        ASSERT_TRUE(f) << r.name->utf8();
        // The table is rounded to four decimals, hence the wide tolerance. Ease-out mirrors
        // ease-in, so its 0.6846 at one half is 1 - 0.3154.
        EXPECT_NEAR(f->solve(0.25), r.at25, 1e-3) << r.name->utf8();
        EXPECT_NEAR(f->solve(0.5), r.at50, 1e-3) << r.name->utf8();
        EXPECT_NEAR(f->solve(0.75), r.at75, 1e-3) << r.name->utf8();
        // Both ends must be exact, without tolerance, so that an eased animation starts and lands
        // precisely on its values.
        EXPECT_EQ(f->solve(0), 0);
        EXPECT_EQ(f->solve(1), 1);
        EXPECT_TRUE(f->name()->isEqualToString(r.name));
    }
    EXPECT_FALSE(CAMediaTimingFunction::functionWithName(NSString::fromUTF8("bounce")));
    // Both x values lie out of range, 2 and -1, and are held to 1 and 0. Keeping x within [0, 1]
    // makes the curve's x never run backwards, so each input time has one output.
    Ref<CAMediaTimingFunction> custom = CAMediaTimingFunction::functionWithControlPoints(2, 0, -1, 1);
    float p[2];
    custom->getControlPointAtIndex_values(1, p);
    EXPECT_EQ(p[0], 1) << "control x is held to [0, 1]";
    custom->getControlPointAtIndex_values(2, p);
    EXPECT_EQ(p[0], 0);
    // Equality goes by the curve: a function built from bare control points equals the preset with
    // the same points.
    EXPECT_TRUE(CAMediaTimingFunction::functionWithControlPoints(0.42f, 0, 1, 1)
                    ->isEqual(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseIn)));
}

} // namespace animation_timing_test
