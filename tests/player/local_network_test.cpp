// The local-network channel: advertised with the device-information
// dictionary (seen by avahi-browse) and taking resources over its TCP
// transfer. Runs inside tests/net/avahi_namespace.py; elsewhere only the
// no-daemon case runs.
#include "net/AvahiConnection.h"
#include "player/PVDeviceCommunicator.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/objc/ClassBuilder.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace local_network_test {

namespace asio = boost::asio;
using asio::ip::tcp;
using pavo::dispatch::RunLoop;

bool inNamespace() {
    return std::getenv("PAVO_AVAHI_NAMESPACE") != nullptr;
}

class OTAReceiver : public NSObject, public PVDeviceCommunicatorProtocol {
    PAVO_OBJC_CLASS(OTAReceiver, NSObject)
  public:
    OTAReceiver() = default;
    static void registerClass(pavo::objc::ClassBuilder<OTAReceiver> &) {}
    void communicatorListeningStateChanged() override { stateChanges++; }
    void communicatorReceivingProjectDataFrom_progress(NSString *peer, NSProgress *p) override {
        startedFrom = peer->utf8();
        progress = p;
    }
    void communicatorDidReceivedProjectData_name_url_error(NSData *data, NSString *name, NSURL *url,
                                                           NSError *error) override {
        EXPECT_EQ(data, nullptr);
        Delivery d;
        d.name = name ? name->utf8() : "";
        d.failed = error != nullptr;
        if (url) {
            std::ifstream in(url->path()->utf8(), std::ios::binary);
            d.bytes.assign(std::istreambuf_iterator<char>(in), {});
            std::filesystem::remove(url->path()->utf8());
        }
        deliveries.push_back(d);
        if (onDelivery) onDelivery();
    }
    struct Delivery {
        std::string name, bytes;
        bool failed = false;
    };
    int stateChanges = 0;
    std::string startedFrom;
    Ref<NSProgress> progress;
    std::vector<Delivery> deliveries;
    std::function<void()> onDelivery;
};

PAVO_OBJC_REGISTER(OTAReceiver)

std::string resource(const std::string &peer, const std::string &name, const std::string &bytes,
                     int64_t declared = -1) {
    std::string out = "PVR1";
    auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--)
            out.push_back(char(v >> (8 * i)));
    };
    put(peer.size(), 2);
    out += peer;
    put(name.size(), 2);
    out += name;
    put(declared < 0 ? bytes.size() : uint64_t(declared), 8);
    return out + bytes;
}

// Sends on a thread of its own and reads the player's one-byte answer while the main loop runs;
// -1 when the connection closed without one.
int send(uint16_t port, const std::string &bytes, bool cut = false) {
    std::atomic<bool> done{false};
    int answer = -1;
    std::thread t([&] {
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) asio::write(s, asio::buffer(bytes), ec);
        if (!ec && cut) s.shutdown(tcp::socket::shutdown_send, ec);
        unsigned char a = 0;
        if (!ec && asio::read(s, asio::buffer(&a, 1), ec) == 1) answer = a;
        dispatch_async(dispatch_get_main_queue(), [&] { done = true; });
    });
    RunLoop::main().runUntil([&] { return done.load(); });
    t.join();
    return answer;
}

// Reads the player's answer on `s` on a thread of its own while the main loop
// runs, then waits for the player to close its side; -1 when it closed without one.
int answerOn(tcp::socket &s) {
    std::atomic<bool> done{false};
    int answer = -1;
    std::thread t([&] {
        unsigned char a = 0;
        boost::system::error_code ec;
        if (asio::read(s, asio::buffer(&a, 1), ec) == 1) answer = a;
        char rest = 0;
        while (!ec)
            s.read_some(asio::buffer(&rest, 1), ec);
        dispatch_async(dispatch_get_main_queue(), [&] { done = true; });
    });
    RunLoop::main().runUntil([&] { return done.load(); });
    t.join();
    return answer;
}

class LocalNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!inNamespace()) GTEST_SKIP() << "needs the private avahi daemon of tests/net/avahi_namespace.py";
        pavo::dispatch::useVirtualClock();
        receiver = OTAReceiver::alloc();
        communicator = PVDeviceCommunicator::alloc();
        communicator->setDelegate(receiver.get());
        communicator->setOTAListenAddress("127.0.0.1");
        communicator->setEnableOTATransfer(YES);
        ASSERT_TRUE(communicator->isListeningOnOTA());
        RunLoop::main().runUntil([&] { return communicator->otaChannel()->isAdvertising(); });
        port = communicator->otaChannel()->port();
    }
    void TearDown() override {
        if (communicator) communicator->setEnableOTATransfer(NO);
    }
    Ref<OTAReceiver> receiver;
    Ref<PVDeviceCommunicator> communicator;
    uint16_t port = 0;
};

// avahi-browse finds "_pavo-player._tcp" on the resource port, the nine keys in its TXT entries.
TEST_F(LocalNetwork, AdvertisedWithTheDeviceInformation) {
    FILE *p = popen("avahi-browse -rtp _pavo-player._tcp 2>/dev/null", "r");
    ASSERT_TRUE(p);
    std::string resolved;
    char buf[8192];
    while (std::fgets(buf, sizeof buf, p))
        if (buf[0] == '=') resolved = buf;
    pclose(p);
    ASSERT_FALSE(resolved.empty());
    EXPECT_NE(resolved.find(";127.0.0.1;" + std::to_string(port) + ";"), std::string::npos) << resolved;
    Ref<NSDictionary> info = communicator->deviceUserInfoDict();
    info->enumerateKeysAndObjectsUsingBlock([&](NSObject *key, NSObject *value, BOOL *) {
        const std::string entry =
            "\"" + key->description()->utf8() + "=" + value->description()->utf8() + "\"";
        EXPECT_NE(resolved.find(entry), std::string::npos) << entry << " in " << resolved;
    });
    EXPECT_EQ(receiver->stateChanges, 2); // listening, then advertised
}

// "<name>.102" reaches the delegate as a file with its name; others are read and ignored.
TEST_F(LocalNetwork, ProjectResourcesAreDelivered) {
    const std::string archive(300000, 'z');
    EXPECT_EQ(send(port, resource("Designer's Mac", "My App.102", archive)), 0);
    ASSERT_EQ(receiver->deliveries.size(), 1u);
    EXPECT_EQ(receiver->deliveries[0].name, "My App");
    EXPECT_EQ(receiver->deliveries[0].bytes, archive);
    EXPECT_EQ(receiver->startedFrom, "Designer's Mac");
    ASSERT_TRUE(receiver->progress);
    EXPECT_EQ(receiver->progress->fractionCompleted(), 1.0);
    EXPECT_FALSE(communicator->isReceivingData());

    for (const char *other : {"A.zip", "A.b102", "A"})
        EXPECT_EQ(send(port, resource("Mac", other, "bytes")), 3) << other;
    EXPECT_EQ(receiver->deliveries.size(), 1u);
}

// Bad headers and sizes are refused; a cut transfer ends with an error and frees the channel.
TEST_F(LocalNetwork, RefusesMalformedAndCutTransfers) {
    EXPECT_EQ(send(port, "XXXX" + resource("Mac", "A.102", "x").substr(4)), 2);
    EXPECT_EQ(send(port, resource("Mac", "A.102", "", int64_t(1) << 40)), 2);
    EXPECT_EQ(send(port, resource("Mac", "", "x")), 2);
    EXPECT_TRUE(receiver->deliveries.empty());

    EXPECT_EQ(send(port, resource("Mac", "Cut.102", "abc", 100), true), 2);
    RunLoop::main().runUntil([&] { return !receiver->deliveries.empty(); });
    EXPECT_TRUE(receiver->deliveries[0].failed);
    EXPECT_EQ(receiver->deliveries[0].name, "Cut");
    EXPECT_FALSE(communicator->isReceivingData());
    EXPECT_EQ(send(port, resource("Mac", "Later.102", "later")), 0);
    EXPECT_EQ(receiver->deliveries.back().bytes, "later");
}

// Switched off in the middle of a project: the service is withdrawn and the
// port closed at once, but the resource under way comes in whole, is
// delivered and answered as delivered; the channel goes once the sender has.
TEST_F(LocalNetwork, SwitchingOffLetsTheResourceUnderWayFinish) {
    const std::string whole = resource("Mac", "Late.102", "0123456789");
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(s, asio::buffer(whole.substr(0, whole.size() - 5)));
    RunLoop::main().runUntil(
        [&] { return receiver->progress && receiver->progress->fractionCompleted() > 0; });
    communicator->setEnableOTATransfer(NO);
    EXPECT_FALSE(communicator->isListeningOnOTA());
    EXPECT_EQ(communicator->retiredChannelCount(), 1u);
    {
        tcp::socket other(io);
        boost::system::error_code ec;
        other.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        EXPECT_TRUE(ec) << "the port is closed at once";
    }
    asio::write(s, asio::buffer(whole.substr(whole.size() - 5)));
    EXPECT_EQ(answerOn(s), 0);
    ASSERT_EQ(receiver->deliveries.size(), 1u);
    EXPECT_EQ(receiver->deliveries[0].name, "Late");
    EXPECT_EQ(receiver->deliveries[0].bytes, "0123456789");
    EXPECT_FALSE(communicator->isReceivingData());
    s.close();
    RunLoop::main().runUntil([&] { return communicator->retiredChannelCount() == 0; });
}

// Switched off while a resource that came whole is handed over (by the
// delegate itself here): its answer still goes out, and the channel then goes.
TEST_F(LocalNetwork, SwitchingOffAsTheResourceIsHandedOverStillAnswersIt) {
    receiver->onDelivery = [&] { communicator->setEnableOTATransfer(NO); };
    EXPECT_EQ(send(port, resource("Mac", "Now.102", "abc")), 0);
    ASSERT_EQ(receiver->deliveries.size(), 1u);
    EXPECT_EQ(receiver->deliveries[0].bytes, "abc");
    EXPECT_FALSE(communicator->isListeningOnOTA());
    RunLoop::main().runUntil([&] { return communicator->retiredChannelCount() == 0; });
}

// Without a daemon the channel stays off, says so once, and the loopback channel is untouched.
TEST(LocalNetworkWithoutDaemon, SaysSoAndKeepsLoopback) {
    if (inNamespace() || pavo::net::AvahiConnection::shared().available())
        GTEST_SKIP() << "an avahi daemon answers here";
    Ref<PVDeviceCommunicator> communicator = PVDeviceCommunicator::alloc();
    communicator->setPort(0);
    communicator->setEnableUSBTransfer(YES);
    testing::internal::CaptureStderr();
    communicator->setEnableOTATransfer(YES);
    communicator->setEnableOTATransfer(NO);
    communicator->setEnableOTATransfer(YES);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(communicator->isListeningOnOTA());
    EXPECT_TRUE(communicator->isListeningOnUSB());
    // Once per process: another test may have said it already.
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1) << said;
    communicator->setEnableUSBTransfer(NO);
    RunLoop::main().runUntilIdle();
}

} // namespace local_network_test
