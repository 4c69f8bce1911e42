// The BlueZ radio against a fake BlueZ on a private bus (bluez_fake_test.sh
// starts both; run alone, the test is skipped): the probe, a scan with a
// service filter, a connection, discovery with handles from the object
// paths, a read, a notification and a write.
#include "platform/bluetooth/BluezRadio.h"
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pavo::bluetooth {
namespace {

// Lists that only grow keep the order of arrival, and the test reads them by index. Error text is
// joined straight on to the event word, so an empty error leaves exactly "written" while a failure
// makes a longer string that breaks the equality check.
struct Heard : CentralDelegate {
    std::vector<Advertisement> ads;
    std::vector<std::string> events;
    std::vector<RemoteService> services;
    std::vector<RemoteCharacteristic> characteristics;
    std::vector<Bytes> values;
    void discovered(const Advertisement &a) override { ads.push_back(a); }
    void connected(const std::string &) override { events.push_back("connected"); }
    void connectFailed(const std::string &, const ErrorText &e) override { events.push_back("failed " + e); }
    void disconnected(const std::string &, const ErrorText &e) override { events.push_back("disconnected" + e); }
    void servicesDiscovered(const std::string &, const std::vector<RemoteService> &l, const ErrorText &) override {
        // The newest list replaces the one before. The error is dropped here, so a discovery that
        // fails with an empty list shows up as a wait that runs out.
        services = l;
    }
    void characteristicsDiscovered(const std::string &, uint16_t, const std::vector<RemoteCharacteristic> &l,
                                   const ErrorText &) override {
        characteristics = l;
    }
    void valueUpdated(const std::string &, uint16_t, const Bytes &v, const ErrorText &) override {
        values.push_back(v);
    }
    void valueWritten(const std::string &, uint16_t, const ErrorText &e) override {
        events.push_back("written" + e);
    }
    void notifyStateChanged(const std::string &, uint16_t, bool on, const ErrorText &e) override {
        events.push_back(std::string(on ? "notifying" : "not notifying") + e);
    }
};

// Another process answers on its own time: wait for it, with a bound.
bool waitFor(const std::function<bool()> &done) {
    // The steady clock measures real time, which is what the other process runs on, and is not
    // moved by a change of the system's date.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // The loop is drained before the check, so that callbacks already queued on the main
        // thread count in this round.
        dispatch::RunLoop::main().runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(BluezRadio, ScansConnectsReadsWritesAndHearsNotifications) {
    if (!std::getenv("PAVO_FAKE_BLUEZ")) GTEST_SKIP() << "runs under bluez_fake_test.sh";
    std::shared_ptr<Radio> radio = openBluezRadio(2000);
    ASSERT_TRUE(radio);
    EXPECT_EQ(radio->name(), "bluez");
    EXPECT_EQ(radio->state(), RadioState::PoweredOn);
    auto heard = std::make_shared<Heard>();
    ClientId client = radio->addCentral(heard);
    // The true lets repeats of the same device through; the second report, which differs in its
    // RSSI, is what the wait below needs.
    radio->startScan(client, {{CBUUID::UUIDWithString(NSString::fromUTF8("180D"))}, true});
    ASSERT_TRUE(waitFor([&] { return heard->ads.size() >= 2; })); // known at once, then its new RSSI
    // Computed here from the two addresses, so the check does not lean on what the radio reported.
    const std::string belt = peripheralIdentifier("00:11:22:33:44:55", "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(heard->ads[0].peripheral, belt);
    EXPECT_EQ(heard->ads[0].localName.value_or(""), "Belt");
    EXPECT_EQ(heard->ads[0].rssi, -58);
    EXPECT_EQ(heard->ads[1].rssi, -61);
    ASSERT_EQ(heard->ads[0].serviceUUIDs.size(), 1u);
    EXPECT_EQ(heard->ads[0].serviceUUIDs[0]->UUIDString()->utf8(), "180D");
    radio->connect(client, belt);
    ASSERT_TRUE(waitFor([&] { return !heard->events.empty(); }));
    EXPECT_EQ(heard->events[0], "connected");
    EXPECT_EQ(radio->connectionState(client, belt), ConnectionState::Connected);
    radio->discoverServices(client, belt, {});
    ASSERT_TRUE(waitFor([&] { return !heard->services.empty(); }));
    EXPECT_EQ(heard->services[0].handle, 0x0a);
    // The handle just checked is the key for this step: discovery goes from service 0x0a to its
    // characteristics, and 0x0b then serves the read and the notification.
    radio->discoverCharacteristics(client, belt, 0x0a, {});
    ASSERT_TRUE(waitFor([&] { return heard->characteristics.size() == 2; }));
    EXPECT_EQ(heard->characteristics[0].handle, 0x0b);
    EXPECT_EQ(heard->characteristics[0].uuid->UUIDString()->utf8(), "2A37");
    EXPECT_EQ(heard->characteristics[0].properties, kPropertyRead | kPropertyNotify);
    EXPECT_EQ(heard->characteristics[1].properties, kPropertyWrite);
    radio->readValue(client, belt, 0x0b);
    ASSERT_TRUE(waitFor([&] { return heard->values.size() == 1; }));
    EXPECT_EQ(heard->values[0], (Bytes{0x00, 0x48}));
    radio->setNotify(client, belt, 0x0b, true);
    // Read results and notifications both land in values, so the read has to be waited for first;
    // only then does a size of 2 mean that a notification came.
    ASSERT_TRUE(waitFor([&] { return heard->values.size() == 2; }));
    EXPECT_EQ(heard->values[1], (Bytes{0x00, 0x50}));
    radio->writeValue(client, belt, 0x0e, {0x01}, WriteType::WithResponse);
    // Three events are due by now: connected, notifying, written. The wait for the notified value
    // did not look at events, so "notifying" is checked only here.
    ASSERT_TRUE(waitFor([&] { return heard->events.size() >= 3; }));
    EXPECT_EQ(heard->events[1], "notifying");
    EXPECT_EQ(heard->events[2], "written");
    radio->disconnect(client, belt);
    ASSERT_TRUE(waitFor([&] { return heard->events.size() >= 4; }));
    // A disconnection that was asked for carries no error text, or the string would be longer.
    EXPECT_EQ(heard->events[3], "disconnected");
    radio->removeClient(client);
}

} // namespace
} // namespace pavo::bluetooth
