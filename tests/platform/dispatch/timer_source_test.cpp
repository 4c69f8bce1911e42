/*
 * Checks delayed blocks, timer sources and time arithmetic against the virtual clock, so seconds
 * of timer time pass without real waiting. A test arms timers with in(), moves the clock with
 * advance(), which also runs the main queue, and compares what fired and when. Sources start
 * suspended and need dispatch_resume before their handler runs. Repeating timers are cancelled
 * before the test ends, since their handlers refer to its locals.
 */
#include "dispatch_fixture.h"

#include <cmath>
#include <vector>

namespace pavo::dispatch::testing {
namespace {

using TimerTest = DispatchTest;

// Turns milliseconds into the nanoseconds that intervals and leeways are given in.
constexpr uint64_t ms = NSEC_PER_MSEC;

double elapsedSince(Nanos start) {
    return toSeconds(now() - start);
}

TEST_F(TimerTest, AfterRunsWhenTheClockReachesItsTimeInDeadlineOrder) {
    std::vector<int> order;
    auto main = dispatch_get_main_queue();
    dispatch_after(in(0.3), main, [&] { order.push_back(3); });
    dispatch_after(in(0.1), main, [&] { order.push_back(1); });
    dispatch_after(in(0.1), main, [&] { order.push_back(2); }); // same deadline: scheduling order
    // Due at once, but still queued: it runs on the first pump, without the clock moving.
    dispatch_after(DISPATCH_TIME_NOW, main, [&] { order.push_back(0); });
    // Has no due time, so 99 stays out of the list even after the long advance at the end.
    dispatch_after(DISPATCH_TIME_FOREVER, main, [&] { order.push_back(99); });
    runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{0}));
    advance(0.099);
    EXPECT_EQ(order, (std::vector<int>{0}));
    // 0.099 + 0.001 lands exactly on 0.1, and a deadline that is reached counts as due.
    advance(0.001);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    advance(10);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(TimerTest, WorkQueuedByAFiredBlockRunsAtItsOwnTimeWithinOneAdvance) {
    std::vector<double> at;
    Nanos start = now();
    auto main = dispatch_get_main_queue();
    dispatch_after(in(0.1), main, [&] {
        at.push_back(elapsedSince(start));
        // in() is evaluated while the clock stands at 0.1, so this is due at 0.3. That works
        // because advance stops at each deadline on the way and does not jump straight to 1.
        dispatch_after(in(0.2), main, [&] { at.push_back(elapsedSince(start)); });
    });
    advance(1);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_DOUBLE_EQ(at[0], 0.1);
    EXPECT_DOUBLE_EQ(at[1], 0.3);
}

TEST_F(TimerTest, RepeatingTimerFiresEveryIntervalFromItsStart) {
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    std::vector<double> at;
    Nanos start = now();
    dispatch_source_set_event_handler(timer, [&] { at.push_back(elapsedSince(start)); });
    dispatch_source_set_timer(timer, in(0.5), 250 * ms, 0);
    advance(1.0);
    EXPECT_TRUE(at.empty()) << "sources start suspended";
    dispatch_resume(timer);
    start = now();
    // The clock has moved a full second since the first arming, so both start and timer are set
    // afresh.
    dispatch_source_set_timer(timer, in(0.5), 250 * ms, 0);
    // Covers 0.5, 0.75 and 1.0; the next firing, at 1.25, lies beyond 1.1.
    advance(1.1);
    EXPECT_EQ(at, (std::vector<double>{0.5, 0.75, 1.0}));
    dispatch_source_cancel(timer);
    advance(1.0);
    EXPECT_EQ(at.size(), 3u);
}

TEST_F(TimerTest, LeewayLetsTimersFireTogetherButNeverEarly) {
    auto main = dispatch_get_main_queue();
    auto a = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, main);
    auto b = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, main);
    std::vector<std::pair<char, double>> fired;
    Nanos start = now();
    dispatch_source_set_event_handler(a, [&] { fired.push_back({'a', elapsedSince(start)}); });
    dispatch_source_set_event_handler(b, [&] { fired.push_back({'b', elapsedSince(start)}); });
    // An interval of DISPATCH_TIME_FOREVER means no repeat.
    dispatch_source_set_timer(a, in(0.100), DISPATCH_TIME_FOREVER, 50 * ms); // window [0.10, 0.15]
    dispatch_source_set_timer(b, in(0.120), DISPATCH_TIME_FOREVER, 10 * ms); // window [0.12, 0.13]
    dispatch_resume(a);
    dispatch_resume(b);
    // Both timers are past their earliest time, 0.10 and 0.12, but may still wait for company
    // until 0.15 and 0.13.
    advance(0.125);
    EXPECT_TRUE(fired.empty()) << "no window has closed yet";
    advance(0.1);
    // One wake-up at 0.13, the first window to close, serves both.
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair('a', 0.13));
    EXPECT_EQ(fired[1], std::make_pair('b', 0.13));
    dispatch_source_cancel(a);
    dispatch_source_cancel(b);
}

TEST_F(TimerTest, AOneShotTimerFiresOnce) {
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    int fired = 0;
    dispatch_source_set_event_handler(timer, [&] { ++fired; });
    dispatch_source_set_timer(timer, in(0.2), DISPATCH_TIME_FOREVER, 0);
    dispatch_resume(timer);
    advance(5);
    EXPECT_EQ(fired, 1);
    // A fired one-shot leaves no entry behind in the scheduler.
    EXPECT_EQ(Scheduler::shared().pendingCount(), 0u);
}

TEST_F(TimerTest, FiringsMissedWhileSuspendedArriveAsOneCallWithTheirCount) {
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    std::vector<unsigned long> data;
    dispatch_source_set_event_handler(timer, [&] { data.push_back(dispatch_source_get_data(timer)); });
    dispatch_source_set_timer(timer, in(0.1), 100 * ms, 0);
    dispatch_resume(timer);
    // Three firings pile up while the main queue is busy elsewhere.
    dispatch_async(dispatch_get_main_queue(), [] {});
    // Moves timed work alone, without pumping the main queue, so the firings at 0.1, 0.2 and 0.3
    // merge into one pending call whose data is 3.
    Scheduler::shared().advanceTo(now() + fromSeconds(0.35), nullptr);
    runUntilIdle();
    EXPECT_EQ(data, (std::vector<unsigned long>{3}));
    dispatch_suspend(timer);
    // Takes the clock from 0.35 to 0.85 with no handler call, as the source is suspended.
    advance(0.5);
    EXPECT_EQ(data.size(), 1u);
    dispatch_resume(timer);
    advance(0.1);
    // The last advance ends at 0.95 and passes one due time, 0.9, so the latest call reports 1:
    // the count starts over after a delivery.
    EXPECT_EQ(data.back(), 1u);
    dispatch_source_cancel(timer);
}

TEST_F(TimerTest, CancelRunsTheCancelHandlerAfterTheLastEventAndOnlyOnce) {
    auto q = dispatch_get_main_queue();
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, q);
    std::vector<std::string> log;
    dispatch_source_set_event_handler(timer, [&] { log.push_back("event"); });
    dispatch_source_set_cancel_handler(timer, [&] { log.push_back("cancel"); });
    dispatch_source_set_timer(timer, in(0.1), 100 * ms, 0);
    dispatch_resume(timer);
    advance(0.1);
    dispatch_source_cancel(timer);
    dispatch_source_cancel(timer);
    // Neither the second cancel nor a resume may bring the source back or queue the cancel handler
    // again.
    dispatch_resume(timer);
    advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"event", "cancel"}));
    EXPECT_EQ(dispatch_source_testcancel(timer), 1);
    // The timer was repeating, so an empty scheduler shows that cancel took out its next firing
    // too.
    EXPECT_EQ(Scheduler::shared().pendingCount(), 0u);
}

TEST_F(TimerTest, TimerOnASerialQueueRunsThere) {
    auto q = dispatch_queue_create("timer-q", nullptr);
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, q);
    const DispatchQueue *ranOn = nullptr;
    auto fired = dispatch_semaphore_create(0);
    dispatch_source_set_event_handler(timer, [&] {
        ranOn = DispatchQueue::current();
        dispatch_semaphore_signal(fired);
    });
    dispatch_source_set_timer(timer, in(1), DISPATCH_TIME_FOREVER, 0);
    dispatch_resume(timer);
    advance(1);
    // advance only hands the event to q, whose thread runs it in real time. The semaphore waits
    // for that and makes ranOn readable here.
    dispatch_semaphore_wait(fired, DISPATCH_TIME_FOREVER);
    EXPECT_EQ(ranOn, q.get());
}

TEST_F(TimerTest, DispatchTimeSaturatesAndKeepsForever) {
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
    // An overflowing sum stops one short of DISPATCH_TIME_FOREVER, so a finite time does not turn
    // into "no deadline".
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER - 10, 100), DISPATCH_TIME_FOREVER - 1);
    // 10 - 100 would go below zero. The floor is 1 because 0 is DISPATCH_TIME_NOW and would be
    // read as the current time.
    EXPECT_EQ(dispatch_time(10, -100), 1u);
    EXPECT_EQ(dispatch_time(1000, -100), 900u);
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_NOW, 0), static_cast<dispatch_time_t>(now().count()));
    EXPECT_EQ(fromSeconds(-1), Nanos(0));
    // NaN fails every comparison, so a plain check for less than zero would let it through to the
    // integer conversion.
    EXPECT_EQ(fromSeconds(std::nan("")), Nanos(0));
    EXPECT_EQ(fromSeconds(0.25), Nanos(250'000'000));
}

} // namespace
} // namespace pavo::dispatch::testing
