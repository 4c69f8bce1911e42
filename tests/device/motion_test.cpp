// The motion data set on the simulated device: the CSV trace, the run /
// value / stop cycle a script hears, the value dictionary's keys and kinds,
// sampling at the intervals asked for on the virtual clock, refusals that
// show as zeros and runs with nothing to start, and what the data set
// promises beyond the platform: deliveries are coalesced, and one data
// set's stop leaves the others' samples alone.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_hash.h"
#include "brindle/brindle_value.h"
#include "device/DeviceTraces.h"
#include "device/motion/MotionTrace.h"
#include "device/motion/PAVOMotion.h"
#include "platform/coremotion/CMLogItem.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"

#include <cmath>
#include <cstring>
#include <future>

// (RecordingApp is registered by crypto_script_test.cpp of this executable.)

namespace motion_test {

using pavo::dispatch::RunLoop;
using pavo::hub::Sample;

// ---- the trace ----

TEST(MotionTrace, ReadsRowsAsHubSamples) {
    // The text uses the format's allowances at once: a byte order mark before the header, CRLF and
    // bare newline endings, a blank line, empty cells and a quoted cell. Three rows of data
    // remain, so three samples must come out.
    std::vector<Sample> samples;
    std::string error;
    ASSERT_TRUE(
        pavo::device::parseMotionTrace("\xEF\xBB\xBFtime,sensor,x,y,z,numberOfSteps,activity,confidence\r\n"
                                       "0,accelerometer,0.1,-0.98,0.02,,,\r\n"
                                       "\n"
                                       "0.5,pedometer,,,,12,,\r\n"
                                       "1.25,activity,,,,,\"walking+automotive\",high\r\n",
                                       samples, error))
        << error;
    // Fatal on purpose, since the lines below index up to samples[2].
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].channel, "accelerometer");
    EXPECT_EQ(samples[0].at, pavo::dispatch::Nanos(0));
    EXPECT_DOUBLE_EQ(samples[0].number("y"), -0.98);
    EXPECT_EQ(samples[0].numbers.count("numberOfSteps"), 0u); // empty cells are no values
    EXPECT_EQ(samples[1].at, pavo::dispatch::fromSeconds(0.5));
    EXPECT_DOUBLE_EQ(samples[1].number("numberOfSteps"), 12);
    EXPECT_EQ(samples[2].text("activity"), "walking+automotive");
    EXPECT_EQ(samples[2].text("confidence"), "high");
}

TEST(MotionTrace, ABadRowFailsNamingItsLine) {
    struct Case {
        const char *text, *error;
    };
    const Case cases[] = {
        {"", "line 1: the header row must begin with the columns time,sensor"},
        {"sensor,time,x\n", "line 1: the header row must begin with the columns time,sensor"},
        {"time,sensor,x,speed\n", "line 1: unknown column \"speed\""},
        {"time,sensor,x,x\n", "line 1: the column \"x\" appears twice"},
        {"time,sensor,x\n0,accelerometer\n", "line 2: expected 3 cells, found 2"},
        {"time,sensor,x\n0,accelerometer,1\nsoon,accelerometer,1\n",
         "line 3: the time \"soon\" is not a number of seconds from the start"},
        {"time,sensor,x\n-1,accelerometer,1\n",
         "line 2: the time \"-1\" is not a number of seconds from the start"},
        {"time,sensor,x\n0,barometer,1\n",
         "line 2: unknown sensor \"barometer\" (known: accelerometer, activity, "
         "altimeter, deviceMotion, gyroscope, magnetometer, pedometer)"},
        {"time,sensor,x,numberOfSteps\n0,accelerometer,1,4\n",
         "line 2: the column \"numberOfSteps\" is not a value of the accelerometer"},
        {"time,sensor,x\n0,gyroscope,fast\n", "line 2: \"x\" must be a number, not \"fast\""},
        {"time,sensor,x\n0,gyroscope,inf\n", "line 2: \"x\" must be a number, not \"inf\""},
        {"time,sensor,activity\n\n\n0,activity,flying\n", "line 4: unknown activity \"flying\""},
        {"time,sensor,confidence\n0,activity,sure\n",
         "line 2: the confidence must be low, medium, high or 0 to 2, not \"sure\""},
        {"time,sensor,activity\n0,activity,\"walking\n", "line 2: a quoted cell is not closed"},
    };
    for (const Case &c : cases) {
        // The vector starts with one element so that both ways of going wrong show: clearing it
        // would give 0, and appending the good row that precedes "soon" would give 2.
        std::vector<Sample> samples(1);
        std::string error;
        EXPECT_FALSE(pavo::device::parseMotionTrace(c.text, samples, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(samples.size(), 1u) << "a failed trace hands over nothing";
    }
}

TEST(MotionTrace, TheHubChoosesItByItsHeaderAndPlaysItOnTheClock) {
    // The virtual clock has to be in place before the trace is loaded, because the samples' times
    // are measured on it, and the trace formats have to be registered before the hub can choose
    // one.
    pavo::dispatch::useVirtualClock();
    pavo::device::registerTraceFormats();
    pavo::hub::DeviceHub &hub = pavo::hub::deviceHub();
    hub.reset();
    std::string error;
    // The parser's message comes through the hub unchanged, with no file name added.
    EXPECT_FALSE(hub.loadTraceText("bad.csv", "time,sensor,x\n0,accelerometer,oops\n", error));
    EXPECT_EQ(error, "line 2: \"x\" must be a number, not \"oops\"");
    // Time and Sensor are capitalised here, so the header is recognised whatever its case.
    ASSERT_TRUE(hub.loadTraceText("walk.csv", "Time,Sensor,x,y,z\n0.5,accelerometer,0,0,-1\n", error))
        << error;
    // Each advance is relative. The first stops at 0.4 s, short of the row's 0.5 s, so the hub has
    // no value yet; the second reaches 0.6 s and passes it.
    RunLoop::main().advance(pavo::dispatch::fromSeconds(0.4));
    EXPECT_FALSE(hub.latest("accelerometer"));
    RunLoop::main().advance(pavo::dispatch::fromSeconds(0.2));
    ASSERT_TRUE(hub.latest("accelerometer"));
    EXPECT_DOUBLE_EQ(hub.latest("accelerometer")->number("z"), -1);
}

// ---- the platform's values ----

TEST(MotionPlatform, AttitudeAnglesTurnAboutTheirOwnAxes) {
    // Pitch turns about x, roll about y, yaw about z; the matrix is the quaternion's rotation.
    struct Case {
        double roll, pitch, yaw;
        CMQuaternion expected;
    };
    // A rotation by an angle has a quaternion built from the sine and cosine of half that angle.
    // For a quarter turn both are taken at 45 degrees, which is the square root of 0.5, so the
    // axis component and w are equal.
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {0, 0, 0, {0, 0, 0, 1}},
        {0, M_PI / 2, 0, {h, 0, 0, h}},
        {M_PI / 2, 0, 0, {0, h, 0, h}},
        {0, 0, M_PI / 2, {0, 0, h, h}},
    };
    for (const Case &c : cases) {
        Ref<CMAttitude> a = CMAttitude::make(c.roll, c.pitch, c.yaw);
        CMQuaternion q = a->quaternion();
        // A quaternion and its negation describe the same rotation, but the comparison goes
        // component by component, so make() has to yield the one with a positive w.
        EXPECT_NEAR(q.x, c.expected.x, 1e-12);
        EXPECT_NEAR(q.y, c.expected.y, 1e-12);
        EXPECT_NEAR(q.z, c.expected.z, 1e-12);
        EXPECT_NEAR(q.w, c.expected.w, 1e-12);
    }
    // Yaw a quarter turn carries x onto y: the matrix's first column is (0, 1, 0).
    CMRotationMatrix m = CMAttitude::make(0, 0, M_PI / 2)->rotationMatrix();
    // The digits in a member's name are row, then column: m11, m21 and m31 together are where x
    // lands. m33 stays 1 because z is the axis of the turn.
    EXPECT_NEAR(m.m11, 0, 1e-12);
    EXPECT_NEAR(m.m21, 1, 1e-12);
    EXPECT_NEAR(m.m31, 0, 1e-12);
    EXPECT_NEAR(m.m33, 1, 1e-12);
}

// ---- the data set ----

class MotionListener : public NSObject {
    PAVO_OBJC_CLASS(MotionListener, NSObject)
  public:
    MotionListener() = default;
    static void registerClass(pavo::objc::ClassBuilder<MotionListener> &b) {
        // The selector text must match the one passed to addTarget_action_forEvent below, or the
        // event would not find the method.
        b.method("heard:value:", &MotionListener::heard_value);
    }
    // The arguments are ignored; only the number of calls matters to the tests.
    void heard_value(NSObject *, NSObject *) { ++calls; }
    int calls = 0;
};
PAVO_OBJC_REGISTER(MotionListener)

class Motion : public data_test::DataScript {
  protected:
    // The hub is shared rather than made for each test, so open() begins by resetting it.
    pavo::hub::DeviceHub &hub = pavo::hub::deviceHub();
    // Null until open() fills it from the script's global of the same name, so the C++ calls and
    // the script work on one object.
    Ref<PAVOMotion> motion;

    // A motion data set of the project with the given properties, bound to a
    // recording script class and run when `run` is set.
    void open(const std::string &properties, bool run = true) {
        // The reset wipes permissions, availability and samples, so whatever a test wants to hold
        // for its run must be set after open(), with `run` false if it must be in place before the
        // start.
        hub.reset();
        // The properties are spliced into the JSON as text: name and value pairs without outer
        // braces. Given "enableGyro": "1", the object becomes {"CLASS": "PAVOMotion",
        // "enableGyro": "1"}; an empty string adds no comma, which keeps the JSON valid.
        openProject(R"({"objects": [{"ref": "motion", "name": "Motion", "type": "GENERIC_OBJECT",
            "parent": "globals", "properties": {"CLASS": "PAVOMotion")" +
                    (properties.empty() ? "" : ", " + properties) + "}}]}");
        std::string body = data_test::createInto(package.id("motion"), "Motion", "motion");
        if (run) body += data_test::callOn("motion", "run");
        ASSERT_TRUE(run_(data_test::program(data_test::recordingClass("Motion"), body))) << last_error();
        motion = native<PAVOMotion>("motion");
        ASSERT_TRUE(motion);
    }
    // Inside open() the name run is the bool parameter and hides the base class's run(), so the
    // call goes through this second name.
    bool run_(const std::string &program) { return DataScript::run(program); }

    // Lets the update queue and the main queue settle.
    static void settle() {
        // Work hops between queues: a block on one may post to another, so a single pass is not
        // enough. Each round drains the update queue, then the platform queue, then the main loop,
        // and the rounds end once the main loop had nothing to run. The limit of 20 keeps a source
        // that posts without end from hanging the test.
        for (int i = 0; i < 20; ++i) {
            // An empty synchronous block returns only after the blocks queued ahead of it on a
            // serial queue. The queue may be null, in which case there is nothing to wait for.
            if (dispatch_queue_t q = PAVOMotion::motionUpdateQueue()) dispatch_sync(q, [] {});
            dispatch_sync(pavo::motion::platformQueue(), [] {});
            if (RunLoop::main().runUntilIdle() == 0) return;
        }
    }
    static void advance(double seconds) {
        // Moving the clock fires the timers, but their results still have to cross the queues, so
        // settling afterwards lets a test check the log straight after advance().
        RunLoop::main().advance(pavo::dispatch::fromSeconds(seconds));
        settle();
    }
    void sample(const std::string &line) {
        // Samples go in through the hub's text command, as channel and name=value pairs, so a
        // mistyped line fails the test with the hub's own message.
        std::string error;
        ASSERT_TRUE(hub.command("sample " + line, error)) << error;
    }
    int count(const std::string &event) {
        std::string l = log();
        int n = 0;
        // This counts occurrences of the text, not whole entries, so an event name that is part of
        // a longer one would be counted in both.
        for (size_t at = l.find(event); at != std::string::npos; at = l.find(event, at + 1))
            ++n;
        return n;
    }
    // "Kind:text" of the script value at a path of map keys in the last NewValue.
    std::string last(std::initializer_list<const char *> path) {
        // The walk starts at the script's global and goes one map deeper for each key. "<absent>"
        // means the map lacks the key, while "<not a map>" means the path went on past a plain
        // value, so a wrong path is not mistaken for a missing entry. An empty path describes the
        // whole value.
        brindle_value_t v = global("last");
        for (const char *key : path) {
            if (!brindle_value_ismap(v)) return "<not a map>";
            brindle_value_t *found =
                brindle_hash_lookup_cstring(BRINDLE_AS_MAP(v)->hash, key, uint32_t(strlen(key)));
            if (!found) return "<absent>";
            v = *found;
        }
        return describe(v);
    }
    size_t lastKeys() {
        brindle_value_t v = global("last");
        // A global that is not a map, as before the first NewValue, counts as 0 keys.
        return brindle_value_ismap(v) ? brindle_hash_count(BRINDLE_AS_MAP(v)->hash) : 0;
    }
};

TEST_F(Motion, RunValuesAndStopReachTheScriptInOrder) {
    // No interval is given, and the tenth of a second after the sample below holds exactly one
    // delivery at the default.
    open(R"("enableAccelerometer": "1")");
    EXPECT_EQ(log(), "DidStart;");
    // Before the device has a value, no value is sent at all.
    advance(0.5);
    EXPECT_EQ(log(), "DidStart;");
    sample("accelerometer x=0.5 y=0 z=-1");
    advance(0.1);
    EXPECT_EQ(log(), "DidStart;NewValue;");
    EXPECT_EQ(lastKeys(), 1u) << "only the enabled source's entry";
    motion->run(); // a second run while running does nothing
    EXPECT_EQ(log(), "DidStart;NewValue;");
    motion->stop();
    // The hub still holds the sample sent above, so a source left running would have ticked during
    // this second and added a NewValue.
    advance(1);
    EXPECT_EQ(log(), "DidStart;NewValue;DidFinish;") << "no sample after the stop";
    EXPECT_FALSE(motion->isRunning());
    EXPECT_FALSE(motion->isAccelerometerActive());
}

TEST_F(Motion, StopWithoutRunStillFinishes) {
    open(R"("enableAccelerometer": "1")", false);
    // The listener is a second audience beside the script: the finish event must reach both the
    // recording script class and a native target.
    Ref<MotionListener> listener = MotionListener::alloc();
    motion->addTarget_action_forEvent(listener.get(), SEL("heard:value:"), PAVODataSetEventRunFinished);
    motion->stop();
    settle();
    EXPECT_EQ(log(), "DidFinish;");
    EXPECT_EQ(listener->calls, 1);
    // And it can run afterwards.
    motion->run();
    // Nothing is settled between run() and this check, so DidStart has to be in the log by the
    // time run() returns.
    EXPECT_EQ(log(), "DidFinish;DidStart;");
    EXPECT_TRUE(motion->isRunning());
}

TEST_F(Motion, TheValueHasThePlatformsKeysAndKinds) {
    open(R"("enableAccelerometer": "1", "enablePedometer": "1", "enableDeviceMotion": "1",
            "enableActivity": "1", "enableAltimeter": "1")");
    // Only the accelerometer gets a sample. Its tick sends the whole dictionary, so the four other
    // enabled sources must appear in their zero form in that same delivery.
    sample("accelerometer x=0.25 y=0 z=-1");
    advance(0.1);
    ASSERT_EQ(count("NewValue"), 1);
    EXPECT_EQ(last({"accelerometerData", "acceleration", "x"}), "Float:0.25");
    // The kind tells a measured zero from a missing one: y was sampled as 0 and is a Float, while
    // the fields of sources without a sample are Int:0.
    EXPECT_EQ(last({"accelerometerData", "acceleration", "y"}), "Float:0");
    // The number depends on the clock, so only its kind is compared.
    EXPECT_EQ(last({"accelerometerData", "timestamp"}).substr(0, 6), "Float:");
    // Enabled sources without a sample: the zero form, integers and empty texts.
    EXPECT_EQ(last({"pedometerData", "startDate"}), "String:");
    EXPECT_EQ(last({"pedometerData", "endDate"}), "String:");
    for (const char *key : {"numberOfSteps", "distance", "floorsAscended", "floorsDescended"})
        EXPECT_EQ(last({"pedometerData", key}), "Int:0") << key;
    // Accuracy is the exception among the zeros: -1 is the platform's mark for an uncalibrated
    // magnetic field, and 0 would already mean low accuracy.
    EXPECT_EQ(last({"deviceMotion", "magneticField", "accuracy"}), "Int:-1");
    EXPECT_EQ(last({"deviceMotion", "magneticField", "field", "z"}), "Int:0");
    // The zero form is not a valid rotation: w and m33 are 0 here, where an attitude without any
    // turn has 1, as the sampled one further down shows.
    EXPECT_EQ(last({"deviceMotion", "attitude", "quaternion", "w"}), "Int:0");
    EXPECT_EQ(last({"deviceMotion", "attitude", "rotationMatrix", "m33"}), "Int:0");
    EXPECT_EQ(last({"deviceMotion", "userAcceleration", "x"}), "Int:0");
    EXPECT_EQ(last({"deviceMotion", "timestamp"}), "Int:0");
    EXPECT_EQ(last({"activityData", "walking"}), "Bool:false");
    EXPECT_EQ(last({"activityData", "confidence"}), "Int:0");
    EXPECT_EQ(last({"activityData", "startDate"}), "String:");
    EXPECT_EQ(last({"altimeterData", "pressure"}), "Int:0");
    EXPECT_EQ(last({"gyroData"}), "<absent>") << "a source neither enabled nor sampled is absent";

    sample("deviceMotion roll=0 pitch=0 yaw=0 gravityZ=-1 accuracy=2 magneticFieldX=20");
    // Nothing was counted before this run, so the totals sent here come back unreduced: 7 steps
    // remain 7.
    sample("pedometer numberOfSteps=7 distance=5.5 floorsAscended=1 floorsDescended=0");
    sample("activity activity=walking confidence=high");
    sample("altimeter relativeAltitude=1.5 pressure=101.2");
    advance(0.1);
    EXPECT_EQ(last({"deviceMotion", "attitude", "quaternion", "w"}), "Float:1");
    EXPECT_EQ(last({"deviceMotion", "attitude", "rotationMatrix", "m11"}), "Float:1");
    EXPECT_EQ(last({"deviceMotion", "attitude", "pitch"}), "Float:0");
    EXPECT_EQ(last({"deviceMotion", "gravity", "z"}), "Float:-1");
    EXPECT_EQ(last({"deviceMotion", "rotationRate", "x"}), "Float:0");
    EXPECT_EQ(last({"deviceMotion", "magneticField", "accuracy"}), "Int:2");
    EXPECT_EQ(last({"deviceMotion", "magneticField", "field", "x"}), "Float:20");
    // Counts keep the Int kind even when sampled, while the distance becomes a Float.
    EXPECT_EQ(last({"pedometerData", "numberOfSteps"}), "Int:7");
    EXPECT_EQ(last({"pedometerData", "distance"}), "Float:5.5");
    EXPECT_EQ(last({"pedometerData", "floorsAscended"}), "Int:1");
    // "2026-12-17 07:43:18 +0000"
    std::string start = last({"pedometerData", "startDate"});
    // The date itself changes with the clock, so the length and the offset stand in for it: 7
    // characters of "String:" and 25 of date make 32.
    EXPECT_EQ(start.size(), std::string("String:2026-12-17 07:43:18 +0000").size()) << start;
    EXPECT_EQ(start.substr(start.size() - 6), " +0000");
    EXPECT_EQ(last({"activityData", "walking"}), "Bool:true");
    EXPECT_EQ(last({"activityData", "running"}), "Bool:false");
    // Confidence goes out as a number from 0 to 2, low to high, so "high" in the sample is 2.
    EXPECT_EQ(last({"activityData", "confidence"}), "Int:2");
    EXPECT_EQ(last({"altimeterData", "relativeAltitude"}), "Float:1.5");
    EXPECT_EQ(last({"altimeterData", "pressure"}), "Float:101.2");
    EXPECT_EQ(lastKeys(), 5u);

    // Key paths read into the value; other paths go to the data set.
    Ref<NSObject> w = motion->valueForKeyPath("value.deviceMotion.attitude.quaternion.w"_ns.get());
    auto *n = dynamic_cast<NSNumber *>(w.get());
    ASSERT_TRUE(n);
    EXPECT_DOUBLE_EQ(n->doubleValue(), 1);
    EXPECT_TRUE(motion->valueForKeyPath("value"_ns.get()));
}

TEST_F(Motion, CountsAndAltitudeStartFromTheRunNotTheDevicesTotals) {
    hub.reset();
    open(R"("enablePedometer": "1", "enableAltimeter": "1")", false);
    // These samples come before the run and give the device totals that the run has to subtract.
    sample("pedometer numberOfSteps=100 distance=70 floorsAscended=3 floorsDescended=1");
    sample("altimeter relativeAltitude=12 pressure=100");
    settle();
    motion->run();
    sample("pedometer numberOfSteps=112 distance=79.5 floorsAscended=4 floorsDescended=1");
    sample("altimeter relativeAltitude=14.5 pressure=99.9");
    // Settling is enough without moving the clock: pedometer and altimeter samples are passed on
    // as they arrive, not at a timer's tick.
    settle();
    // Differences from the totals at the start: 112 - 100 = 12 steps, 79.5 - 70 = 9.5 of distance,
    // 4 - 3 = 1 floor up, 1 - 1 = 0 down, and 14.5 - 12 = 2.5 of altitude. Pressure is no running
    // total and is passed on as sampled.
    EXPECT_EQ(last({"pedometerData", "numberOfSteps"}), "Int:12");
    EXPECT_EQ(last({"pedometerData", "distance"}), "Float:9.5");
    EXPECT_EQ(last({"pedometerData", "floorsAscended"}), "Int:1");
    EXPECT_EQ(last({"pedometerData", "floorsDescended"}), "Int:0");
    EXPECT_EQ(last({"altimeterData", "relativeAltitude"}), "Float:2.5");
    EXPECT_EQ(last({"altimeterData", "pressure"}), "Float:99.9");
    // Without floor counting the entry is still built, the floors 0.
    motion->stop();
    hub.setAvailable("pedometer.floors", false);
    motion->run();
    sample("pedometer numberOfSteps=120 distance=85 floorsAscended=9 floorsDescended=1");
    settle();
    // The second run takes a new starting point, the 112 steps of the last sample, so 120 gives 8.
    // With the old one it would be 20. The floors rose from 4 to 9 but read 0, since floor
    // counting is unavailable.
    EXPECT_EQ(last({"pedometerData", "numberOfSteps"}), "Int:8");
    EXPECT_EQ(last({"pedometerData", "floorsAscended"}), "Int:0");
}

TEST_F(Motion, SamplesComeAtTheIntervalAskedForOnTheVirtualClock) {
    open(R"("enableAccelerometer": "1", "accelerometerUpdateInterval": "0.05")", false);
    EXPECT_DOUBLE_EQ(motion->accelerometerUpdateInterval(), 0.05);
    std::vector<double> stamps;
    // The source is started directly with a handler, not through run(), so each tick can be seen
    // without the coalescing that script deliveries go through.
    motion->startAccelerometerUpdatesWithHandler(
        [&stamps](CMAccelerometerData *d, NSError *) { stamps.push_back(d->timestamp()); });
    // One sample serves all the ticks that follow; a tick repeats the latest value and does not
    // wait for a new one.
    sample("accelerometer x=1 y=0 z=0");
    for (int i = 0; i < 20; ++i)
        advance(0.05);
    // One sample per tick, whatever the hub was told in between: the latest value each time.
    ASSERT_EQ(stamps.size(), 20u);
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_NEAR(stamps[i] - stamps[i - 1], 0.05, 1e-9);
    // A new interval applies to the running source at once; reading answers it.
    motion->setAccelerometerUpdateInterval(0.25);
    EXPECT_DOUBLE_EQ(motion->accelerometerUpdateInterval(), 0.25);
    stamps.clear();
    // One second at the new interval of 0.25 s makes 4 ticks; at the old 0.05 s there would be 20.
    advance(1.0);
    EXPECT_EQ(stamps.size(), 4u);
    // Intervals stay within what the sensors can do.
    motion->setAccelerometerUpdateInterval(0);
    // Zero is raised to the lower bound of 0.01 s, so a source cannot be made to tick without
    // pause.
    EXPECT_DOUBLE_EQ(motion->accelerometerUpdateInterval(), 0.01);
    // The handler refers to the local vector of stamps, while the data set belongs to the fixture
    // and lives longer, so the updates must end before the vector does.
    motion->stopAccelerometerUpdates();
}

TEST_F(Motion, ScriptValuesFollowTheRateOfEachRunningSource) {
    open(R"("enableAccelerometer": "1", "enableGyro": "1", "accelerometerUpdateInterval": "0.1",
            "gyroUpdateInterval": "0.5")");
    sample("accelerometer x=1 y=0 z=0");
    sample("gyroscope x=0 y=1 z=0");
    // Stepping by 0.1 s settles after every accelerometer tick, so each delivery is drained before
    // the next one and none are merged.
    for (int i = 0; i < 10; ++i)
        advance(0.1);
    // Ten accelerometer ticks and two gyroscope ticks in one second.
    EXPECT_EQ(count("NewValue"), 12);
    EXPECT_EQ(last({"gyroData", "rotationRate", "y"}), "Float:1");
}

TEST_F(Motion, ARefusedPermissionIsNotReportedAndShowsTheZeroForm) {
    hub.reset();
    hub.setPermissionAnswer("motion", "deny");
    open(R"("enablePedometer": "1")", false);
    // The reset in open() dropped the earlier answer, so it is given again, ahead of the run that
    // brings up the question.
    hub.setPermissionAnswer("motion", "deny");
    motion->run();
    settle();
    // The refusal reaches the handler, which sends the value again: zeros.
    EXPECT_EQ(log(), "DidStart;NewValue;");
    EXPECT_EQ(last({"pedometerData", "numberOfSteps"}), "Int:0");
    EXPECT_EQ(last({"pedometerData", "startDate"}), "String:");
    // A refusal is no failure of the run: no error is kept and the data set goes on running, with
    // the zeros as its only sign.
    EXPECT_FALSE(motion->error());
    EXPECT_TRUE(motion->isRunning());
    EXPECT_EQ(hub.permissionStatus("motion"), "denied");
    sample("pedometer numberOfSteps=3");
    advance(1);
    EXPECT_EQ(count("NewValue"), 1) << "a refused pedometer counts nothing";
}

TEST_F(Motion, ARefusalLeavesTheOtherSourcesRunning) {
    open(R"("enableAccelerometer": "1", "enableActivity": "1")", false);
    // Here the status is already denied when the run begins, unlike the test above, where the
    // refusal is the answer to a question.
    hub.setPermissionStatus("motion", "denied");
    settle();
    motion->run();
    sample("accelerometer x=1 y=0 z=0");
    advance(0.1);
    EXPECT_EQ(count("DidFail"), 0);
    // A lower bound, because the refused source may send its zeros separately from the
    // accelerometer's tick.
    EXPECT_GE(count("NewValue"), 1);
    EXPECT_TRUE(motion->isRunning());
    EXPECT_EQ(last({"accelerometerData", "acceleration", "x"}), "Float:1");
    EXPECT_EQ(last({"activityData", "walking"}), "Bool:false") << "a refused source shows its zeros";
    EXPECT_EQ(lastKeys(), 2u);
}

TEST_F(Motion, APermissionWithdrawnWhileRunningKeepsTheRunAndTheLastSample) {
    open(R"("enablePedometer": "1")");
    sample("pedometer numberOfSteps=3");
    settle();
    EXPECT_EQ(log(), "DidStart;NewValue;");
    hub.setPermissionStatus("motion", "denied");
    settle();
    // A second change, to the other status that forbids access, must be as quiet as the first.
    hub.setPermissionStatus("motion", "restricted");
    settle();
    EXPECT_EQ(count("DidFail"), 0);
    EXPECT_TRUE(motion->isRunning());
    // A source refused at its start shows zeros, but one that has already delivered keeps its last
    // sample.
    EXPECT_EQ(last({"pedometerData", "numberOfSteps"}), "Int:3");
    sample("pedometer numberOfSteps=9");
    settle();
    EXPECT_EQ(last({"pedometerData", "numberOfSteps"}), "Int:3") << "nothing new after the refusal";
}

TEST_F(Motion, ARunWithNothingToStartHearsOnlyDidStartUntilStop) {
    struct Case {
        const char *properties, *why;
    };
    const Case cases[] = {
        {"", "no source enabled"},
        {R"("enableMagnetometer": "1")", "the one enabled source is missing"},
    };
    for (const Case &c : cases) {
        open(c.properties, false);
        // This comes after open(), whose reset would undo it, and before run(), which looks for
        // the sources to start.
        hub.setAvailable("magnetometer", false);
        motion->run();
        sample("accelerometer x=1 y=0 z=0");
        sample("magnetometer x=1 y=0 z=0");
        advance(1);
        // Not even a zero form is sent: a missing source stays silent, where a refused one sends
        // its zeros once.
        EXPECT_EQ(log(), "DidStart;") << c.why;
        EXPECT_TRUE(motion->isRunning()) << c.why;
        EXPECT_FALSE(motion->error()) << c.why;
        motion->run(); // running already
        motion->stop();
        settle();
        EXPECT_EQ(log(), "DidStart;DidFinish;") << c.why;
        // The test framework calls these only once around the whole test, so the loop does it by
        // hand to give each case an empty log and a new script state. The last SetUp leaves the
        // fixture ready for the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(Motion, ASlowScriptHoldsAtMostOneDeliveryPerSource) {
    open(R"("enableActivity": "1")");
    // A hundred activity samples while the main thread is busy elsewhere.
    size_t before = RunLoop::main().pendingCount();
    for (int i = 0; i < 100; ++i) {
        Sample s;
        s.channel = "activity";
        // The last round has i = 99, which is odd, so the latest activity is walking. The delivery
        // is checked against that value at the end.
        s.texts["activity"] = i % 2 ? "walking" : "running";
        hub.deliver(s);
    }
    // Only the update queue is drained. The main loop stays untouched, as if busy, so deliveries
    // would pile up there if they were not merged.
    dispatch_sync(PAVOMotion::motionUpdateQueue(), [] {});
    EXPECT_LE(RunLoop::main().pendingCount(), before + 1);
    settle();
    EXPECT_EQ(count("NewValue"), 1);
    EXPECT_EQ(last({"activityData", "walking"}), "Bool:true") << "the delivery reads the latest sample";
}

TEST_F(Motion, OneStoppingLeavesAnothersSamplesAlone) {
    open(R"("enableAccelerometer": "1")");
    // This one is created natively and has no script object, so the log holds events of the
    // fixture's data set alone.
    Ref<PAVOMotion> other = PAVOMotion::alloc();
    other->init();
    other->setEnableAccelerometer(YES);
    int heard = 0;
    other->run();
    sample("accelerometer x=1 y=0 z=0");
    // Both have a sample waiting on the main queue when the first one stops. The update queue is
    // held while the tick fires, so the advance cannot already deliver the first one's sample.
    std::promise<void> release;
    // The future is shared because the block that waits on it holds a copy, and a plain future
    // cannot be copied.
    std::shared_future<void> held = release.get_future().share();
    dispatch_async(PAVOMotion::motionUpdateQueue(), [held] { held.wait(); });
    // The run loop is advanced directly: the fixture's advance() would settle, wait on the update
    // queue that is being held, and never return.
    RunLoop::main().advance(pavo::dispatch::fromSeconds(0.1));
    release.set_value();
    // Once this returns, both ticks have passed the update queue, and their deliveries wait on the
    // main loop, which has not run since. That is the moment the stop has to be tested at.
    dispatch_sync(PAVOMotion::motionUpdateQueue(), [] {});
    Ref<NSObject> before = other->value();
    motion->stop();
    settle();
    // A delivery makes a new value object, so a changed pointer means a sample arrived. Holding
    // the old object in a Ref keeps its address from being reused, which could make two different
    // values look the same.
    EXPECT_NE(other->value().get(), before.get()) << "the other's queued sample still arrived";
    for (int i = 0; i < 5; ++i) {
        Ref<NSObject> was = other->value();
        advance(0.1);
        if (other->value().get() != was.get()) ++heard;
    }
    EXPECT_EQ(heard, 5);
    EXPECT_EQ(count("NewValue"), 0) << "the stopped one heard nothing: " << log();
    // The fixture does not know this data set, so the test stops it itself and leaves no source
    // running.
    other->stop();
}

} // namespace motion_test
