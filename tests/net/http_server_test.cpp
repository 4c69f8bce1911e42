// The scriptable HTTP server against curl on 127.0.0.1: files, listings and
// the folder's edges, the script's answers, the POST limit, digest
// authentication, WebDAV writes and TLS. curl runs on a thread of its own
// while the main thread runs the main queue, where the script answers.
#include "../brindle/brindle_test_util.h"
#include "support/scratch_dir.h"

#include "bridge/bridge.h"
#include "kit/main_queue.h"
#include "net/HTTPServerCore.h"
#include "net/PAVOHTTPServer.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSFileManager.h"

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#endif
#endif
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
           "  STOREG r2, \"lastPath\"\n  STOREG r3, \"lastBody\"\n  LOADG r4, \"answer\"\n  RET r4\n.end\n"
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
    std::string previousData;

    void SetUp() override {
        BrindleProgramTest::SetUp();
        main_queue_mark();
        bridge_register_objc_class(vm);
        ASSERT_TRUE(run(world())) << last_error();
        fs::path base = pavo_test::scratchDir("net", "site");
        // The server keeps its body files in the data folder's tmp: the test's own.
        previousData = NSFileManager::dataFolderPath();
        NSFileManager::setDataFolderPath((base / "data").string());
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
        NSFileManager::setDataFolderPath(previousData);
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
    // Links that stay inside are followed; an index file that leads out is none.
    fs::create_symlink(root / "a.txt", root / "alias.txt");
    fs::create_directory_symlink(root / "sub", root / "inner");
    fs::create_directory(root / "trap");
    fs::create_symlink(outside / "secret", root / "trap" / "index.html");
    start();
    struct Case {
        const char *path, *expected;
    } cases[] = {
        {"/a.txt", "alpha 200"},
        {"/", "<p>home</p> 200"},
        {"/sub/b.txt?x=1", "beta 200"},
        {"/sub/../a.txt", "alpha 200"},
        {"//sub/./%62.txt", "beta 200"},
        {"/sub/x/../../sub/b.txt", "beta 200"},
        {"/missing", " 404"},
        {"/../outside/secret", " 404"},
        {"/%2e%2e/outside/secret", " 404"},
        {"/sub/%2E%2E%2F%2E%2E%2Foutside%2Fsecret", " 404"},
        {"/link/secret", " 404"},
        {"/a.txt%00.html", " 400"},
        {"/alias.txt", "alpha 200"},
        {"/inner/b.txt", "beta 200"},
        {"/trap/", " 404"},
        {"/trap/index.html", " 404"},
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

// Every uploaded file gets the mode a file the process makes gets, whether
// its body came in memory or through the private body file.
TEST_F(HTTPServerTest, UploadsOfEverySizeGetTheOrdinaryFileMode) {
    start();
    server->setShouldAcceptWebDAV(YES);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const auto ordinary = fs::perms(0666 & ~mask);
    fs::path body = root.parent_path() / "body";
    for (size_t size : {size_t(10), size_t(1048576 + 1)}) {
        std::ofstream(body, std::ios::binary | std::ios::trunc) << std::string(size, 'm');
        const std::string name = "/m" + std::to_string(size) + ".bin";
        EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -T " + body.string() + " '" + url(name) + "'"), "201");
        EXPECT_EQ(fs::status(root / name.substr(1)).permissions() & fs::perms::all, ordinary) << size;
    }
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

// --- Load, faults and hostile peers, on raw sockets

namespace http_server_test {

// A loopback connection whose reads and writes give up after a while, so no
// test can hang on a server that never answers.
int connectTo(uint16_t port, int timeoutSeconds = 30) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

bool sendAll(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}
bool sendAll(int fd, const std::string &s) {
    return sendAll(fd, s.data(), s.size());
}

// One response: its header and as much body as its Content-Length says;
// empty when the server closed (or stayed silent) first.
std::string readResponse(int fd) {
    std::string in;
    char buf[4096];
    size_t end = std::string::npos, want = 0;
    for (;;) {
        if (end == std::string::npos && (end = in.find("\r\n\r\n")) != std::string::npos) {
            end += 4;
            size_t at = in.find("Content-Length: ");
            want = at != std::string::npos && at < end ? std::stoul(in.substr(at + 16)) : 0;
        }
        if (end != std::string::npos && in.size() >= end + want) return in.substr(0, end + want);
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return end == std::string::npos ? std::string() : in;
        in.append(buf, size_t(n));
    }
}

// A header alone, for a response without a body (HEAD).
std::string readHeader(int fd) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::string();
        in.append(buf, size_t(n));
    }
    return in;
}

int statusOf(const std::string &response) {
    return response.size() > 12 && response.rfind("HTTP/1.", 0) == 0 ? std::stoi(response.substr(9, 3)) : 0;
}

// A number from /proc/self/status ("Threads:", "VmHWM:" in kB).
long procStatus(const std::string &key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Bytes the process's heap holds now. Under AddressSanitizer its allocator
// says (the resident size there also counts freed blocks it quarantines).
long heapInUseKB() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#endif
#endif
    return procStatus("VmRSS:");
}

size_t filesIn(const std::string &folder) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

class HTTPServerLoadTest : public HTTPServerTest {
  protected:
    // Runs `client` on a thread of its own while the main queue runs, so
    // the script can answer what it sends.
    void beside(const std::function<void()> &client) {
        bool done = false;
        std::thread t([&] {
            client();
            dispatch_async(dispatch_get_main_queue(), [&] { done = true; });
        });
        pavo::dispatch::RunLoop::main().runUntil([&] { return done; });
        t.join();
    }
    std::string exchange(const std::string &request) {
        std::string reply;
        beside([&] {
            int fd = connectTo(server->listeningPort());
            if (fd < 0) return;
            if (sendAll(fd, request)) reply = readResponse(fd);
            ::close(fd);
        });
        return reply;
    }
    // The server's own threads end their part of a request a moment after
    // the client has its answer.
    template <class F> bool eventually(F &&condition) {
        for (long spins = 0; spins < 20000000; ++spins) {
            if (condition()) return true;
            std::this_thread::yield();
        }
        return condition();
    }
    void withSettings(const std::function<void(pavo::net::HTTPServerSettings &)> &change) {
        pavo::net::HTTPServerSettings s = server->core().settings();
        change(s);
        server->core().setSettings(s);
    }
};

// Idle peers cost neither threads nor service: two thousand connections
// that never send a byte, then an ordinary request is answered, with the
// server's threads as many as before and its connections within the cap.
TEST_F(HTTPServerLoadTest, TwoThousandIdleConnectionsThenARequestIsAnswered) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit saved = limit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 6000) GTEST_SKIP() << "needs 6000 descriptors";
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 6000);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    start();
    long threadsBefore = procStatus("Threads:");
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        int fd = connectTo(server->listeningPort());
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    EXPECT_EQ(fetch("/a.txt"), "alpha 200");
    EXPECT_LE(procStatus("Threads:"), threadsBefore + 2);
    EXPECT_LE(server->numberOfHTTPConnections(), server->core().settings().maxConnections);
    for (int fd : idle)
        ::close(fd);
    EXPECT_EQ(fetch("/a.txt"), "alpha 200");
    server->stop();
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Near the descriptor limit the listener keeps a reserve for the rest of the
// process: connections that would take it are closed unserved, with the
// listener waiting between them as when out of descriptors, so the listener
// itself never runs the process out, files still open meanwhile, and it
// serves again once its peers are gone. The server runs in a child process
// under a low descriptor limit; 150 idle peers come at it with room for 16.
TEST_F(HTTPServerLoadTest, NearTheDescriptorLimitConnectionsAreShedAndServingRecovers) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string folder = root.string();
    char *argv[] = {const_cast<char *>(HTTP_SERVE_CHILD), folder.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, HTTP_SERVE_CHILD, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FILE *out = fdopen(fromChild[0], "r");
    unsigned port = 0;
    ASSERT_EQ(fscanf(out, "%u", &port), 1);
    struct Status {
        unsigned long long connections = ~0ull, failures = ~0ull, shed = 0, opened = 0;
    };
    auto ask = [&](const std::string &line) {
        Status s;
        std::string sent = line + "\n";
        if (::write(toChild[1], sent.data(), sent.size()) == ssize_t(sent.size()))
            fscanf(out, "%llu %llu %llu %llu", &s.connections, &s.failures, &s.shed, &s.opened);
        return s;
    };
    auto get = [&] {
        int fd = connectTo(uint16_t(port));
        std::string reply;
        if (fd >= 0 && sendAll(fd, "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")) reply = readResponse(fd);
        if (fd >= 0) ::close(fd);
        return reply;
    };
    // A bound for the waits below, which end on what the child and the
    // peers report; only a hung child reaches it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Every path once with descriptors to spare (see the child's comment), then the limit.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(statusOf(get()), 200);
    while (ask("").connections != 0 && std::chrono::steady_clock::now() < deadline) {
    }
    constexpr unsigned room = 16, reserve = pavo::net::HTTPServerCore::kDescriptorReserve;
    ask("limit " + std::to_string(reserve + room));
    auto t0 = std::chrono::steady_clock::now();
    std::vector<pollfd> peers;
    for (int i = 0; i < 150; ++i)
        if (int fd = connectTo(uint16_t(port)); fd >= 0) peers.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
    ASSERT_EQ(peers.size(), 150u);
    // Every peer is taken once the child's live connections and the peers it
    // closed (shed, or idle ones freed for newcomers) add up to all of them.
    size_t closedByChild = 0;
    Status s = ask("");
    while (closedByChild + s.connections < peers.size() && std::chrono::steady_clock::now() < deadline) {
        poll(peers.data(), peers.size(), 100);
        closedByChild = 0;
        for (const pollfd &p : peers)
            if (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) ++closedByChild;
        s = ask("");
    }
    double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(closedByChild + s.connections, peers.size()) << "the child never took every peer";
    EXPECT_EQ(s.failures, 0u) << "the listener ran the process out of descriptors";
    EXPECT_GE(s.shed, 1u);
    // (The child counts the descriptors the limit starts from with a listing that holds one more.)
    EXPECT_LE(s.connections, room + 4);
    // At least the first back-off (5 ms) after each shed: a listener that
    // spun on the queued peers would shed them far faster.
    EXPECT_LE(double(s.shed), wallMs / 5 + 1) << s.shed << " shed in " << wallMs << " ms";
    // The reserve holds: with its connections in place the child still opens files.
    EXPECT_EQ(ask("probe " + std::to_string(reserve / 2)).opened, reserve / 2);
    for (const pollfd &p : peers)
        ::close(p.fd);
    while (ask("").connections != 0 && std::chrono::steady_clock::now() < deadline) {
    }
    std::string reply = get();
    EXPECT_EQ(statusOf(reply), 200) << reply;
    EXPECT_NE(reply.find("alpha"), std::string::npos);
    ::close(toChild[1]);
    fclose(out);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A 300 MB chunked PUT streams to disk: the process's peak memory barely
// moves, the file arrives whole, and no body file is left behind.
TEST_F(HTTPServerLoadTest, ChunkedPutOfThreeHundredMegabytesKeepsMemoryFlat) {
    server->setShouldAcceptWebDAV(YES);
    start();
    constexpr size_t chunkSize = 64 * 1024, chunks = 300 * 1000 * 1000 / chunkSize;
    long before = heapInUseKB(), peak = before;
    std::string reply;
    beside([&] {
        int fd = connectTo(server->listeningPort(), 120);
        if (fd < 0) return;
        std::string chunk(chunkSize, 'x');
        bool ok = sendAll(fd, "PUT /big.bin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", chunkSize);
        for (size_t i = 0; ok && i < chunks; ++i) {
            chunk[0] = char('a' + i % 26);
            ok = sendAll(fd, size) && sendAll(fd, chunk) && sendAll(fd, "\r\n");
            if (i % 64 == 0) peak = std::max(peak, heapInUseKB());
        }
        if (ok && sendAll(fd, "0\r\n\r\n")) reply = readResponse(fd);
        ::close(fd);
    });
    EXPECT_EQ(statusOf(reply), 201) << reply;
    long growthKB = std::max(peak, heapInUseKB()) - before;
    EXPECT_LT(growthKB, 16 * 1024) << "memory grew by " << growthKB << " kB";
    std::error_code ec;
    EXPECT_EQ(fs::file_size(root / "big.bin", ec), chunks * chunkSize);
    std::ifstream in(root / "big.bin", std::ios::binary);
    in.seekg(std::streamoff((chunks - 1) * chunkSize));
    EXPECT_EQ(in.get(), 'a' + int((chunks - 1) % 26));
    EXPECT_TRUE(eventually([&] { return filesIn(server->core().bodyFolder()) == 0; }));
    fs::remove(root / "big.bin", ec);
}

// A body's file lives in a private folder and only until its response:
// a large POST the script read, a PUT moved into place, an upload cut off
// midway, and uploads past the body limit (413, announced or chunked).
TEST_F(HTTPServerLoadTest, BodyFilesArePrivateAndGoneAfterEachRequest) {
    server->setShouldAcceptWebDAV(YES);
    server->setMaxRequestContentLength(4 << 20);
    withSettings([](auto &s) { s.maxBodyBytes = 3 << 20; });
    start();
    std::string folder = server->core().bodyFolder();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    std::string big(2 << 20, 'b');
    auto sized = [&](const char *method, const std::string &path, size_t length) {
        return std::string(method) + " " + path +
               " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };

    setAnswer("<html>read</html>");
    EXPECT_EQ(statusOf(exchange(sized("POST", "/form", big.size()) + big)), 200);
    brindle_value_t body = global("lastBody");
    ASSERT_TRUE(brindle_value_isstring(body));
    std::string bodyPath(BRINDLE_AS_STRING(body)->s, BRINDLE_AS_STRING(body)->len);
    EXPECT_EQ(bodyPath.rfind(folder + "/", 0), 0u) << bodyPath;
    EXPECT_TRUE(eventually([&] { return !fs::exists(bodyPath); }));
    setAnswer(nullptr);

    EXPECT_EQ(statusOf(exchange(sized("PUT", "/up.bin", big.size()) + big)), 201);
    EXPECT_EQ(fs::file_size(root / "up.bin"), big.size());
    EXPECT_TRUE(eventually([&] { return filesIn(folder) == 0; }));

    beside([&] {
        int fd = connectTo(server->listeningPort());
        sendAll(fd, "PUT /cut.bin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n");
        sendAll(fd, big.substr(0, 1536 * 1024));
        ::close(fd);
    });
    EXPECT_TRUE(eventually([&] { return server->numberOfHTTPConnections() == 0 && filesIn(folder) == 0; }));
    EXPECT_FALSE(fs::exists(root / "cut.bin"));

    std::string huge(4 << 20, 'h');
    EXPECT_EQ(statusOf(exchange(sized("PUT", "/huge.bin", huge.size()))), 413);
    std::string chunked = "PUT /huge.bin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 4; ++i)
        chunked += "100000\r\n" + huge.substr(0, 1 << 20) + "\r\n";
    EXPECT_EQ(statusOf(exchange(chunked + "0\r\n\r\n")), 413);
    EXPECT_TRUE(eventually([&] { return filesIn(folder) == 0; }));
    EXPECT_FALSE(fs::exists(root / "huge.bin"));
}

// Peers that stall are cut off: one that never sends, one that stops inside
// its header; and past the cap with nobody idle, a newcomer is answered 503.
TEST_F(HTTPServerLoadTest, StalledPeersTimeOutAndTheCapAnswers503) {
    withSettings([](auto &s) {
        s.idleTimeout = std::chrono::milliseconds(100);
        s.headerTimeout = std::chrono::milliseconds(100);
        s.maxConnections = 2;
    });
    start();
    for (const char *sent : {"", "GET /a.txt HTTP/1.1\r\nHost:"}) {
        int fd = connectTo(server->listeningPort(), 10);
        ASSERT_GE(fd, 0);
        sendAll(fd, std::string(sent));
        char c;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "'" << sent << "' was not closed";
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        ::close(fd);
    }
    withSettings([](auto &s) { s.headerTimeout = std::chrono::seconds(30); });
    server->stop();
    start();
    std::vector<int> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(connectTo(server->listeningPort()));
        sendAll(busy.back(), "GET /a.txt HTTP/1.1\r\nHost:");
    }
    EXPECT_TRUE(eventually([&] {
        return server->numberOfHTTPConnections() == 2 && server->core().numberOfIdleConnections() == 0;
    }));
    int fd = connectTo(server->listeningPort());
    std::string refused = readResponse(fd);
    EXPECT_EQ(statusOf(refused), 503) << refused;
    ::close(fd);
    for (int b : busy)
        ::close(b);
}

// Digest answers hold once per count and only while their nonce is fresh:
// a replayed request is refused, and an expired nonce is called stale.
TEST_F(HTTPServerLoadTest, DigestNoncesCountEachRequestOnceAndExpire) {
    server->setIsPasswordProtectedForPathBlock([](NSString *) { return true; });
    server->setPasswordForUserBlock([](NSString *) -> Ref<NSString> { return "s3cret"_ns; });
    start();
    auto challenge = [&] {
        std::string reply = exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
        size_t at = reply.find("nonce=\"");
        return at == std::string::npos ? std::string() : reply.substr(at + 7, 32);
    };
    auto withAuth = [&](const std::string &nonce, const char *nc) {
        using pavo::net::md5Hex;
        std::string ha1 = md5Hex("ann:PAVOHTTPServer:s3cret"), ha2 = md5Hex("GET:/a.txt");
        std::string response = md5Hex(ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
        return exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Digest username=\"ann\", "
                        "realm=\"PAVOHTTPServer\", nonce=\"" +
                        nonce + "\", uri=\"/a.txt\", qop=auth, nc=" + nc +
                        ", cnonce=\"c0ffee\", response=\"" + response + "\"\r\n\r\n");
    };
    std::string nonce = challenge();
    ASSERT_EQ(nonce.size(), 32u);
    EXPECT_EQ(statusOf(withAuth(nonce, "00000001")), 200);
    EXPECT_EQ(statusOf(withAuth(nonce, "00000001")), 401);
    EXPECT_EQ(statusOf(withAuth(nonce, "00000002")), 200);
    withSettings([](auto &s) { s.nonceLifetime = std::chrono::seconds(0); });
    std::string stale = withAuth(challenge(), "00000001");
    EXPECT_EQ(statusOf(stale), 401);
    EXPECT_NE(stale.find("stale=true"), std::string::npos) << stale;
}

// A small file's content is sent again from memory only while the file's
// status is the one it was read under: replaced, rewritten or removed, the
// file is read again; and a file changed a moment ago is never kept, so a
// rewrite of the same length within the file system's clock tick shows too.
TEST_F(HTTPServerLoadTest, KeptFileContentNeverOutlivesAChange) {
    auto get = [&] {
        std::string reply = exchange("GET /c.txt HTTP/1.1\r\nHost: x\r\n\r\n");
        size_t end = reply.find("\r\n\r\n");
        return statusOf(reply) == 200 && end != std::string::npos ? reply.substr(end + 4)
                                                                  : std::to_string(statusOf(reply));
    };
    for (auto settle : {std::chrono::milliseconds(0), std::chrono::milliseconds(60000)}) {
        withSettings([&](auto &s) {
            s.fileCacheSettle = settle;
            s.ioThreads = 1; // one context, so one memory for every request
        });
        start();
        writeFile(root / "c.txt", "one");
        EXPECT_EQ(get(), "one");
        EXPECT_EQ(get(), "one");
        writeFile(root / "c.tmp", "two");
        fs::rename(root / "c.tmp", root / "c.txt");
        EXPECT_EQ(get(), "two");
        writeFile(root / "c.txt", "three");
        EXPECT_EQ(get(), "three");
        if (settle.count()) {
            writeFile(root / "c.txt", "THREE");
            EXPECT_EQ(get(), "THREE");
        }
        fs::remove(root / "c.txt");
        EXPECT_EQ(get(), "404");
        server->stop();
    }
}

// Responses one after another on one kept connection, byte for byte: a small
// file (read, then from memory), HEAD and GET of a file large enough to go in
// pieces, a script's redirect whose text carries a line break (it stays on
// one line), a 404, and the close a request asks for.
TEST_F(HTTPServerLoadTest, ResponsesFollowEachOtherWholeOnOneConnection) {
    withSettings([](auto &s) { s.fileCacheSettle = std::chrono::milliseconds(0); });
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i * 7 % 23);
    writeFile(root / "big.bin", big);
    start();
    std::vector<std::pair<std::string, std::string>> steps = {
        {"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nServer: PAVOHTTPServer\r\nContent-Length: 5\r\n\r\nalpha"},
        {"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nServer: PAVOHTTPServer\r\nContent-Length: 5\r\n\r\nalpha"},
        {"HEAD /big.bin HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nServer: PAVOHTTPServer\r\nContent-Length: 1048576\r\n\r\n"},
        {"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nServer: PAVOHTTPServer\r\nContent-Length: 1048576\r\n\r\n" + big},
        {"GET /go HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 302 Found\r\nServer: PAVOHTTPServer\r\nLocation: http://example.invalid/x  Set-Cookie: a=b"
         "\r\nContent-Length: 0\r\n\r\n"},
        {"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nServer: PAVOHTTPServer\r\nContent-Length: 0\r\n\r\n"},
        {"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nServer: PAVOHTTPServer\r\nConnection: close\r\nContent-Length: 5\r\n\r\nalpha"},
    };
    // The script answers only the redirect; the connection stays open between the runs.
    int fd = -1;
    std::vector<std::string> replies;
    auto run = [&](size_t from, size_t to) {
        beside([&] {
            if (fd < 0) fd = connectTo(server->listeningPort());
            for (size_t i = from; i < to && fd >= 0; ++i) {
                const std::string &request = steps[i].first;
                std::string reply;
                // HEAD's header announces a body that does not come.
                if (sendAll(fd, request))
                    reply = request.rfind("HEAD", 0) == 0 ? readHeader(fd) : readResponse(fd);
                replies.push_back(reply);
            }
        });
    };
    run(0, 4);
    setAnswer("http://example.invalid/x\r\nSet-Cookie: a=b");
    run(4, 5);
    setAnswer(nullptr);
    run(5, steps.size());
    char byte;
    bool closed = fd >= 0 && ::recv(fd, &byte, 1, 0) == 0;
    if (fd >= 0) ::close(fd);
    ASSERT_EQ(replies.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(replies[i].size(), steps[i].second.size()) << steps[i].first;
        EXPECT_TRUE(replies[i] == steps[i].second) << steps[i].first << replies[i].substr(0, 200);
    }
    EXPECT_TRUE(closed);
}

// A connection keeps the server's decisions between requests only while
// they stay the same: a block set between two requests on one kept
// connection decides the second.
TEST_F(HTTPServerLoadTest, AKeptConnectionSeesChangedDecisionsAtItsNextRequest) {
    start();
    int fd = -1;
    auto get = [&](const std::string &path) {
        std::string reply;
        beside([&] {
            if (fd < 0) fd = connectTo(server->listeningPort());
            if (fd >= 0 && sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"))
                reply = readResponse(fd);
        });
        return statusOf(reply);
    };
    EXPECT_EQ(get("/a.txt"), 200);
    server->setResponseBlock([](NSString *, NSString *, NSObject *) {
        return Ref<NSObject>(NSString::fromUTF8("http://example.invalid/x"));
    });
    EXPECT_EQ(get("/a.txt"), 302);
    server->setResponseBlock([](NSString *, NSString *, NSObject *) { return Ref<NSObject>(); });
    EXPECT_EQ(get("/a.txt"), 200);
    EXPECT_EQ(get("/sub/"), 404);
    server->setAllowDirectoryIndexForPathBlock([](NSString *) { return true; });
    EXPECT_EQ(get("/sub/"), 200);
    server->setSupportsMethodBlock([](NSString *, NSString *) { return false; });
    EXPECT_EQ(get("/a.txt"), 405);
    if (fd >= 0) ::close(fd);
}

// PROPFIND bodies that are not namespace-well-formed XML, not a propfind, or
// past the XML budgets (libxml2 compares each attribute of an element with
// every one before it) are refused; PROPPATCH values come back as they were set.
TEST_F(HTTPServerLoadTest, PropertiesParseStrictlyAndRoundTrip) {
    server->setShouldAcceptWebDAV(YES);
    start();
    auto propfind = [&](const std::string &xml) {
        return exchange("PROPFIND /a.txt HTTP/1.1\r\nHost: x\r\nDepth: 0\r\nContent-Length: " +
                        std::to_string(xml.size()) + "\r\n\r\n" + xml);
    };
    std::string attributes = "<D:propfind xmlns:D=\"DAV:\"", deep = "<D:propfind xmlns:D=\"DAV:\"><D:prop>";
    for (int i = 0; i < 20000; ++i)
        attributes += " a" + std::to_string(i) + "=\"\"";
    attributes += "><D:allprop/></D:propfind>";
    for (int i = 0; i < 200; ++i)
        deep += "<Z:a xmlns:Z=\"urn:z\">";
    for (int i = 0; i < 200; ++i)
        deep += "</Z:a>";
    deep += "</D:prop></D:propfind>";
    for (const std::string &bad :
         {std::string("<D:propfind xmlns:D=\"DAV:\"><D:prop></D:propfind>"),
          std::string("<D:propfind xmlns:D=\"DAV:\"><D:prop><b:x xmlns:b=\"\"/></D:prop></D:propfind>"),
          std::string(
              "<!DOCTYPE x [<!ENTITY e \"e\">]><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>"),
          std::string("<D:other xmlns:D=\"DAV:\"/>"), std::string("not xml"), attributes, deep})
        EXPECT_EQ(statusOf(propfind(bad)), 400) << bad.substr(0, 80);
    // A document type declaring thousands of default attributes is refused
    // where it starts: its declarations alone took libxml2 half a minute.
    std::string defaults = "<!DOCTYPE D:propfind [<!ATTLIST D:prop";
    for (int i = 0; i < 20000; ++i)
        defaults += " a" + std::to_string(i) + " CDATA \"\"";
    defaults += ">]><D:propfind xmlns:D=\"DAV:\">";
    for (int i = 0; i < 200; ++i)
        defaults += "<D:prop/>";
    defaults += "</D:propfind>";
    EXPECT_EQ(statusOf(propfind(defaults)), 400);
    std::string set = "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:set><D:prop>"
                      "<Z:colour>teal <Z:b>&amp; co</Z:b></Z:colour></D:prop></D:set></D:propertyupdate>";
    std::string patched =
        exchange("PROPPATCH /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(set.size()) +
                 "\r\n\r\n" + set);
    EXPECT_EQ(statusOf(patched), 207);
    EXPECT_NE(patched.find("200 OK"), std::string::npos) << patched;
    std::string got = propfind("<D:propfind xmlns:D=\"DAV:\"><D:prop><colour xmlns=\"urn:z\"/><missing "
                               "xmlns=\"urn:z\"/></D:prop></D:propfind>");
    EXPECT_EQ(statusOf(got), 207);
    EXPECT_NE(got.find("teal <Z:b>&amp; co</Z:b></Z:colour>"), std::string::npos) << got;
    EXPECT_NE(got.find("xmlns:Z=\"urn:z\""), std::string::npos) << got;
    EXPECT_NE(got.find("404 Not Found"), std::string::npos) << got;
}

} // namespace http_server_test
