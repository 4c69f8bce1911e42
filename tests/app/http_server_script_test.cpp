// A running app's script serves a folder over HTTP and WebDAV on loopback:
// whatever document root it names, nothing outside the app's own folders is
// read or written (the machine's files, the player's data folder, another
// app's folder), and a folder of its own is served.
#include "shell_fixture.h"

#include "data/PAVOFileManager.h"
#include "net/PAVOHTTPServer.h"
#include "platform/dispatch/dispatch.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace http_server_script_test {
using namespace shell_test;
namespace fs = std::filesystem;

// The button's action: a server into "site" on 127.0.0.1 with WebDAV on,
// its document root the global "root", started.
std::string program() {
    return ".function startServer nparam=1 ntemp=4\n"
           "  LOADG r1, \"PAVOHTTPServer\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"site\"\n"
           "  LOADG r1, \"site\"\n  LOADK r2, \"interface\"\n  LOADK r3, \"127.0.0.1\"\n  STORE r3, r1, r2\n"
           "  LOADG r1, \"site\"\n  LOADK r2, \"shouldAcceptWebDAV\"\n  LOADK r3, true\n  STORE r3, r1, r2\n"
           "  LOADG r1, \"site\"\n  LOADK r2, \"documentRoot\"\n  LOADG r3, \"root\"\n  STORE r3, r1, r2\n"
           "  LOADG r1, \"site\"\n  LOADK r2, \"start\"\n  LOAD r1, r1, r2\n  LOADG r2, \"site\"\n"
           "  CALL r1, r1, 1\n  RET0\n.end\n";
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

class HTTPServerScriptTest : public ShellTest {
  protected:
    // curl run beside the main queue, where the script's events answer.
    std::string curl(const std::string &args) {
        std::string out;
        std::atomic<bool> done{false};
        std::thread client([&] {
            out = shell("curl -s -g --path-as-is --max-time 30 " + args + " 2>&1");
            done = true;
            dispatch_async(dispatch_get_main_queue(), [] {});
        });
        pavo::dispatch::RunLoop::main().runUntil([&] { return done.load(); });
        client.join();
        return out;
    }
    PAVOHTTPServer *site() const { return dynamic_cast<PAVOHTTPServer *>(native("site")); }
};

TEST_F(HTTPServerScriptTest, ARootOutsideTheAppServesNothingOfIt) {
    run(packageDescription(vmcodeOf(
        firstLightProgram("  LOADG r1, \"startServer\"\n  LOADK r2, null\n  CALL r1, r1, 1\n", program()))));
    ASSERT_TRUE(app->isRunning());
    Ref<MKProject> project = app->project();
    ASSERT_TRUE(project);
    Ref<NSURL> docsURL = PAVOFileManager::URLForDirectory_project(PAVODirectoryDocuments, project.get());
    ASSERT_TRUE(docsURL);
    const fs::path docs = docsURL->path()->utf8();
    // Another app's folder beside this one's, and a file of the player's own.
    const fs::path other = data / "BBBB-2222";
    fs::create_directories(other);
    std::ofstream(other / "secret.txt") << "other app";
    std::ofstream(data / "Keychain.plist") << "player";
    fs::create_directories(docs / "www");
    std::ofstream(docs / "www" / "index.html") << "mine";
    fs::create_directory_symlink("/", docs / "escape");
    const std::string otherName = other.filename().string();

    struct Case {
        std::string root;
    } cases[] = {
        {"/"},
        {"/etc"},
        {data.string()},
        {other.string()},
        {"../"},
        {"www/../.."},
        {"file:///"},
        {"file://localhost/"},
        {"escape"},
        {(docs / "escape").string()},
        {"/proc/self/root" + docs.string()},
    };
    for (const Case &c : cases) {
        brindle_vm_setvalue(app->vm(), "root", brindle_string_to_value(app->vm(), c.root.c_str(), -1));
        dynamic_cast<ShellButton *>(native("button1"))->tap();
        idle();
        ASSERT_TRUE(site() && site()->isRunning()) << c.root;
        const std::string base = "http://127.0.0.1:" + std::to_string(site()->listeningPort());
        for (const std::string &path :
             {std::string("/etc/hostname"), "/" + otherName + "/secret.txt", std::string("/Keychain.plist"),
              std::string("/hostname"), std::string("/../../etc/hostname")})
            EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' '" + base + path + "'"), "404") << c.root << path;
        curl("-o /dev/null -T - '" + base + "/" + otherName + "/planted.txt' < /dev/null");
        EXPECT_FALSE(fs::exists(other / "planted.txt")) << c.root;
        EXPECT_FALSE(fs::exists(data / "planted.txt")) << c.root;
        site()->stop();
        idle();
    }
    // A folder of the app's own is served, named relative to its documents.
    brindle_vm_setvalue(app->vm(), "root", brindle_string_to_value(app->vm(), "www", -1));
    dynamic_cast<ShellButton *>(native("button1"))->tap();
    idle();
    ASSERT_TRUE(site() && site()->isRunning());
    const std::string base = "http://127.0.0.1:" + std::to_string(site()->listeningPort());
    EXPECT_EQ(curl("'" + base + "/index.html'"), "mine");
    EXPECT_EQ(site()->documentRoot()->utf8(), fs::weakly_canonical(docs / "www").string());
    site()->stop();
    idle();
}

} // namespace http_server_script_test
