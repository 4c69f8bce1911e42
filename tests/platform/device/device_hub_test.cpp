/*
 * Drives a DeviceHub on a virtual clock and checks what its subscribers hear, and when. Samples
 * enter from a trace text, a direct deliver or a command line, and reach callbacks as blocks on
 * the main run loop, so a test must drain or advance that loop before it looks at what was heard.
 * The scheduler and the main loop are shared by the whole process, while each test has its own
 * hub; the fixture therefore clears both around every test. The small trace format it registers
 * keeps the expected times and values readable in the test text.
 */
#include "platform/device/DeviceHub.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pavo::hub {
namespace {

using dispatch::fromSeconds;
using dispatch::RunLoop;

class DeviceHubTest : public ::testing::Test {
  protected:
    // The clock is switched first so that nothing here waits on real time; then timers are
    // cancelled and blocks already queued are run off, leaving each test an empty loop to count
    // from.
    void SetUp() override {
        dispatch::useVirtualClock();
        dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        // One line a sample: "SECONDS CHANNEL VALUE".
        hub.registerTraceFormat(
            {"test lines", [](std::string_view name, std::string_view) { return name.ends_with(".lines"); },
             [](std::string_view text, std::vector<Sample> &out, std::string &error) {
                 std::istringstream in{std::string(text)};
                 double at, value;
                 std::string channel;
                 int line = 0;
                 for (std::string l; std::getline(in, l);) {
                     ++line;
                     std::istringstream words(l);
                     // A line needs all three words, so a blank line fails too, while words after
                     // the third are ignored. On failure the samples of earlier lines are already
                     // in out, and the hub has to discard them.
                     if (!(words >> at >> channel >> value)) {
                         error = "line " + std::to_string(line) + ": expected SECONDS CHANNEL VALUE";
                         return false;
                     }
                     Sample s;
                     s.channel = channel;
                     s.at = fromSeconds(at);
                     s.numbers["v"] = value;
                     out.push_back(s);
                 }
                 return true;
             },
             {}});
    }
    // Runs while the hub still exists, so no timer or queued block is left to reach it after the
    // fixture is destroyed.
    void TearDown() override {
        dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
    }
    void advance(double seconds) { RunLoop::main().advance(fromSeconds(seconds)); }

    DeviceHub hub;
};

TEST_F(DeviceHubTest, TraceSamplesArriveAtTheirTimeOnTheMainQueueInOrder) {
    std::vector<std::string> seen;
    auto a = hub.subscribe(
        "a", [&](const Sample &s) { seen.push_back("a" + std::to_string(int(s.number("v")))); });
    auto b = hub.subscribe(
        "b", [&](const Sample &s) { seen.push_back("b" + std::to_string(int(s.number("v")))); });
    std::string error;
    ASSERT_TRUE(hub.loadTraceText("walk.lines", "0.5 a 1\n0.5 b 2\n2 a 3\n", error)) << error;
    // Draining without moving the clock runs only what is already due; the earliest sample is due
    // at 0.5 s, so nothing may be heard.
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(seen.empty());
    advance(0.5);
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b2"}));
    // This brings the clock to 1.9 s, just short of the sample at 2 s; the next 0.1 s reaches it.
    advance(1.4);
    EXPECT_EQ(seen.size(), 2u);
    advance(0.1);
    EXPECT_EQ(seen.back(), "a3");
    ASSERT_TRUE(hub.latest("a"));
    EXPECT_EQ(hub.latest("a")->number("v"), 3);
}

TEST_F(DeviceHubTest, AnEndedSubscriptionHearsNothingMoreAndResetDropsScheduledSamples) {
    int heard = 0;
    auto sub = hub.subscribe("a", [&](const Sample &) { ++heard; });
    std::string error;
    ASSERT_TRUE(hub.loadTraceText("t.lines", "1 a 1\n2 a 2\n", error));
    Sample now;
    now.channel = "a";
    // Delivery only queues the callback on the main loop, which leaves room to end the
    // subscription before it runs.
    hub.deliver(now);
    sub.reset(); // queued but not yet run: must not be heard
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(heard, 0);

    auto again = hub.subscribe("a", [&](const Sample &) { ++heard; });
    hub.reset();
    // Goes past both trace times, 1 s and 2 s, so a sample that survived the reset would be heard.
    advance(3);
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(hub.latest("a"));
}

// A service made after a sample reads it as the channel's last and hears
// every later one; samples are numbered in delivery order.
TEST_F(DeviceHubTest, ASubscriberMadeLateGetsTheLastSampleAndEveryLaterOne) {
    Sample early;
    early.channel = "a";
    early.numbers["v"] = 1;
    hub.deliver(early);
    hub.deliver(early);
    std::vector<std::uint64_t> heard;
    std::optional<Sample> last;
    // Both deliveries are still queued here, yet the hub already holds the second as the channel's
    // latest. The subscriber gets it through last, and the callback must not repeat it when the
    // loop runs.
    auto sub = hub.subscribeAfterLatest(
        "a", [&](const Sample &s) { heard.push_back(s.sequence); }, last);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->number("v"), 1);
    std::optional<Sample> none;
    auto other = hub.subscribeAfterLatest(
        "b", [](const Sample &) {}, none);
    EXPECT_FALSE(none);
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(heard.empty()) << "samples before the subscription are only the last one, handed over";
    hub.deliver(early);
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_GT(heard[0], last->sequence);
}

TEST_F(DeviceHubTest, CommandsTable) {
    std::vector<std::string> statuses;
    auto sub =
        hub.subscribe("permission.location", [&](const Sample &s) { statuses.push_back(s.text("status")); });
    // The rows run in order against one hub, and the checks after the loop read the state they
    // leave together, so reordering them can change the results.
    struct Row {
        const char *line;
        bool ok;
        const char *error; // part of the message
    } rows[] = {
        {"permission location deny", true, ""},
        {"status location denied", true, ""},
        {"status location none", true, ""},
        {"sensor gyroscope off", true, ""},
        {"sample heading magneticHeading=90.5 name=north code=01 bytes=0aFF", true, ""},
        {"", false, "expected"},
        {"permission location", false, "device permission SERVICE ANSWER"},
        {"sensor gyroscope maybe", false, "on"},
        {"sample heading 90", false, "KEY=VALUE"},
        {"sample heading bytes=0g", false, "hexadecimal"},
        {"trace /no/such/file.lines", false, "Cannot read"},
        {"teleport 1 2", false, "unknown device input"},
    };
    for (const Row &row : rows) {
        std::string error;
        EXPECT_EQ(hub.command(row.line, error), row.ok) << row.line;
        EXPECT_NE(error.find(row.error), std::string::npos) << row.line << ": " << error;
    }
    // Status changes reach the subscriber as samples on the permission.location channel, so the
    // loop must run before statuses is compared.
    RunLoop::main().runUntilIdle();
    // The answer and the status are kept apart: "status location none" clears the status but
    // leaves the earlier "deny" answer standing. A service without an answer, such as camera,
    // reads as "allow".
    EXPECT_EQ(hub.permissionAnswer("location"), "deny");
    EXPECT_EQ(hub.permissionAnswer("camera"), "allow");
    EXPECT_FALSE(hub.permissionStatus("location"));
    EXPECT_EQ(statuses, (std::vector<std::string>{"denied", ""}));
    EXPECT_FALSE(hub.isAvailable("gyroscope"));
    EXPECT_TRUE(hub.isAvailable("accelerometer"));
    auto heading = hub.latest("heading");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->number("magneticHeading"), 90.5);
    EXPECT_EQ(heading->text("name"), "north");
    // A number keeps its written form for readers of codes.
    EXPECT_EQ(heading->number("code"), 1);
    EXPECT_EQ(heading->text("code"), "01");
    // Hexadecimal digits are read in pairs and in either case, so 0aFF gives the two bytes 0x0a
    // and 0xff.
    EXPECT_EQ(heading->bytes, (std::vector<std::uint8_t>{0x0a, 0xff}));
}

TEST_F(DeviceHubTest, ABadTraceSchedulesNothingAndNamesItsLine) {
    int heard = 0;
    auto sub = hub.subscribe("a", [&](const Sample &) { ++heard; });
    std::string error;
    // The first line is valid and due at 1 s, so advancing 5 s below proves that it was dropped
    // along with the bad one.
    EXPECT_FALSE(hub.loadTraceText("t.lines", "1 a 1\nnonsense\n", error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_FALSE(hub.loadTraceText("t.gpx", "<gpx/>", error));
    EXPECT_NE(error.find("test lines"), std::string::npos) << error;
    advance(5);
    EXPECT_EQ(heard, 0);
}

// However many samples a trace holds, one timer waits for the next; they
// still arrive at their times, those written out of order among them too.
// A trace past the sample budget, or with a time past the last second a
// trace may reach, schedules nothing.
// Timers and queued blocks waiting on the main queue's behalf.
size_t waitingBlocks() {
    return dispatch::Scheduler::shared().pendingCount() + RunLoop::main().pendingCount();
}

TEST_F(DeviceHubTest, ATracesSamplesWaitOnOneTimerAndTheBudgetsHold) {
    std::vector<int> seen;
    auto sub = hub.subscribe("a", [&](const Sample &s) { seen.push_back(int(s.number("v"))); });
    std::string text = "0.5 a -1\n";
    for (int i = 0; i < 1000; ++i)
        text += std::to_string(i * 0.01) + " a " + std::to_string(i) + "\n";
    // Taken before loading, so the later checks measure only what the trace adds.
    const size_t waiting = waitingBlocks();
    std::string error;
    ASSERT_TRUE(hub.loadTraceText("t.lines", text, error)) << error;
    EXPECT_EQ(waitingBlocks(), waiting + 1);
    advance(0.5);
    // Samples 0 to 50 fall at 0.00 to 0.50 s, which makes 51, and the -1 written first for 0.5 s
    // makes 52.
    ASSERT_EQ(seen.size(), 52u);
    EXPECT_EQ(seen[49], 49);
    EXPECT_EQ(seen[50], -1) << "of two samples due at 0.5 s, the one written first";
    EXPECT_EQ(seen[51], 50);
    advance(10);
    ASSERT_EQ(seen.size(), 1001u);
    EXPECT_EQ(seen.back(), 999);
    EXPECT_EQ(waitingBlocks(), waiting);

    std::string many;
    // The <= writes one sample more than the limit, 50001 in all, each at a valid time, so only
    // the count can cause the refusal.
    for (size_t i = 0; i <= kMaxTraceSamples; ++i)
        many += "1 a 1\n";
    EXPECT_FALSE(hub.loadTraceText("t.lines", many, error));
    EXPECT_EQ(error, "the trace holds more than 50000 samples.");
    EXPECT_FALSE(hub.loadTraceText("t.lines", "1 a 1\n2e9 a 2\n", error));
    EXPECT_EQ(error, "a sample comes more than 1000000000 seconds after the trace's start.");
    EXPECT_EQ(waitingBlocks(), waiting);
}

} // namespace
} // namespace pavo::hub
