/*
 * Checks two separate helpers: running a block on the main queue, and reading memory figures. A
 * call made on the main queue must run its block before returning, while an asynchronous one from
 * a background queue has to wait for the main loop to turn. The fixture marks the main queue
 * before each test and empties the loop after it. The memory tests feed written-out status and
 * meminfo text to the parsers and compare the live figures with each other.
 */
#include "kit/main_queue.h"
#include "kit/memory_figures.h"
#include "platform/dispatch/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace pavo::dispatch;

class MainQueueDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useVirtualClock();
        main_queue_mark();
    }
    // Runs whatever a test left queued, so that it cannot leak into the next test.
    void TearDown() override { RunLoop::main().runUntilIdle(); }
};

TEST_F(MainQueueDispatchTest, MarkerIsTheKeyAddressAndASecondMarkChangesNothing) {
    EXPECT_EQ(dispatch_queue_get_specific(dispatch_get_main_queue(), PAVO_MAIN_QUEUE_KEY),
              PAVO_MAIN_QUEUE_KEY);
    main_queue_mark();
    EXPECT_EQ(dispatch_queue_get_specific(dispatch_get_main_queue(), PAVO_MAIN_QUEUE_KEY),
              PAVO_MAIN_QUEUE_KEY);
    // Another text with the same letters is another key.
    static const char sameText[] = "PAVO_MAIN_QUEUE";
    EXPECT_EQ(dispatch_get_specific(sameText), nullptr);
    EXPECT_TRUE(main_queue_is_current());
}

TEST_F(MainQueueDispatchTest, AsyncSafeOnTheMainQueueHasRunWhenItReturns) {
    bool ran = false;
    dispatch_main_async_safe([&] { ran = true; });
    EXPECT_TRUE(ran);
    // An empty queue shows that the block ran directly and was not queued and then drained.
    EXPECT_EQ(RunLoop::main().pendingCount(), 0u);
}

TEST_F(MainQueueDispatchTest, SyncSafeOnTheMainQueueRunsInlineWithoutDeadlock) {
    int depth = 0;
    dispatch_main_sync_safe([&] {
        ++depth;
        dispatch_main_sync_safe([&] { ++depth; }); // nested, still inline
    });
    EXPECT_EQ(depth, 2);
}

TEST_F(MainQueueDispatchTest, SyncSafeFromABackgroundQueueRunsOnTheMainThreadBeforeReturning) {
    auto q = dispatch_queue_create("background", nullptr);
    std::atomic<bool> returned{false};
    bool ranOnMain = false, ranBeforeReturn = false;
    // The inner call blocks this background queue until the main thread runs the block, so the
    // main thread has to be turning its loop in runUntil below. The two plain bools are written
    // and read on the main thread; only the atomic crosses threads.
    dispatch_async(q, [&] {
        dispatch_main_sync_safe([&] {
            ranOnMain = isMainThread() && main_queue_is_current();
            ranBeforeReturn = !returned;
        });
        returned = true;
        dispatch_async(dispatch_get_main_queue(), [] {}); // wakes the loop
    });
    RunLoop::main().runUntil([&] { return returned.load(); });
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(ranBeforeReturn);
}

TEST_F(MainQueueDispatchTest, AsyncSafeFromABackgroundQueueWaitsForTheMainLoop) {
    auto q = dispatch_queue_create("background", nullptr);
    bool ran = false;
    dispatch_sync(q, [&] { dispatch_main_async_safe([&] { ran = true; }); });
    // The block is already queued here, but the main thread has not turned its loop since.
    EXPECT_FALSE(ran);
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST_F(MainQueueDispatchTest, QueueTargetingMainCountsAsMain) {
    auto onMain =
        dispatch_queue_create_with_target("on-main", DISPATCH_QUEUE_SERIAL, dispatch_get_main_queue());
    bool inline_ = false;
    dispatch_async(onMain, [&] {
        bool returned = false;
        // Becomes true only if the block runs during the call, before the next line sets returned.
        dispatch_main_async_safe([&] { inline_ = !returned; });
        returned = true;
    });
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(inline_);
}

// The first case adds RssAnon, RssShmem and VmSwap, 100 + 20 + 3 = 123 kB, and leaves out the 700
// kB of file pages. VmRSS is used only when RssAnon is missing or unusable, and with neither the
// result is 0.
TEST(MemoryFiguresTest, FootprintCountsDirtyMemoryFromStatus) {
    struct Case {
        const char *status;
        double bytes;
    } cases[] = {
        {"Name:\tx\nVmRSS:\t  900 kB\nRssAnon:\t 100 kB\nRssFile:\t 700 kB\nRssShmem:\t 20 kB\nVmSwap:\t 3 "
         "kB\n",
         123 * 1024.0},
        {"VmRSS:\t  900 kB\n", 900 * 1024.0},             // older kernel: only the resident size
        {"RssAnon:\t 5 kB\n", 5 * 1024.0},                // no shared memory or swap lines
        {"", 0},                                          // unreadable
        {"RssAnon:\tlots kB\nVmRSS: 9 kB\n", 9 * 1024.0}, // unusable anon: whole size
        {"RssAnon:\t 99999999999999999999 kB\n", 0},      // overflow
        {"RssAnonX:\t 5 kB\n", 0},                        // a longer name is another field
        {"RssAnon:\t 5 MB\n", 0},                         // a unit we do not know
    };
    for (const auto &c : cases)
        EXPECT_EQ(pavo::kit::footprintFromStatus(c.status), c.bytes) << c.status;
}

TEST(MemoryFiguresTest, PhysicalMemoryIsStableAndTheFootprintFitsInIt) {
    double total = physical_memory();
    EXPECT_GT(total, 0);
    EXPECT_EQ(physical_memory(), total);
    double footprint = memory_footprint();
    EXPECT_GT(footprint, 0);
    EXPECT_LT(footprint, total);
    // MemTotal is found although it is not the first line, and 2048 kB gives 2097152 bytes.
    EXPECT_EQ(pavo::kit::memTotalFromMeminfo("MemFree: 1 kB\nMemTotal:  2048 kB\n"), 2048 * 1024.0);
    EXPECT_EQ(pavo::kit::memTotalFromMeminfo("MemFree: 1 kB\n"), 0);
}

} // namespace
