// The Bluetooth central data set against scripted peripherals of the
// simulated radio: the configured flow (scan, connect, discover, read,
// subscribe) and its value dictionaries through the codecs, how configured
// UUID texts match, direct writes, disconnection and forgetting, failed
// connections tried again, and the run that waits for Bluetooth.
#include "../data/data_script_fixture.h"

#include "device/DeviceTraces.h"
#include "device/bluetooth/PAVOBluetoothCentral.h"
#include "platform/bluetooth/SimulatedRadio.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bluetooth_central_test {

using namespace pavo::bluetooth;
using pavo::dispatch::RunLoop;

class CentralListener : public NSObject {
    PAVO_OBJC_CLASS(CentralListener, NSObject)
  public:
    CentralListener() = default;
    static void registerClass(pavo::objc::ClassBuilder<CentralListener> &b) {
        b.method("heard:value:", &CentralListener::heard_value);
    }
    void heard_value(NSObject *, NSObject *value) { values.emplace_back(value); }
    std::vector<Ref<NSObject>> values;
};
PAVO_OBJC_REGISTER(CentralListener)

std::string text(NSObject *o) {
    if (!o) return "<none>";
    if (auto *s = dynamic_cast<NSString *>(o)) return s->utf8();
    if (auto *n = dynamic_cast<NSNumber *>(o)) return std::to_string(n->longLongValue());
    if (auto *d = dynamic_cast<NSData *>(o)) {
        std::string hex;
        const auto *p = static_cast<const uint8_t *>(d->bytes());
        for (size_t i = 0; i < d->length(); i++) {
            char b[3];
            snprintf(b, sizeof b, "%02X", p[i]);
            hex += b;
        }
        return hex;
    }
    return o->description()->utf8();
}

std::string member(NSObject *dict, const char *key) {
    auto *d = dynamic_cast<NSDictionary *>(dict);
    if (!d) return "<no dictionary>";
    Ref<NSObject> v = d->objectForKey(NSString::fromUTF8(key));
    return v ? text(v) : "<absent>";
}

// A heart-rate monitor and a thermometer-like device with a second service.
constexpr const char *kPeripherals = "peripheral AA:BB:CC:DD:EE:01 name=Pulse\n"
                                     "service 180D\n"
                                     "characteristic 2A37 properties=notify\n"
                                     "characteristic 2A38 properties=read value=01\n"
                                     "characteristic 2A39 properties=write\n"
                                     "service 180F\n"
                                     "characteristic 2A19 properties=read,notify value=5A\n"
                                     "characteristic 2A38 properties=indicate value=02\n";

class BluetoothCentral : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        pavo::device::registerTraceFormats();
        hub.reset();
        radio = SimulatedRadio::create();
        setRadio(radio);
        central = Ref<PAVOBluetoothCentral>(
            dynamic_cast<PAVOBluetoothCentral *>(PAVOBluetoothCentral::alloc()->init().get()));
        listener = CentralListener::alloc();
        listener->init();
        for (NSInteger event : {0, 1, 2})
            central->addTarget_action_forEvent(listener, SEL("heard:value:"), event);
    }
    void TearDown() override {
        central = nullptr;
        setRadio(nullptr);
        pavo::dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        hub.reset();
    }
    void lines(const std::string &text) {
        std::string error;
        ASSERT_TRUE(hub.loadTraceText("t.bttrace", text, error)) << error;
        settle();
    }
    void device(const std::string &line) {
        std::string error;
        ASSERT_TRUE(hub.command("bluetooth " + line, error)) << error;
        settle();
    }
    static void settle() { RunLoop::main().advance(pavo::dispatch::fromSeconds(0.1)); }
    void configure(std::vector<std::pair<const char *, const char *>> entries) {
        std::vector<Ref<NSObject>> list;
        for (const auto &[service, characteristic] : entries) {
            Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
            if (service) d->setObject_forKey(NSString::fromUTF8(service), NSString::fromUTF8("serviceUUID"));
            if (characteristic)
                d->setObject_forKey(NSString::fromUTF8(characteristic),
                                    NSString::fromUTF8("characteristicUUID"));
            list.emplace_back(d);
        }
        central->setValue_forUndefinedKey(NSArray::arrayWithVector(list), NSString::fromUTF8("services"));
    }
    // The characteristic UUIDs of the values heard, in order.
    std::vector<std::string> heardCharacteristics() {
        std::vector<std::string> out;
        for (const Ref<NSObject> &v : listener->values)
            if (dynamic_cast<NSDictionary *>(v.get())) out.push_back(member(v, "characteristicUUID"));
        return out;
    }
    int failures() {
        int n = 0;
        for (const Ref<NSObject> &v : listener->values)
            n += dynamic_cast<NSError *>(v.get()) != nullptr;
        return n;
    }
    std::string pulse() const { return peripheralIdentifier(kSimulatedAdapter, "AA:BB:CC:DD:EE:01"); }

    pavo::hub::DeviceHub &hub = pavo::hub::deviceHub();
    std::shared_ptr<SimulatedRadio> radio;
    Ref<PAVOBluetoothCentral> central;
    Ref<CentralListener> listener;
};

// A run connects to the advertised heart-rate monitor, reads the readable
// configured characteristics, subscribes to the notifying ones, and every
// value becomes the data set's value with its names and decoded value.
TEST_F(BluetoothCentral, ConfiguredFlowReadsSubscribesAndDecodes) {
    lines(kPeripherals);
    configure({{"180D", "2A37"}, {"180D", "2A38"}});
    central->run();
    EXPECT_TRUE(central->isRunning());
    device("advertise AA:BB:CC:DD:EE:01 services=180D name=Pulse");
    // Body sensor location read at once; 2A38 of the other service only indicates.
    EXPECT_EQ(heardCharacteristics(), std::vector<std::string>{"2A38"});
    EXPECT_EQ(member(central->value(), "decodedValue"), "1");
    device("notify AA:BB:CC:DD:EE:01 2A37 0048");
    device("notify AA:BB:CC:DD:EE:01 2A37 092C010000");
    EXPECT_EQ(heardCharacteristics(), (std::vector<std::string>{"2A38", "2A37", "2A37"}));
    Ref<NSObject> v = central->value();
    EXPECT_EQ(member(v, "data"), "092C010000");
    EXPECT_EQ(member(v, "decodedValue"), "300");
    EXPECT_EQ(member(v, "characteristicUUID"), "2A37");
    EXPECT_EQ(member(v, "characteristicName"), "Heart Rate Measurement");
    EXPECT_EQ(member(v, "serviceUUID"), "180D");
    EXPECT_EQ(member(v, "serviceName"), "Heart Rate");
    EXPECT_EQ(member(v, "peripheralId"), pulse());
    EXPECT_EQ(member(v, "peripheralName"), "Pulse");
    // The value's members read as properties of the data set.
    EXPECT_EQ(text(central->valueForUndefinedKey(NSString::fromUTF8("decodedValue"))), "300");
    // Bytes no codec reads keep their data and have no decoded value.
    device("notify AA:BB:CC:DD:EE:01 2A37 01");
    EXPECT_EQ(member(central->value(), "decodedValue"), "<absent>");
    EXPECT_EQ(member(central->value(), "data"), "01");
    EXPECT_EQ(failures(), 0);
}

// Configured texts are compared as UUIDs, whatever their spelling; a
// characteristic configured under one service selects it in every service;
// a text that is no UUID fails the run's scan entry instead of crashing it.
TEST_F(BluetoothCentral, ConfiguredUUIDsMatchAsUUIDs) {
    struct Case {
        std::vector<std::pair<const char *, const char *>> configured;
        std::vector<std::string> heard; // after one notification of 2A37 and 2A19
        int failures;
    } cases[] = {
        {{{"180d", "2a37"}}, {"2A37"}, 0},
        {{{"0000180D-0000-1000-8000-00805F9B34FB", "00002A37-0000-1000-8000-00805f9b34fb"}}, {"2A37"}, 0},
        // 2A19 configured under 180D selects the battery level of 180F: read, then notified.
        {{{"180D", "2A37"}, {"180F", nullptr}, {"180D", "2A19"}}, {"2A19", "2A37", "2A19"}, 0},
        {{{"180D", "not-a-uuid"}, {"18", nullptr}, {"180D", "2A37"}}, {"2A37"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configured[0].first);
        TearDown();
        SetUp();
        lines(kPeripherals);
        configure(c.configured);
        central->run();
        device("advertise AA:BB:CC:DD:EE:01 services=180D,180F");
        device("notify AA:BB:CC:DD:EE:01 2A37 0048");
        device("notify AA:BB:CC:DD:EE:01 2A19 50");
        EXPECT_EQ(heardCharacteristics(), c.heard);
        EXPECT_EQ(failures(), c.failures);
    }
}

// Direct operations address the peripheral, service and characteristic by
// UUID text; values go through the codecs, and a value the codec refuses
// writes nothing and is reported.
TEST_F(BluetoothCentral, DirectReadWriteAndNotify) {
    lines(kPeripherals);
    // Only discovered characteristics can be addressed: those configured.
    configure({{"180D", "2A38"}, {"180D", "2A39"}, {"180D", "2A37"}});
    central->run();
    device("advertise AA:BB:CC:DD:EE:01 services=180D");
    Ref<NSString> p = NSString::fromUTF8(pulse()), hr = NSString::fromUTF8("180d"),
                  control = NSString::fromUTF8("2A39");
    // The control point always writes 01, whatever it is given.
    EXPECT_TRUE(central->writeValue_forPeripheral_service_characteristic_type(NSNumber::numberWithInt(7), p,
                                                                              hr, control, 0));
    settle();
    EXPECT_EQ(radio->peripheralValue("AA:BB:CC:DD:EE:01", CBUUID::UUIDWithString(control)), Bytes{0x01});
    // Bytes pass unchanged.
    const uint8_t raw[] = {0x05, 0x06};
    EXPECT_TRUE(central->writeValue_forPeripheral_service_characteristic_type(
        NSData::dataWithBytes_length(raw, 2), p, hr, control, 0));
    settle();
    EXPECT_EQ(radio->peripheralValue("AA:BB:CC:DD:EE:01", CBUUID::UUIDWithString(control)),
              (Bytes{0x05, 0x06}));
    // A text is no value of the heart-rate codec's: nothing is written.
    EXPECT_FALSE(central->writeValue_forPeripheral_service_characteristic_type(
        NSDictionary::dictionary(), p, hr, NSString::fromUTF8("2A37"), 0));
    settle();
    EXPECT_EQ(failures(), 1);
    EXPECT_NE(text(central->errorMessage()).find("2A37"), std::string::npos);
    // Unknown parts of the address find nothing and change nothing.
    EXPECT_FALSE(
        central->readValueForPeripheral_service_characteristic(p, NSString::fromUTF8("1800"), control));
    EXPECT_FALSE(
        central->readValueForPeripheral_service_characteristic(NSString::fromUTF8("oops"), hr, control));
    // A write to a characteristic that refuses writes is the peripheral's failure.
    EXPECT_TRUE(central->writeValue_forPeripheral_service_characteristic_type(
        NSNumber::numberWithInt(1), p, hr, NSString::fromUTF8("2A38"), 0));
    settle();
    EXPECT_EQ(failures(), 2);
    EXPECT_TRUE(
        central->setNotifyValue_forPeripheral_service_characteristic(YES, p, hr, NSString::fromUTF8("2A37")));
    settle();
    device("notify AA:BB:CC:DD:EE:01 2A37 0050");
    EXPECT_EQ(member(central->value(), "decodedValue"), "80");
}

// A peripheral that drops the link is forgotten and connected again when it
// is heard again; one whose connection fails is reported and tried again;
// stop disconnects and forgets every peripheral.
TEST_F(BluetoothCentral, DisconnectionFailureAndForgetting) {
    lines(kPeripherals);
    configure({{"180D", "2A38"}});
    central->run();
    device("fail AA:BB:CC:DD:EE:01");
    device("advertise AA:BB:CC:DD:EE:01 services=180D");
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(central->knownPeripherals()->count(), 0u);
    // The same advertisement again is no new discovery for the platform;
    // a changed one (or a new scan) is.
    device("advertise AA:BB:CC:DD:EE:01 services=180D name=Pulse");
    EXPECT_EQ(heardCharacteristics().size(), 1u);
    EXPECT_EQ(central->knownPeripherals()->count(), 1u);
    device("disconnect AA:BB:CC:DD:EE:01");
    EXPECT_EQ(failures(), 2); // an unexpected disconnection is an error
    EXPECT_EQ(central->knownPeripherals()->count(), 0u);
    central->scanForPeripheralsWithConfiguredServices();
    device("advertise AA:BB:CC:DD:EE:01 services=180D name=Pulse");
    EXPECT_EQ(heardCharacteristics().size(), 2u);
    ASSERT_EQ(central->knownPeripherals()->count(), 1u);
    auto *p = dynamic_cast<CBPeripheral *>(central->knownPeripherals()->objectAtIndex(0));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state(), NSInteger(ConnectionState::Connected));
    central->stop();
    settle();
    EXPECT_EQ(central->knownPeripherals()->count(), 0u);
    EXPECT_EQ(radio->connectionState(1, pulse()), ConnectionState::Disconnected);
    EXPECT_FALSE(central->isScanning());
    // Listener event 1 ends the run; a disconnection we asked for is no failure.
    ASSERT_FALSE(listener->values.empty());
    EXPECT_EQ(listener->values.back(), nullptr);
    EXPECT_EQ(failures(), 2);
}

// A run asked for while Bluetooth is off waits and starts on power-on; a
// stop in between cancels it.
TEST_F(BluetoothCentral, PendingRunStartsOnPowerOnUnlessStopped) {
    device("power off");
    central->run();
    EXPECT_FALSE(central->isRunning());
    device("power on");
    EXPECT_TRUE(central->isRunning());
    EXPECT_TRUE(central->isScanning());
    central->stop();
    device("power off");
    central->run();
    central->stop();
    device("power on");
    EXPECT_FALSE(central->isRunning());
    EXPECT_FALSE(central->isScanning());
    EXPECT_EQ(central->state(), 5);
}

} // namespace bluetooth_central_test

// ---- what a script hears ----

namespace bluetooth_central_script_test {

using namespace pavo::bluetooth;
using pavo::dispatch::RunLoop;

// The recording class with "ShouldConnect" (logging the name, then the given
// body) and "UpdatedState" (logging the state).
std::string centralClass(const std::string &shouldConnectBody) {
    std::string c = data_test::recordingClass("Central");
    c.erase(c.rfind(".end"));
    return c +
           ".function ShouldConnect nparam=4 ntemp=8\n  LOADG r4, \"log\"\n  LOADK r5, \"ShouldConnect:\"\n"
           "  ADD r4, r4, r5\n  ADD r4, r4, r1\n  LOADK r5, \";\"\n  ADD r4, r4, r5\n  STOREG r4, \"log\"\n" +
           shouldConnectBody +
           ".end\n"
           ".function UpdatedState nparam=2 ntemp=6\n  LOADG r2, \"log\"\n  LOADK r3, \"UpdatedState:\"\n"
           "  ADD r2, r2, r3\n  ADD r2, r2, r1\n  LOADK r3, \";\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n"
           "  RET0\n.end\n.end\n";
}

class CentralScript : public data_test::DataScript {
  protected:
    pavo::hub::DeviceHub &hub = pavo::hub::deviceHub();
    std::shared_ptr<SimulatedRadio> radio;
    Ref<PAVOBluetoothCentral> central;

    void open(const std::string &shouldConnectBody) {
        pavo::device::registerTraceFormats();
        hub.reset();
        radio = SimulatedRadio::create();
        setRadio(radio);
        openProject(R"({"objects": [{"ref": "central", "name": "Central", "type": "GENERIC_OBJECT",
            "parent": "globals", "properties": {"CLASS": "PAVOBluetoothCentral"}}]})");
        std::string body = data_test::createInto(package.id("central"), "Central", "central");
        ASSERT_TRUE(DataScript::run(data_test::program(centralClass(shouldConnectBody), body)))
            << last_error();
        central = native<PAVOBluetoothCentral>("central");
        ASSERT_TRUE(central);
        Ref<NSMutableDictionary> entry = NSMutableDictionary::dictionary();
        entry->setObject_forKey(NSString::fromUTF8("180D"), NSString::fromUTF8("serviceUUID"));
        entry->setObject_forKey(NSString::fromUTF8("2A38"), NSString::fromUTF8("characteristicUUID"));
        central->setServices(NSArray::arrayWithObjects({entry.get()}));
        std::string error;
        ASSERT_TRUE(hub.loadTraceText("t.bttrace", bluetooth_central_test::kPeripherals, error)) << error;
        settle();
    }
    void TearDown() override {
        central = nullptr;
        setRadio(nullptr);
        DataScript::TearDown();
    }
    void device(const std::string &line) {
        std::string error;
        ASSERT_TRUE(hub.command("bluetooth " + line, error)) << error;
        settle();
    }
    static void settle() { RunLoop::main().advance(pavo::dispatch::fromSeconds(0.1)); }
};

// Only a closure that answers true connects; false or nothing refuses, and
// a refused peripheral is asked again when it is heard again.
TEST_F(CentralScript, ShouldConnectDecides) {
    struct Case {
        const char *body;
        bool connects;
    } cases[] = {
        {"  LOADK r4, true\n  RET r4\n", true},
        {"  LOADK r4, false\n  RET r4\n", false},
        {"  RET0\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        open(c.body);
        central->run();
        device("advertise AA:BB:CC:DD:EE:01 services=180D name=Pulse");
        device("advertise AA:BB:CC:DD:EE:01 services=180D name=Pulse");
        device("advertise AA:BB:CC:DD:EE:01 services=180D,180F name=Pulse");
        const std::string asked = "ShouldConnect:Pulse;";
        if (c.connects) {
            // Asked once: a known peripheral is not asked again.
            EXPECT_EQ(log(), "DidStart;" + asked + "NewValue;");
            EXPECT_EQ(bluetooth_central_test::member(central->value(), "decodedValue"), "1");
        } else {
            // The same advertisement is no new discovery; a changed one is.
            EXPECT_EQ(log(), "DidStart;" + asked + asked);
        }
        central->stop();
        settle();
        TearDown();
        SetUp();
    }
}

// Every change of the radio's state reaches the script with its number, and
// a run waiting for power starts with "DidStart" when it comes.
TEST_F(CentralScript, UpdatedStateAndThePendingRun) {
    open("  LOADK r4, true\n  RET r4\n");
    device("power off");
    central->run();
    device("power unauthorized");
    device("power on");
    EXPECT_EQ(log(), "UpdatedState:4;UpdatedState:3;DidStart;UpdatedState:5;");
}

} // namespace bluetooth_central_script_test
