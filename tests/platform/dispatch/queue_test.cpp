/*
 * Drives queues through the C-style dispatch calls and checks order, exclusion, inline syncs,
 * queue-specific values, target chains, exceptions and release with work pending. The test thread
 * is the main thread, so blocks sent to the main queue wait until the test pumps the run loop,
 * while blocks on private and global queues run on other threads. Blocks capture locals by
 * reference, so a test has to wait, by a sync, semaphore, group, join or pump, before it reads the
 * results or lets those locals go.
 */
#include "dispatch_fixture.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pavo::dispatch::testing {
namespace {

using QueueTest = DispatchTest;

// The address is what counts, not the text: it serves both as the key and as the stored value, so
// the checks compare pointers.
const char kMarker[] = "TEST_MAIN_MARKER";

TEST_F(QueueTest, SerialQueueRunsBlocksOneAtATimeInSubmissionOrder) {
    auto q = dispatch_queue_create("serial", DISPATCH_QUEUE_SERIAL);
    std::vector<int> order;
    // Counts blocks between their add and their sub. fetch_add returns the old value, so anything
    // but 0 means another block was still inside.
    std::atomic<int> inside{0};
    bool overlapped = false;
    for (int i = 0; i < 200; ++i)
        dispatch_async(q, [&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    // Queued behind the 200 blocks, so its return means they have run and order can be read
    // without a lock.
    dispatch_sync(q, [] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST_F(QueueTest, MainQueueRunsOnlyWhenTheLoopRunsAndInOrder) {
    std::vector<int> order;
    auto main = dispatch_get_main_queue();
    dispatch_async(main, [&] {
        order.push_back(1);
        // Added while block 1 runs, when block 2 is already waiting, hence the order 1, 2, 3.
        dispatch_async(main, [&] { order.push_back(3); }); // queued behind 2
    });
    dispatch_async(main, [&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    // The count of 3 includes the block queued during the pump: the loop goes on until nothing is
    // left, not just through what was there at the start.
    EXPECT_EQ(RunLoop::main().runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(QueueTest, SyncReturnsAfterTheBlockRanOnTheQueue) {
    auto q = dispatch_queue_create("sync", nullptr);
    const DispatchQueue *seen = nullptr;
    std::thread::id ranOn;
    dispatch_sync(q, [&] {
        seen = DispatchQueue::current();
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(seen, q.get());
    // A plain sync hands its block to the queue's thread and does not borrow the caller's.
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(QueueTest, SyncThatWouldWaitOnItselfRunsInline) {
    auto a = dispatch_queue_create("a", nullptr);
    auto b = dispatch_queue_create("b", nullptr);
    // Needs no lock although several queues append to it: each sync blocks its caller, so one
    // block at a time is active.
    std::vector<std::string> trail;
    // a -> b -> a and a -> a: each inner sync finds its queue held by the waiting context.
    dispatch_sync(a, [&] {
        dispatch_sync(a, [&] { trail.push_back("a in a"); });
        dispatch_sync(b, [&] {
            // Here a is held two levels up, by the block waiting on b. Comparing with the current
            // queue alone would miss that and deadlock, so the whole chain of waiting contexts
            // counts.
            dispatch_sync(a, [&] { trail.push_back("a in b in a"); });
            trail.push_back("b");
        });
    });
    // The main thread holds the main queue, even outside any block.
    dispatch_sync(dispatch_get_main_queue(), [&] { trail.push_back("main"); });
    // Main -> a -> main: the block for main runs in the waiting context.
    dispatch_sync(a,
                  [&] { dispatch_sync(dispatch_get_main_queue(), [&] { trail.push_back("main in a"); }); });
    EXPECT_EQ(trail, (std::vector<std::string>{"a in a", "a in b in a", "b", "main", "main in a"}));
}

TEST_F(QueueTest, SyncToMainFromABackgroundThreadRunsOnTheMainThread) {
    std::thread::id mainId = std::this_thread::get_id(), ranOn;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        dispatch_sync(dispatch_get_main_queue(), [&] { ranOn = std::this_thread::get_id(); });
        // Set after the sync has returned, by which time the loop may have tested its condition
        // and gone back to sleep; the empty block that follows makes it test again.
        returned = true;
        dispatch_async(dispatch_get_main_queue(), [] {}); // wakes the loop below
    });
    // Pump before joining: the worker's sync can finish only while this thread runs the loop, so a
    // join placed first would hang.
    RunLoop::main().runUntil([&] { return returned.load(); });
    worker.join();
    EXPECT_EQ(ranOn, mainId);
}

TEST_F(QueueTest, SpecificIsSeenOnTheQueueAndThroughItsTargets) {
    auto main = dispatch_get_main_queue();
    // Has no value of its own under kMarker, so what its block sees must come from its target,
    // main.
    auto onMain = dispatch_queue_create_with_target("on-main", DISPATCH_QUEUE_SERIAL, main);
    auto other = dispatch_queue_create("other", nullptr);
    dispatch_queue_set_specific(main, kMarker, (void *)kMarker, nullptr);

    EXPECT_EQ(dispatch_get_specific(kMarker), kMarker) << "main thread outside a block";
    EXPECT_EQ(dispatch_queue_get_specific(main, kMarker), kMarker);
    EXPECT_EQ(dispatch_queue_get_specific(onMain, kMarker), nullptr) << "own values only";

    void *onTarget = nullptr, *onOther = nullptr, *inMainBlock = nullptr;
    bool targetOnMainThread = false;
    dispatch_async(onMain, [&] {
        onTarget = dispatch_get_specific(kMarker);
        targetOnMainThread = isMainThread();
    });
    dispatch_async(main, [&] { inMainBlock = dispatch_get_specific(kMarker); });
    // Runs on a queue with no link to main, so the lookup finds nothing even though the main
    // thread is the one waiting.
    dispatch_sync(other, [&] { onOther = dispatch_get_specific(kMarker); });
    runUntilIdle();
    EXPECT_EQ(onTarget, kMarker);
    EXPECT_TRUE(targetOnMainThread);
    EXPECT_EQ(inMainBlock, kMarker);
    EXPECT_EQ(onOther, nullptr);

    // A bare thread belongs to no queue, so there is no chain to search.
    std::thread([&] { EXPECT_EQ(dispatch_get_specific(kMarker), nullptr); }).join();
    // A null value removes the entry. The main queue outlives this test, so a value left on it
    // would show up in later ones.
    dispatch_queue_set_specific(main, kMarker, nullptr, nullptr);
    EXPECT_EQ(dispatch_get_specific(kMarker), nullptr);
}

TEST_F(QueueTest, SpecificDestructorRunsOnReplaceAndWhenTheQueueGoes) {
    // Static so that the destructor lambda can reach it without a capture and still convert to a
    // plain function pointer. It is zeroed separately because a static keeps its value if the test
    // is repeated in one process.
    static int destroyed;
    destroyed = 0;
    static const char key = 0;
    int a = 1, b = 2;
    auto q = dispatch_queue_create("specifics", nullptr);
    auto dtor = [](void *) { ++destroyed; };
    dispatch_queue_set_specific(q, &key, &a, dtor);
    // Replacing the value under the same key runs the destructor for &a at once, giving 1; &b
    // stays until the queue itself goes.
    dispatch_queue_set_specific(q, &key, &b, dtor);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(dispatch_queue_get_specific(q, &key), &b);
    // Drops the last handle to an idle queue, so the destructor for &b has run by the time reset
    // returns.
    q.reset();
    EXPECT_EQ(destroyed, 2);
}

TEST_F(QueueTest, TargetCyclesAreRefused) {
    auto a = dispatch_queue_create("a", nullptr);
    auto b = dispatch_queue_create_with_target("b", DISPATCH_QUEUE_SERIAL, a);
    // b already targets a, so this link would close a loop of two; the next call tries the
    // shortest loop, a onto itself.
    EXPECT_FALSE(a->setTarget(b));
    EXPECT_FALSE(a->setTarget(a));
    // No cycle here, as a has no target: the main queue simply cannot be retargeted.
    EXPECT_FALSE(dispatch_get_main_queue()->setTarget(a));
    EXPECT_EQ(a->target(), nullptr);
}

TEST_F(QueueTest, QueuesTargetingOneSerialQueueKeepTheirOwnOrderAndNeverOverlap) {
    auto root = dispatch_queue_create("root", nullptr);
    std::vector<dispatch_queue_t> leaves;
    for (int i = 0; i < 4; ++i)
        leaves.push_back(dispatch_queue_create_with_target("leaf", DISPATCH_QUEUE_SERIAL, root));
    std::vector<std::vector<int>> seen(4);
    // Shared by the four leaves, so it catches overlap between different leaves as well as within
    // one.
    std::atomic<int> inside{0};
    bool overlapped = false;
    for (int n = 0; n < 100; ++n)
        for (int i = 0; i < 4; ++i)
            dispatch_async(leaves[i], [&, i, n] {
                if (inside.fetch_add(1) != 0) overlapped = true;
                seen[i].push_back(n);
                inside.fetch_sub(1);
            });
    // One sync per leaf, because order is promised within a leaf and not between leaves: draining
    // one says nothing about the others.
    for (auto &l : leaves)
        dispatch_sync(l, [] {});
    EXPECT_FALSE(overlapped);
    for (auto &s : seen) {
        ASSERT_EQ(s.size(), 100u);
        for (int n = 0; n < 100; ++n)
            EXPECT_EQ(s[n], n);
    }
}

TEST_F(QueueTest, GlobalQueueRunsBlocksAtTheSameTime) {
    // Two blocks that each wait for the other can only finish if they run concurrently.
    auto one = dispatch_semaphore_create(0), two = dispatch_semaphore_create(0);
    auto group = dispatch_group_create();
    auto global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    // Leave pool threads idle first: two blocks pushed before an idle thread
    // wakes must still get a thread each.
    auto warm = dispatch_group_create();
    dispatch_group_async(warm, global, [] {});
    dispatch_group_wait(warm, DISPATCH_TIME_FOREVER);
    // Signals first, then waits for its partner, which does the same in reverse. If the pool ran
    // them one after the other, the first would wait forever and the test would hang, not fail.
    dispatch_group_async(group, global, [&] {
        dispatch_semaphore_signal(one);
        dispatch_semaphore_wait(two, DISPATCH_TIME_FOREVER);
    });
    dispatch_group_async(group, global, [&] {
        dispatch_semaphore_signal(two);
        dispatch_semaphore_wait(one, DISPATCH_TIME_FOREVER);
    });
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
}

TEST_F(QueueTest, AnExceptionInABlockIsReportedAndTheQueueGoesOn) {
    std::vector<std::string> reports;
    setUncaughtExceptionHandler([&](const std::string &m) { reports.push_back(m); });
    auto q = dispatch_queue_create("throws", nullptr);
    bool after = false, mainAfter = false;
    dispatch_async(q, [] { throw std::runtime_error("boom"); });
    // Also fixes the order of the reports: the throwing block is finished before the main queue is
    // pumped, so "boom" is reports[0].
    dispatch_sync(q, [&] { after = true; });
    dispatch_async(dispatch_get_main_queue(), [] { throw 42; });
    dispatch_async(dispatch_get_main_queue(), [&] { mainAfter = true; });
    runUntilIdle();
    // The handler holds a reference to the local reports, so it must be removed before the test
    // returns.
    setUncaughtExceptionHandler(nullptr);
    EXPECT_TRUE(after);
    EXPECT_TRUE(mainAfter);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("'throws': boom"), std::string::npos) << reports[0];
    // An int is not a std::exception and has no what() to quote, so the report falls back to a
    // fixed text.
    EXPECT_NE(reports[1].find("unknown exception"), std::string::npos) << reports[1];
}

TEST_F(QueueTest, AQueueReleasedWithWorkPendingStillRunsItAll) {
    std::atomic<int> ran{0};
    auto done = dispatch_semaphore_create(0);
    {
        auto q = dispatch_queue_create("short-lived", nullptr);
        for (int i = 0; i < 50; ++i)
            dispatch_async(q, [&] { ++ran; });
        // Last in a serial queue, so the signal implies that the 50 increments came before it. The
        // handle q is gone right after this, and the queued work has to keep the queue alive.
        dispatch_async(q, [&] { dispatch_semaphore_signal(done); });
    }
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    EXPECT_EQ(ran.load(), 50);
}

TEST_F(QueueTest, OnceRunsItsBlockOnceAcrossThreads) {
    dispatch_once_t once;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { dispatch_once(&once, [&] { ++runs; }); });
    // Join before once and runs leave scope, since the threads use both by reference.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(QueueTest, NullHandlesAndBlocksAreIgnored) {
    dispatch_queue_t none;
    dispatch_async(none, [] {});
    dispatch_sync(none, [] {});
    dispatch_after(in(1), none, [] {});
    dispatch_async(dispatch_get_main_queue(), nullptr);
    // An empty std::function is a callable object, not a null pointer, so it needs its own check.
    // Both forms are dropped before queueing, which keeps pendingCount at 0.
    dispatch_async(dispatch_get_main_queue(), std::function<void()>());
    EXPECT_EQ(RunLoop::main().pendingCount(), 0u);
    EXPECT_EQ(dispatch_queue_get_specific(none, kMarker), nullptr);
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
}

TEST_F(QueueTest, BlocksMayOwnMoveOnlyValues) {
    auto value = std::make_unique<int>(7);
    int got = 0;
    // Owning a unique_ptr makes the closure move-only. std::function requires a copyable target,
    // so the queue must be able to store blocks in some other form.
    dispatch_async(dispatch_get_main_queue(), [v = std::move(value), &got] { got = *v; });
    runUntilIdle();
    EXPECT_EQ(got, 7);
}

TEST_F(QueueTest, RunLoopCallsOffTheMainThreadDoNothing) {
    bool ran = false;
    dispatch_async(dispatch_get_main_queue(), [&] { ran = true; });
    // Starts at 1 so that the 0 checked below must have come from the call.
    size_t count = 1;
    std::thread([&] { count = RunLoop::main().runUntilIdle(); }).join();
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(ran);
    // The refused pump left the block in the queue, so the main thread can still run it.
    runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST_F(QueueTest, SettlingQueuesAreWaitedForUntilTheirChainedWorkIsOnMain) {
    auto first = dispatch_queue_create("first", DISPATCH_QUEUE_SERIAL);
    auto second = dispatch_queue_create("second", DISPATCH_QUEUE_SERIAL);
    markSettling(first);
    markSettling(second);
    std::promise<void> release;
    // A gate that keeps the first block in flight for as long as the test wants; a shared_future
    // can be copied into the block.
    std::shared_future<void> held = release.get_future().share();
    std::atomic<bool> onMain{false};
    // A block that hands work on to a second queue, which hands it to main.
    dispatch_async(first, [&, held] {
        held.wait();
        dispatch_async(second, [&] { dispatch_async(dispatch_get_main_queue(), [&] { onMain = true; }); });
    });
    // A zero timeout polls without blocking; waiting longer here would be in vain, as this thread
    // opens the gate.
    EXPECT_FALSE(waitForSettlingQueues(std::chrono::milliseconds(0))) << "a held block is in flight";
    release.set_value();
    // The 30 seconds are an upper bound, not a delay. By the time this returns true, first has fed
    // second and second has fed main, with no gap in which the chain looked finished.
    ASSERT_TRUE(waitForSettlingQueues(std::chrono::seconds(30)));
    // Work on main is not waited for, only left pending: this thread would have to run it.
    EXPECT_EQ(RunLoop::main().pendingCount(), 1u) << "the chain ended on the main queue";
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(onMain);
    // A queue released with blocks still queued leaves nothing to wait for.
    {
        auto dropped = dispatch_queue_create("dropped", DISPATCH_QUEUE_SERIAL);
        markSettling(dropped);
        dispatch_async(dropped, [] {});
    }
    EXPECT_TRUE(waitForSettlingQueues(std::chrono::seconds(30)));
}

} // namespace
} // namespace pavo::dispatch::testing
