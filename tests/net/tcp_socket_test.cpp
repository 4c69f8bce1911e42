// The TCP socket against socat on 127.0.0.1: reads to a delimiter and to a
// length, the maximum read length, time-outs on the virtual clock, the
// listener's table of accepted connections, and `disconnect` against the
// forms that report. The hooks run on the socket's queue and hand what they
// saw to the main queue, where the test waits for it.
#include "net/PAVOTCPSocket.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMutableData.h"
#include "project/SystemLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tcp_socket_test {

using pavo::dispatch::RunLoop;

// A socat process whose stderr tells the port it listens on.
struct SocatServer {
    FILE *pipe = nullptr;
    uint16_t port = 0;
    int pid = 0;
    explicit SocatServer(const std::string &action, const std::string &listenOptions = "") {
        pipe = popen(
            ("echo $$; exec socat -d -d TCP-LISTEN:0,bind=127.0.0.1" + listenOptions + " " + action + " 2>&1")
                .c_str(),
            "r");
        char line[512];
        if (pipe && fgets(line, sizeof line, pipe)) pid = std::atoi(line);
        while (pipe && !port && fgets(line, sizeof line, pipe)) {
            std::string s(line);
            if (auto at = s.find("listening on AF=2 127.0.0.1:"); at != std::string::npos)
                port = uint16_t(std::stoi(s.substr(at + 28)));
        }
    }
    // socat stays while its connection does: end it before waiting for it.
    ~SocatServer() {
        if (pid > 0) kill(pid, SIGTERM);
        if (pipe) pclose(pipe);
    }
};

// A socat client that writes what it is given and keeps its connection open
// until closed.
struct SocatClient {
    FILE *pipe = nullptr;
    explicit SocatClient(uint16_t port) {
        pipe = popen(("exec socat -u - TCP:127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1").c_str(),
                     "w");
    }
    void send(const std::string &bytes) {
        fwrite(bytes.data(), 1, bytes.size(), pipe);
        fflush(pipe);
    }
    void close() {
        if (pipe) pclose(pipe);
        pipe = nullptr;
    }
    ~SocatClient() { close(); }
};

class TCPSocketTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pavo::dispatch::useVirtualClock(); }

    Ref<PAVOTCPSocket> sock;
    std::vector<std::string> seen; // what the hooks reported, in order, on the main thread

    void note(std::string what) {
        dispatch_async(dispatch_get_main_queue(), [this, what] { seen.push_back(what); });
    }
    void SetUp() override {
        sock = PAVOTCPSocket::alloc();
        sock->init();
        watch(sock.get());
    }
    void watch(PAVOTCPSocket *s) {
        s->setDidConnectToHostBlock(
            [this](PAVOTCPSocket *, NSString *host, uint16_t) { note("connect " + host->utf8()); });
        s->setDidReadDataBlock([this](PAVOTCPSocket *w, NSData *d, int64_t tag) {
            note("read " + std::to_string(tag) + " " +
                 std::string(reinterpret_cast<const char *>(d->bytes()), d->length()) +
                 (w ? "" : " (no wrapper)"));
        });
        s->setDidWriteDataBlock(
            [this](PAVOTCPSocket *, int64_t tag) { note("wrote " + std::to_string(tag)); });
        s->setDidDisconnectBlock([this](PAVOTCPSocket *w, NSError *e) {
            note("disconnect " + (w ? w->info()->utf8() : std::string("?")) + " " +
                 (e ? e->localizedDescription()->utf8() : std::string("none")));
        });
        s->setDidAcceptNewConnectionBlock([this](PAVOTCPSocket *w) { note("accept " + w->info()->utf8()); });
    }
    void waitFor(size_t count) {
        RunLoop::main().runUntil([&] { return seen.size() >= count; });
    }
    // A callback still running on the socket's queue would queue a note for a
    // fixture that is gone: quiet the hooks and wait for that callback first.
    void quiet() {
        sock->setDidConnectToHostBlock(nullptr);
        sock->setDidReadDataBlock(nullptr);
        sock->setDidWriteDataBlock(nullptr);
        sock->setDidDisconnectBlock(nullptr);
        sock->setDidAcceptNewConnectionBlock(nullptr);
        dispatch_sync(sock->myDispatchQueue(), [] {});
        sock = nullptr;
        RunLoop::main().runUntilIdle();
    }
    void TearDown() override { quiet(); }
    // A new socket for the next case of a table, heard from the start.
    void fresh() {
        quiet();
        seen.clear();
        SetUp();
    }
};

// Reads queue in order: each takes up to its delimiter or exactly its length,
// and what the peer sent in one piece is split between them.
TEST_F(TCPSocketTest, ReadsToDelimiterAndLengthFromAnEchoPeer) {
    SocatServer echo("EXEC:cat");
    ASSERT_NE(echo.port, 0);
    Ref<NSError> error;
    ASSERT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, echo.port, &error));
    sock->writeData_withTimeout_tag(NSData::fromBytes("one\r\ntwo\nthree!"), -1, 7);
    sock->readDataToData_withTimeout_tag(PAVOTCPSocket::CRLFData().get(), -1, 1);
    sock->readDataToData_withTimeout_tag(PAVOTCPSocket::LFData().get(), -1, 2);
    sock->readDataToLength_withTimeout_tag(5, -1, 3);
    waitFor(5);
    EXPECT_EQ(seen, (std::vector<std::string>{"connect 127.0.0.1", "wrote 7", "read 1 one\r\n",
                                              "read 2 two\n", "read 3 three"}));
    EXPECT_TRUE(sock->isConnected());
    EXPECT_EQ(sock->connectedPort(), echo.port);
    EXPECT_EQ(sock->info()->utf8(), "_0");
}

// A read that gathers its maximum without finding the delimiter ends the
// connection with an error instead of growing.
TEST_F(TCPSocketTest, ReadPastItsMaximumLengthDisconnects) {
    SocatServer echo("EXEC:cat");
    ASSERT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, echo.port, nullptr));
    sock->readDataToData_withTimeout_maxLength_tag(PAVOTCPSocket::LFData().get(), -1, 4, 1);
    sock->writeData_withTimeout_tag(NSData::fromBytes("abcdefgh\n"), -1, 2);
    waitFor(3);
    EXPECT_EQ(seen.back(), "disconnect _0 Read operation reached set maximum length");
}

// A read with a time-out ends in the disconnect callback once the process
// clock passes it, and not before.
TEST_F(TCPSocketTest, ReadTimesOutOnTheClock) {
    SocatServer silent("EXEC:cat");
    ASSERT_TRUE(sock->connectToHost_onPort_withTimeout_error("127.0.0.1"_ns, silent.port, 10, nullptr));
    waitFor(1);
    sock->readDataWithTimeout_tag(5, 1);
    RunLoop::main().advance(std::chrono::seconds(4));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(seen.size(), 1u);
    RunLoop::main().advance(std::chrono::seconds(2));
    waitFor(2);
    EXPECT_EQ(seen.back(), "disconnect _0 Read operation timed out");
}

// A listener numbers its connections from 1, passes its user data on, and
// drops a connection from its table when the peer closes it.
TEST_F(TCPSocketTest, ListenerKeepsATableOfAcceptedConnections) {
    sock->setUserData("srv"_ns);
    Ref<NSError> error;
    ASSERT_TRUE(sock->acceptOnInterface_port_error("127.0.0.1"_ns, 0, &error));
    uint16_t port = sock->localPort();
    ASSERT_NE(port, 0);
    SocatClient a(port);
    waitFor(1);
    SocatClient b(port);
    waitFor(2);
    SocatClient c(port);
    waitFor(3);
    EXPECT_EQ(seen, (std::vector<std::string>{"accept srv_1", "accept srv_2", "accept srv_3"}));
    EXPECT_EQ(sock->socketCounter(), 3u);
    EXPECT_EQ(sock->connectedSocketNumbers(), (std::vector<uint64_t>{1, 2, 3}));

    // The accepted connection reports through its listener, wrapper found by number.
    // Its read is asked of the table's wrapper through the hook's argument.
    b.send("hi\n");
    b.close();
    waitFor(4);
    EXPECT_EQ(seen.back(), "disconnect srv_2 Socket closed by remote peer");
    // The entry leaves the table after the hook has run, on the listener's queue.
    dispatch_sync(sock->myDispatchQueue(), [] {});
    EXPECT_EQ(sock->connectedSocketNumbers(), (std::vector<uint64_t>{1, 3}));
}

// `disconnect` reports nothing; a new connect makes the wrapper hear its
// socket again, and `disconnectAfterWriting` reports once its write is done.
TEST_F(TCPSocketTest, DisconnectIsSilentAndAReconnectReportsAgain) {
    SocatServer echo("EXEC:cat", ",fork");
    ASSERT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, echo.port, nullptr));
    waitFor(1);
    sock->disconnect();
    ASSERT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, echo.port, nullptr));
    waitFor(2);
    sock->writeData_withTimeout_tag(NSData::fromBytes("bye"), -1, 9);
    sock->disconnectAfterWriting();
    waitFor(4);
    EXPECT_EQ(seen, (std::vector<std::string>{"connect 127.0.0.1", "connect 127.0.0.1", "wrote 9",
                                              "disconnect _0 none"}));
}

// A connect that cannot happen answers NO with a reason.
TEST_F(TCPSocketTest, ConnectRefusesAnEmptyHost) {
    Ref<NSError> error;
    EXPECT_FALSE(sock->connectToHost_onPort_error(""_ns, 80, &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription()->utf8().find("Invalid host"), std::string::npos);
    EXPECT_TRUE(sock->lastError());
}

// A loopback listener that never accepts: the kernel completes connections
// into its backlog and buffers what they send.
struct RawListener {
    int fd = -1;
    uint16_t port = 0;
    RawListener(int family, uint16_t wanted = 0) {
        fd = ::socket(family, SOCK_STREAM, 0);
        sockaddr_storage ss{};
        socklen_t n;
        if (family == AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(wanted);
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            n = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(wanted);
            a->sin6_addr = in6addr_loopback;
            n = sizeof *a;
        }
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&ss), n) != 0 || ::listen(fd, 8) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &n);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    }
    ~RawListener() {
        if (fd >= 0) ::close(fd);
    }
};

// Whether a plain connect to host:port from this process gets through.
bool connects(const char *host, uint16_t port) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0) return false;
    int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
    bool ok = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::close(fd);
    freeaddrinfo(found);
    return ok;
}

bool localhostHasIPv6() {
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_INET6;
    bool has = getaddrinfo("localhost", "1", &hints, &found) == 0;
    if (found) freeaddrinfo(found);
    return has;
}

// The address families: a disabled one is refused for a numeric host at
// once and for a resolved name once it resolves; "localhost" goes to the
// preferred family when it has an address of it. Both loopback listeners
// share a port, so the connected host tells which family was used.
TEST_F(TCPSocketTest, AddressFamiliesChooseAndRefuse) {
    RawListener v4(AF_INET);
    ASSERT_NE(v4.port, 0);
    RawListener v6(AF_INET6, v4.port);
    if (v6.port == 0) GTEST_SKIP() << "no IPv6 loopback listener on the same port";
    const bool v6Named = localhostHasIPv6();
    const std::string refuseV6 = "IPv6 has been disabled and DNS lookup found no IPv4 address.";
    const std::string refuseV4 = "IPv4 has been disabled and DNS lookup found no IPv6 address.";
    struct Case {
        BOOL v4, v6, v4First;
        const char *host;
        std::string connectsTo; // the connected host, or empty
        std::string refusal;    // the error of the call, or of the disconnect when it connected nothing
    };
    const std::vector<Case> cases = {
        {YES, NO, YES, "::1", "", refuseV6},
        {NO, YES, YES, "127.0.0.1", "", refuseV4},
        {NO, NO, YES, "127.0.0.1", "",
         "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first."},
        {YES, NO, YES, "127.0.0.1", "127.0.0.1", ""},
        {NO, YES, YES, "::1", "::1", ""},
        {YES, YES, YES, "localhost", "127.0.0.1", ""},
        {YES, YES, NO, "localhost", v6Named ? "::1" : "127.0.0.1", ""},
        {NO, YES, YES, "localhost", v6Named ? "::1" : "", v6Named ? "" : refuseV4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " v4=" + std::to_string(c.v4) + " v6=" + std::to_string(c.v6) +
                     " v4First=" + std::to_string(c.v4First));
        fresh();
        sock->setIPv4Enabled(c.v4);
        sock->setIPv6Enabled(c.v6);
        sock->setIPv4PreferredOverIPv6(c.v4First);
        EXPECT_EQ(sock->isIPv4Enabled(), c.v4);
        EXPECT_EQ(sock->isIPv6Enabled(), c.v6);
        EXPECT_EQ(sock->isIPv4PreferredOverIPv6(), c.v4First);
        Ref<NSError> error;
        BOOL ok = sock->connectToHost_onPort_error(NSString::fromUTF8(c.host), v4.port, &error);
        if (!ok) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->localizedDescription()->utf8(), c.refusal);
            EXPECT_TRUE(c.connectsTo.empty());
            continue;
        }
        waitFor(1);
        if (c.connectsTo.empty()) {
            EXPECT_EQ(seen.back(), "disconnect _0 " + c.refusal);
            continue;
        }
        EXPECT_EQ(seen.back(), std::string("connect ") + c.host);
        EXPECT_EQ(sock->connectedHost()->utf8(), c.connectsTo);
        EXPECT_EQ(sock->isIPv6(), c.connectsTo == "::1");
    }
}

// A listener on every interface takes only the enabled families.
TEST_F(TCPSocketTest, ListenerAcceptsOnlyEnabledFamilies) {
    struct Case {
        BOOL v4, v6;
        bool takesV4, takesV6;
    };
    RawListener probe(AF_INET6);
    if (probe.port == 0) GTEST_SKIP() << "no IPv6 loopback";
    for (const Case &c :
         std::vector<Case>{{YES, YES, true, true}, {YES, NO, true, false}, {NO, YES, false, true}}) {
        SCOPED_TRACE("v4=" + std::to_string(c.v4) + " v6=" + std::to_string(c.v6));
        fresh();
        sock->setIPv4Enabled(c.v4);
        sock->setIPv6Enabled(c.v6);
        ASSERT_TRUE(sock->acceptOnPort_error(0, nullptr)) << sock->lastError()->utf8();
        EXPECT_EQ(connects("127.0.0.1", sock->localPort()), c.takesV4);
        EXPECT_EQ(connects("::1", sock->localPort()), c.takesV6);
    }
}

// A connect through an interface binds its local end to the interface's
// address of the peer's family; an interface that does not exist, or has no
// address of that family, is an error.
TEST_F(TCPSocketTest, ConnectViaInterface) {
    RawListener peer(AF_INET);
    ASSERT_NE(peer.port, 0);
    struct Case {
        const char *interface;
        bool accepted;         // the call's answer
        std::string localHost; // once connected; empty: the disconnect says `failure`
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"lo", true, "127.0.0.1", ""},
        {"127.0.0.1", true, "127.0.0.1", ""},
        {"localhost", true, "127.0.0.1", ""},
        {"nosuch0", false, "", "Unknown interface."},
        {"::1", true, "", "The interface has no address of the host's family."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interface);
        fresh();
        Ref<NSError> error;
        BOOL ok = sock->connectToHost_onPort_viaInterface_withTimeout_error(
            "127.0.0.1"_ns, peer.port, NSString::fromUTF8(c.interface), 5, &error);
        ASSERT_EQ(bool(ok), c.accepted);
        if (!ok) {
            EXPECT_EQ(error->localizedDescription()->utf8(), c.failure);
            EXPECT_EQ(sock->lastError()->utf8(), c.failure);
            continue;
        }
        waitFor(1);
        if (c.localHost.empty()) {
            EXPECT_EQ(seen.back(), "disconnect _0 " + c.failure);
            continue;
        }
        EXPECT_EQ(seen.back(), "connect 127.0.0.1");
        EXPECT_EQ(sock->localHost()->utf8(), c.localHost);
    }
}

// Socket address data in either layout connects, and the connected and
// local addresses read back through the class methods.
TEST_F(TCPSocketTest, ConnectByAddressData) {
    RawListener v4(AF_INET);
    RawListener v6(AF_INET6);
    ASSERT_NE(v4.port, 0);
    auto linux4 = [&] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(v4.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return NSData::dataWithBytes_length(&a, sizeof a);
    };
    auto platform4 = [&] {
        uint8_t b[16] = {16, 2, uint8_t(v4.port >> 8), uint8_t(v4.port), 127, 0, 0, 1};
        return NSData::dataWithBytes_length(b, sizeof b);
    };
    auto linux6 = [&] {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(v6.port);
        a.sin6_addr = in6addr_loopback;
        return NSData::dataWithBytes_length(&a, sizeof a);
    };
    struct Case {
        const char *name;
        Ref<NSData> address;
        std::string host; // empty: refused
        uint16_t port;
    };
    std::vector<Case> cases = {{"linux IPv4", linux4(), "127.0.0.1", v4.port},
                               {"platform IPv4", platform4(), "127.0.0.1", v4.port},
                               {"too short", NSData::fromBytes("ab"), "", 0}};
    if (v6.port) cases.push_back({"linux IPv6", linux6(), "::1", v6.port});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Ref<NSString> host;
        uint16_t port = 0;
        EXPECT_EQ(bool(PAVOTCPSocket::getHost_port_fromAddress(&host, &port, c.address.get())),
                  !c.host.empty());
        Ref<NSError> error;
        BOOL ok = sock->connectToAddress_withTimeout_error(c.address.get(), 5, &error);
        if (c.host.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error->localizedDescription()->utf8(),
                      "A valid IPv4 or IPv6 socket address was not given.");
            EXPECT_FALSE(PAVOTCPSocket::hostFromAddress(c.address.get()));
            continue;
        }
        EXPECT_EQ(host->utf8(), c.host);
        EXPECT_EQ(port, c.port);
        ASSERT_TRUE(ok);
        waitFor(1);
        EXPECT_EQ(seen.back(), "connect " + c.host);
        Ref<NSData> remote = sock->connectedAddress(), local = sock->localAddress();
        ASSERT_TRUE(remote && local);
        EXPECT_EQ(PAVOTCPSocket::hostFromAddress(remote.get())->utf8(), c.host);
        EXPECT_EQ(PAVOTCPSocket::portFromAddress(remote.get()), c.port);
        EXPECT_EQ(PAVOTCPSocket::hostFromAddress(local.get())->utf8(), c.host);
        EXPECT_EQ(PAVOTCPSocket::portFromAddress(local.get()), sock->localPort());
    }
    fresh();
    EXPECT_FALSE(sock->connectedAddress());
}

// A read to a length reports how much of it has come; a read of unknown
// length has no fraction, and nothing under way has none either. A write
// the peer does not take in whole stops part way.
TEST_F(TCPSocketTest, ProgressOfReadsAndWrites) {
    int64_t tag = -1;
    uint64_t done = 9, total = 9;
    EXPECT_TRUE(std::isnan(sock->progressOfReadReturningTag_bytesDone_total(&tag, &done, &total)));
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(total, 0u);

    SocatServer echo("EXEC:cat");
    ASSERT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, echo.port, nullptr));
    // One write, echoed in one piece: when the first read is reported the
    // rest is already buffered for the second.
    sock->writeData_withTimeout_tag(NSData::fromBytes("xyabcd"), -1, 1);
    sock->readDataToLength_withTimeout_tag(2, -1, 5);
    sock->readDataToLength_withTimeout_tag(10, -1, 6);
    waitFor(3);
    ASSERT_EQ(seen.back(), "read 5 xy");
    float f = sock->progressOfReadReturningTag_bytesDone_total(&tag, &done, &total);
    EXPECT_FLOAT_EQ(f, 0.4f);
    EXPECT_EQ(tag, 6);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(total, 10u);
    EXPECT_FLOAT_EQ(sock->progressOfRead(), 0.4f);
    sock->disconnect();

    fresh();
    sock->readDataToData_withTimeout_tag(PAVOTCPSocket::LFData().get(), -1, 7);
    RawListener sink(AF_INET);
    ASSERT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, sink.port, nullptr));
    waitFor(1);
    EXPECT_TRUE(std::isnan(sock->progressOfReadReturningTag_bytesDone_total(&tag, &done, &total)));
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(total, 0u);
    const size_t big = 64u << 20;
    sock->writeData_withTimeout_tag(NSData::fromBytes(std::string(big, 'z')), -1, 8);
    // The kernel takes what its buffers hold at once, then the write waits.
    for (int i = 0; i < 100000 && done == 0; ++i)
        f = sock->progressOfWriteReturningTag_bytesDone_total(&tag, &done, &total);
    EXPECT_EQ(tag, 8);
    EXPECT_EQ(total, big);
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, big);
    EXPECT_GT(f, 0.0f);
    EXPECT_LT(f, 1.0f);
}

// Reads into a caller's buffer write over its bytes from the offset, keep
// the others, grow it only past its end, and hand the hook only what was
// read; an offset past the end queues no read.
TEST_F(TCPSocketTest, ReadsIntoABufferAtAnOffset) {
    SocatServer echo("EXEC:cat", ",fork");
    enum Kind { any, length, delimiter };
    struct Case {
        Kind kind;
        uint64_t offset;
        std::string buffer; // afterwards; empty: the read is refused
    };
    const std::vector<Case> cases = {
        {length, 0, "abc\n456789"}, {length, 4, "0123abc\n89"}, {delimiter, 10, "0123456789abc\n"},
        {any, 2, "01abc\n6789"},        {length, 11, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(c.offset));
        fresh();
        Ref<NSMutableData> buffer = NSMutableData::dataWithData(NSData::fromBytes("0123456789").get());
        ASSERT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, echo.port, nullptr));
        waitFor(1);
        if (c.kind == length)
            sock->readDataToLength_withTimeout_buffer_bufferOffset_tag(4, -1, buffer.get(), c.offset, 3);
        else if (c.kind == delimiter)
            sock->readDataToData_withTimeout_buffer_bufferOffset_tag(PAVOTCPSocket::LFData().get(), -1,
                                                                     buffer.get(), c.offset, 3);
        else
            sock->readDataWithTimeout_buffer_bufferOffset_tag(-1, buffer.get(), c.offset, 3);
        if (c.buffer.empty()) {
            EXPECT_EQ(sock->lastError()->utf8(), "The buffer offset 11 is past the buffer's end (10 bytes).");
            EXPECT_EQ(buffer->length(), 10u);
            continue;
        }
        EXPECT_FALSE(sock->lastError());
        sock->writeData_withTimeout_tag(NSData::fromBytes("abc\n"), -1, 1);
        waitFor(3);
        EXPECT_EQ(seen.back(), "read 3 abc\n");
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer->bytes()), buffer->length()), c.buffer);
    }
}

// Backgrounding holds for a connected socket and is refused otherwise; each
// outcome is logged.
TEST_F(TCPSocketTest, EnableBackgroundingLogsItsOutcome) {
    pavo::project::SystemLogCapture capture;
    sock->enableBackgroundingOnSocket();
    SocatServer echo("EXEC:cat");
    ASSERT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, echo.port, nullptr));
    waitFor(1);
    sock->enableBackgroundingOnSocket();
    std::vector<std::string> lines;
    for (const std::string &l : capture.lines())
        if (l.find("ackgrounding") != std::string::npos) lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"Enabling backgrounding failed!",
                                               "Enabled backgrounding on socket"}));
}

} // namespace tcp_socket_test
