#include "platform/bluetooth/BluetoothRadio.h"
#include "platform/bluetooth/SimulatedRadio.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pavo::bluetooth {
namespace {

using dispatch::fromSeconds;
using dispatch::RunLoop;

Bytes hex(const std::string &text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string text(const CBUUID *u) {
    return u ? u->UUIDString()->utf8() : "(none)";
}

class Recorder : public CentralDelegate {
  public:
    void radioStateChanged(RadioState s) override { states.push_back(int(s)); }
    void discovered(const Advertisement &ad) override {
        heard.push_back(ad);
        times.push_back(dispatch::toSeconds(dispatch::now()));
    }
    std::vector<int> states;
    std::vector<Advertisement> heard;
    std::vector<double> times;
};

class RadioAdvertisementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dispatch::useVirtualClock();
        dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        hub::deviceHub().reset();
        static bool registered = (registerBluetoothTraces(hub::deviceHub()), true);
        (void)registered;
        radio = SimulatedRadio::create();
        recorder = std::make_shared<Recorder>();
        client = radio->addCentral(recorder);
    }
    void TearDown() override {
        dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        hub::deviceHub().reset();
    }
    void advance(double seconds) { RunLoop::main().advance(fromSeconds(seconds)); }
    void command(const std::string &line) {
        std::string error;
        ASSERT_TRUE(hub::deviceHub().command(line, error)) << error;
    }

    std::shared_ptr<SimulatedRadio> radio;
    std::shared_ptr<Recorder> recorder;
    ClientId client = 0;
};

// Every field a scanner reads comes out of the raw AD structures: UUIDs turned
// from their little-endian air order, service data by UUID, the complete name
// over a shortened one, a signed transmit power.
TEST(AdvertisingData, ParsesTheFieldsScannersRead) {
    Advertisement ad;
    // flags; 16-bit UUIDs 180D 180F; short name "Pu"; complete name "Pulse";
    // tx power -8; Eddystone service data (FEAA) with a UID frame start;
    // manufacturer 004C with an iBeacon prefix; one 128-bit UUID.
    Bytes raw = hex("020106"
                    "05030D180F18"
                    "03085075"
                    "060950756C7365"
                    "020AF8"
                    "0516AAFE00E7"
                    "05FF4C000215"
                    "1107FB349B5F80000080001000000D180000");
    ASSERT_TRUE(parseAdvertisingData(raw, ad));
    EXPECT_EQ(ad.raw, raw);
    ASSERT_EQ(ad.serviceUUIDs.size(), 3u);
    EXPECT_EQ(text(ad.serviceUUIDs[0]), "180D");
    EXPECT_EQ(text(ad.serviceUUIDs[1]), "180F");
    // The 128-bit form of a base UUID is the same UUID as its short form.
    EXPECT_EQ(text(ad.serviceUUIDs[2]), "180D");
    EXPECT_EQ(ad.localName.value_or(""), "Pulse");
    EXPECT_EQ(ad.txPower.value_or(0), -8);
    const Bytes *frame = ad.serviceDataFor(CBUUID::UUIDWithString(NSString::fromUTF8("FEAA")));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(*frame, hex("00E7"));
    EXPECT_TRUE(ad.advertises(CBUUID::UUIDWithString(NSString::fromUTF8("feaa"))));
    EXPECT_EQ(ad.manufacturerData.value_or(Bytes{}), hex("4C000215"));
}

TEST(AdvertisingData, DamagedStructuresKeepWhatCameBefore) {
    struct Case {
        const char *raw;
        bool complete;
        const char *name;
    } cases[] = {
        {"0609414243444500000000", true, "ABCDE"}, // zero padding ends the data
        {"060941424344450609", false, "ABCDE"},    // the second structure runs past the end
        {"FF09", false, ""},
        {"", true, ""},
    };
    for (const Case &c : cases) {
        Advertisement ad;
        EXPECT_EQ(parseAdvertisingData(hex(c.raw), ad), c.complete) << c.raw;
        EXPECT_EQ(ad.localName.value_or(""), c.name) << c.raw;
    }
}

TEST(AdvertisingData, BuildsWhatItParses) {
    Advertisement fields;
    fields.localName = "Heart";
    fields.serviceUUIDs = {
        CBUUID::UUIDWithString(NSString::fromUTF8("180D")),
        CBUUID::UUIDWithString(NSString::fromUTF8("6E400001-B5A3-F393-E0A9-E50E24DCCA9E"))};
    fields.txPower = -4;
    fields.serviceData = {{CBUUID::UUIDWithString(NSString::fromUTF8("FEAA")), hex("10E8")}};
    Advertisement back;
    ASSERT_TRUE(parseAdvertisingData(buildAdvertisingData(fields), back));
    EXPECT_EQ(back.localName.value_or(""), "Heart");
    ASSERT_EQ(back.serviceUUIDs.size(), 2u);
    EXPECT_EQ(text(back.serviceUUIDs[1]), "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    EXPECT_EQ(back.txPower.value_or(0), -4);
    ASSERT_EQ(back.serviceData.size(), 1u);
    EXPECT_EQ(back.serviceData[0].second, hex("10E8"));
}

// One device keeps one identifier whatever the address's case; another
// adapter or address gives another.
TEST(PeripheralIdentifier, StableAndDerivedFromAdapterAndAddress) {
    const std::string a = peripheralIdentifier("hci0", "aa:bb:cc:dd:ee:01");
    EXPECT_EQ(a, peripheralIdentifier("hci0", "AA:BB:CC:DD:EE:01"));
    EXPECT_NE(a, peripheralIdentifier("hci1", "AA:BB:CC:DD:EE:01"));
    EXPECT_NE(a, peripheralIdentifier("hci0", "AA:BB:CC:DD:EE:02"));
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '5'); // a name-based (SHA-1) UUID
    EXPECT_NE(CBUUID::UUIDWithString(NSString::fromUTF8(a)), nullptr);
    for (char c : a)
        EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));
}

TEST(BluetoothTrace, RefusesLinesItCannotReadNamingTheLine) {
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"0 power sideways\n", "line 1: expected: power on|off"},
        {"0 power on\n1 advertise nowhere\n", "line 2: expected: advertise AA:BB"},
        {"1 advertise AA:BB:CC:DD:EE:01 data=0609414243\n",
         "line 1: data holds an AD structure that runs past"},
        {"1 advertise AA:BB:CC:DD:EE:01 data=XYZ1\n", "line 1: data must be hexadecimal"},
        {"1 advertise AA:BB:CC:DD:EE:01 services=18\n", "line 1: \"18\" is no UUID"},
        {"1 advertise AA:BB:CC:DD:EE:01 every=1\n", "line 1: every and count go together"},
        {"1 advertise AA:BB:CC:DD:EE:01 rssi=loud\n", "line 1: rssi must be"},
        {"1 advertise AA:BB:CC:DD:EE:01 colour=red\n", "line 1: advertise does not take \"colour\""},
        {"-1 power on\n", "line 1: a time cannot be negative"},
        {"1 advertise AA:BB:CC:DD:EE:01 name=\"open\n", "line 1: a quoted value does not end"},
        {"2 fly\n", "line 1: unknown bluetooth input \"fly\""},
    };
    for (const Case &c : cases) {
        std::vector<hub::Sample> out;
        std::string error;
        EXPECT_FALSE(parseBluetoothTrace(c.text, out, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_TRUE(out.empty());
    }
}

// A trace's advertisements reach a scanning central at their virtual times,
// with the RSSI and fields; a beacon heard every second that falls silent is
// one whose samples stop.
TEST_F(RadioAdvertisementTest, TracedAdvertisementsArriveAtTheirTimes) {
    std::string error;
    ASSERT_TRUE(hub::deviceHub().loadTraceText(
        "beacons.bttrace",
        "# bluetooth trace\n"
        "0.5 advertise AA:BB:CC:DD:EE:01 rssi=-70 servicedata=FEAA:00E7 every=1 count=3\n"
        "1.0 advertise aa:bb:cc:dd:ee:02 name=\"Heart Rate\" services=180D connectable=no\n",
        error))
        << error;
    radio->startScan(client, {{}, true});
    advance(0.4);
    EXPECT_TRUE(recorder->heard.empty());
    advance(10);
    ASSERT_EQ(recorder->heard.size(), 4u);
    const double start = recorder->times[0] - 0.5;
    EXPECT_DOUBLE_EQ(recorder->times[1] - start, 1.0);
    EXPECT_DOUBLE_EQ(recorder->times[2] - start, 1.5);
    EXPECT_DOUBLE_EQ(recorder->times[3] - start, 2.5);
    const Advertisement &beacon = recorder->heard[0];
    EXPECT_EQ(beacon.rssi, -70);
    EXPECT_EQ(beacon.address, "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(beacon.peripheral, peripheralIdentifier(kSimulatedAdapter, "AA:BB:CC:DD:EE:01"));
    ASSERT_NE(beacon.serviceDataFor(CBUUID::UUIDWithString(NSString::fromUTF8("FEAA"))), nullptr);
    const Advertisement &heart = recorder->heard[1];
    EXPECT_EQ(heart.address, "AA:BB:CC:DD:EE:02");
    EXPECT_EQ(heart.localName.value_or(""), "Heart Rate");
    EXPECT_FALSE(heart.connectable);
    EXPECT_EQ(radio->peripheralName(heart.peripheral).value_or(""), "Heart Rate");
}

// A service filter lets through only what advertises one of its services
// (as a UUID or as service data); without duplicates a peripheral is heard
// again only when what it sends changes or the scan starts again.
TEST_F(RadioAdvertisementTest, ScanFiltersAndDuplicates) {
    radio->startScan(client, {{CBUUID::UUIDWithString(NSString::fromUTF8("180D"))}, false});
    command("bluetooth advertise AA:BB:CC:DD:EE:01 services=180D name=A");
    command("bluetooth advertise AA:BB:CC:DD:EE:02 services=180F name=B");
    command("bluetooth advertise AA:BB:CC:DD:EE:01 services=180D name=A");
    command("bluetooth advertise AA:BB:CC:DD:EE:01 services=180D name=A2");
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(recorder->heard.size(), 2u);
    EXPECT_EQ(recorder->heard[1].localName.value_or(""), "A2");
    radio->startScan(client, {{CBUUID::UUIDWithString(NSString::fromUTF8("180D"))}, false});
    command("bluetooth advertise AA:BB:CC:DD:EE:01 services=180D name=A2");
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->heard.size(), 3u);
    radio->stopScan(client);
    command("bluetooth advertise AA:BB:CC:DD:EE:01 services=180D name=A3");
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->heard.size(), 3u);
}

// Raw bytes through the hub's plain sample verb, and the radio's power: off
// is heard by every client and silences the scan until it is on again.
TEST_F(RadioAdvertisementTest, PowerAndRawSamples) {
    radio->startScan(client, {{}, true});
    command("bluetooth power off");
    command("sample bluetooth.advertisement address=AA:BB:CC:DD:EE:03 rssi=-40 bytes=0416AAFE10");
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(recorder->heard.empty());
    EXPECT_FALSE(radio->isScanning(client));
    EXPECT_EQ(radio->state(), RadioState::PoweredOff);
    command("bluetooth power on");
    command("sample bluetooth.advertisement address=AA:BB:CC:DD:EE:03 rssi=-40 bytes=0416AAFE10");
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->states, (std::vector<int>{4, 5}));
    ASSERT_EQ(recorder->heard.size(), 1u);
    EXPECT_EQ(recorder->heard[0].rssi, -40);
    EXPECT_EQ(recorder->heard[0].raw, hex("0416AAFE10"));
    std::string error;
    EXPECT_FALSE(hub::deviceHub().command("bluetooth power", error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace pavo::bluetooth
