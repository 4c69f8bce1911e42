// Hostile device traces, as --device-trace gives them: each ends with a clear
// error naming the file and line, soon and within a small memory budget.
#include "device/DeviceTraces.h"
#include "nmea_sentence.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"
#include "support/peak_memory.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace trace_budgets_test {

namespace fs = std::filesystem;

using pavo_test::nmea;

std::string repeat(size_t n, const std::function<std::string(size_t)> &line) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += line(i);
    return out;
}

const char *const kIBeacon =
    "ibeacon AA:BB:CC:DD:EE:FF uuid=E2C56DB5-DFFB-48D2-B060-D0F5A71096E0 major=1 minor=2";

struct HostileTrace {
    const char *name; // the file's name
    std::function<std::string()> text;
    const char *error; // what the message says after the file's name
};

// Timers and queued blocks waiting on the main queue's behalf.
size_t waitingBlocks() {
    return pavo::dispatch::Scheduler::shared().pendingCount() +
           pavo::dispatch::RunLoop::main().pendingCount();
}

class TraceBudgets : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::device::registerTraceFormats();
        pavo::hub::deviceHub().reset();
        folder = pavo_test::scratchDir("device", "traces");
    }
    void TearDown() override {
        pavo::hub::deviceHub().reset();
        pavo::dispatch::Scheduler::shared().cancelAll();
    }
    fs::path folder;
};

TEST_F(TraceBudgets, HostileTracesEndWithTheirLineInBoundedMemory) {
    const HostileTrace cases[] = {
        // One line that would repeat a beacon 100,000 times, each with its own sample.
        {"repeat.beacons", [] { return "0 " + std::string(kIBeacon) + " every=0.01 count=100000\n"; },
         "line 1: count must be a number from 1 to 1000"},
        {"many.beacons",
         [] {
             return repeat(51, [](size_t i) { return std::to_string(i) + " " + kIBeacon + " count=1000\n"; });
         },
         "line 51: the trace holds more than 50000 samples"},
        {"repeat.bttrace",
         [] { return std::string("power on\n0 advertise AA:BB:CC:DD:EE:01 name=x every=1 count=100000\n"); },
         "line 2: every must be a positive number of seconds and count a whole number from 1 to 1000"},
        {"many.bttrace", [] { return repeat(50001, [](size_t) { return "power on\n"; }); },
         "line 50001: the trace holds more than 50000 samples"},
        {"late.bttrace", [] { return std::string("1e12 power on\n"); },
         "line 1: a time cannot pass 1000000000 seconds"},
        {"many.csv",
         [] {
             return "time,sensor,x\n" +
                    repeat(50001, [](size_t i) { return std::to_string(i) + ",accelerometer,1\n"; });
         },
         "line 50002: the trace holds more than 50000 samples"},
        {"late.csv", [] { return std::string("time,sensor,x\n1e300,accelerometer,1\n"); },
         "line 2: the time 1e300 is more than 1000000000 seconds from the start"},
        // Dates a century apart: the days between them times a day's seconds
        // overflow 32 bits.
        {"century.nmea",
         [] {
             return nmea("GPRMC,000000.00,A,4851.5040,N,00217.6700,E,0.0,0.0,010180,,,A") +
                    nmea("GPRMC,000001.00,A,4851.5040,N,00217.6700,E,0.0,0.0,311279,,,A");
         },
         "line 2: the fix comes more than 1000000000 seconds after the first"},
        {"headings.nmea", [] { return repeat(50001, [](size_t) { return nmea("HEHDT,271.5,T"); }); },
         "line 50001: the trace holds more than 50000 samples"},
        {"many.gpx",
         [] {
             return "<gpx>\n" + repeat(50001, [](size_t) { return "<wpt lat=\"1\" lon=\"2\"/>\n"; }) +
                    "</gpx>\n";
         },
         "line 50002: the trace holds more than 50000 samples"},
        // libxml2 compares each attribute with every one before it.
        {"attributes.gpx",
         [] {
             return "<gpx>\n<wpt lat=\"1\" lon=\"2\"" +
                    repeat(20000, [](size_t i) { return " a" + std::to_string(i) + "=\"\""; }) +
                    "/>\n</gpx>\n";
         },
         "line 2: an element has more than 64 attributes"},
        {"deep.gpx",
         [] {
             return "<gpx>\n<wpt lat=\"1\" lon=\"2\"/>\n" + repeat(200, [](size_t) { return "<e>"; }) +
                    repeat(200, [](size_t) { return "</e>"; }) + "\n</gpx>\n";
         },
         "line 3: elements are nested more than 128 deep"},
        {"many.camera",
         [] {
             return std::string("# camera trace\n") + repeat(50001, [](size_t) { return "1 back none\n"; });
         },
         "line 50002: the trace holds more than 50000 samples"},
    };
    for (const HostileTrace &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = folder / c.name;
        std::ofstream(file, std::ios::binary) << c.text();
        std::string error;
        bool loaded = true;
        const size_t waiting = waitingBlocks();
        long grew = pavo_test::peakGrowthMiB(
            [&] { loaded = pavo::hub::deviceHub().loadTrace(file.string(), error); });
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error, "Device trace \"" + file.string() + "\": " + c.error);
        EXPECT_GE(grew, 0) << "the peak could not be measured";
        EXPECT_LT(grew, 64) << "MiB";
        EXPECT_EQ(waitingBlocks(), waiting) << "nothing of a refused trace waits";
        pavo::hub::deviceHub().reset();
    }
}

// A GPX as large as the size budget allows, its bytes spent on what costs a
// parsed document the most (elements with as many attributes as allowed, or
// empty elements with texts between them), is read as it streams by: only
// its points stay.
TEST_F(TraceBudgets, AGPXUpToTheSizeBudgetIsReadWithoutItsWholeDocument) {
    std::string attributes;
    for (size_t i = 0; i < 64; ++i)
        attributes += " a" + std::to_string(i) + "=\"\"";
    const std::pair<const char *, std::string> fillers[] = {
        {"attributes.gpx", "<e" + attributes + "/>\n"},
        {"texts.gpx", repeat(64, [](size_t) { return "<e/>x"; }) + "\n"},
    };
    for (const auto &[name, filler] : fillers) {
        SCOPED_TRACE(name);
        std::string text = "<gpx>\n<wpt lat=\"1\" lon=\"2\"/>\n<extensions>\n";
        const std::string tail = "</extensions>\n<wpt lat=\"3\" lon=\"4\"/>\n</gpx>\n";
        while (text.size() + filler.size() + tail.size() <= pavo::hub::kMaxTraceBytes)
            text += filler;
        text += tail;
        fs::path file = folder / name;
        std::ofstream(file, std::ios::binary) << text;
        text = {};
        std::string error;
        bool loaded = false;
        long grew = pavo_test::peakGrowthMiB(
            [&] { loaded = pavo::hub::deviceHub().loadTrace(file.string(), error); });
        EXPECT_TRUE(loaded) << error;
        EXPECT_GE(grew, 0) << "the peak could not be measured";
        // The file's text itself is 16 MiB; a whole document of it took 900.
        EXPECT_LT(grew, 80) << "MiB";
        pavo::hub::deviceHub().reset();
    }
}

// A stop asked while a trace is read (the player's SIGTERM) ends the reading
// within a few lines, whatever the format: each trace here is long and bad
// only on its last line, which a reader that went on would report.
TEST_F(TraceBudgets, AStopEndsTheReadingWithinAFewLines) {
    const std::pair<const char *, std::function<std::string()>> cases[] = {
        {"long.nmea",
         [] {
             return repeat(20000, [](size_t) { return nmea("GPGSV,3,1,11,10,63,137,17,07,61,098,15"); }) +
                    "$GPGGA,1*00\n";
         }},
        {"long.gpx",
         [] {
             return "<gpx>\n" + repeat(50001, [](size_t) { return "<wpt lat=\"1\" lon=\"2\"/>\n"; }) +
                    "</gpx>\n";
         }},
        {"long.csv",
         [] {
             return "time,sensor,x\n" +
                    repeat(20000, [](size_t i) { return std::to_string(i) + ",accelerometer,1\n"; }) +
                    "x,accelerometer,1\n";
         }},
        {"long.beacons",
         [] {
             return repeat(20000, [](size_t i) { return std::to_string(i) + " " + kIBeacon + "\n"; }) + "x " +
                    kIBeacon + "\n";
         }},
        {"long.bttrace", [] { return repeat(20000, [](size_t) { return "power on\n"; }) + "bogus\n"; }},
        {"long.camera",
         [] { return "# camera trace\n" + repeat(20000, [](size_t) { return "1 back none\n"; }) + "x\n"; }},
    };
    // Not yet when the file is opened, then at the reader's first question.
    int asked = 0;
    pavo::hub::setLoadStop([&asked] { return ++asked > 1; });
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        fs::path file = folder / name;
        std::ofstream(file, std::ios::binary) << text();
        asked = 0;
        std::string error;
        const size_t waiting = waitingBlocks();
        EXPECT_FALSE(pavo::hub::deviceHub().loadTrace(file.string(), error));
        EXPECT_EQ(error, "Device trace \"" + file.string() + "\": the reading was stopped");
        EXPECT_EQ(waitingBlocks(), waiting) << "nothing of a stopped trace waits";
    }
    // Without a stop each of them fails on its last line.
    pavo::hub::setLoadStop(nullptr);
    for (const auto &[name, text] : cases) {
        std::string error;
        EXPECT_FALSE(pavo::hub::deviceHub().loadTrace((folder / name).string(), error));
        EXPECT_EQ(error.find("stopped"), std::string::npos) << name << ": " << error;
    }
}

// A FIFO or a device is refused at once instead of waiting for a writer or
// reading without end; a file past the size budget is refused before it is read.
TEST_F(TraceBudgets, OnlyRegularFilesWithinTheSizeBudgetAreRead) {
    fs::path fifo = folder / "walk.nmea";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::path big = folder / "big.nmea";
    std::ofstream(big).put('$');
    fs::resize_file(big, pavo::hub::kMaxTraceBytes + 1);
    const std::pair<std::string, std::string> cases[] = {
        {fifo.string(), "is not a regular file"},   {"/dev/zero", "is not a regular file"},
        {folder.string(), "is not a regular file"}, {big.string(), "is larger than 16 MiB"},
        {(folder / "none.nmea").string(), ""},
    };
    for (const auto &entry : cases) {
        const std::string &path = entry.first, &why = entry.second;
        std::string error;
        long grew =
            pavo_test::peakGrowthMiB([&] { EXPECT_FALSE(pavo::hub::deviceHub().loadTrace(path, error)); });
        EXPECT_EQ(error, why.empty()
                             ? "Cannot read the device trace \"" + path + "\" (No such file or directory)."
                             : "The device trace \"" + path + "\" " + why + ".");
        EXPECT_LT(grew, 8) << path;
    }
}

} // namespace trace_budgets_test
