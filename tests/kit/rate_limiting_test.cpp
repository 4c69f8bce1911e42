/*
 * Exercises throttling and debouncing of selector calls on a virtual clock, so intervals pass
 * without real waiting. The fixture switches to that clock before it reads the start time; each
 * test then makes calls, moves time with advance() and compares the hits the target recorded.
 */
#include "kit/DMObserver.h"
#include "kit_test_classes.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace pavo::dispatch;

struct RateLimitingTest : ::testing::Test {
    void SetUp() override {
        useVirtualClock();
        start = toSeconds(now());
    }
    void TearDown() override {
        // Cancelling matches on the argument, so the null and "a" calls need one cancel each. Both
        // come before the loop runs, or a call still pending could fire during tear-down.
        DMObserver::cancelRateLimiting_withObject(target, "hit:", nullptr);
        DMObserver::cancelRateLimiting_withObject(target, "hit:", arg);
        RunLoop::main().runUntilIdle();
    }
    static void advance(double s) { RunLoop::main().advance(fromSeconds(s)); }
    // Hit times relative to the start, rounded to the millisecond.
    std::vector<double> times() {
        std::vector<double> t;
        for (auto &[at, _] : target->hits)
            t.push_back(std::round((at - start) * 1000) / 1000);
        return t;
    }
    Ref<KitRateTarget> target = KitRateTarget::alloc();
    Ref<NSString> arg = "a"_ns;
    double start;
};

TEST_F(RateLimitingTest, ThrottleRunsAtOnceThenOnceMoreAnIntervalAfterTheLastCall) {
    DMObserver::throttle_withObject_duration(target, "hit:", arg, 0.1);
    advance(0.02);
    DMObserver::throttle_withObject_duration(target, "hit:", arg, 0.1);
    advance(0.03);
    DMObserver::throttle_withObject_duration(target, "hit:", arg, 0.1);
    // The calls fall at 0, 0.02 and 0.05 s. The first has run; the trailing one is due 0.1 s after
    // the last, at 0.15.
    EXPECT_EQ(times(), (std::vector<double>{0}));
    advance(1);
    EXPECT_EQ(times(), (std::vector<double>{0, 0.15}));
    // The stored date is the last immediate call: a call 0.1 s after it runs at once.
    DMObserver::throttle_withObject_duration(target, "hit:", arg, 0.1);
    EXPECT_EQ(times().size(), 3u);
}

TEST_F(RateLimitingTest, ThrottleDataHoldsTheLastImmediateCall) {
    DMObserver::throttle_withObject_duration(target, "hit:", nullptr, 0.5);
    advance(0.1);
    DMObserver::throttle_withObject_duration(target, "hit:", nullptr, 0.5);
    auto *date = pavo::objc::cast<NSNumber>(DMObserver::getThrottleData(target)->objectForKey("hit:"_ns));
    ASSERT_TRUE(date);
    // The second call comes 0.1 s into a 0.5 s interval, so it is held back and leaves the stored
    // date at the start.
    EXPECT_DOUBLE_EQ(date->doubleValue(), start);
}

TEST_F(RateLimitingTest, DebounceRunsOnlyTheLastCallAnIntervalAfterIt) {
    for (int i = 0; i < 3; ++i) {
        DMObserver::debounce_withObject_duration(target, "hit:", arg, 0.1);
        advance(0.025);
    }
    EXPECT_TRUE(times().empty());
    // The calls fall at 0, 0.025 and 0.05 s and the clock now stands at 0.075, so the surviving
    // call is due at 0.15.
    advance(1);
    EXPECT_EQ(times(), (std::vector<double>{0.15}));
}

TEST_F(RateLimitingTest, CancelOnlyTouchesCallsWithAnEqualArgument) {
    DMObserver::debounce_withObject_duration(target, "hit:", "a"_ns, 0.1);
    DMObserver::debounce_withObject_duration(target, "hit:", "b"_ns, 0.1);
    // This string is built separately from the scheduled one, in line with matching by equality;
    // the "a" call stays pending.
    DMObserver::cancelRateLimiting_withObject(target, "hit:", NSString::fromUTF8("b"));
    advance(0.2);
    ASSERT_EQ(target->hits.size(), 1u);
    EXPECT_EQ(target->hits[0].second, "a");
}

TEST_F(RateLimitingTest, NilArgumentsAndSelectorsAreIgnored) {
    DMObserver::throttle_withObject_duration(nullptr, "hit:", arg, 0.1);
    DMObserver::debounce_withObject_duration(target, SEL(), arg, 0.1);
    advance(1);
    EXPECT_TRUE(target->hits.empty());
}

} // namespace
