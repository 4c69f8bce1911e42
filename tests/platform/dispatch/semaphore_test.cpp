/*
 * Checks semaphores and groups, with waits that end by a signal, by the last member leaving or by
 * a deadline on the virtual clock. Waits with DISPATCH_TIME_NOW act as polls: 0 means success,
 * nonzero a timeout.
 */
#include "dispatch_fixture.h"

#include <atomic>
#include <thread>

namespace pavo::dispatch::testing {
namespace {

using SemaphoreTest = DispatchTest;

TEST_F(SemaphoreTest, WaitTimesOutWhenTheVirtualClockPassesTheDeadline) {
    auto sem = dispatch_semaphore_create(0);
    // Taken before the thread starts, so the deadline stays fixed however late the waiter gets
    // going.
    dispatch_time_t deadline = in(2);
    std::atomic<long> result{-1};
    std::thread waiter([&] { result = dispatch_semaphore_wait(sem, deadline); });
    // Moving the clock short of the deadline must not end the wait; past it must.
    VirtualClock &vc = *virtualClock();
    vc.set(now() + fromSeconds(1));
    EXPECT_EQ(result.load(), -1);
    // Brings the clock to 2 seconds, exactly the deadline, which already counts as passed.
    vc.set(now() + fromSeconds(1));
    waiter.join();
    EXPECT_NE(result.load(), 0);
}

TEST_F(SemaphoreTest, SignalWakesAWaiterAndCountsAreKept) {
    auto sem = dispatch_semaphore_create(2);
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    // The initial 2 are used up. This failed wait must not take a count, or the single signal
    // below would not satisfy the next wait.
    EXPECT_NE(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    std::thread signaller([&] { dispatch_semaphore_signal(sem); });
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_FOREVER), 0);
    signaller.join();
}

TEST_F(SemaphoreTest, GroupNotifiesOnceEveryMemberLeft) {
    auto group = dispatch_group_create();
    auto q = dispatch_queue_create("group-q", nullptr);
    std::atomic<int> done{0};
    bool notified = false;
    // Holds the group open after the ten blocks have left, so the notification hangs on the manual
    // leave alone.
    dispatch_group_enter(group);
    for (int i = 0; i < 10; ++i)
        dispatch_group_async(group, q, [&] { ++done; });
    dispatch_group_notify(group, dispatch_get_main_queue(), [&] { notified = done == 10; });
    // Drains q, so the enter is the one thing still open when the checks run.
    dispatch_sync(q, [] {});
    runUntilIdle();
    EXPECT_FALSE(notified) << "the manual enter is still open";
    EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
    dispatch_group_leave(group);
    dispatch_group_leave(group); // unbalanced: ignored
    runUntilIdle();
    EXPECT_TRUE(notified);
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
}

TEST_F(SemaphoreTest, GroupMemberThatThrowsStillLeaves) {
    // Left installed: the report may come after the wait returns.
    setUncaughtExceptionHandler([](const std::string &) {});
    auto group = dispatch_group_create();
    dispatch_group_async(group, dispatch_get_global_queue(0, 0), [] { throw std::runtime_error("x"); });
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
}

} // namespace
} // namespace pavo::dispatch::testing
