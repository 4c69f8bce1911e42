// The iBeacon rules of our own: the advertisement layout, the region
// description scripts give, ranging maths, and the engine's timeline of
// monitoring (with its exit delay), state answers and ranging reports; and
// the one-shot lost timer the Eddystone scanner stands on.
#include "device/bluetooth/BeaconRegions.h"
#include "device/bluetooth/ESSTimer.h"
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace beacon_regions_test {

using namespace pavo::device;
using pavo::dispatch::fromSeconds;
using pavo::dispatch::RunLoop;

// Upper-case, because the layout test compares the text that beaconUUIDText gives back with this
// constant character for character. The beacons and regions in this suite are all built from it,
// so major and minor alone tell them apart, except where a test changes a UUID byte on purpose.
const char *const kUUID = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

// The parse result is dereferenced unchecked, so kUUID has to stay parseable. With the default
// power of -59, a reading of -59 works out at exactly 1 m, which keeps the expected distances easy
// to check.
IBeaconFrame beacon(uint16_t major, uint16_t minor, int8_t power = -59) {
    IBeaconFrame f;
    f.uuid = *parseBeaconUUID(kUUID);
    f.major = major;
    f.minor = minor;
    f.measuredPower = power;
    return f;
}

TEST(IBeaconLayout, OnlyTheAppleTwentyFiveByteLayoutIsABeacon) {
    // The 25 bytes are a 4-byte header, 16 of UUID, 2 each of major and minor, and 1 of measured
    // power. A minor of 0x1234 has two different bytes, so a writer and a reader that disagree on
    // byte order would fail the round trip.
    std::vector<uint8_t> good = iBeaconManufacturerData(beacon(7, 0x1234, -59));
    ASSERT_EQ(good.size(), 25u);
    EXPECT_EQ(good[0], 0x4C); // company id little-endian
    EXPECT_EQ(good[1], 0x00);
    std::optional<IBeaconFrame> read = readIBeacon(good.data(), good.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(beaconUUIDText(read->uuid), kUUID);
    EXPECT_EQ(read->major, 7);
    EXPECT_EQ(read->minor, 0x1234);
    EXPECT_EQ(read->measuredPower, -59);

    // Each case spoils one of the four header bytes ahead of the UUID and leaves the rest intact,
    // so one wrong byte must be enough for a refusal. The index is printed on failure to tell
    // which one slipped through.
    struct Case {
        size_t index;
        uint8_t value;
    } damaged[] = {{0, 0x4D}, {1, 0x01}, {2, 0x03}, {3, 0x14}};
    for (const Case &c : damaged) {
        std::vector<uint8_t> bytes = good;
        bytes[c.index] = c.value;
        EXPECT_FALSE(readIBeacon(bytes.data(), bytes.size())) << c.index;
    }
    // The length must be exactly 25: a frame one byte longer or shorter is refused, and so is a
    // null pointer that comes with the right length.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(readIBeacon(longer.data(), longer.size()));
    EXPECT_FALSE(readIBeacon(good.data(), 24));
    EXPECT_FALSE(readIBeacon(nullptr, 25));
}

TEST(IBeaconLayout, RegionDescriptionsFollowTheMajorFirstRule) {
    // The inputs are optional signed 64-bit numbers, so absent, negative and oversized values can
    // all be told from a real one. 70000 - 65536 gives 4464 and 65537 - 65536 gives 1, so large
    // values wrap instead of being refused. The last row shows that 0 is a real major and minor,
    // not a missing one.
    struct Case {
        std::optional<int64_t> major, minor;
        std::optional<uint16_t> wantMajor, wantMinor;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {-1, 5, std::nullopt, std::nullopt}, // a minor without a usable major is not used
        {std::nullopt, 5, std::nullopt, std::nullopt},
        {7, std::nullopt, 7, std::nullopt},
        {7, -3, 7, std::nullopt},
        {7, 9, 7, 9},
        {70000, 65537, 4464, 1}, // the low 16 bits
        {0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::optional<BeaconDescription> d = describeBeacons(kUUID, c.major, c.minor);
        ASSERT_TRUE(d);
        // The -99 is just a label in the failure message for a value that was absent; no case uses
        // it as input.
        EXPECT_EQ(d->major, c.wantMajor) << c.major.value_or(-99);
        EXPECT_EQ(d->minor, c.wantMinor) << c.minor.value_or(-99);
    }
    // Letter case does not matter, but the form does: the refused texts are empty, without
    // hyphens, one digit short, holding a letter that is not hexadecimal, and ending in a space.
    EXPECT_TRUE(describeBeacons("e2c56db5-dffb-48d2-b060-d0f5a71096e0", 1, 2));
    for (const char *bad : {"", "E2C56DB5DFFB48D2B060D0F5A71096E0", "E2C56DB5-DFFB-48D2-B060-D0F5A71096E",
                            "G2C56DB5-DFFB-48D2-B060-D0F5A71096E0", "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0 "})
        EXPECT_FALSE(describeBeacons(bad, 1, 2)) << bad;

    // Three descriptions from wide to narrow. A part that is absent matches any value, so the
    // first accepts major 1 and minor 1 while the last needs both 7 and 9.
    BeaconDescription any = *describeBeacons(kUUID, std::nullopt, std::nullopt);
    BeaconDescription seven = *describeBeacons(kUUID, 7, std::nullopt);
    BeaconDescription exact = *describeBeacons(kUUID, 7, 9);
    EXPECT_TRUE(any.matches(beacon(1, 1)));
    EXPECT_TRUE(seven.matches(beacon(7, 1)));
    EXPECT_FALSE(seven.matches(beacon(8, 1)));
    EXPECT_TRUE(exact.matches(beacon(7, 9)));
    EXPECT_FALSE(exact.matches(beacon(7, 8)));
    IBeaconFrame other = beacon(7, 9);
    // Flipping the lowest bit of the last byte is the smallest possible change of UUID. Even the
    // description with neither major nor minor must then refuse the beacon.
    other.uuid[15] ^= 1;
    EXPECT_FALSE(any.matches(other));
}

TEST(IBeaconLayout, AccuracyFollowsThePathLossLawAndGivesTheProximity) {
    // The distance is 10 to the power of (power - rssi) / 20. For a reading of -65 that is
    // 10^(6/20), about 1.995 m, and for -69 it is 10^(10/20), about 3.162 m, which already counts
    // as far. A distance of -1 stands for unknown and must map to the unknown proximity.
    struct Case {
        double rssi;
        int power;
        double metres;
        BeaconProximity proximity;
    } cases[] = {
        {-59, -59, 1.0, kProximityNear}, // the measured power is the reading at 1 m
        {-50, -59, 0.355, kProximityImmediate}, {-65, -59, 1.995, kProximityNear},
        {-69, -59, 3.162, kProximityFar},       {-90, -59, 35.48, kProximityFar},
        {0, -59, -1, kProximityUnknown}, // no reading
        {-60, 0, -1, kProximityUnknown}, // no calibration
    };
    for (const Case &c : cases) {
        double got = beaconAccuracy(c.rssi, c.power);
        // The table's distances are rounded, hence the tolerance. The proximity is then taken from
        // the computed distance, not from the rounded one.
        EXPECT_NEAR(got, c.metres, 0.005) << c.rssi;
        EXPECT_EQ(beaconProximity(got), c.proximity) << c.rssi;
    }
}

// ---- the engine's timeline ----

// What one tick answered, as text: "enter home", "state home 1", "exit home",
// "range 7.1:-60:near" (major.minor:rssi:proximity, "," between beacons).
std::string describe(const std::vector<BeaconEvent> &events) {
    // Indexed by the proximity value in the ranging branch, so the words must stay in the order of
    // the BeaconProximity values.
    static const char *const proximity[] = {"unknown", "immediate", "near", "far"};
    std::ostringstream out;
    for (const BeaconEvent &e : events) {
        // The separator is written only once something is in the stream. A tick without events
        // therefore gives an empty text, which Timeline::run() relies on to leave that second out.
        if (out.tellp() > 0) out << "; ";
        switch (e.kind) {
        case BeaconEvent::entered: out << "enter " << e.identifier; break;
        case BeaconEvent::exited: out << "exit " << e.identifier; break;
        case BeaconEvent::determined: out << "state " << e.identifier << " " << e.state; break;
        // A ranging event with no beacons still prints a bare "range", so a report of nothing
        // heard differs from no report at all.
        case BeaconEvent::ranging:
            out << "range";
            for (size_t i = 0; i < e.beacons.size(); i++)
                out << (i ? "," : " ") << e.beacons[i].beacon.major << "." << e.beacons[i].beacon.minor << ":"
                    << e.beacons[i].rssi << ":" << proximity[e.beacons[i].proximity];
            break;
        }
    }
    return out.str();
}

// Drives the engine from a prepared list: hear() only collects advertisements, and run() then
// plays them in time order between ticks at whole seconds. Monitoring and ranging are started on
// the engine directly, before run(). A second run() would begin again at second 1 and replay the
// whole list.
struct Timeline {
    BeaconRegionEngine engine;
    // Each second's answer, by the tick's whole second.
    std::map<int, std::string> ticks;
    // Both ends are included; the 1e-9 keeps the last advertisement when repeated adding has
    // drifted slightly past the end. From 3.5 to 10 in steps of 0.5 gives 14 advertisements. The
    // step must be above zero or the loop would not end.
    void hear(double from, double to, double every, IBeaconFrame b, int rssi) {
        for (double t = from; t <= to + 1e-9; t += every)
            heardAt.push_back({t, b, rssi});
    }
    void run(int seconds) {
        // Bursts are appended one after another and may overlap in time, while the loop below
        // walks the list once and needs it in order. Advertisements with equal times may end up
        // either way round.
        std::sort(heardAt.begin(), heardAt.end(), [](auto &a, auto &b) { return a.t < b.t; });
        size_t next = 0;
        for (int s = 1; s <= seconds; s++) {
            // An advertisement stamped exactly at a whole second is delivered before that second's
            // tick, so one at 10.0 still counts for tick 10.
            while (next < heardAt.size() && heardAt[next].t <= s) {
                engine.heard(heardAt[next].b, heardAt[next].rssi, fromSeconds(heardAt[next].t));
                next++;
            }
            std::string text = describe(engine.tick(fromSeconds(s)));
            if (!text.empty()) ticks[s] = text;
        }
    }
    struct At {
        double t;
        IBeaconFrame b;
        int rssi;
    };
    std::vector<At> heardAt;
};

BeaconDescription region(std::optional<int64_t> major = std::nullopt,
                         std::optional<int64_t> minor = std::nullopt) {
    return *describeBeacons(kUUID, major, minor);
}

TEST(BeaconRegionEngine, MonitoringEntersOnAnAdvertisementAndLeavesAfterThirtySecondsOfSilence) {
    Timeline t;
    t.engine.startMonitoring("home", region(7), fromSeconds(0));
    t.engine.startRanging(region(7), fromSeconds(0));
    // The first advertisement comes half a second after the tick at 3, so the region is first
    // determined as outside (2) and only the tick at 4 enters it and reports inside (1). Within a
    // tick the monitoring events come before the ranging report.
    t.hear(3.5, 10, 0.5, beacon(7, 1), -59);
    t.hear(3.25, 10, 1, beacon(8, 1), -40); // another major: neither region nor ranging hears it
    t.run(42);
    const std::map<int, std::string> want = {
        {1, "range"},
        {2, "range"},
        {3, "state home 2; range"}, // listened for the determination window, heard nothing
        {4, "enter home; state home 1; range 7.1:-59:near"},
        {5, "range 7.1:-59:near"},
        {6, "range 7.1:-59:near"},
        {7, "range 7.1:-59:near"},
        {8, "range 7.1:-59:near"},
        {9, "range 7.1:-59:near"},
        {10, "range 7.1:-59:near"},
        {11, "range 7.1:0:unknown"}, // silent since 10: listed without a reading for 5 s more
        {12, "range 7.1:0:unknown"},
        {13, "range 7.1:0:unknown"},
        {14, "range 7.1:0:unknown"},
        {15, "range 7.1:0:unknown"},
        {16, "range"},
    };
    for (const auto &[s, text] : want)
        EXPECT_EQ(t.ticks[s], text) << "at " << s;
    // The beacon drops off the ranging list at 16, but the region must not be left yet: the two
    // have separate delays of silence.
    for (int s = 17; s < 40; s++)
        EXPECT_EQ(t.ticks[s], "range") << "at " << s;
    EXPECT_EQ(t.ticks[40], "exit home; state home 2; range"); // 30 s after the last advertisement
    EXPECT_EQ(t.ticks[41], "range");
}

TEST(BeaconRegionEngine, SilencesShorterThanTheExitDelayNeverLeave) {
    struct Case {
        // The first burst ends at 2.5, so its exit falls due at 32.5. With a gap of 29 the beacon
        // is back at 31.5, in time to cancel the exit; with 31 it is back at 33.5, after the tick
        // at 33 has already left, and so it enters a second time.
        double gap; // seconds between two bursts
        const char *events;
    } cases[] = {
        {5, "enter exit"}, // the last exit: 30 s after the second burst
        {29, "enter exit"},
        {31, "enter exit enter exit"},
        {60, "enter exit enter exit"},
    };
    for (const Case &c : cases) {
        Timeline t;
        t.engine.startMonitoring("r", region(), fromSeconds(0));
        t.hear(0.5, 2.5, 1, beacon(1, 1), -70);
        t.hear(2.5 + c.gap, 2.5 + c.gap + 2, 1, beacon(1, 1), -70);
        // Long enough for the widest case: with a gap of 60 the second burst ends at 64.5 and its
        // exit is reported at 95.
        t.run(100);
        std::string seen;
        // An enter or exit stands first in its tick's text, ahead of the state that goes with it,
        // so looking at the start is enough and ticks that carry nothing but a state are skipped.
        for (const auto &[s, text] : t.ticks)
            for (const char *kind : {"enter", "exit"})
                if (text.rfind(kind, 0) == 0) seen += std::string(seen.empty() ? "" : " ") + kind;
        EXPECT_EQ(seen, c.events) << "gap " << c.gap;
    }
}

TEST(BeaconRegionEngine, StateRequestsAnswerFromWhatWasHeard) {
    Timeline t;
    t.engine.startRanging(region(), fromSeconds(0));
    t.engine.requestState("early", region(1, 1), fromSeconds(0));
    t.run(4);
    EXPECT_EQ(t.ticks[3], "state early 2; range"); // nothing within the determination window
    t.engine.heard(beacon(1, 1), -60, fromSeconds(4.5));
    // Both requests come after the advertisement at 4.5 and are answered at the very next tick,
    // without a new three-second wait: inside for the major that was heard, outside for the other
    // one.
    t.engine.requestState("late", region(1), fromSeconds(4.6));
    t.engine.requestState("other", region(2), fromSeconds(4.6));
    EXPECT_EQ(describe(t.engine.tick(fromSeconds(5))), "state late 1; state other 2; range 1.1:-60:near");
    EXPECT_EQ(describe(t.engine.tick(fromSeconds(6))), "range 1.1:0:unknown"); // each request answers once
}

TEST(BeaconRegionEngine, RangingAveragesTheLastSecondAndSortsNearestFirst) {
    BeaconRegionEngine e;
    e.startRanging(region(), fromSeconds(0));
    e.heard(beacon(1, 1), -80, fromSeconds(0.2)); // smoothing window: (0, 3]
    e.heard(beacon(1, 1), -70, fromSeconds(2.1));
    e.heard(beacon(1, 1), -72, fromSeconds(2.9));
    e.heard(beacon(2, 2), -50, fromSeconds(2.5));
    e.heard(beacon(3, 3), -0, fromSeconds(2.5)); // no reading: never listed
    // There are no ticks at 1 and 2, so the averages have to come from the times of the readings
    // and not from the number of ticks.
    std::vector<BeaconEvent> events = e.tick(fromSeconds(3));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].beacons.size(), 2u);
    EXPECT_EQ(events[0].beacons[0].beacon.major, 2);                                     // nearer
    EXPECT_EQ(events[0].beacons[1].rssi, -71);                                           // this second's mean
    // The readings -80, -70 and -72 average -74, which gives 10^(15/20), about 5.62 m. The
    // reported rssi of -71 is the mean of the last two alone, so the distance is steadier than the
    // reading shown beside it.
    EXPECT_NEAR(events[0].beacons[1].accuracy, std::pow(10.0, (-59 + 74.0) / 20), 1e-9); // the 3 s mean
    EXPECT_EQ(events[0].beacons[1].proximity, kProximityFar);
}

TEST(BeaconRegionEngine, StartsAndStopsByTheirOwnKeys) {
    BeaconRegionEngine e;
    // Ranging is keyed by the whole description: the same one started twice counts once, and
    // region(7) is a separate entry that stopping region(7, 1) leaves running.
    e.startRanging(region(7, 1), fromSeconds(0));
    e.startRanging(region(7, 1), fromSeconds(0));
    EXPECT_EQ(e.rangingCount(), 1u);
    e.startRanging(region(7), fromSeconds(0));
    e.stopRanging(region(7, 1));
    EXPECT_EQ(e.rangingCount(), 1u);
    e.stopRanging(region(7));
    // Monitoring is keyed by the identifier alone, so "a" with another region takes the place of
    // the first and two monitors remain. The engine is inactive once neither a monitor nor a
    // ranging region is left.
    e.startMonitoring("a", region(1), fromSeconds(0));
    e.startMonitoring("a", region(2), fromSeconds(0)); // the same identifier replaces
    e.startMonitoring("b", region(3), fromSeconds(0));
    EXPECT_EQ(e.monitorCount(), 2u);
    e.stopMonitoring("a");
    e.stopMonitoring("b");
    EXPECT_FALSE(e.active());
}

// ---- the lost timer ----

class LostTimer : public ::testing::Test {
  protected:
    // The virtual clock is switched on before the suite's first test, so a minute of waiting takes
    // no real time.
    static void SetUpTestSuite() { pavo::dispatch::useVirtualClock(); }
    // Runs whatever an earlier test left on the main loop, so that it cannot fire in the middle of
    // this one.
    void SetUp() override { RunLoop::main().runUntilIdle(); }
    static void advance(double seconds) { RunLoop::main().advance(fromSeconds(seconds)); }
    static double now() { return pavo::dispatch::toSeconds(pavo::dispatch::now()); }
};

TEST_F(LostTimer, FiresOnceAfterItsDelayWithinATenthOfItAsLeeway) {
    std::vector<double> fired;
    double start = now();
    // The reference is kept in a local because dropping the last one silences the timer, as the
    // next test shows.
    Ref<ESSTimer> timer = ESSTimer::scheduledTimerWithDelay_onQueue_block(
        15, dispatch_get_main_queue(), [&](ESSTimer *) { fired.push_back(now() - start); });
    advance(14.9);
    EXPECT_TRUE(fired.empty());
    advance(1.2);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_GE(fired[0], 15.0);
    EXPECT_LE(fired[0], 16.0);
    // Having fired, the one-shot timer reports itself cancelled, and another minute brings no
    // second call.
    EXPECT_TRUE(timer->isCancelled());
    advance(60);
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(LostTimer, RescheduleCountsAFullDelayFromNowAndCancelOrReleaseSilencesIt) {
    int fired = 0;
    Ref<ESSTimer> timer = ESSTimer::scheduledTimerWithDelay_onQueue_block(5, dispatch_get_main_queue(),
                                                                          [&](ESSTimer *) { fired++; });
    // Due at 5, the timer is rescheduled at 4 and so becomes due at 9. It is still silent at 8,
    // where the first schedule would have fired, and has fired by 10.
    advance(4);
    timer->reschedule();
    advance(4);
    EXPECT_EQ(fired, 0);
    advance(2);
    EXPECT_EQ(fired, 1);

    Ref<ESSTimer> cancelled = ESSTimer::scheduledTimerWithDelay_onQueue_block(1, dispatch_get_main_queue(),
                                                                              [&](ESSTimer *) { fired++; });
    cancelled->cancel();
    // The returned reference is not stored, so this timer is released at the end of the statement
    // and its block must not run.
    ESSTimer::scheduledTimerWithDelay_onQueue_block(1, dispatch_get_main_queue(),
                                                    [&](ESSTimer *) { fired++; });
    advance(3);
    EXPECT_EQ(fired, 1);
    // A timer that is created but not scheduled needs neither a queue nor a block to report its
    // delay.
    EXPECT_EQ(ESSTimer::timerWithDelay_onQueue_block(1, nullptr, nullptr)->delay(), 1);
}

} // namespace beacon_regions_test
