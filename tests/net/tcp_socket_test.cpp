// The TCP socket against socat on 127.0.0.1: reads to a delimiter and to a
// length, the maximum read length, time-outs on the virtual clock, the
// listener's table of accepted connections, and `disconnect` against the
// forms that report. The hooks run on the socket's queue and hand what they
// saw to the main queue, where the test waits for it.
#include "net/PAVOTCPSocket.h"
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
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
    void TearDown() override {
        sock->setDidConnectToHostBlock(nullptr);
        sock->setDidReadDataBlock(nullptr);
        sock->setDidWriteDataBlock(nullptr);
        sock->setDidDisconnectBlock(nullptr);
        sock->setDidAcceptNewConnectionBlock(nullptr);
        dispatch_sync(sock->myDispatchQueue(), [] {});
        sock = nullptr;
        RunLoop::main().runUntilIdle();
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

} // namespace tcp_socket_test
