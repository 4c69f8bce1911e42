// TLS on the TCP socket against openssl s_server and s_client on 127.0.0.1,
// with certificates made for the run: a peer whose chain and name hold is
// secured, a wrong name or an unknown issuer is refused unless the trust hook
// says otherwise, and a listener secures its accepted connections with an
// identity read from a PKCS#12 file.
#include "net/PAVOTCPSocket.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tcp_tls_test {

using pavo::dispatch::RunLoop;
namespace fs = std::filesystem;

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p) pclose(p);
    return out;
}

// A trusted CA and a server certificate for pavo.test and 127.0.0.1; a
// second CA nobody trusts and a certificate of its own for the same names.
struct Certificates {
    fs::path dir;
    Certificates() {
        char tmpl[] = "/tmp/pavo-tls-XXXXXX";
        dir = mkdtemp(tmpl);
        std::string d = dir.string();
        std::string script = "cd " + d +
                             " && printf 'subjectAltName=DNS:pavo.test,IP:127.0.0.1\\n' > ext"
                             " && for ca in ca rogue; do"
                             "  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                             "   -keyout $ca.key -out $ca.pem -days 2 -subj /CN=$ca-authority || exit 1;"
                             "  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                             "   -keyout $ca-srv.key -out $ca-srv.csr -subj /CN=pavo.test || exit 1;"
                             "  openssl x509 -req -in $ca-srv.csr -CA $ca.pem -CAkey $ca.key -CAcreateserial"
                             "   -out $ca-srv.pem -days 2 -extfile ext || exit 1;"
                             " done"
                             " && openssl pkcs12 -export -inkey ca-srv.key -in ca-srv.pem -certfile ca.pem"
                             "   -passout pass:sesame -out srv.p12"
                             " && echo made";
        made = run("(" + script + ") 2>/dev/null").find("made") != std::string::npos;
    }
    ~Certificates() { fs::remove_all(dir); }
    std::string path(const char *name) const { return (dir / name).string(); }
    bool made = false;
};

// openssl s_server serving one connection, answering each line reversed
// (and closing with close_notify on "CLOSE"); its output names its port and,
// with -state, the alerts it reads and writes.
struct TLSServer {
    FILE *pipe = nullptr;
    int pid = 0;
    uint16_t port = 0;
    TLSServer(const std::string &cert, const std::string &key) {
        pipe = popen(("echo $$; exec openssl s_server -accept 127.0.0.1:0 -naccept 1 -rev -state -cert " +
                      cert + " -key " + key + " 2>&1")
                         .c_str(),
                     "r");
        char line[512];
        if (pipe && fgets(line, sizeof line, pipe)) pid = std::atoi(line);
        while (pipe && !port && fgets(line, sizeof line, pipe)) {
            std::string s(line);
            if (auto at = s.find("ACCEPT 127.0.0.1:"); at != std::string::npos)
                port = uint16_t(std::stoi(s.substr(at + 17)));
        }
    }
    ~TLSServer() {
        if (pid > 0) kill(pid, SIGTERM);
        if (pipe) pclose(pipe);
    }
    // Its output up to its end, which comes with the end of the one
    // connection it serves.
    std::string untilClosed() {
        std::string out;
        char line[512];
        while (pipe && fgets(line, sizeof line, pipe))
            out += line;
        return out;
    }
};

// A socket whose hooks note what they hear in a list of its own, so a late
// callback of an earlier case never lands in a later one.
struct Probe {
    Ref<PAVOTCPSocket> sock = PAVOTCPSocket::alloc();
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    Probe() {
        sock->init();
        auto note = [list = seen](std::string what) {
            dispatch_async(dispatch_get_main_queue(), [list, what] { list->push_back(what); });
        };
        sock->setDidSecureBlock(
            [note](PAVOTCPSocket *s) { note(s->isSecure() ? "secured" : "secured but not secure"); });
        sock->setDidReadDataBlock([note](PAVOTCPSocket *, NSData *d, int64_t) {
            note("read " + std::string(reinterpret_cast<const char *>(d->bytes()), d->length()));
        });
        sock->setDidDisconnectBlock([note](PAVOTCPSocket *, NSError *e) {
            note("disconnect " + (e ? e->localizedDescription()->utf8() : std::string("none")));
        });
    }
    ~Probe() {
        sock->setDidSecureBlock(nullptr);
        sock->setDidReadDataBlock(nullptr);
        sock->setDidDisconnectBlock(nullptr);
        sock->setDidReceiveTrustBlock(nullptr);
        sock->setDidAcceptNewConnectionBlock(nullptr);
        dispatch_sync(sock->myDispatchQueue(), [] {});
        sock = nullptr;
        RunLoop::main().runUntilIdle();
    }
    // Connects to a server with the named CA's certificate, secures with the
    // settings and says a line; answers what was heard: the secured report
    // (if any) and then the answer or the disconnect.
    std::vector<std::string> talk(const std::string &ca, NSDictionary *settings) {
        TLSServer server(certs->path((ca + "-srv.pem").c_str()), certs->path((ca + "-srv.key").c_str()));
        EXPECT_NE(server.port, 0);
        EXPECT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, server.port, nullptr));
        sock->startTLS(settings);
        sock->writeData_withTimeout_tag(NSData::fromBytes("hello\n"), -1, 1);
        sock->readDataToData_withTimeout_tag(PAVOTCPSocket::LFData().get(), -1, 2);
        RunLoop::main().runUntil([&] {
            return !seen->empty() &&
                   (seen->back().rfind("read", 0) == 0 || seen->back().rfind("disconnect", 0) == 0);
        });
        return *seen;
    }
    static inline Certificates *certs = nullptr;
};

class TCPTLSTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pavo::dispatch::useVirtualClock();
        Probe::certs = new Certificates;
        // The default trust store is OpenSSL's; the run's CA stands in for the system's.
        setenv("SSL_CERT_FILE", Probe::certs->path("ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("SSL_CERT_FILE");
        delete Probe::certs;
        Probe::certs = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(Probe::certs->made); }
};

// Verification is on by default, by the host connected to or the name the
// settings give; a failure names what failed and nothing is read or written.
TEST_F(TCPTLSTest, PeersAreVerifiedByNameAndIssuer) {
    struct Case {
        const char *ca;
        const char *peerName; // none: the host connected to
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"ca", nullptr, {"secured", "read olleh\n"}},
        {"ca", "pavo.test", {"secured", "read olleh\n"}},
        {"ca",
         "wrong.test",
         {"disconnect TLS handshake failed: certificate verify failed: hostname mismatch"}},
        {"rogue",
         nullptr,
         {"disconnect TLS handshake failed: certificate verify failed: unable to get local issuer "
          "certificate"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ca) + " " + (c.peerName ? c.peerName : "(host)"));
        Probe probe;
        Ref<NSMutableDictionary> settings =
            c.peerName ? PAVOTCPSocket::tlsSettings_setPeerName(nullptr, NSString::fromUTF8(c.peerName).get())
                       : nullptr;
        EXPECT_EQ(probe.talk(c.ca, settings.get()), c.heard);
    }
}

// With manual evaluation the hook decides: it sees the failed check and may
// go on anyway; without a hook only a chain that held goes on.
TEST_F(TCPTLSTest, ManualTrustLetsTheHookDecide) {
    Ref<NSMutableDictionary> manual = PAVOTCPSocket::tlsSettings_setManuallyEvaluateTrust(nullptr, YES);
    {
        Probe probe;
        auto judged = std::make_shared<std::pair<long, uint32_t>>();
        probe.sock->setDidReceiveTrustBlock([judged](PAVOTCPSocket *, NSDictionary *trust, int32_t,
                                                     uint32_t r, std::function<void(BOOL)> completion) {
            judged->first = dynamic_cast<NSNumber *>(trust->objectForKey("verifyResult"_ns))->longValue();
            judged->second = r;
            completion(YES);
        });
        EXPECT_EQ(probe.talk("rogue", manual.get()), (std::vector<std::string>{"secured", "read olleh\n"}));
        EXPECT_NE(judged->first, 0);
        EXPECT_EQ(judged->second, 5u);
    }
    for (const char *ca : {"rogue", "ca"}) {
        SCOPED_TRACE(ca);
        Probe probe;
        std::vector<std::string> heard = probe.talk(ca, manual.get());
        if (std::string(ca) == "ca")
            EXPECT_EQ(heard, (std::vector<std::string>{"secured", "read olleh\n"}));
        else
            EXPECT_EQ(heard, (std::vector<std::string>{"disconnect TLS trust was refused"}));
    }
}

// A clean close says close_notify and reads the peer's: ours after the
// queued writes (quiet or reported), the peer's answered with ours and
// reported as the peer's close; a peer gone without one is a truncation.
TEST_F(TCPTLSTest, CloseNotifyEndsASecuredConnection) {
    enum class End { disconnect, afterWriting, peerCloses, peerKilled };
    struct Case {
        End end;
        const char *heard;      // the disconnect report, or none for a quiet one
        const char *serverSaw;  // in s_server's output, or none
        const char *serverSent; // likewise
    };
    const Case cases[] = {
        {End::disconnect, nullptr, "SSL3 alert read:warning:close notify",
         "SSL3 alert write:warning:close notify"},
        {End::afterWriting, "disconnect none", "SSL3 alert read:warning:close notify",
         "SSL3 alert write:warning:close notify"},
        {End::peerCloses, "disconnect Socket closed by remote peer", "SSL3 alert read:warning:close notify",
         "SSL3 alert write:warning:close notify"},
        {End::peerKilled, "disconnect TLS connection truncated: the peer closed without close_notify",
         nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.end));
        Probe probe;
        TLSServer server(Probe::certs->path("ca-srv.pem"), Probe::certs->path("ca-srv.key"));
        ASSERT_NE(server.port, 0);
        PAVOTCPSocket *sock = probe.sock.get();
        ASSERT_TRUE(sock->connectToHost_onPort_error("127.0.0.1"_ns, server.port, nullptr));
        sock->startTLS(nullptr);
        sock->writeData_withTimeout_tag(NSData::fromBytes("hello\n"), -1, 1);
        sock->readDataToData_withTimeout_tag(PAVOTCPSocket::LFData().get(), -1, 2);
        RunLoop::main().runUntil([&] { return probe.seen->size() >= 2; });
        ASSERT_EQ(*probe.seen, (std::vector<std::string>{"secured", "read olleh\n"}));
        switch (c.end) {
        case End::disconnect:
            sock->writeData_withTimeout_tag(NSData::fromBytes("bye\n"), -1, 3);
            sock->disconnect();
            break;
        case End::afterWriting:
            sock->writeData_withTimeout_tag(NSData::fromBytes("bye\n"), -1, 3);
            sock->disconnectAfterWriting();
            break;
        case End::peerCloses: sock->writeData_withTimeout_tag(NSData::fromBytes("CLOSE\n"), -1, 3); break;
        case End::peerKilled: kill(server.pid, SIGKILL); break;
        }
        std::string out = server.untilClosed();
        if (c.serverSaw) EXPECT_NE(out.find(c.serverSaw), std::string::npos) << out;
        if (c.serverSent) EXPECT_NE(out.find(c.serverSent), std::string::npos) << out;
        if (c.heard) {
            RunLoop::main().runUntil([&] { return probe.seen->size() >= 3; });
            EXPECT_EQ(probe.seen->back(), c.heard);
        } else {
            // The close is over once the socket's queue and the main queue have run.
            dispatch_sync(sock->myDispatchQueue(), [] {});
            RunLoop::main().runUntilIdle();
            EXPECT_EQ(probe.seen->size(), 2u);
        }
        EXPECT_FALSE(sock->isConnected());
    }
}

// A listener's accepted connection secures with the identity of a PKCS#12
// file; s_client checks the chain and the name against the run's CA.
TEST_F(TCPTLSTest, AcceptedConnectionServesTLSToSClient) {
    Certificates *certs = Probe::certs;
    Ref<NSMutableDictionary> identity = PAVOTCPSocket::tlsSettings_setCertificatePath_keyPassword(
        nullptr, NSString::fromUTF8(certs->path("srv.p12")).get(), "sesame"_ns);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->count(), 2u);
    EXPECT_FALSE(PAVOTCPSocket::tlsSettings_setCertificatePath_keyPassword(
        nullptr, NSString::fromUTF8(certs->path("srv.p12")).get(), "wrong"_ns));
    EXPECT_FALSE(PAVOTCPSocket::tlsSettings_setCertificatePath_keyPassword(
        nullptr, NSString::fromUTF8(certs->path("ca.pem")).get(), nullptr));

    Probe probe;
    PAVOTCPSocket *sock = probe.sock.get();
    sock->setDidAcceptNewConnectionBlock([identity](PAVOTCPSocket *accepted) {
        accepted->startTLS(identity.get());
        accepted->readDataToData_withTimeout_tag(PAVOTCPSocket::LFData().get(), -1, 1);
    });
    // The answer is written on the socket's queue; the main thread is busy
    // reading s_client's output meanwhile.
    sock->setDidReadDataBlock([](PAVOTCPSocket *accepted, NSData *, int64_t) {
        accepted->writeData_withTimeout_tag(NSData::fromBytes("pong\n"), -1, 2);
        accepted->disconnectAfterWriting();
    });
    ASSERT_TRUE(sock->acceptOnInterface_port_error("127.0.0.1"_ns, 0, nullptr));
    std::string out =
        run("printf 'ping\\n' | openssl s_client -connect 127.0.0.1:" + std::to_string(sock->localPort()) +
            " -CAfile " + certs->path("ca.pem") +
            " -verify_return_error -verify_hostname pavo.test -quiet -ign_eof -state 2>&1");
    EXPECT_NE(out.find("pong"), std::string::npos) << out;
    // The answer is followed by a clean close, not a cut connection.
    EXPECT_NE(out.find("SSL3 alert read:warning:close notify"), std::string::npos) << out;
    EXPECT_NE(out.find("verify return:1"), std::string::npos) << out;
    EXPECT_EQ(out.find("verify error"), std::string::npos) << out;
}

} // namespace tcp_tls_test
