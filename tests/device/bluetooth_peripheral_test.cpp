// The app's own Bluetooth peripheral against remote centrals scripted on
// the simulated radio: what it publishes and advertises, the answers to read
// and write requests with their ATT result codes, values set through the
// codecs and sent to subscribers with the resend queue, and the run that
// waits for Bluetooth.
#include "device/DeviceTraces.h"
#include "device/bluetooth/PAVOBluetoothPeripheral.h"
#include "platform/bluetooth/SimulatedRadio.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bluetooth_peripheral_test {

using namespace pavo::bluetooth;
using pavo::dispatch::RunLoop;

std::string hex(const Bytes &bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        char t[3];
        std::snprintf(t, sizeof t, "%02X", b);
        out += t;
    }
    return out;
}

Ref<NSDictionary> characteristic(const char *uuid, unsigned properties, unsigned permissions,
                                 const char *format = nullptr, const char *description = nullptr) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSString::fromUTF8(uuid), NSString::fromUTF8("UUID"));
    d->setObject_forKey(NSNumber::numberWithUnsignedInt(properties), NSString::fromUTF8("properties"));
    d->setObject_forKey(NSNumber::numberWithUnsignedInt(permissions), NSString::fromUTF8("permissions"));
    if (format) d->setObject_forKey(NSString::fromUTF8(format), NSString::fromUTF8("format"));
    if (description)
        d->setObject_forKey(NSString::fromUTF8(description), NSString::fromUTF8("userDescription"));
    return d;
}

Ref<NSDictionary> service(const char *uuid, std::vector<Ref<NSDictionary>> characteristics) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSString::fromUTF8(uuid), NSString::fromUTF8("UUID"));
    d->setObject_forKey(NSNumber::numberWithBool(YES), NSString::fromUTF8("isPrimary"));
    std::vector<Ref<NSObject>> list(characteristics.begin(), characteristics.end());
    d->setObject_forKey(NSArray::arrayWithVector(list), NSString::fromUTF8("characteristics"));
    return d;
}

struct Answer {
    std::string op, uuid;
    int result;
    std::string value;
};

class BluetoothPeripheral : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        pavo::device::registerTraceFormats();
        hub.reset();
        radio = SimulatedRadio::create();
        setRadio(radio);
        answers = hub.subscribe(kCentralAnswerChannel, [this](const pavo::hub::Sample &s) {
            heard.push_back({s.text("op"), s.text("uuid"), int(s.number("result")), hex(s.bytes)});
        });
        peripheral = Ref<PAVOBluetoothPeripheral>(
            dynamic_cast<PAVOBluetoothPeripheral *>(PAVOBluetoothPeripheral::alloc()->init().get()));
    }
    void TearDown() override {
        peripheral = nullptr;
        answers.reset();
        setRadio(nullptr);
        pavo::dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        hub.reset();
    }
    void device(const std::string &line) {
        std::string error;
        ASSERT_TRUE(hub.command("bluetooth " + line, error)) << error;
        RunLoop::main().advance(pavo::dispatch::fromSeconds(0.1));
    }
    void publish(std::vector<Ref<NSDictionary>> services) {
        std::vector<Ref<NSObject>> list(services.begin(), services.end());
        peripheral->setValue_forUndefinedKey(NSArray::arrayWithVector(list), NSString::fromUTF8("services"));
        peripheral->setValue_forUndefinedKey(NSString::fromUTF8("Pavo Pulse"),
                                             NSString::fromUTF8("peripheralName"));
        peripheral->run();
        RunLoop::main().runUntilIdle();
    }
    Answer last() { return heard.empty() ? Answer{"<none>", "", -1, ""} : heard.back(); }
    Bytes stored(const char *uuid) {
        Ref<CBCharacteristic> c = peripheral->publishedCharacteristic(NSString::fromUTF8(uuid));
        if (!c || !c->value()) return {};
        const auto *p = static_cast<const uint8_t *>(c->value()->bytes());
        return Bytes(p, p + c->value()->length());
    }

    pavo::hub::DeviceHub &hub = pavo::hub::deviceHub();
    std::shared_ptr<SimulatedRadio> radio;
    std::unique_ptr<pavo::hub::Subscription> answers;
    std::vector<Answer> heard;
    Ref<PAVOBluetoothPeripheral> peripheral;
};

// Reads answer the stored value from the offset; the read property and the
// readable permission are checked before the offset.
TEST_F(BluetoothPeripheral, ReadRequestsAndTheirResultCodes) {
    publish(
        {service("180D", {characteristic("2A38", kPropertyRead, kPermissionReadable),
                          characteristic("2A39", kPropertyWrite, kPermissionWriteable | kPermissionReadable),
                          characteristic("2A19", kPropertyRead, kPermissionWriteable)})});
    peripheral->setValue_forCharacteristicUUID(NSNumber::numberWithInt(0x0102), NSString::fromUTF8("2A38"));
    peripheral->setValue_forCharacteristicUUID(NSNumber::numberWithInt(9), NSString::fromUTF8("2A19"));
    EXPECT_EQ(stored("2A38"), Bytes{0x02}); // one byte: the codec narrows
    struct Case {
        const char *line;
        int result;
        const char *value;
    } cases[] = {
        {"central C1 read 2A38", kATTSuccess, "02"},
        {"central C1 read 2a38 offset=1", kATTSuccess, ""}, // at the end: empty
        {"central C1 read 2A38 offset=2", kATTInvalidOffset, ""},
        {"central C1 read 2A39", kATTReadNotPermitted, ""},          // no read property
        {"central C1 read 2A39 offset=9", kATTReadNotPermitted, ""}, // ... before the offset
        {"central C1 read 2A19", kATTReadNotPermitted, ""},          // not readable
        {"central C1 read 2A37", kATTReadNotPermitted, ""},          // not published
    };
    for (const Case &c : cases) {
        device(c.line);
        EXPECT_EQ(last().op, "read") << c.line;
        EXPECT_EQ(last().result, c.result) << c.line;
        EXPECT_EQ(last().value, c.value) << c.line;
    }
}

// Writes: a single request replaces the value, a long write in pieces
// stores their concatenation, and a refused write changes nothing.
TEST_F(BluetoothPeripheral, WriteRequestsAndTheirResultCodes) {
    const unsigned both = kPropertyWrite | kPropertyWriteWithoutResponse;
    struct Case {
        const char *line;
        unsigned properties, permissions;
        int result; // -1: no answer due
        const char *stored;
    } cases[] = {
        {"central C1 write 2A39 0A0B", kPropertyWrite, kPermissionWriteable, kATTSuccess, "0A0B"},
        {"central C1 write 2A39 0102 2A39 0304@2 2A39 05@4", kPropertyWrite, kPermissionWriteable,
         kATTSuccess, "0102030405"},
        {"central C1 write 2A39 0102 2A39 03@5", kPropertyWrite, kPermissionWriteable, kATTInvalidOffset,
         "FF"},
        {"central C1 write 2A39 0A", kPropertyWrite, kPermissionReadable, kATTWriteNotPermitted, "FF"},
        {"central C1 write 2A39 0A", kPropertyRead, kPermissionWriteable, kATTWriteNotPermitted, "FF"},
        // A write request to a characteristic that only takes commands is refused...
        {"central C1 write 2A39 0A", kPropertyWriteWithoutResponse, kPermissionWriteable,
         kATTWriteNotPermitted, "FF"},
        // ... and a command to one that only takes requests is dropped unanswered.
        {"central C1 write 2A39 0A response=no", kPropertyWrite, kPermissionWriteable, -1, "FF"},
        {"central C1 write 2A39 0A response=no", both, kPermissionWriteable, -1, "0A"},
        // One stored value cannot take a batch for two characteristics.
        {"central C1 write 2A39 01 2A38 02@0", kPropertyWrite, kPermissionWriteable, kATTWriteNotPermitted,
         "FF"},
        {"central C1 write 2A37 01", kPropertyWrite, kPermissionWriteable, kATTWriteNotPermitted, "FF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        publish({service("180D", {characteristic("2A39", c.properties, c.permissions),
                                  characteristic("2A38", c.properties, c.permissions)})});
        Ref<CBCharacteristic> ch = peripheral->publishedCharacteristic(NSString::fromUTF8("2A39"));
        ASSERT_TRUE(ch);
        const uint8_t ff = 0xFF;
        ch->setValue(NSData::dataWithBytes_length(&ff, 1));
        device(c.line);
        if (c.result < 0) {
            // The stack acknowledges nothing of a command; only the value tells.
            EXPECT_EQ(last().result, kATTSuccess);
        } else {
            EXPECT_EQ(last().op, "write");
            EXPECT_EQ(last().result, c.result);
        }
        EXPECT_EQ(hex(stored("2A39")), c.stored);
    }
}

// What run publishes: valid services only, with their descriptors, and
// advertising under the configured name; a description without a valid
// service publishes nothing but still counts as running.
TEST_F(BluetoothPeripheral, RunPublishesTheDescription) {
    publish({service("nope", {characteristic("2A37", kPropertyNotify, 0)}),
             service("180D",
                     {characteristic("2A37", kPropertyNotify, 0, "04", "Pulse"),
                      characteristic("zz", kPropertyRead, kPermissionReadable),
                      characteristic("2A38", kPropertyRead, kPermissionReadable, "0x010203040506070809")})});
    EXPECT_TRUE(peripheral->isRunning());
    EXPECT_TRUE(peripheral->isAdvertising());
    EXPECT_TRUE(peripheral->publishedCharacteristic(NSString::fromUTF8("2A37")));
    EXPECT_TRUE(peripheral->publishedCharacteristic(NSString::fromUTF8("2A38")));
    EXPECT_FALSE(peripheral->publishedCharacteristic(NSString::fromUTF8("zz")));
    peripheral->stop();
    EXPECT_FALSE(peripheral->isAdvertising());
    // Stopped, the services are gone from the radio: centrals find nothing.
    device("central C1 read 2A38");
    EXPECT_EQ(last().result, kATTReadNotPermitted);
    TearDown();
    SetUp();
    publish({service("nope", {characteristic("2A37", kPropertyNotify, 0)})});
    EXPECT_TRUE(peripheral->isRunning());
    EXPECT_FALSE(peripheral->isAdvertising());
    // A setter does not run it again while it counts as running.
    peripheral->setValue_forCharacteristicUUID(NSNumber::numberWithInt(1), NSString::fromUTF8("2A37"));
    EXPECT_FALSE(peripheral->isAdvertising());
}

// Values set by the script reach the subscribed centrals through the codec;
// what the radio cannot take waits and goes out in order when it has room;
// a value the codec refuses is neither stored nor sent.
TEST_F(BluetoothPeripheral, NotificationsWithTheResendQueue) {
    publish(
        {service("180D", {characteristic("2A37", kPropertyNotify | kPropertyRead, kPermissionReadable)})});
    device("central C1 subscribe 2A37");
    device("central C2 subscribe 2A37");
    heard.clear();
    peripheral->setValue_forCharacteristicUUID(NSNumber::numberWithInt(72), NSString::fromUTF8("2A37"));
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].op, "notified");
    EXPECT_EQ(heard[0].value, "0948000000");
    device("central C2 unsubscribe 2A37");
    device("queue full");
    heard.clear();
    peripheral->setValue_forCharacteristicUUID(NSNumber::numberWithInt(80), NSString::fromUTF8("2A37"));
    peripheral->setValue_forCharacteristicUUID(NSNumber::numberWithInt(81), NSString::fromUTF8("2A37"));
    peripheral->setValue_forCharacteristicUUID(NSString::fromUTF8("not a rate"), NSString::fromUTF8("2A37"));
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(peripheral->pendingUpdates(), 3u); // "not a rate" reads as 0, as texts do for number codecs
    device("queue ready");
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].value, "0950000000");
    EXPECT_EQ(heard[1].value, "0951000000");
    EXPECT_EQ(peripheral->pendingUpdates(), 0u);
    heard.clear();
    // A dictionary is nothing the heart-rate codec takes.
    peripheral->setValue_forCharacteristicUUID(NSDictionary::dictionary(), NSString::fromUTF8("2A37"));
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(hex(stored("2A37")), "0900000000");
}

TEST_F(BluetoothPeripheral, PendingRunStartsOnPowerOnUnlessStopped) {
    device("power off");
    publish({service("180D", {characteristic("2A37", kPropertyNotify, 0)})});
    EXPECT_FALSE(peripheral->isRunning());
    device("power on");
    EXPECT_TRUE(peripheral->isRunning());
    EXPECT_TRUE(peripheral->isAdvertising());
    peripheral->stop();
    device("power off");
    peripheral->run();
    peripheral->stop();
    device("power on");
    EXPECT_FALSE(peripheral->isRunning());
    EXPECT_FALSE(peripheral->isAdvertising());
}

} // namespace bluetooth_peripheral_test
