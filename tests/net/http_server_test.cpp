// The scriptable HTTP server against curl on 127.0.0.1: files, listings and
// the folder's edges, the script's answers, the POST limit, digest
// authentication, WebDAV writes and TLS. curl runs on a thread of its own
// while the main thread runs the main queue, where the script answers.
#include "../brindle/brindle_test_util.h"
#include "support/scratch_dir.h"

#include "bridge/bridge.h"
#include "kit/main_queue.h"
#include "net/PAVOHTTPServer.h"
#include "platform/dispatch/run_loop.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace http_server_test {

namespace fs = std::filesystem;

// Site answers every request with the global "answer" and keeps the path
// and the status of the last response it heard of.
std::string world() {
    return ".class Site\n"
           ".function DidReceiveRequest nparam=4 ntemp=1\n"
           "  STOREG r2, \"lastPath\"\n  LOADG r4, \"answer\"\n  RET r4\n.end\n"
           ".function WillSendResponse nparam=6 ntemp=0\n  STOREG r4, \"lastStatus\"\n  RET0\n.end\n"
           ".function WillSendResponseError nparam=5 ntemp=0\n  STOREG r4, \"lastStatus\"\n  RET0\n.end\n"
           ".end\n"
           ".function main nparam=1 ntemp=2\n"
           "  LOADK r1, null\n  STOREG r1, \"answer\"\n"
           "  LOADG r1, \"Site\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"site\"\n  RET r1\n.end\n";
}

std::string shell(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        pclose(p);
    }
    return out;
}

void writeFile(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

Ref<PAVOHTTPServer> make() {
    Ref<PAVOHTTPServer> s = PAVOHTTPServer::alloc();
    s->init();
    return s;
}

class HTTPServerTest : public BrindleProgramTest {
  protected:
    Ref<PAVOHTTPServer> server;
    fs::path root, outside;

    void SetUp() override {
        BrindleProgramTest::SetUp();
        main_queue_mark();
        bridge_register_objc_class(vm);
        ASSERT_TRUE(run(world())) << last_error();
        fs::path base = pavo_test::scratchDir("net", "site");
        root = base / "root";
        outside = base / "outside";
        writeFile(root / "index.html", "<p>home</p>");
        writeFile(root / "a.txt", "alpha");
        writeFile(root / "sub" / "b.txt", "beta");
        writeFile(root / "sub" / ".hidden", "dot");
        writeFile(root / "sub" / "<x>&.txt", "odd");
        writeFile(outside / "secret", "secret");
        fs::create_directory_symlink(outside, root / "link");
        server = make();
        server->setDocumentRoot(NSString::fromUTF8(root.string()));
        server->setInterface("127.0.0.1"_ns);
        brindle_value_t site = global("site");
        server->setRuntimeInstance(PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(site), vm));
    }
    void TearDown() override {
        if (server) server->stop();
        server = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    void start() {
        Ref<NSError> error;
        ASSERT_TRUE(server->start_(&error)) << (error ? error->description()->utf8() : "");
    }
    std::string url(const std::string &path, const char *scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server->listeningPort()) + path;
    }
    // curl's output, run beside the main queue so the script can answer.
    std::string curl(const std::string &args) {
        std::string out;
        bool done = false;
        std::thread client([&] {
            std::string result = shell("curl -s -g --max-time 60 " + args + " 2>&1");
            dispatch_async(dispatch_get_main_queue(), [&, result] {
                out = result;
                done = true;
            });
        });
        pavo::dispatch::RunLoop::main().runUntil([&] { return done; });
        client.join();
        return out;
    }
    // "status body" of one request.
    std::string fetch(const std::string &path, const std::string &extra = "") {
        return curl(extra + " -w ' %{http_code}' '" + url(path) + "'");
    }
    void setAnswer(const char *text) {
        brindle_vm_setvalue(vm, "answer",
                            text ? brindle_string_to_value(vm, text, -1) : brindle_value_from_null());
    }
    int64_t lastStatus() {
        pavo::dispatch::RunLoop::main().runUntilIdle();
        brindle_value_t v = global("lastStatus");
        return brindle_value_isint(v) ? v.n : -1;
    }
};

// Files are served from the root; every way out of it (dot segments plain or
// encoded, a link that points outside) is not found.
TEST_F(HTTPServerTest, ServesFilesAndNeverLeavesTheRoot) {
    start();
    struct Case {
        const char *path, *expected;
    } cases[] = {
        {"/a.txt", "alpha 200"},
        {"/", "<p>home</p> 200"},
        {"/sub/b.txt?x=1", "beta 200"},
        {"/missing", " 404"},
        {"/../outside/secret", " 404"},
        {"/%2e%2e/outside/secret", " 404"},
        {"/sub/%2E%2E%2F%2E%2E%2Foutside%2Fsecret", " 404"},
        {"/link/secret", " 404"},
        {"/a.txt%00.html", " 400"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fetch(c.path, "--path-as-is"), c.expected) << c.path;
    EXPECT_EQ(curl("-I -o /dev/null -w '%{http_code} %{size_download}' '" + url("/a.txt") + "'"), "200 0");
    EXPECT_EQ(lastStatus(), 200);
}

// A listing is given only where the block allows it, escapes names, leaves
// dot files out, and is never given for a place outside the root.
TEST_F(HTTPServerTest, ListsDirectoriesEscapedAndOnlyInside) {
    server->setAllowDirectoryIndexForPathBlock([](NSString *) { return true; });
    start();
    std::string page = fetch("/sub/");
    EXPECT_NE(page.find("<TITLE>Index of /sub/</TITLE>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"/sub/b.txt\">b.txt</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"/sub/%3Cx%3E%26.txt\">&lt;x&gt;&amp;.txt</a>"), std::string::npos) << page;
    EXPECT_EQ(page.find(".hidden"), std::string::npos);
    EXPECT_EQ(page.find("<x>"), std::string::npos);
    EXPECT_EQ(fetch("/sub/%2e%2e/%2e%2e/", "--path-as-is"), " 404");
    EXPECT_EQ(fetch("/link/", "--path-as-is"), " 404");
}

// The script's answer decides first: "http…" redirects, a text with
// "<html>" in any case is the page, another text names a file or falls
// through to the built-in handling.
TEST_F(HTTPServerTest, ScriptAnswersRedirectPageFileOrFallThrough) {
    start();
    struct Case {
        const char *answer, *path, *expected;
    } cases[] = {
        {"http://example.invalid/x", "/q?a=1", " 302"},
        {"<html><b>made</b></html>", "/any", "<html><b>made</b></html> 200"},
        {"<HTML>upper</HTML>", "/any", "<HTML>upper</HTML> 200"},
        {"/sub/b.txt", "/whatever", "beta 200"},
        {"HTTP://not-a-redirect", "/a.txt", "<p>home</p> 200"}, // a URL whose path is the root
        {"no such file", "/a.txt", "alpha 200"},
        {"../outside/secret", "/nothing", " 404"},
    };
    for (const Case &c : cases) {
        setAnswer(c.answer);
        EXPECT_EQ(fetch(c.path), c.expected) << c.answer;
    }
    setAnswer("http://example.invalid/x");
    EXPECT_EQ(curl("-o /dev/null -w '%{redirect_url}' '" + url("/q?a=1") + "'"), "http://example.invalid/x");
    brindle_value_t path = global("lastPath");
    ASSERT_TRUE(brindle_value_isstring(path));
    EXPECT_EQ(std::string(BRINDLE_AS_STRING(path)->s, BRINDLE_AS_STRING(path)->len), "/q?a=1");
}

// POST is taken only below the limit; one the script does not answer is 404.
TEST_F(HTTPServerTest, PostBelowTheLimitOnly) {
    start();
    fs::path body = root.parent_path() / "body";
    for (size_t size : {size_t(1048576), size_t(1048575)}) {
        std::ofstream(body, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        std::string got = curl("-o /dev/null -w '%{http_code}' --data-binary @" + body.string() + " '" +
                               url("/post") + "'");
        EXPECT_EQ(got, size == 1048576 ? "405" : "404") << size;
    }
    setAnswer("<html>taken</html>");
    EXPECT_EQ(curl("-w ' %{http_code}' -d 'a=b' '" + url("/post") + "'"), "<html>taken</html> 200");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -H 'Transfer-Encoding: chunked' -d 'a=b' '" +
                   url("/post") + "'"),
              "405");
}

// A protected path needs digest credentials that match the user's password.
TEST_F(HTTPServerTest, DigestAuthenticationGuardsProtectedPaths) {
    server->setIsPasswordProtectedForPathBlock(
        [](NSString *path) { return path->utf8().rfind("/sub", 0) == 0; });
    server->setPasswordForUserBlock(
        [](NSString *user) -> Ref<NSString> { return user->utf8() == "ann" ? "s3cret"_ns : nullptr; });
    start();
    EXPECT_EQ(fetch("/a.txt"), "alpha 200");
    std::string challenge = curl("-D - -o /dev/null '" + url("/sub/b.txt") + "'");
    EXPECT_NE(challenge.find("401"), std::string::npos);
    EXPECT_NE(challenge.find("WWW-Authenticate: Digest realm=\""), std::string::npos) << challenge;
    EXPECT_NE(challenge.find("qop=\"auth\""), std::string::npos);
    EXPECT_EQ(fetch("/sub/b.txt", "--digest -u ann:s3cret"), "beta 200");
    EXPECT_EQ(lastStatus(), 200);
    EXPECT_EQ(fetch("/sub/b.txt", "--digest -u ann:wrong"), " 401");
    EXPECT_EQ(fetch("/sub/b.txt", "--digest -u bob:s3cret"), " 401");
    EXPECT_EQ(fetch("/sub/b.txt", "--basic -u ann:s3cret"), " 401");
}

// WebDAV writes only when enabled, keep to the root, and take a body over
// 1 MiB through a temporary file.
TEST_F(HTTPServerTest, WebDAVWritesStayInsideTheRoot) {
    start();
    auto status = [&](const std::string &args) { return curl("-o /dev/null -w '%{http_code}' " + args); };
    EXPECT_EQ(status("-T " + (root / "a.txt").string() + " '" + url("/new.txt") + "'"), "405");
    server->setShouldAcceptWebDAV(YES);
    fs::path big = root.parent_path() / "big";
    std::string content(1048576 + 4096, 'q');
    content[7] = 'Z';
    std::ofstream(big, std::ios::binary) << content;
    EXPECT_EQ(status("-T " + big.string() + " '" + url("/up/big.bin") + "'"), "409"); // no parent
    EXPECT_EQ(status("-X MKCOL '" + url("/up") + "'"), "201");
    EXPECT_EQ(status("-T " + big.string() + " '" + url("/up/big.bin") + "'"), "201");
    EXPECT_EQ(pavo_test::readFile(root / "up" / "big.bin"), content);
    EXPECT_EQ(status("-T " + big.string() + " --path-as-is '" + url("/%2e%2e/outside/x") + "'"), "403");
    EXPECT_EQ(status("-X MOVE -H 'Destination: " + url("/../outside/moved") + "' --path-as-is '" +
                     url("/a.txt") + "'"),
              "403");
    EXPECT_EQ(
        status("-X COPY -H 'Destination: " + url("/%2e%2e/outside/copied") + "' '" + url("/a.txt") + "'"),
        "403");
    EXPECT_EQ(status("-X COPY -H 'Destination: " + url("/up/a2.txt") + "' '" + url("/a.txt") + "'"), "201");
    EXPECT_EQ(pavo_test::readFile(root / "up" / "a2.txt"), "alpha");
    EXPECT_EQ(status("-X DELETE '" + url("/link/secret") + "'"), "403");
    EXPECT_EQ(status("-X DELETE '" + url("/up") + "'"), "204");
    EXPECT_TRUE(fs::exists(outside / "secret"));
    EXPECT_FALSE(fs::exists(outside / "moved"));
    EXPECT_FALSE(fs::exists(root / "up"));
    std::string props = curl("-X PROPFIND -H 'Depth: 1' '" + url("/sub/") + "'");
    EXPECT_NE(props.find("<D:href>/sub/b.txt</D:href>"), std::string::npos) << props;
    EXPECT_NE(props.find("%3Cx%3E%26.txt"), std::string::npos);
}

// With an identity the connections are TLS; curl checks the certificate
// against the host name it was made for.
TEST_F(HTTPServerTest, SecureConnectionsUseTheGivenIdentity) {
    fs::path dir = root.parent_path();
    std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -addext "
          "subjectAltName=IP:127.0.0.1 -keyout " +
          key + " -out " + cert + " 2>/dev/null");
    ASSERT_TRUE(fs::exists(cert));
    server->setShouldUseSecureConnections(YES);
    server->setSslIdentityAndCertificateBlock([key, cert] {
        return NSArray::arrayWithObjects({NSString::fromUTF8(key).get(), NSString::fromUTF8(cert).get()});
    });
    start();
    EXPECT_EQ(curl("--cacert " + cert + " -w ' %{http_code}' '" + url("/a.txt", "https") + "'"), "alpha 200");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' '" + url("/a.txt", "https") + "'"),
              "000"); // unknown issuer
}

// Without an identity block there is nothing to secure with: plain HTTP.
TEST_F(HTTPServerTest, SecureWithoutIdentityStaysPlain) {
    server->setShouldUseSecureConnections(YES);
    start();
    EXPECT_EQ(fetch("/a.txt"), "alpha 200");
}

// Connections end with their clients; a stopped server can start again; a
// port in use makes start fail.
TEST_F(HTTPServerTest, ConnectionsCloseAndTheServerRestarts) {
    start();
    EXPECT_EQ(fetch("/a.txt"), "alpha 200");
    // The server sees the client's close on its own thread, a moment later.
    for (int spins = 0; server->numberOfHTTPConnections() != 0 && spins < 50000000; ++spins)
        std::this_thread::yield();
    EXPECT_EQ(server->numberOfHTTPConnections(), 0u);
    uint16_t port = server->listeningPort();
    server->stop();
    EXPECT_FALSE(server->isRunning());
    Ref<PAVOHTTPServer> other = make();
    other->setInterface("127.0.0.1"_ns);
    other->setPort(port);
    ASSERT_TRUE(other->start_(nullptr));
    server->setPort(port);
    Ref<NSError> error;
    EXPECT_FALSE(server->start_(&error));
    EXPECT_TRUE(error);
    other->stop();
    start();
    EXPECT_EQ(fetch("/a.txt"), "alpha 200");
}

} // namespace http_server_test

namespace http_server_test {

// The WebDAV conformance suite: every failure must be one the expected
// failures file lists with its reason, and every listed one must still fail.
TEST_F(HTTPServerTest, LitmusSuitesPassButForTheListedFailures) {
    if (shell("command -v litmus").empty()) GTEST_SKIP() << "litmus is not installed (scripts/setup)";
    server->setShouldAcceptWebDAV(YES);
    start();
    std::string report;
    bool done = false;
    std::thread client([&] {
        std::string result =
            shell("cd " + root.parent_path().string() +
                  " && TESTS='basic copymove props locks http' litmus -k '" + url("/") + "' 2>&1");
        dispatch_async(dispatch_get_main_queue(), [&, result] {
            report = result;
            done = true;
        });
    });
    pavo::dispatch::RunLoop::main().runUntil([&] { return done; });
    client.join();
    std::set<std::string> failed, expected;
    std::string suite;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (size_t at = line.find("-> running `"); at != std::string::npos)
            suite = line.substr(at + 12, line.find('\'', at + 12) - at - 12);
        // Progress and result share a line, separated by carriage returns.
        if (size_t cr = line.rfind('\r'); cr != std::string::npos) line = line.substr(cr + 1);
        size_t dot = line.find(". ");
        if (line.find("FAIL") != std::string::npos && dot != std::string::npos) {
            std::string name = line.substr(dot + 2);
            name = name.substr(0, name.find_first_of(". "));
            failed.insert(suite + " " + name);
        }
    }
    std::ifstream file(std::string(PAVO_SOURCE_DIR) + "/tests/net/litmus-expected-failures.txt");
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string s, n;
        words >> s >> n;
        expected.insert(s + " " + n);
    }
    for (const char *name : {"basic", "copymove", "props", "locks", "http"})
        EXPECT_NE(report.find("-> running `" + std::string(name) + "'"), std::string::npos) << report;
    if (getenv("PAVO_LITMUS_REPORT")) std::fputs(report.c_str(), stderr);
    EXPECT_EQ(failed, expected) << report;
}

} // namespace http_server_test
