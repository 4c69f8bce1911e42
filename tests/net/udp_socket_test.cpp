// The UDP socket on 127.0.0.1: datagrams to a host and to the connected peer
// with their tags back, filters both ways, receiving once or continuously,
// closing, and the refusals that answer NO at once. Multicast and broadcast
// run inside a network namespace the test makes (loopback up with multicast,
// and a veth pair whose broadcast address loops back to this host), so
// nothing leaves the machine.
#include "net/NetIO.h"
#include "net/PAVOUDPSocket.h"
#include "platform/dispatch/dispatch.h"
#include "support/scratch_dir.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace udp_socket_test {

// The run inside the namespace takes every test its filter names, whichever
// shard of the outer run started it.
const std::string kWholeRun = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE ";

using pavo::dispatch::RunLoop;

std::string bytes(NSData *d) {
    return std::string(reinterpret_cast<const char *>(d->bytes()), d->length());
}

// A socket whose hooks note what they hear, on the main thread, in a list of
// its own.
struct Probe {
    Ref<PAVOUDPSocket> sock = PAVOUDPSocket::alloc();
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    Probe() {
        sock->init();
        auto note = [list = seen](std::string what) {
            dispatch_async(dispatch_get_main_queue(), [list, what] { list->push_back(what); });
        };
        sock->setDidSendDataBlock([note](int64_t tag) { note("sent " + std::to_string(tag)); });
        sock->setDidNotSendDataBlock([note](int64_t tag, NSError *e) {
            note("not sent " + std::to_string(tag) + " " + e->localizedDescription()->utf8());
        });
        sock->setDidReceiveDataBlock([note](NSData *d, NSData *from, NSObject *context) {
            note("got " + bytes(d) + " from " + PAVOUDPSocket::hostFromAddress(from)->utf8() +
                 (context ? " " + context->description()->utf8() : std::string()));
        });
        sock->setDidConnectToAddressBlock([note](NSData *a) {
            note("connected " + PAVOUDPSocket::hostFromAddress(a)->utf8() + ":" +
                 std::to_string(PAVOUDPSocket::portFromAddress(a)));
        });
        sock->setDidNotConnectWithErrorBlock([note](NSError *) { note("not connected"); });
        sock->setDidCloseBlock(
            [note](NSError *e) { note(e ? "closed " + e->localizedDescription()->utf8() : "closed"); });
    }
    ~Probe() {
        sock->setDidSendDataBlock(nullptr);
        sock->setDidNotSendDataBlock(nullptr);
        sock->setDidReceiveDataBlock(nullptr);
        sock->setDidConnectToAddressBlock(nullptr);
        sock->setDidNotConnectWithErrorBlock(nullptr);
        sock->setDidCloseBlock(nullptr);
        dispatch_sync(sock->myDispatchQueue(), [] {});
        sock = nullptr;
        RunLoop::main().runUntilIdle();
    }
    void waitFor(size_t n) {
        RunLoop::main().runUntil([&] { return seen->size() >= n; });
    }
    uint16_t bindLoopback() {
        Ref<NSError> error;
        EXPECT_TRUE(sock->bindToPort_interface_error(0, "127.0.0.1"_ns, &error));
        return sock->localPort();
    }
};

class UDPSocketTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pavo::dispatch::useVirtualClock(); }
};

// A datagram to a host reaches the receiver unchanged (bytes that are no
// UTF-8 included) with the sender's address; the sender hears its tag.
TEST_F(UDPSocketTest, DatagramsToAHostArriveWithTheSendersAddress) {
    Probe rx, tx;
    uint16_t port = rx.bindLoopback();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(rx.sock->beginReceiving_error(nullptr));
    tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes("hello"), "127.0.0.1"_ns, port, -1, 4);
    tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes("\xff\xfe"), "localhost"_ns, port, 5, 5);
    tx.waitFor(2);
    rx.waitFor(2);
    EXPECT_EQ(*tx.seen, (std::vector<std::string>{"sent 4", "sent 5"}));
    EXPECT_EQ(*rx.seen,
              (std::vector<std::string>{"got hello from 127.0.0.1", "got \xff\xfe from 127.0.0.1"}));
    EXPECT_EQ(rx.sock->localHost()->utf8(), "127.0.0.1");
    EXPECT_TRUE(rx.sock->isIPv4());
    EXPECT_NE(tx.sock->localPort(), 0); // the first send bound it
}

// Connected, a socket sends to its peer by tag alone; unconnected, the same
// call ends in the not-sent callback with that tag.
TEST_F(UDPSocketTest, SendsToTheConnectedPeer) {
    Probe rx, tx, loner;
    uint16_t port = rx.bindLoopback();
    ASSERT_TRUE(rx.sock->receiveOnce_error(nullptr));
    ASSERT_TRUE(tx.sock->connectToHost_onPort_error("127.0.0.1"_ns, port, nullptr));
    tx.waitFor(1);
    tx.sock->sendData_withTag(NSData::fromBytes("ping"), 9);
    tx.waitFor(2);
    rx.waitFor(1);
    EXPECT_EQ(*tx.seen, (std::vector<std::string>{"connected 127.0.0.1:" + std::to_string(port), "sent 9"}));
    EXPECT_EQ(rx.seen->front(), "got ping from 127.0.0.1");
    EXPECT_TRUE(tx.sock->isConnected());
    EXPECT_EQ(tx.sock->connectedPort(), port);

    loner.sock->sendData_withTag(NSData::fromBytes("lost"), 3);
    loner.waitFor(1);
    EXPECT_EQ(loner.seen->front(), "not sent 3 Socket not connected; give a host.");
}

// receiveOnce delivers one datagram; the next waits, in order, for the next ask.
TEST_F(UDPSocketTest, ReceiveOnceTakesOneDatagramAtATime) {
    Probe rx, tx;
    uint16_t port = rx.bindLoopback();
    ASSERT_TRUE(rx.sock->receiveOnce_error(nullptr));
    for (const char *text : {"one", "two"})
        tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes(text), "127.0.0.1"_ns, port, -1, 0);
    tx.waitFor(2);
    rx.waitFor(1);
    // The second datagram is in by now: its send was reported. It still waits.
    dispatch_sync(rx.sock->myDispatchQueue(), [] {});
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(rx.seen->size(), 1u);
    ASSERT_TRUE(rx.sock->receiveOnce_error(nullptr));
    rx.waitFor(2);
    EXPECT_EQ(*rx.seen, (std::vector<std::string>{"got one from 127.0.0.1", "got two from 127.0.0.1"}));
}

// A receive filter drops what it refuses and hands its context on; a send
// filter stops a datagram (reported as sent), and setting no send filter
// keeps the one there while no receive filter removes the receive filter.
TEST_F(UDPSocketTest, FiltersDropAndAnnotateDatagrams) {
    Probe rx, tx;
    uint16_t port = rx.bindLoopback();
    dispatch_queue_t q = dispatch_queue_create("filters", DISPATCH_QUEUE_SERIAL);
    rx.sock->setReceiveFilter_withQueue(
        [](NSData *d, NSData *, Ref<NSObject> *context) {
            *context = NSString::fromUTF8("ctx");
            return bytes(d) != "drop";
        },
        q);
    tx.sock->setSendFilter_withQueue_isAsynchronous(
        [](NSData *d, NSData *, int64_t) { return bytes(d) != "secret"; }, q, NO);
    tx.sock->setSendFilter_withQueue_isAsynchronous(nullptr, q, NO);
    ASSERT_TRUE(rx.sock->beginReceiving_error(nullptr));
    for (const char *text : {"drop", "secret", "keep"})
        tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes(text), "127.0.0.1"_ns, port, -1, 1);
    tx.waitFor(3);
    rx.waitFor(1);
    rx.sock->setReceiveFilter_withQueue_isAsynchronous(nullptr, nullptr, YES);
    tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes("drop"), "127.0.0.1"_ns, port, -1, 2);
    rx.waitFor(2);
    EXPECT_EQ(*rx.seen, (std::vector<std::string>{"got keep from 127.0.0.1 ctx", "got drop from 127.0.0.1"}));
}

// What cannot be done answers NO with a reason at once.
TEST_F(UDPSocketTest, RefusalsAnswerAtOnce) {
    Probe s;
    Ref<NSError> error;
    EXPECT_FALSE(s.sock->receiveOnce_error(&error));
    EXPECT_FALSE(s.sock->joinMulticastGroup_error("239.1.2.3"_ns, &error));
    EXPECT_EQ(error->localizedDescription()->utf8(), "Must bind a socket before joining a multicast group.");
    s.bindLoopback();
    EXPECT_FALSE(s.sock->bindToPort_error(0, &error));
    EXPECT_EQ(error->localizedDescription()->utf8(), "Cannot bind a socket more than once.");
    EXPECT_FALSE(s.sock->joinMulticastGroup_error("10.0.0.1"_ns, &error));
    EXPECT_FALSE(s.sock->connectToHost_onPort(""_ns, 1));
    EXPECT_TRUE(s.sock->lastError());
    EXPECT_FALSE(s.sock->bindToPort_interface(0, "no-such-interface"_ns));
    EXPECT_EQ(s.sock->lastError()->utf8(), "Unknown interface.");
}

// info is the user data's description or empty; closing reports once, and
// after the queued sends when asked so.
TEST_F(UDPSocketTest, CloseReportsOnceAfterTheQueuedSends) {
    Probe rx, tx;
    EXPECT_EQ(tx.sock->info()->utf8(), "");
    tx.sock->setUserData("beacon"_ns);
    EXPECT_EQ(tx.sock->info()->utf8(), "beacon");
    uint16_t port = rx.bindLoopback();
    tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes("last"), "127.0.0.1"_ns, port, -1, 8);
    tx.sock->closeAfterSending();
    tx.waitFor(2);
    tx.sock->close();
    dispatch_sync(tx.sock->myDispatchQueue(), [] {});
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*tx.seen, (std::vector<std::string>{"sent 8", "closed"}));
    EXPECT_TRUE(tx.sock->isClosed());
}

// Address data: a sockaddr's bytes, read back by the class operations.
TEST_F(UDPSocketTest, AddressDataReadsBack) {
    Ref<NSData> v4 = pavo::net::addressData("127.0.0.1", 5353), v6 = pavo::net::addressData("::1", 80);
    EXPECT_EQ(PAVOUDPSocket::hostFromAddress(v4.get())->utf8(), "127.0.0.1");
    EXPECT_EQ(PAVOUDPSocket::portFromAddress(v4.get()), 5353);
    EXPECT_TRUE(PAVOUDPSocket::isIPv4Address(v4.get()));
    EXPECT_TRUE(PAVOUDPSocket::isIPv6Address(v6.get()));
    EXPECT_FALSE(PAVOUDPSocket::hostFromAddress(NSData::fromBytes("xx").get()));
    Ref<NSString> host;
    uint16_t port = 0;
    int32_t family = 0;
    EXPECT_TRUE(PAVOUDPSocket::getHost_port_family_fromAddress(&host, &port, &family, v6.get()));
    EXPECT_EQ(host->utf8() + " " + std::to_string(port), "::1 80");
    EXPECT_EQ(family, AF_INET6);
}

// Runs the UDPNamespace tests again in a network namespace of their own.
TEST_F(UDPSocketTest, MulticastAndBroadcastInANamespace) {
    if (getenv("PAVO_IN_NETNS")) GTEST_SKIP() << "already inside";
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string log = (pavo_test::scratchDir("net", "netns") / "run.log").string();
    std::string setup = "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"
                        " && ip link add v0 type veth peer name v1 && ip addr add 10.9.0.1/24 brd + dev v0"
                        " && ip link set v1 up && ip link set v0 up";
    std::string command = "unshare -n sh -c '" + setup + " && PAVO_IN_NETNS=1 exec " + kWholeRun + self +
                          " --gtest_filter=UDPNamespace.*' > " + log + " 2>&1";
    int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << "see " << log;
    if (status == 0) std::filesystem::remove(log);
}

class UDPNamespace : public UDPSocketTest {
  protected:
    void SetUp() override {
        if (!getenv("PAVO_IN_NETNS")) GTEST_SKIP() << "runs inside the namespace only";
    }
};

// A member of a group hears what is sent to it; after leaving it hears only
// what is sent to its own address.
TEST_F(UDPNamespace, MulticastReachesTheGroupsMembers) {
    Probe rx, tx;
    Ref<NSError> error;
    ASSERT_TRUE(rx.sock->bindToPort_error(0, &error));
    uint16_t port = rx.sock->localPort();
    ASSERT_TRUE(rx.sock->joinMulticastGroup_onInterface_error("239.255.7.7"_ns, "lo"_ns, &error))
        << error->localizedDescription()->utf8();
    ASSERT_TRUE(rx.sock->beginReceiving_error(nullptr));
    tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes("to the group"), "239.255.7.7"_ns, port,
                                                  -1, 1);
    rx.waitFor(1);
    EXPECT_EQ(rx.seen->front().rfind("got to the group from ", 0), 0u) << rx.seen->front();
    ASSERT_TRUE(rx.sock->leaveMulticastGroup_onInterface_error("239.255.7.7"_ns, "lo"_ns, &error));
    tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes("left"), "239.255.7.7"_ns, port, -1, 2);
    tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes("direct"), "127.0.0.1"_ns, port, -1, 3);
    rx.waitFor(2);
    EXPECT_EQ(rx.seen->back(), "got direct from 127.0.0.1");
}

// Sending to a broadcast address needs broadcast enabled; then the
// datagram reaches a socket of this host listening on that port.
TEST_F(UDPNamespace, BroadcastNeedsEnabling) {
    Probe rx, tx;
    ASSERT_TRUE(rx.sock->bindToPort_error(0, nullptr));
    uint16_t port = rx.sock->localPort();
    ASSERT_TRUE(rx.sock->beginReceiving_error(nullptr));
    tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes("all?"), "10.9.0.255"_ns, port, -1, 1);
    tx.waitFor(1);
    EXPECT_EQ(tx.seen->front(), "not sent 1 Permission denied");
    ASSERT_TRUE(tx.sock->enableBroadcast_error(YES, nullptr));
    tx.sock->sendData_toHost_port_withTimeout_tag(NSData::fromBytes("all!"), "10.9.0.255"_ns, port, -1, 2);
    rx.waitFor(1);
    EXPECT_EQ(rx.seen->front(), "got all! from 10.9.0.1");
}

} // namespace udp_socket_test
