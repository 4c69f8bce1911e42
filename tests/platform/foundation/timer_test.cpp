/*
 * Checks when timers fire, how often, and how long they hold on to their target, on a virtual
 * clock. The fixture notes the start time; advance moves the main run loop so that due timers call
 * their block or selector, and elapsed gives the virtual seconds since the start. Timers go
 * through one shared scheduler, which is why it is emptied after a test.
 */
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimer.h"
#include "platform/objc/ClassBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

class TimerTestTarget : public NSObject {
    PAVO_OBJC_CLASS(TimerTestTarget, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<TimerTestTarget> &b) {
        // "tick:" receives the timer and "tock" takes nothing; both raise the same counter.
        b.method("tick:", &TimerTestTarget::tick).method("tock", &TimerTestTarget::tock);
    }
    void tick(NSTimer *timer) {
        ++ticks;
        // Read during the call, because an invalidated timer no longer returns its user info.
        lastInfo = timer->userInfo();
    }
    void tock() { ++ticks; }
    int ticks = 0;
    Ref<NSObject> lastInfo;
};
PAVO_OBJC_REGISTER(TimerTestTarget)

namespace {

using namespace pavo::dispatch;

class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useVirtualClock();
        start = now();
    }
    void TearDown() override {
        // Must come before the loop is drained. Blocks in these tests refer to local variables of
        // the test body, which are gone by now, so a timer still pending must not fire.
        Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
    }
    static void advance(double s) { RunLoop::main().advance(fromSeconds(s)); }
    double elapsed() const { return toSeconds(now() - start); }
    Nanos start;
};

TEST_F(TimerTest, OneShotTimerFiresOnceOnTheMainThreadAndInvalidatesItself) {
    std::vector<double> at;
    bool onMain = false;
    auto t = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.5, NO, [&](NSTimer *) {
        at.push_back(elapsed());
        onMain = isMainThread();
    });
    EXPECT_TRUE(t->isValid());
    advance(0.4);
    EXPECT_TRUE(at.empty());
    advance(2);
    // The time seen is 0.5 although the clock moved on to 2.4: the block runs with the clock at
    // the timer's due time.
    EXPECT_EQ(at, (std::vector<double>{0.5}));
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(t->isValid());
}

TEST_F(TimerTest, RepeatingTimerFiresEveryIntervalUntilInvalidatedFromItsBlock) {
    std::vector<double> at;
    NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.25, YES, [&](NSTimer *timer) {
        at.push_back(elapsed());
        // Five seconds would allow 20 firings, so stopping at three shows that a timer can be
        // ended from inside its own call. The scheduler must then hold nothing.
        if (at.size() == 3) timer->invalidate();
    });
    advance(5);
    EXPECT_EQ(at, (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(Scheduler::shared().pendingCount(), 0u);
}

TEST_F(TimerTest, ARepeatingTimerThatFallsBehindFiresOnceAndKeepsItsPhase) {
    std::vector<double> at;
    auto t = NSTimer::scheduledTimerWithTimeInterval_repeats_block(
        0.1, YES, [&](NSTimer *) { at.push_back(elapsed()); });
    // The main loop is busy for 0.35 s: three firings fall due, one call is made.
    Scheduler::shared().advanceTo(now() + fromSeconds(0.35), nullptr);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(at.size(), 1u);
    // The next firing is at 0.4, the next multiple of 0.1 after the delay, and not at 0.45, a full
    // interval after the late call. The small margin allows for rounding.
    EXPECT_NEAR(t->fireTime() - toSeconds(start), 0.4, 1e-9);
    // Moves from 0.35 to just that firing at 0.4.
    advance(0.05);
    EXPECT_EQ(at.size(), 2u);
    t->invalidate();
}

TEST_F(TimerTest, TargetTimerSendsItsSelectorAndKeepsTargetUntilInvalidated) {
    Ref<TimerTestTarget> target = TimerTestTarget::alloc();
    Weak<TimerTestTarget> weak = target;
    auto info = "info"_ns;
    auto t = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(1, target,
                                                                                      "tick:", info, YES);
    // The timer now holds the only strong reference to the target.
    target.reset();
    advance(2);
    Ref<TimerTestTarget> alive = weak.lock();
    ASSERT_TRUE(alive) << "a scheduled timer keeps its target";
    EXPECT_EQ(alive->ticks, 2);
    EXPECT_EQ(alive->lastInfo.get(), info.get());
    // This local reference has to go first, or the target would outlive the timer's hold and the
    // check below would fail.
    alive.reset();
    // Invalidating releases the target and the user info at once, even though the test still holds
    // the timer.
    t->invalidate();
    EXPECT_FALSE(weak.lock());
    EXPECT_FALSE(t->userInfo());
}

TEST_F(TimerTest, SelectorWithoutArgumentIsSentBare) {
    Ref<TimerTestTarget> target = TimerTestTarget::alloc();
    // The selector has no colon, so the message is sent without the timer as argument.
    NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(1, target, "tock", nullptr, NO);
    advance(1);
    EXPECT_EQ(target->ticks, 1);
}

TEST_F(TimerTest, IntervalsOfZeroOrLessBecomeATenthOfAMillisecond) {
    // NaN is listed because a plain test for "zero or less" is false for it.
    for (double interval : {0.0, -3.0, std::nan("")}) {
        int fired = 0;
        NSTimer::scheduledTimerWithTimeInterval_repeats_block(interval, NO, [&](NSTimer *) { ++fired; });
        // Stops at 0.09 ms, just short of the 0.1 ms minimum; the next step completes it.
        advance(0.00009);
        EXPECT_EQ(fired, 0) << interval;
        advance(0.00001);
        EXPECT_EQ(fired, 1) << interval;
    }
}

TEST_F(TimerTest, ManualFireRunsTheActionAndEndsOnlyAOneShotTimer) {
    int oneShot = 0, repeating = 0;
    auto a = NSTimer::scheduledTimerWithTimeInterval_repeats_block(10, NO, [&](NSTimer *) { ++oneShot; });
    auto b = NSTimer::scheduledTimerWithTimeInterval_repeats_block(10, YES, [&](NSTimer *) { ++repeating; });
    a->fire();
    b->fire();
    EXPECT_FALSE(a->isValid());
    EXPECT_TRUE(b->isValid());
    // The repeating timer's count of 2 is the manual firing plus the regular one at 10, so firing
    // by hand doesn't cancel the schedule. The one-shot timer was used up and stays at 1.
    advance(10);
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(repeating, 2);
    b->invalidate();
    b->fire(); // an invalid timer does nothing
    EXPECT_EQ(repeating, 2);
}

TEST_F(TimerTest, ToleranceLetsATimerWaitForAnotherWithinItsWindow) {
    std::vector<std::pair<char, double>> fired;
    // Created unscheduled, so that the tolerance is set before the run loop receives the timer.
    auto a = NSTimer::timerWithTimeInterval_repeats_block(1.0, NO, [&](NSTimer *) {
        fired.push_back({'a', elapsed()});
    });
    a->setTolerance(0.5);
    NSRunLoop::mainRunLoop()->addTimer_forMode(a, NSDefaultRunLoopMode);
    NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.2, NO, [&](NSTimer *) {
        fired.push_back({'b', elapsed()});
    });
    advance(2);
    // The first timer may fire from 1.0 to 1.5. The second is due at 1.2, inside that window, so
    // both fire then, the earlier-due one first.
    EXPECT_EQ(fired, (std::vector<std::pair<char, double>>{{'a', 1.2}, {'b', 1.2}}));
}

TEST_F(TimerTest, UnscheduledTimerWaitsForTheRunLoop) {
    int fired = 0;
    auto t = NSTimer::timerWithTimeInterval_repeats_block(0.5, NO, [&](NSTimer *) { ++fired; });
    // Twice the interval passes without a firing, since creating a timer this way doesn't start
    // it.
    advance(1);
    EXPECT_EQ(fired, 0);
    NSRunLoop::mainRunLoop()->addTimer_forMode(t, NSRunLoopCommonModes);
    NSRunLoop::mainRunLoop()->addTimer_forMode(t, NSDefaultRunLoopMode); // once is enough
    // The timer was added under two modes, yet must fire once and not once per mode.
    advance(1);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(NSRunLoop::currentRunLoop(), NSRunLoop::mainRunLoop());
}

} // namespace
