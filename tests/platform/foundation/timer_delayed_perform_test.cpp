/*
 * Checks selectors that are queued to run on a target after a delay, and the ways to cancel them.
 * The fixture uses a virtual clock, so no test waits in real time: it queues performs, moves the
 * main run loop with advance and then reads the log kept by the target. Nothing runs until the
 * loop is moved, which gives a test room to cancel or drop references in between.
 */
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/DelayedPerform.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <gtest/gtest.h>

#include <vector>

// Logs a received message as its name and argument text, so that comparing the log checks which
// calls came, with what and in what order. It keeps only text, never the argument itself, which
// the lifetime test relies on.
class PerformTestTarget : public NSObject {
    PAVO_OBJC_CLASS(PerformTestTarget, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<PerformTestTarget> &b) {
        // Performs name their method by these strings, so the spelling, colon included, must match
        // the ones used in the tests.
        b.method("note:", &PerformTestTarget::note).method("other:", &PerformTestTarget::other);
    }
    void note(NSObject *arg) { log.push_back("note " + text(arg)); }
    void other(NSObject *arg) { log.push_back("other " + text(arg)); }
    static std::string text(NSObject *arg) { return arg ? arg->description()->utf8() : "nil"; }
    std::vector<std::string> log;
};
PAVO_OBJC_REGISTER(PerformTestTarget)

namespace {

using namespace pavo::dispatch;

class DelayedPerformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The switch comes before a test queues anything, so that delays are measured on the clock
        // that advance moves.
        useVirtualClock();
        target = PerformTestTarget::alloc();
    }
    void TearDown() override {
        // Cancels before draining the loop, so that performs a test left behind neither run here
        // nor reach the next test.
        cancelPreviousPerformRequestsWithTarget(target);
        RunLoop::main().runUntilIdle();
    }
    static void advance(double s) { RunLoop::main().advance(fromSeconds(s)); }
    Ref<PerformTestTarget> target;
};

TEST_F(DelayedPerformTest, RunsOnTheMainLoopAfterTheDelayInOrder) {
    // Queued out of time order on purpose: the log must follow the due times, and the two performs
    // due at 0.1 must keep the order they were queued in.
    performSelector_withObject_afterDelay(target, "note:", "late"_ns, 0.2);
    performSelector_withObject_afterDelay(target, "note:", "early"_ns, 0.1);
    performSelector_withObject_afterDelay(target, "other:", nullptr, 0.1);
    performSelector_withObject_afterDelay(target, "note:", "now"_ns, 0);
    EXPECT_TRUE(target->log.empty()) << "even a zero delay waits for the loop";
    // Far enough for the zero delay only; the next perform is due at 0.1.
    advance(0.05);
    EXPECT_EQ(target->log, (std::vector<std::string>{"note now"}));
    advance(1);
    EXPECT_EQ(target->log, (std::vector<std::string>{"note now", "note early", "other nil", "note late"}));
    EXPECT_EQ(pavo::foundation::pendingPerformCount(), 0u);
}

TEST_F(DelayedPerformTest, CancelMatchesTheArgumentByEquality) {
    // A case queues one argument and cancels with another; runs says whether the call should
    // survive. Null matches only null and is no wildcard, while the integer 1 and the double 1.0
    // count as equal.
    struct Case {
        const char *name;
        Ref<NSObject> scheduled, cancelled;
        bool runs;
    } cases[] = {
        {"equal text, other object", NSString::fromUTF8("a"), NSString::fromUTF8("a"), false},
        {"different text", "a"_ns, "b"_ns, true},
        {"nil and nil", nullptr, nullptr, false},
        {"nil scheduled, object cancelled", nullptr, "a"_ns, true},
        {"object scheduled, nil cancelled", "a"_ns, nullptr, true},
        {"equal numbers", NSNumber::numberWithInt(1), NSNumber::numberWithDouble(1.0), false},
    };
    for (auto &c : cases) {
        // The cases share one target, so entries from the case before would spoil the count.
        target->log.clear();
        performSelector_withObject_afterDelay(target, "note:", c.scheduled, 0.1);
        cancelPreviousPerformRequestsWithTarget_selector_object(target, "note:", c.cancelled);
        advance(0.2);
        EXPECT_EQ(target->log.size(), c.runs ? 1u : 0u) << c.name;
    }
}

TEST_F(DelayedPerformTest, CancelLeavesOtherSelectorsAndTargetsAlone) {
    Ref<PerformTestTarget> second = PerformTestTarget::alloc();
    performSelector_withObject_afterDelay(target, "note:", nullptr, 0.1);
    performSelector_withObject_afterDelay(target, "other:", nullptr, 0.1);
    performSelector_withObject_afterDelay(second, "note:", nullptr, 0.1);
    // Target, selector and argument must all match, so one of the three performs is dropped.
    cancelPreviousPerformRequestsWithTarget_selector_object(target, "note:", nullptr);
    advance(0.2);
    EXPECT_EQ(target->log, (std::vector<std::string>{"other nil"}));
    EXPECT_EQ(second->log.size(), 1u);

    performSelector_withObject_afterDelay(target, "note:", nullptr, 0.1);
    performSelector_withObject_afterDelay(target, "other:", "x"_ns, 0.1);
    // Without a selector, all performs of the target go, whatever their argument. The log stays at
    // the one entry from the first half.
    cancelPreviousPerformRequestsWithTarget(target);
    advance(0.2);
    EXPECT_EQ(target->log.size(), 1u);
}

TEST_F(DelayedPerformTest, APendingPerformKeepsTargetAndArgumentAlive) {
    Ref<PerformTestTarget> t = PerformTestTarget::alloc();
    Ref<NSObject> arg = NSObject::alloc();
    Weak<PerformTestTarget> weakTarget = t;
    Weak<NSObject> weakArg = arg;
    performSelector_withObject_afterDelay(t, "note:", arg, 1);
    // From here on the pending perform holds the only strong references, so the weak ones show how
    // long it keeps them.
    t.reset();
    arg.reset();
    EXPECT_TRUE(weakTarget.lock());
    EXPECT_TRUE(weakArg.lock());
    // Once the perform has run it lets go of both objects.
    advance(1);
    EXPECT_FALSE(weakTarget.lock());
    EXPECT_FALSE(weakArg.lock());
}

TEST_F(DelayedPerformTest, AnUnknownSelectorIsReportedNotThrownThroughTheLoop) {
    std::vector<std::string> reports;
    setUncaughtExceptionHandler([&](const std::string &m) { reports.push_back(m); });
    // The failing perform is queued first, so the entry logged by the second proves that the loop
    // carried on after the error.
    performSelector_withObject_afterDelay(target, "noSuchMethod:", nullptr, 0.1);
    performSelector_withObject_afterDelay(target, "note:", nullptr, 0.1);
    advance(0.1);
    // The handler refers to the local reports vector, so it has to be removed before the test
    // returns.
    setUncaughtExceptionHandler(nullptr);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(target->log.size(), 1u);
}

TEST_F(DelayedPerformTest, TheSelectorsAreAnsweredByEveryObject) {
    EXPECT_TRUE(target->respondsToSelector("performSelector:withObject:afterDelay:"));
    // A plain NSObject is asked too, which shows that the answer isn't something the test class
    // adds.
    EXPECT_TRUE(NSObject::alloc()->respondsToSelector("performSelector:withObject:afterDelay:"));
}

} // namespace
