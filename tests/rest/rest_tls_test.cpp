// REST requests over HTTPS against local peers: a server whose certificate a
// test CA signed is trusted once that CA is the trust store
// (SSL_CERT_FILE), and a self-signed one is refused.
#include "rest/PAVOHTTPClient.h"
#include "rest/PAVOHTTPConnection.h"
#include "rest/PAVOHTTPResponseDecoder.h"
#include "rest/PAVOHTTPSessionManager.h"
#include "rest_peer.h"

#include "platform/foundation/NSNumber.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace rest_tls_test {

using namespace rest_test;
namespace fs = std::filesystem;

class RestTLSTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pavo::dispatch::useVirtualClock();
        folder = new fs::path(fs::temp_directory_path() / ("pavo-rest-tls-" + std::to_string(getpid())));
        fs::create_directories(*folder);
        peer = new PythonPeer("tls_server.py", {folder->string()});
        std::istringstream(peer->firstLine()) >> signedPort >> selfSignedPort;
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
        fs::remove_all(*folder);
        delete folder;
        unsetenv("SSL_CERT_FILE");
    }
    static PythonPeer *peer;
    static fs::path *folder;
    static int signedPort, selfSignedPort;

    // A JSON GET to https://127.0.0.1:PORT/, run to its end.
    static Ref<PAVOHTTPConnection> get(int port) {
        Ref<PAVOHTTPClient> client = PAVOHTTPClient::alloc();
        client->init();
        client->setProtocol(1);
        client->setHost(NSString::fromUTF8("127.0.0.1:" + std::to_string(port)));
        Ref<PAVOHTTPConnection> r = PAVOHTTPConnection::alloc();
        r->init();
        r->setParent(client.get());
        r->setPath("/hello"_ns);
        r->setResponseSerializerType(PAVOHTTPResponseJSON);
        r->run();
        pavo::dispatch::RunLoop::main().runUntil([&] { return !r->isRunning(); });
        pavo::dispatch::RunLoop::main().runUntilIdle();
        return r;
    }
};
PythonPeer *RestTLSTest::peer = nullptr;
fs::path *RestTLSTest::folder = nullptr;
int RestTLSTest::signedPort = 0;
int RestTLSTest::selfSignedPort = 0;

// Trusted through the CA, the request decodes; without it, and for a
// self-signed server even with it, the request fails as untrusted.
TEST_F(RestTLSTest, PeersAreVerifiedAgainstTheTrustStore) {
    ASSERT_NE(signedPort, 0);
    ASSERT_NE(selfSignedPort, 0);
    const std::string ca = (*folder / "ca.pem").string();
    struct Case {
        bool trustCA;
        int port;
        bool succeeds;
    } cases[] = {{true, signedPort, true}, {false, signedPort, false}, {true, selfSignedPort, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + (c.trustCA ? " with the test CA" : " without it"));
        if (c.trustCA)
            setenv("SSL_CERT_FILE", ca.c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE"); // the machine's own store, which lacks the test CA
        Ref<PAVOHTTPConnection> r = get(c.port);
        if (c.succeeds) {
            ASSERT_FALSE(r->error()) << r->error()->description()->utf8();
            EXPECT_EQ(jsonText(r->value().get()), R"({"secure":true})");
            EXPECT_EQ(r->statusCode(), 200);
        } else {
            ASSERT_TRUE(r->error());
            EXPECT_FALSE(r->value());
            const NSInteger code = r->error()->code();
            EXPECT_TRUE(code == pavo::rest::kURLErrorServerCertificateUntrusted ||
                        code == pavo::rest::kURLErrorSecureConnectionFailed)
                << code;
        }
    }
}

} // namespace rest_tls_test
