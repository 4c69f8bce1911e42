// Position traces: NMEA logs and GPX files become hub samples at their times,
// and a bad file fails naming its line.
#include "device/DeviceTraces.h"
#include "device/location/LocationTraces.h"
#include "nmea_sentence.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace location_traces_test {

using pavo::hub::Sample;
using namespace std::chrono_literals;

using pavo_test::nmea;

// Keeps fractions of a second, so an offset of 2500 ms reads as 2.5 and is not cut to 2.
double seconds(const Sample &s) {
    return std::chrono::duration<double>(s.at).count();
}

// Seven sentences give three samples. The GGA and RMC of 08:15:02 share a time and become one
// location, with altitude and accuracy from the first and speed and course from the second. The
// GSV adds nothing, and the last two carry positions that must not count, because their status
// fields say there is no valid fix.
TEST(NMEATrace, FixesMergeByTimeWithSpeedCourseAltitudeAndHeadings) {
    std::string log = "# a walk\n" + nmea("GPGGA,081502.00,4851.5040,N,00217.6700,E,1,08,1.2,35.5,M,47.0,M,,") +
                      nmea("GPRMC,081502.00,A,4851.5040,N,00217.6700,E,10.0,90.0,010320,,,A") +
                      nmea("GPGSV,1,1,01,01,40,083,46") + nmea("HEHDT,271.5,T") +
                      nmea("GPRMC,081504.50,A,4851.5100,S,00217.6800,W,0.0,,010320,,,A") +
                      nmea("GPGGA,081505.00,4851.5040,N,00217.6700,E,0,00,,,M,,M,,") + // no fix
                      nmea("GPRMC,081506.00,V,4851.5040,N,00217.6700,E,,,010320,,,N"); // void
    std::vector<Sample> out;
    std::string error;
    ASSERT_TRUE(pavo::device::parseNMEA(log, out, error)) << error;
    ASSERT_EQ(out.size(), 3u);
    const Sample &first = out[0];
    EXPECT_EQ(first.channel, "location");
    EXPECT_EQ(seconds(first), 0);
    // The field packs degrees and minutes together: 4851.5040 is 48 degrees and 51.5040 minutes,
    // and 51.5040 / 60 = 0.8584. The longitude works the same way with three digits of degrees:
    // 00217.6700 is 2 + 17.67 / 60 = 2.2945.
    EXPECT_NEAR(first.number("latitude"), 48.8584, 1e-9);
    EXPECT_NEAR(first.number("longitude"), 2.294500, 1e-9);
    EXPECT_DOUBLE_EQ(first.number("altitude"), 35.5);
    EXPECT_DOUBLE_EQ(first.number("accuracy"), 6.0); // HDOP 1.2 at 5 m
    // RMC gives knots and the sample holds metres per second. A knot is 1852 m an hour, so 10
    // knots are about 5.144 m/s.
    EXPECT_NEAR(first.number("speed"), 10 * 1852.0 / 3600, 1e-9);
    EXPECT_DOUBLE_EQ(first.number("course"), 90);
    EXPECT_DOUBLE_EQ(first.number("time"), 1583050502); // 2020-03-01 08:15:02 UTC
    EXPECT_EQ(out[1].channel, "heading");
    EXPECT_DOUBLE_EQ(out[1].number("trueHeading"), 271.5);
    // The HDT sentence has no time field, so its heading takes the time of the fix before it, here
    // 0.
    EXPECT_EQ(seconds(out[1]), 0);
    EXPECT_EQ(out[2].channel, "location");
    // Times count from the first fix: 08:15:04.50 less 08:15:02.00.
    EXPECT_DOUBLE_EQ(seconds(out[2]), 2.5);
    // The hemisphere letters S and W become minus signs.
    EXPECT_LT(out[2].number("latitude"), 0);
    EXPECT_LT(out[2].number("longitude"), 0);
    // An empty course field leaves the key out. A stored 0 would read as due north.
    EXPECT_EQ(out[2].numbers.count("course"), 0u);

    // A fix that gives its date only later, and one on the next day.
    std::string later = nmea("GPGGA,235959.00,0100.0000,N,00100.0000,E,1,08,1.0,1.0,M,0,M,,") +
                        nmea("GPRMC,000001.00,A,0100.0000,N,00100.0000,E,0,0,020320,,,A") +
                        nmea("GPRMC,000003.00,A,0100.0000,N,00100.0000,E,0,0,020320,,,A");
    // The vector is used again, so it is emptied and the count below belongs to the second log
    // alone.
    out.clear();
    ASSERT_TRUE(pavo::device::parseNMEA(later, out, error)) << error;
    ASSERT_EQ(out.size(), 3u);
    // From 23:59:59 to 00:00:01 is two seconds forward. Subtracting the times of day alone would
    // give -86398, so midnight has to count as a new day and not as time running backwards.
    EXPECT_EQ(seconds(out[1]), 2);
    EXPECT_EQ(seconds(out[2]), 4);
    // GGA has a time of day but no date, and the date in the later RMC is not carried back to it,
    // so this sample has no absolute time.
    EXPECT_EQ(out[0].numbers.count("time"), 0u);
    EXPECT_DOUBLE_EQ(out[2].number("time"), 1583107203); // 2020-03-02 00:00:03 UTC
}

TEST(NMEATrace, BadLinesFailNamingTheLine) {
    struct Case {
        std::string text, error;
    };
    std::string good = nmea("GPGGA,081502.00,4851.5040,N,00217.6700,E,1,08,1.2,35.5,M,47.0,M,,");
    std::vector<Case> cases = {
        {good + "$GPGGA,081503.00,4851.5040,N,00217.6700,E,1,08,1.2,35.5,M,47.0,M,,*00\n",
         "line 2: checksum 00 does not match the sentence"},
        {good + "\n$GPRMC,081502.00,A,4851.5040,N,00217.6700,E,10.0,90.0,010320,,,A\n",
         "line 3: the sentence has no checksum"},
        {good + "$GPGGA,1*ZZ\n", "line 2: the checksum \"ZZ\" is not two hexadecimal digits"},
        {"hello\n", "line 1: not an NMEA sentence"},
        {nmea("GPGGA,081502.00,9951.5040,N,00217.6700,E,1,08,1.2,35.5,M,47.0,M,,"), "line 1: bad latitude"},
        {nmea("GPGGA,081502.00,4851.5040,N,00217.6700,Q,1,08,1.2,35.5,M,47.0,M,,"), "line 1: bad longitude"},
        {nmea("GPRMC,251502.00,A,4851.5040,N,00217.6700,E,10.0,90.0,010320,,,A"), "line 1: bad time"},
        {nmea("GPRMC,081502.00,A,4851.5040,N,00217.6700,E,10.0,90.0,320320,,,A"), "line 1: bad date"},
        {nmea("GPGGA,081502.00,4851.5040,N"), "line 1: GPGGA has 3 fields, not 9"},
        {nmea("GPGSV,1,1,01"), "the log holds no valid fix"},
        {good + nmea("GPRMC,081501.00,A,4851.5040,N,00217.6700,E,10.0,90.0,010320,,,A"),
         "line 2: the time runs backwards"},

    };
    for (const Case &c : cases) {
        std::vector<Sample> out;
        std::string error;
        EXPECT_FALSE(pavo::device::parseNMEA(c.text, out, error)) << c.text;
        // rfind from position 0 matches only at the start, so the message must begin with the
        // expected text but may go on after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error << " / " << c.text;
        // Several cases have a good fix before the bad line. Its sample must not be left in the
        // output when the parse fails.
        EXPECT_TRUE(out.empty());
    }
}

TEST(GPXTrace, PointsWithElevationAndTimesRelativeToTheFirst) {
    // The waypoint stands before the track and is the earliest point, so it sets time zero for the
    // track points too. The last point has neither a time nor an elevation.
    const char *gpx = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="48.85" lon="2.29"><ele>30</ele><time>2020-03-01T08:15:00Z</time></wpt>
  <trk><trkseg>
    <trkpt lat="48.8584" lon="2.2945"><ele>35.5</ele><time>2020-03-01T08:15:02Z</time></trkpt>
    <trkpt lat="48.8594" lon="2.2945"><time>2020-03-01T10:15:12+02:00</time></trkpt>
    <trkpt lat="48.8594" lon="2.2955"/>
  </trkseg></trk>
</gpx>)";
    std::vector<Sample> out;
    std::string error;
    ASSERT_TRUE(pavo::device::parseGPX(gpx, out, error)) << error;
    // Waypoints and track points go into one list, in the order of the file.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(seconds(out[0]), 0);
    EXPECT_DOUBLE_EQ(out[0].number("altitude"), 30);
    EXPECT_EQ(seconds(out[1]), 2);
    EXPECT_DOUBLE_EQ(out[1].number("latitude"), 48.8584);
    EXPECT_DOUBLE_EQ(out[1].number("altitude"), 35.5);
    // The offset +02:00 makes this 08:15:12 UTC, ten seconds on.
    EXPECT_EQ(seconds(out[2]), 12);
    // A point without an ele element has no altitude key; it does not inherit the 35.5 of the
    // point before.
    EXPECT_EQ(out[2].numbers.count("altitude"), 0u);
    // 0.001 degree of latitude north in ten seconds: about 11.1 m/s, course 0.
    EXPECT_NEAR(out[2].number("speed"), 11.12, 0.01);
    EXPECT_NEAR(out[2].number("course"), 0, 1e-6);
    // A point without a time keeps the time of the one before.
    EXPECT_EQ(seconds(out[3]), 12);
    // This point is 0.001 degree east of the one before but at the same time. A distance over zero
    // seconds gives no speed, so the key is left out.
    EXPECT_EQ(out[3].numbers.count("speed"), 0u);
}

TEST(GPXTrace, UntimedPointsAreASecondApart) {
    std::vector<Sample> out;
    std::string error;
    ASSERT_TRUE(pavo::device::parseGPX(
        R"(<gpx><rte><rtept lat="1" lon="2"/><rtept lat="1.5" lon="2"/><rtept lat="2" lon="2"/></rte></gpx>)",
        out, error))
        << error;
    ASSERT_EQ(out.size(), 3u);
    // With no times at all the points fall at 0, 1 and 2 seconds, so a route still plays as
    // movement.
    EXPECT_EQ(seconds(out[2]), 2);
}

TEST(GPXTrace, BadFilesFailNamingTheLine) {
    struct Case {
        std::string text, error;
    };
    std::vector<Case> cases = {
        {"<gpx>\n<trkpt lat=\"1\" lon=\"2\">\n</gpx>", "line 3: "},
        {"<kml>\n</kml>", "line 1: the root element is not gpx"},
        {"<gpx>\n\n<wpt lon=\"2\"/></gpx>", "line 3: bad or missing lat"},
        {"<gpx>\n<wpt lat=\"1\" lon=\"200\"/></gpx>", "line 2: bad or missing lon"},
        {"<gpx>\n<wpt lat=\"1\" lon=\"2\">\n<time>yesterday</time></wpt></gpx>",
         "line 3: bad time \"yesterday\""},
        {"<gpx>\n<wpt lat=\"1\" lon=\"2\"><ele>high</ele></wpt></gpx>", "line 2: bad ele \"high\""},
        {"<gpx><wpt lat=\"1\" lon=\"2\"><time>2020-03-01T08:15:02Z</time></wpt>\n"
         "<wpt lat=\"1\" lon=\"2\"><time>2020-03-01T08:15:01Z</time></wpt></gpx>",
         "line 2: the time runs backwards"},
        {"<gpx></gpx>", "the file holds no trkpt, rtept or wpt"},
        // No document type: no entities to expand, no attribute defaults.
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [<!ENTITY a \"1\">]>\n<gpx><wpt lat=\"&a;\" "
         "lon=\"2\"/></gpx>",
         "line 2: a trace has no document type declaration"},
        // Lines are counted past 65535, where a parsed document's nodes stop.
        {"<gpx>" + std::string(70000, '\n') + "<wpt lat=\"1\" lon=\"2\"/><wpt lon=\"2\"/></gpx>",
         "line 70001: bad or missing lat \"\""},
        // A long text is cut before it is quoted.
        {"<gpx><wpt lat=\"1\" lon=\"2\"><ele>" + std::string(100000, '9') + "x</ele></wpt></gpx>",
         "line 1: bad ele \"" + std::string(64, '9') + "...\""},
    };
    for (const Case &c : cases) {
        std::vector<Sample> out;
        std::string error;
        EXPECT_FALSE(pavo::device::parseGPX(c.text, out, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error << " / " << c.text;
    }
}

// Loaded through the hub, a trace's samples arrive at their times on the virtual clock.
TEST(LocationTrace, TheHubDeliversATraceAtItsTimes) {
    // The virtual clock has to be in place before the trace is loaded, since advance below moves
    // that clock and the test does not wait in real time.
    pavo::dispatch::useVirtualClock();
    pavo::hub::DeviceHub &hub = pavo::hub::deviceHub();
    // The hub is shared, so it is reset here and again at the end, to keep samples and
    // subscriptions from passing between tests.
    hub.reset();
    pavo::device::registerTraceFormats();
    std::vector<std::string> names = hub.formatNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "GPX (.gpx)"), names.end());
    std::vector<double> heard;
    // The handler writes to heard by reference. heard is declared before feed, so it is destroyed
    // after it and outlives the subscription.
    auto feed = hub.subscribe("location", [&](const Sample &s) { heard.push_back(s.number("latitude")); });
    std::string error;
    ASSERT_TRUE(hub.loadTraceText("walk.gpx",
                                  R"(<gpx><trkpt lat="10" lon="20"><time>2020-03-01T08:15:02Z</time></trkpt>)"
                                  R"(<trkpt lat="11" lon="20"><time>2020-03-01T08:15:05Z</time></trkpt></gpx>)",
                                  error))
        << error;
    // The points are due at 0 and 3 seconds. One second in, only the first has arrived; three more
    // make 4 and bring the second.
    pavo::dispatch::RunLoop::main().advance(1s);
    EXPECT_EQ(heard, std::vector<double>({10}));
    pavo::dispatch::RunLoop::main().advance(3s);
    EXPECT_EQ(heard, std::vector<double>({10, 11}));
    // The NMEA format is chosen by the content too, and its errors carry the line.
    EXPECT_FALSE(hub.loadTraceText("log.txt", "$GPGGA,1*00\n", error));
    // A search rather than a match at the start, so text that the hub puts before the parser's
    // message does not matter.
    EXPECT_NE(error.find("line 1: checksum"), std::string::npos) << error;
    hub.reset();
}

} // namespace location_traces_test
