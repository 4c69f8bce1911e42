// The Eddystone and iBeacon scanners on the simulated radio, fed by beacon
// traces through the device hub on the virtual clock: found, updated and
// lost beacons with their telemetry, URLs, stopScanning and the Bluetooth
// state; then scripts hearing both scanners' events through the shipped
// bridge description.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_value.h"
#include "device/DeviceTraces.h"
#include "device/bluetooth/BeaconTraces.h"
#include "device/bluetooth/CLBeacon.h"
#include "device/bluetooth/PAVOEddystoneScanner.h"
#include "device/bluetooth/PAVOiBeaconScanner.h"
#include "platform/bluetooth/SimulatedRadio.h"
#include "platform/corelocation/DeviceLocationProvider.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"

#include <mutex>
#include <sstream>

// What the delegate heard, with the clock's time in tenths of seconds from the start.
class BeaconRecordingDelegate : public NSObject, public ESSBeaconScannerDelegate {
    PAVO_OBJC_CLASS(BeaconRecordingDelegate, NSObject)
  public:
    BeaconRecordingDelegate() = default;
    // The fixture's start time in seconds, set by recorder(). Left at 0, the lines would carry the
    // absolute clock time and match none of the expected ones.
    double start = 0;
    // Returns a copy made under the lock, so a test can read the lines while push() may be adding
    // one from another thread.
    std::vector<std::string> lines() {
        std::lock_guard guard(lock);
        return heard;
    }
    void beaconScanner_didFindBeacon(ESSBeaconScanner *, ESSBeaconInfo *info) override { add("find", info); }
    void beaconScanner_didUpdateBeacon(ESSBeaconScanner *, ESSBeaconInfo *info) override {
        add("update", info);
    }
    void beaconScanner_didLoseBeacon(ESSBeaconScanner *, ESSBeaconInfo *info) override { add("lost", info); }
    // A frame whose URL cannot be worked out arrives as a null string and is recorded as "<nil>",
    // so that the report itself stays visible to the test.
    void beaconScanner_didFindURL(ESSBeaconScanner *, NSString *url) override {
        push("url " + (url ? url->utf8() : std::string("<nil>")));
    }
    void beaconScanner_didFailWithError(ESSBeaconScanner *, NSError *error) override {
        push("fail " + error->domain()->utf8() + " " + std::to_string(error->code()) + " " +
             error->localizedDescription()->utf8());
    }
    void beaconScannerDidUpdateState(ESSBeaconScanner *s) override {
        push("state " + std::to_string(s->bluetoothManagerState()));
    }

  private:
    // Telemetry is noted only when the sighting carries some, and then by its length in bytes:
    // "tlm 14". A line without that ending means that no telemetry came along.
    void add(const char *what, ESSBeaconInfo *info) {
        std::string line = std::string(what) + " " + info->beaconID()->description()->utf8() + " rssi " +
                           info->RSSI()->description()->utf8();
        if (info->telemetry()) line += " tlm " + std::to_string(info->telemetry()->length());
        push(line);
    }
    void push(const std::string &line) {
        std::ostringstream at;
        // Rounds to the nearest tenth: 4.0 s after the start becomes 40. Without the added half, a
        // clock value a hair under 4.0 would be cut to 39.
        at << int((pavo::dispatch::toSeconds(pavo::dispatch::now()) - start) * 10 + 0.5);
        std::lock_guard guard(lock);
        heard.push_back(at.str() + " " + line);
    }
    std::mutex lock;
    std::vector<std::string> heard;
};

PAVO_OBJC_REGISTER(BeaconRecordingDelegate)

namespace beacon_scanners_test {

using pavo::dispatch::fromSeconds;
using pavo::dispatch::RunLoop;
using RecordingDelegate = BeaconRecordingDelegate;

const char *const kNamespace = "EDD1EBEAC04E5DEFA017";
const char *const kInstance = "0BDB87539B67";
// The namespace and the instance joined, 10 and 6 bytes in hexadecimal. The traces are given the
// two parts and the delegates report the whole, so the three constants must change together.
const char *const kBeaconID = "EDD1EBEAC04E5DEFA0170BDB87539B67";

// The scanners on a fresh simulated radio that follows the hub.
class BeaconScanners : public data_test::DataScript {
  protected:
    // The fixture keeps its own references beside the globally installed radio and provider, so
    // tests can switch the radio's state and TearDown() can release both once they are
    // uninstalled.
    std::shared_ptr<pavo::bluetooth::SimulatedRadio> radio;
    std::shared_ptr<pavo::location::HubLocationProvider> location;
    // The queues that settle() waits for. A scanner whose queue is not listed here may still have
    // work pending when a test looks at the results.
    std::vector<dispatch_queue_t> queues;
    double start = 0;

    // The hub is reset before the radio and the location provider are created, so both start with
    // no samples or permission answers from an earlier test. The start time is read last, which
    // makes the recorded times count from the end of the preparations.
    void SetUp() override {
        AppTest::SetUp();
        openProject(R"({"objects": []})");
        pavo::device::registerTraceFormats();
        pavo::hub::deviceHub().reset();
        radio = pavo::bluetooth::SimulatedRadio::create();
        pavo::bluetooth::setRadio(radio);
        location = std::make_shared<pavo::location::HubLocationProvider>();
        location->start();
        pavo::location::setProvider(location);
        start = pavo::dispatch::toSeconds(pavo::dispatch::now());
    }
    // Pending callbacks are run first, while the radio and the location provider are still
    // installed. Each is then uninstalled before the fixture drops its own reference, and the hub
    // is cleared for the next test.
    void TearDown() override {
        settle();
        pavo::location::setProvider(nullptr);
        location.reset();
        pavo::bluetooth::setRadio(nullptr);
        radio.reset();
        pavo::hub::deviceHub().reset();
        DataScript::TearDown();
    }

    // Stamps the fixture's start into the delegate before it is handed to a scanner, so its first
    // line already has a relative time.
    Ref<RecordingDelegate> recorder() {
        Ref<RecordingDelegate> r = RecordingDelegate::alloc();
        r->start = start;
        return r;
    }
    // Registers the scanner's queue for settle() and sets the delegate before the caller starts
    // scanning, so no early event is missed.
    Ref<ESSBeaconScanner> eddystone(RecordingDelegate *delegate) {
        Ref<ESSBeaconScanner> s = ESSBeaconScanner::alloc();
        s->init();
        s->setDelegate(delegate);
        queues.push_back(s->beaconOperationsQueue());
        return s;
    }
    // Times in a trace count from the moment it is loaded, not from the start of the test: a line
    // at 0.5 loaded at 2 s plays at 2.5 s. A failed load ends only this helper, and the test goes
    // on after it.
    void trace(const std::string &text) {
        std::string error;
        ASSERT_TRUE(pavo::hub::deviceHub().loadTraceText("t.beacons", text, error)) << error;
    }
    // Runs the main queue and the scanners' queues until neither has work.
    void settle() {
        // Work can go back and forth between the main queue and the scanners' queues, so one pass
        // is not enough. It stops when a whole round ran nothing on the main queue, and the limit
        // of 1000 rounds keeps endless reposting from hanging the test.
        for (int round = 0; round < 1000; round++) {
            size_t ran = RunLoop::main().runUntilIdle();
            // Waiting for an empty block to run means that the work queued ahead of it has been
            // done. Whatever that work posted to the main queue is picked up by the second
            // runUntilIdle().
            for (const dispatch_queue_t &q : queues)
                dispatch_sync(q, [] {});
            ran += RunLoop::main().runUntilIdle();
            if (ran == 0) return;
        }
    }
    // Moves the clock in tenths and settles after each step, so the scanners' queues handle a
    // frame close to its own time. In one big jump they would see the clock already at the end,
    // and times and lost timers would count from there. The 1e-9 ignores what rounding leaves
    // over.
    void pass(double seconds) {
        for (double left = seconds; left > 1e-9; left -= 0.1) {
            RunLoop::main().advance(fromSeconds(std::min(0.1, left)));
            settle();
        }
    }
};

TEST_F(BeaconScanners, ABeaconIsFoundUpdatedEachFrameAndLostAfterTheTimeoutWithItsFirstSighting) {
    Ref<RecordingDelegate> heard = recorder();
    Ref<ESSBeaconScanner> scanner = eddystone(heard.get());
    scanner->startScanning();
    settle();
    EXPECT_TRUE(scanner->isScanning());
    // The first line gives one frame at 1 s with -60, the second gives three at 2, 3 and 4 s with
    // -70. The different readings show later which sighting the lost event carries.
    trace(std::string("# beacons\n") + "1 eddystone-uid AA:BB:CC:DD:EE:01 namespace=" + kNamespace +
          " instance=" + kInstance + " rssi=-60 count=1\n" + "2 eddystone-uid AA:BB:CC:DD:EE:01 namespace=" +
          kNamespace + " instance=" + kInstance + " rssi=-70 every=1 count=3\n");
    pass(4.05);
    const std::string id = kBeaconID;
    EXPECT_EQ(heard->lines(),
              (std::vector<std::string>{"10 find " + id + " rssi -60", "20 update " + id + " rssi -70",
                                        "30 update " + id + " rssi -70", "40 update " + id + " rssi -70"}));
    // Silent since 4 s: lost 15 s later, within the timer's 1 s of leeway.
    pass(14.9);
    // The clock is at 18.95 s, just short of the 19 s at which the beacon falls due, so still
    // nothing may have been reported.
    EXPECT_EQ(heard->lines().size(), 4u);
    pass(1.2);
    ASSERT_EQ(heard->lines().size(), 5u);
    // The time in front is cut off because the leeway makes it vary. The reading is -60, from the
    // first sighting, although the last three frames said -70.
    EXPECT_EQ(heard->lines()[4].substr(heard->lines()[4].find(' ') + 1), "lost " + id + " rssi -60");
    EXPECT_EQ(scanner->rememberedBeaconCount(), 0u);
    // Heard again afterwards, it is found again.
    trace(std::string("eddystone-uid AA:BB:CC:DD:EE:01 namespace=") + kNamespace + " instance=" + kInstance);
    pass(0.2);
    ASSERT_EQ(heard->lines().size(), 6u);
    EXPECT_NE(heard->lines()[5].find(" find "), std::string::npos);
}

TEST_F(BeaconScanners, ATelemetryFrameGoesWithTheNextSightingOfItsOwnDeviceOnly) {
    Ref<RecordingDelegate> heard = recorder();
    Ref<ESSBeaconScanner> scanner = eddystone(heard.get());
    scanner->startScanning();
    settle();
    std::string uid = std::string(" namespace=") + kNamespace + " instance=" + kInstance;
    // Telemetry is matched by the address of the sending device, and beacons by their identifier.
    // The frame from device 01 is used up by its sighting at 2 s, so the one at 3 s has none, and
    // device 03 reporting the same beacon is an update, not a find.
    trace("# beacons\n"
          "1 eddystone-tlm AA:BB:CC:DD:EE:01 battery=3000 temperature=21.5 advertisements=7 uptime=60\n"
          "1.5 eddystone-tlm AA:BB:CC:DD:EE:02 battery=2900\n" // another device's
          "2 eddystone-uid AA:BB:CC:DD:EE:01" +
          uid +
          "\n" // pairs with the first TLM frame
          "3 eddystone-uid AA:BB:CC:DD:EE:01" +
          uid +
          "\n" // none left for it
          "4 eddystone-uid AA:BB:CC:DD:EE:03" +
          uid + "\n"); // the same beacon from a third device
    pass(4.2);
    const std::string id = kBeaconID;
    // The telemetry frames at 1 and 1.5 s leave no line of their own; they are only held until a
    // sighting from the same address comes.
    EXPECT_EQ(heard->lines(),
              (std::vector<std::string>{"20 find " + id + " rssi -60 tlm 14", "30 update " + id + " rssi -60",
                                        "40 update " + id + " rssi -60"}));
    EXPECT_EQ(scanner->telemetryCount(), 1u); // the second device's, still waiting
}

TEST_F(BeaconScanners, URLFramesAreReportedEachTimeAndRememberNothing) {
    Ref<RecordingDelegate> heard = recorder();
    Ref<ESSBeaconScanner> scanner = eddystone(heard.get());
    scanner->startScanning();
    settle();
    trace("# beacons\n1 eddystone-url AA:BB:CC:DD:EE:05 url=https://example.com/x every=1 count=2\n");
    pass(2.2);
    // A frame whose scheme code is unknown still reports, with no URL.
    std::string error;
    // The trace format refuses a URL that does not fit the frame, so this one is sent to the hub
    // as raw bytes.
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample bluetooth.advertisement address=AA:BB:CC:DD:EE:05 "
                                               "rssi=-50 bytes=0201060303AAFE0816AAFE10EB0461626307",
                                               error))
        << error;
    settle();
    pass(0.2);
    EXPECT_EQ(heard->lines(), (std::vector<std::string>{"10 url https://example.com/x",
                                                        "20 url https://example.com/x", "22 url <nil>"}));
    EXPECT_EQ(scanner->rememberedBeaconCount(), 0u);
    // Longer than the 15 s after which a silent beacon is reported lost, so a URL frame remembered
    // by mistake would show up here as a fourth line.
    pass(20);
    EXPECT_EQ(heard->lines().size(), 3u);
}

TEST_F(BeaconScanners, StopScanningCancelsEveryLostTimerAndKeepsTheTelemetry) {
    Ref<RecordingDelegate> heard = recorder();
    Ref<ESSBeaconScanner> scanner = eddystone(heard.get());
    // A short timeout makes the 30 s wait at the end conclusive: timers that survived the stop
    // would have fired long before.
    scanner->setOnLostTimeout(5);
    scanner->startScanning();
    settle();
    // The identifier frames at 1 s each leave a remembered beacon, which makes two. The telemetry
    // comes from a third address with no sighting, so it is still waiting when scanning stops.
    trace(std::string("# beacons\n1 eddystone-uid AA:BB:CC:DD:EE:01 namespace=") + kNamespace +
          " instance=" + kInstance +
          "\n1 eddystone-eid AA:BB:CC:DD:EE:02 eid=0123456789ABCDEF\n"
          "1.5 eddystone-tlm AA:BB:CC:DD:EE:09\n");
    pass(2);
    EXPECT_EQ(scanner->rememberedBeaconCount(), 2u);
    scanner->stopScanning();
    EXPECT_FALSE(scanner->isScanning());
    EXPECT_EQ(scanner->rememberedBeaconCount(), 0u); // at once: stopScanning waits for the queue
    EXPECT_EQ(scanner->telemetryCount(), 1u);
    // Plays half a second after the stop. A scanner that was still listening would report a third
    // find.
    trace(std::string("# beacons\n0.5 eddystone-uid AA:BB:CC:DD:EE:01 namespace=") + kNamespace +
          " instance=" + kInstance + "\n");
    pass(30);
    EXPECT_EQ(heard->lines().size(), 2u) << heard->lines().back(); // two finds; no lost, no frame after stop
}

TEST_F(BeaconScanners, TheTimeoutInForceWhenABeaconIsFoundIsTheOneItKeeps) {
    Ref<RecordingDelegate> heard = recorder();
    Ref<ESSBeaconScanner> scanner = eddystone(heard.get());
    scanner->setOnLostTimeout(3);
    scanner->startScanning();
    settle();
    // Found at 1 s under a timeout of 3, so the beacon is due to be lost at 4 s.
    trace(std::string("# beacons\n1 eddystone-uid AA:BB:CC:DD:EE:01 namespace=") + kNamespace +
          " instance=" + kInstance + "\n");
    pass(1.1);
    scanner->setOnLostTimeout(30);
    // Loaded after the timeout was raised, so this second beacon is the one that gets the 30 s,
    // while the timer of the first still runs on its 3 s.
    trace("# beacons\n0 eddystone-eid AA:BB:CC:DD:EE:02 eid=0123456789ABCDEF\n");
    pass(5);
    std::vector<std::string> lines = heard->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "40 lost " + std::string(kBeaconID) + " rssi -60");
    pass(26);
    EXPECT_EQ(heard->lines().size(), 3u);
    pass(3); // found at 1.2 s: lost after 31.2 s, within 3 s of leeway
    ASSERT_EQ(heard->lines().size(), 4u);
    const std::string last = heard->lines().back();
    EXPECT_EQ(last.substr(last.find(' ') + 1), "lost 0123456789ABCDEF rssi -60");
    // std::stoi reads the leading tenths and stops at the space. 31.2 s is 312; adding 3 s of
    // leeway gives 342, and the bound allows one more tenth.
    EXPECT_GE(std::stoi(last), 312);
    EXPECT_LE(std::stoi(last), 343);
}

TEST_F(BeaconScanners, AStartWithoutPowerFailsNamingTheStateAndBeginsOncePoweredOn) {
    struct Case {
        pavo::bluetooth::RadioState state;
        const char *name;
    } cases[] = {{pavo::bluetooth::RadioState::Unauthorized, "Unauthorized"},
                 {pavo::bluetooth::RadioState::PoweredOff, "PoweredOff"},
                 {pavo::bluetooth::RadioState::Unsupported, "Unsupported"}};
    // The state is set before the scanner exists, so the scanner meets a radio that is already
    // unusable. Each round uses its own delegate and scanner and expects the same three lines: the
    // failure, the change of state, the find.
    for (const Case &c : cases) {
        radio->setState(c.state);
        Ref<RecordingDelegate> heard = recorder();
        Ref<ESSBeaconScanner> scanner = eddystone(heard.get());
        scanner->startScanning();
        settle();
        EXPECT_FALSE(scanner->isScanning());
        // startScanning() is not called again. The start that failed is remembered, and scanning
        // begins by itself when the radio comes on.
        radio->setState(pavo::bluetooth::RadioState::PoweredOn);
        settle();
        EXPECT_TRUE(scanner->isScanning()) << c.name;
        trace("# beacons\n0.1 eddystone-eid AA:BB:CC:DD:EE:02 eid=0123456789ABCDEF\n");
        pass(0.2);
        std::vector<std::string> lines = heard->lines();
        ASSERT_EQ(lines.size(), 3u) << c.name;
        EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1),
                  std::string("fail EddystonScanner -1 Bluetooth state is ") + c.name +
                      ", cannot start or stop scanning");
        EXPECT_EQ(lines[1].substr(lines[1].find(' ') + 1), "state 5");
        EXPECT_NE(lines[2].find("find 0123456789ABCDEF"), std::string::npos);
        // Stops this round's scanner, so that it does not go on scanning when the next round
        // powers the radio on again.
        scanner->stopScanning();
    }
}

// ---- scripts ----

// log += <parts...> + ";" where each part is an operand register or a constant.
std::string append(const std::vector<std::string> &loads) {
    // The global is read into r10, each part is loaded into r11 and added to it, and the result is
    // stored back. Every load must therefore write r11, and a function that uses this must not
    // keep anything of its own in r10 or r11.
    std::string code = "  LOADG r10, \"log\"\n";
    for (const std::string &load : loads)
        code += "  " + load + "\n  ADD r10, r10, r11\n";
    return code + "  LOADK r11, \";\"\n  ADD r10, r10, r11\n  STOREG r10, \"log\"\n";
}

// r1 is the sighting. Its beaconID goes to r2, the description method is fetched into r3 and
// called with the beaconID as its only argument, and the RSSI goes to r5. The logged entry reads
// like "find <id> -61;".
std::string sightingEvent(const char *event, const char *word) {
    return std::string(".function ") + event + " nparam=2 ntemp=12\n" +
           "  LOADK r2, \"beaconID\"\n  LOAD r2, r1, r2\n  LOADK r3, \"description\"\n  LOAD r3, r2, r3\n"
           "  MOVE r4, r2\n  CALL r3, r3, 1\n  LOADK r5, \"RSSI\"\n  LOAD r5, r1, r5\n" +
           append({std::string("LOADK r11, \"") + word + " \"", "MOVE r11, r3", "LOADK r11, \" \"",
                   "MOVE r11, r5"}) +
           "  RET0\n.end\n";
}

// DidUpdateState has no argument besides the object itself and so logs just "state". The body sets
// onLostTimeout to 4 s before it calls startScanning, because a beacon keeps the timeout that was
// in force when it was found.
std::string eddystoneScript() {
    std::string cls = ".class Scanner super=PAVOEddystoneScanner\n" + sightingEvent("DidFindBeacon", "find") +
                      sightingEvent("DidUpdateBeacon", "update") + sightingEvent("DidLoseBeacon", "lost") +
                      ".function DidFindURL nparam=2 ntemp=12\n" +
                      append({"LOADK r11, \"url \"", "MOVE r11, r1"}) + "  RET0\n.end\n" +
                      ".function DidFail nparam=2 ntemp=12\n" +
                      append({"LOADK r11, \"fail \"", "MOVE r11, r1"}) + "  RET0\n.end\n" +
                      ".function DidUpdateState nparam=1 ntemp=12\n" + append({"LOADK r11, \"state\""}) +
                      "  RET0\n.end\n.end\n";
    std::string body =
        "  LOADG r1, \"Scanner\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"scanner\"\n"
        "  LOADK r1, 4.0\n  LOADG r2, \"scanner\"\n  LOADK r3, \"onLostTimeout\"\n  STORE r1, r2, r3\n" +
        data_test::callOn("scanner", "startScanning");
    return data_test::program(cls, body);
}

TEST_F(BeaconScanners, AScriptHearsEddystoneEventsOnTheMainThread) {
    ASSERT_TRUE(run(eddystoneScript())) << last_error();
    Ref<PAVOEddystoneScanner> scanner = native<PAVOEddystoneScanner>("scanner");
    ASSERT_TRUE(scanner);
    // The script created this scanner, so eddystone() never saw its queue. Without this line
    // settle() would not wait for it.
    queues.push_back(scanner->beaconOperationsQueue());
    settle();
    trace(std::string("# beacons\n1 eddystone-uid AA:BB:CC:DD:EE:01 namespace=") + kNamespace +
          " instance=" + kInstance + " rssi=-61\n2 eddystone-uid AA:BB:CC:DD:EE:01 namespace=" + kNamespace +
          " instance=" + kInstance +
          " rssi=-65\n2.5 eddystone-url AA:BB:CC:DD:EE:05 url=http://www.abc.org/\n");
    // The last sighting is at 2 s, so with the script's timeout of 4 s the beacon is due at 6 s,
    // and 7.5 leaves room for the leeway.
    pass(7.5);
    const std::string id = kBeaconID;
    EXPECT_EQ(log(),
              "find " + id + " -61;update " + id + " -65;url http://www.abc.org/;lost " + id + " -61;");
    radio->setState(pavo::bluetooth::RadioState::PoweredOff);
    settle();
    scanner->startScanning();
    settle();
    // Cuts the log at the last loss, leaving the two events that followed: first the radio's
    // change of state, then the failure of the start that was tried without power.
    EXPECT_EQ(log().substr(log().rfind("lost")),
              "lost " + id +
                  " -61;state;fail Bluetooth state is PoweredOff, cannot start "
                  "or stop scanning;");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(BeaconScanners, UpdatesWaitingForTheMainQueueCoalesceToTheLatest) {
    ASSERT_TRUE(run(eddystoneScript())) << last_error();
    Ref<PAVOEddystoneScanner> scanner = native<PAVOEddystoneScanner>("scanner");
    ASSERT_TRUE(scanner);
    queues.push_back(scanner->beaconOperationsQueue());
    settle();
    // Five frames reach the scanner's queue while the main queue runs nothing.
    for (int rssi = -50; rssi >= -54; rssi--) {
        std::vector<pavo::hub::Sample> samples;
        std::string error;
        // The line is parsed here and its sample handed straight to the radio. Going through the
        // hub would need the main loop to run, and the updates would then be delivered one at a
        // time.
        ASSERT_TRUE(pavo::device::parseBeaconTrace(std::string("eddystone-uid AA:BB:CC:DD:EE:01 namespace=") +
                                                       kNamespace + " instance=" + kInstance +
                                                       " rssi=" + std::to_string(rssi),
                                                   samples, error))
            << error;
        radio->apply(samples[0]);
    }
    // All five frames must have been handled on the scanner's queue before the main queue runs.
    // Otherwise some updates could be posted later and appear separately.
    dispatch_sync(scanner->beaconOperationsQueue(), [] {});
    RunLoop::main().runUntilIdle();
    const std::string id = kBeaconID;
    // The find is delivered with its own reading. The four updates from -51 to -54 that waited
    // behind it become one, carrying the last.
    EXPECT_EQ(log(), "find " + id + " -50;update " + id + " -54;");
}

// A main with room for calls of four arguments.
std::string program(const std::string &classes, const std::string &body) {
    // The log is emptied before the body runs, so a second program run in the same test starts
    // with a clean log.
    return classes + ".function main nparam=1 ntemp=10\n  LOADK r1, \"\"\n  STOREG r1, \"log\"\n" + body +
           "  RET0\n.end\n";
}

// The iBeacon scanner's script: each event appends a line to "log".
std::string iBeaconScript(const std::string &starts) {
    // Enter and exit take the identifier from r4. DidDetermineState has the state in r1 ahead of
    // the region's UUID, major and minor, which moves the identifier to r5. The last region and
    // the last ranged list are also kept in globals, so that tests can check their types and not
    // only the text.
    std::string cls =
        ".class Beacons super=PAVOiBeaconScanner\n"
        ".function DidChangeAuthorizationStatus nparam=2 ntemp=12\n" +
        append({"LOADK r11, \"auth \"", "MOVE r11, r1"}) + "  RET0\n.end\n" +
        ".function DidEnterRegion nparam=5 ntemp=12\n" +
        append({"LOADK r11, \"enter \"", "MOVE r11, r4", "LOADK r11, \" \"", "MOVE r11, r2"}) +
        "  RET0\n.end\n" + ".function DidExitRegion nparam=5 ntemp=12\n" +
        append({"LOADK r11, \"exit \"", "MOVE r11, r4"}) + "  RET0\n.end\n" +
        ".function DidDetermineState nparam=6 ntemp=12\n" +
        "  STOREG r2, \"stateUUID\"\n  STOREG r3, \"stateMajor\"\n  STOREG r4, \"stateMinor\"\n" +
        append({"LOADK r11, \"state \"", "MOVE r11, r5", "LOADK r11, \" \"", "MOVE r11, r1"}) +
        "  RET0\n.end\n" + ".function DidRangeBeacons nparam=2 ntemp=12\n  STOREG r1, \"ranged\"\n" +
        "  LOADK r2, \"count\"\n  LOAD r2, r1, r2\n" + append({"LOADK r11, \"range \"", "MOVE r11, r2"}) +
        "  RET0\n.end\n" + ".function DidFail nparam=2 ntemp=12\n" +
        append({"LOADK r11, \"fail \"", "MOVE r11, r1"}) + "  RET0\n.end\n.end\n";
    // Permission is asked for before the starts run, so a start can come while the answer is still
    // outstanding.
    std::string body =
        "  LOADG r1, \"Beacons\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"beacons\"\n" +
        data_test::callOn("beacons", "requestWhenInUseAuthorization") + starts;
    return program(cls, body);
}

// beacons.NAME(args...) with assembler operands.
std::string callWith(const std::string &name, const std::vector<std::string> &args) {
    // The object is in r1 and its method in r2, with the object again in r3 as the first argument.
    // The caller's operands must therefore fill r4, r5 and so on without a gap, and the call
    // counts one more than they are.
    std::string code =
        "  LOADG r1, \"beacons\"\n  LOADK r2, \"" + name + "\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n";
    for (size_t i = 0; i < args.size(); i++)
        code += "  " + args[i] + "\n";
    return code + "  CALL r2, r2, " + std::to_string(args.size() + 1) + "\n";
}

const char *const kUUID = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

TEST_F(BeaconScanners, AScriptMonitorsAndRangesIBeaconsInOrder) {
    std::string uuid = std::string("LOADK r4, \"") + kUUID + "\"";
    // The identifier holds a non-ASCII letter, so its text has to come through the bridge unharmed
    // in both directions. Ranging takes no identifier, so its major and minor sit one register
    // lower than in the monitoring call.
    std::string starts = callWith("startMonitoringBeaconsWithUUID",
                                  {uuid, "LOADK r5, \"h\xC3\xA9ime\"", "LOADK r6, 1", "LOADK r7, null"}) +
                         callWith("startRangingBeaconsWithUUID", {uuid, "LOADK r5, 1", "LOADK r6, null"});
    ASSERT_TRUE(run(iBeaconScript(starts))) << last_error();
    Ref<PAVOiBeaconScanner> scanner = native<PAVOiBeaconScanner>("beacons");
    ASSERT_TRUE(scanner);
    settle();
    EXPECT_EQ(log(), "auth 4;"); // the hub's user allows; listening begins
    EXPECT_TRUE(scanner->isListening());
    // Eight frames every half second run from 3.5 to 7 s. The second beacon has major 2 and is
    // loud at the same times, but the range count must stay at 1.
    trace(std::string("# beacons\n3.5 ibeacon AA:BB:CC:DD:EE:07 uuid=") + kUUID +
          " major=1 minor=2 rssi=-62 every=0.5 count=8\n3.5 ibeacon AA:BB:CC:DD:EE:08 uuid=" + kUUID +
          " major=2 minor=2 every=0.5 count=8\n");
    pass(6.05);
    // Six ticks: three with nothing in range, the third of them also settling the state as
    // outside, then the entry at 4 s and three reports of one beacon.
    EXPECT_EQ(log(), "auth 4;range 0;range 0;state h\xC3\xA9ime 2;range 0;"
                     "enter h\xC3\xA9ime 1;state h\xC3\xA9ime 1;range 1;range 1;range 1;");
    EXPECT_TRUE(brindle_value_islist(global("ranged")));
    // Silent from 7 s: listed without a reading until 12 s, out of the region 30 s after its last frame.
    pass(31);
    // The clock is now at 37.05 s, just past the exit due 30 s after the last frame at 7 s. The
    // exit thus belongs to the last tick, and nothing follows its range report in the log.
    std::string tail = log().substr(log().rfind("range 1;"));
    EXPECT_EQ(tail.substr(tail.find("exit")), "exit h\xC3\xA9ime;state h\xC3\xA9ime 2;range 0;");
    // The region has a major and no minor.
    EXPECT_EQ(brindle_test_text(global("stateUUID")), kUUID);
    EXPECT_EQ(global("stateMajor").n, 1);
    // A missing minor reaches the script as null, not as 0, which would be a valid minor.
    EXPECT_TRUE(brindle_value_isnull(global("stateMinor")));

    // Stopping with the start's arguments stops both, and the radio is let go.
    ASSERT_TRUE(
        run(program("", callWith("stopMonitoringBeaconsWithUUID",
                                 {uuid, "LOADK r5, \"h\xC3\xA9ime\"", "LOADK r6, 1", "LOADK r7, null"}) +
                            callWith("stopRangingBeaconsWithUUID", {uuid, "LOADK r5, 1", "LOADK r6, null"}))))
        << last_error();
    settle();
    EXPECT_FALSE(scanner->isListening());
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(BeaconScanners, RangedBeaconsReachScriptsAsBeaconObjects) {
    std::string starts = callWith("startRangingBeaconsWithUUID", {std::string("LOADK r4, \"") + kUUID + "\"",
                                                                  "LOADK r5, null", "LOADK r6, null"});
    ASSERT_TRUE(run(iBeaconScript(starts))) << last_error();
    settle();
    // Four frames at 0.2, 0.45, 0.7 and 0.95 s all fall within the first second, so the tick at 1
    // s averages equal readings.
    trace(std::string("# beacons\n0.2 ibeacon AA:BB:CC:DD:EE:07 uuid=") + kUUID +
          " major=70 minor=9 power=-59 rssi=-59 every=0.25 count=4\n");
    pass(1.05);
    brindle_value_t list = global("ranged");
    ASSERT_TRUE(brindle_value_islist(list));
    ASSERT_EQ(BRINDLE_AS_LIST(list)->array.count, 1u);
    brindle_value_t first = BRINDLE_AS_LIST(list)->array.items[0];
    ASSERT_TRUE(brindle_value_isinstance(first));
    // The instance holds its native object as an untyped pointer, so it is turned back into an
    // NSObject first. Only from there can the dynamic cast check that it really is a CLBeacon.
    auto *beacon = dynamic_cast<CLBeacon *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(first)->xdata));
    ASSERT_TRUE(beacon);
    EXPECT_EQ(beacon->UUIDString()->utf8(), kUUID);
    EXPECT_EQ(beacon->major()->integerValue(), 70);
    EXPECT_EQ(beacon->minor()->integerValue(), 9);
    EXPECT_EQ(beacon->rssi(), -59);
    // The reading equals the measured power, so the exponent is 0 and the distance exactly 1 m,
    // which is why no tolerance is needed. The proximity of 2 below is near.
    EXPECT_DOUBLE_EQ(beacon->accuracy(), 1.0);
    EXPECT_EQ(beacon->proximity(), 2);
}

TEST_F(BeaconScanners, RefusedLocationFailsTheStartAndABadUUIDDoesNothing) {
    // Must be set before the script runs, because its body asks for permission straight away.
    pavo::hub::deviceHub().setPermissionAnswer("location", "deny");
    std::string starts = callWith("startRangingBeaconsWithUUID",
                                  {"LOADK r4, \"not-a-uuid\"", "LOADK r5, null", "LOADK r6, null"}) +
                         callWith("startRangingBeaconsWithUUID", {std::string("LOADK r4, \"") + kUUID + "\"",
                                                                  "LOADK r5, null", "LOADK r6, null"});
    ASSERT_TRUE(run(iBeaconScript(starts))) << last_error();
    settle();
    EXPECT_EQ(log(), "auth 2;"); // the start before the answer waits, and then never listens
    // The same two starts again, now that the refusal is known. This program empties the log
    // first, so the "auth 2;" from before is gone.
    ASSERT_TRUE(run(program("", starts))) << last_error();
    settle();
    pass(3);
    // One failure for two calls: the valid UUID is refused for want of permission, and the
    // malformed one is ignored without an event. No range reports appear in the 3 s either.
    EXPECT_EQ(log(), "fail The operation couldn\u2019t be completed. (kCLErrorDomain error 1.);");
    EXPECT_FALSE(native<PAVOiBeaconScanner>("beacons")->isListening());
}

} // namespace beacon_scanners_test

namespace beacon_scanners_test {

TEST(BeaconTrace, ABadLineFailsTheWholeTraceNamingIt) {
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"ibeacon AA:BB:CC:DD:EE:0 uuid=E2C56DB5-DFFB-48D2-B060-D0F5A71096E0",
         "line 1: \"AA:BB:CC:DD:EE:0\" is no address (AA:BB:CC:DD:EE:FF)"},
        {"# ok\n1 ibeacon AA:BB:CC:DD:EE:01 uuid=nope", "line 2: \"nope\" is no UUID (8-4-4-4-12)"},
        {"ibeacon AA:BB:CC:DD:EE:01 uuid=E2C56DB5-DFFB-48D2-B060-D0F5A71096E0 major=65536",
         "line 1: major must be a number from 0 to 65535"},
        {"eddystone-uid AA:BB:CC:DD:EE:01 namespace=00 instance=000000000000",
         "line 1: namespace must be 10 bytes of hexadecimal"},
        {"eddystone-url AA:BB:CC:DD:EE:01 url=ftp://x",
         "line 1: \"ftp://x\" does not fit an Eddystone URL frame"},
        {"eddystone-url AA:BB:CC:DD:EE:01 url=https://a-very-long-name.example/",
         "line 1: \"https://a-very-long-name.example/\" does not fit an Eddystone URL frame"},
        {"eddystone-eid AA:BB:CC:DD:EE:01 eid=0011223344556677 colour=red",
         "line 1: the eddystone-eid line has no key \"colour\""},
        {"eddystone-tlm AA:BB:CC:DD:EE:01 count=1.5", "line 1: count must be a whole number"},
        {"-1 eddystone-tlm AA:BB:CC:DD:EE:01", "line 1: a time may not be negative"},
        {"altbeacon AA:BB:CC:DD:EE:01", "line 1: unknown kind \"altbeacon\""},
        {"ibeacon", "line 1: a line names a kind and an address"},
    };
    for (const Case &c : cases) {
        // A fresh list for each case, since it is checked afterwards: a trace that fails must not
        // hand over any samples.
        std::vector<pavo::hub::Sample> out;
        std::string error;
        EXPECT_FALSE(pavo::device::parseBeaconTrace(c.text, out, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(out.empty());
    }
}

TEST(BeaconTrace, LinesBecomeRawAdvertisementsAtTheirTimes) {
    std::vector<pavo::hub::Sample> out;
    std::string error;
    // The input starts with a byte order mark, ends some lines with a carriage return, writes the
    // address and UUID in lower case and lists the later frame first. All of this has to be
    // accepted. The ibeacon line with every=0.5 and count=2 becomes two samples, at 2 and 2.5 s.
    ASSERT_TRUE(pavo::device::parseBeaconTrace("\xEF\xBB\xBF# beacons\r\n2 ibeacon aa:bb:cc:dd:ee:01 "
                                               "uuid=e2c56db5-dffb-48d2-b060-d0f5a71096e0 major=1 "
                                               "minor=2 power=-60 rssi=-70 every=0.5 count=2\r\n0.5 "
                                               "eddystone-url AA:BB:CC:DD:EE:02 url=https://goo.gl/x\n",
                                               out, error))
        << error;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].at, fromSeconds(0.5)); // in time order
    EXPECT_EQ(out[0].bytes,
              (std::vector<uint8_t>{0x02, 0x01, 0x06, 0x03, 0x03, 0xAA, 0xFE, 0x0E, 0x16, 0xAA, 0xFE,
                                    0x10, 0xEC, 0x03, 'g',  'o',  'o',  '.',  'g',  'l',  '/',  'x'}));
    EXPECT_EQ(out[1].at, fromSeconds(2));
    EXPECT_EQ(out[2].at, fromSeconds(2.5));
    EXPECT_EQ(out[1].channel, "bluetooth.advertisement");
    // The reading travels beside the bytes as a field of the sample, whereas the measured power of
    // -60 is part of the advertisement itself.
    EXPECT_EQ(out[1].number("rssi"), -70);
    EXPECT_EQ(out[1].text("connectable"), "no");
    // 0x1A is 26: the type byte 0xFF plus the 25 bytes of manufacturer data appended below.
    std::vector<uint8_t> want = {0x02, 0x01, 0x06, 0x1A, 0xFF};
    std::vector<uint8_t> data = pavo::device::iBeaconManufacturerData(
        {*pavo::device::parseBeaconUUID("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"), 1, 2, -60});
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(out[1].bytes, want);
}

} // namespace beacon_scanners_test
