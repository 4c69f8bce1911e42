// The data folder's open-URL socket in one process: requests answered by a
// handler on the main queue, a socket left by a player that died replaced,
// a second listener refused, the folder kept closed to others; and the
// desktop entry's quoting and the schemes the player may take over.
#include "OpenUrlSocket.h"
#include "UrlHandler.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace open_url_socket_test {

namespace fs = std::filesystem;
using namespace pavo::player;

struct Sent {
    int status = -1;
    bool taken = false;
    std::string error;
};

// Sends from another thread while the main queue runs, as a player's would.
Sent sendWhileRunning(const std::string &data, const std::string &url) {
    Sent sent;
    std::atomic<bool> done{false};
    std::thread client([&] {
        sent.status = sendOpenURL(data, url, &sent.taken, &sent.error);
        done = true;
        dispatch_async(dispatch_get_main_queue(), [] {}); // wakes the loop
    });
    pavo::dispatch::RunLoop::main().runUntil([&] { return done.load(); });
    client.join();
    return sent;
}

class OpenUrlSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        data =
            (fs::path(PAVO_BINARY_DIR) / "tests" / ("open-url-socket-" + std::to_string(getpid()))).string();
        fs::remove_all(data);
        fs::create_directories(data);
    }
    void TearDown() override { fs::remove_all(data); }
    std::string data;
};

TEST_F(OpenUrlSocket, RequestsReachTheHandlerOnTheMainQueue) {
    OpenUrlListener listener;
    std::vector<std::string> seen;
    std::string error;
    ASSERT_TRUE(listener.start(
        data,
        [&](const std::string &url, bool *taken, std::string *why) {
            seen.push_back(url);
            if (url == "pavo://refuse") return *why = "refused here", false;
            *taken = url != "pavo://decline";
            return true;
        },
        &error))
        << error;
    struct stat st {};
    ASSERT_EQ(stat((data + "/.sockets").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((data + "/.sockets/open-url").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Sent taken = sendWhileRunning(data, "pavo://back?code=1&state=s");
    EXPECT_EQ(taken.status, 0) << taken.error;
    EXPECT_TRUE(taken.taken);
    Sent declined = sendWhileRunning(data, "pavo://decline");
    EXPECT_EQ(declined.status, 0);
    EXPECT_FALSE(declined.taken);
    Sent refused = sendWhileRunning(data, "pavo://refuse");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.error, "refused here");
    // Checked before anything is sent.
    for (const std::string &bad : {std::string(), std::string("a b"), std::string("a\nOPEN b"),
                                   std::string(kMaxOpenURLBytes + 1, 'a')}) {
        bool t = false;
        std::string why;
        EXPECT_EQ(sendOpenURL(data, bad, &t, &why), 1);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"pavo://back?code=1&state=s", "pavo://decline", "pavo://refuse"}));

    // A second listener on the folder is refused; the first keeps answering.
    OpenUrlListener second;
    EXPECT_FALSE(second.start(
        data, [](const std::string &, bool *, std::string *) { return true; }, &error));
    EXPECT_NE(error.find("another player already takes"), std::string::npos) << error;
    EXPECT_EQ(sendWhileRunning(data, "pavo://still").status, 0);

    listener.stop();
    EXPECT_FALSE(fs::exists(data + "/.sockets/open-url"));
    Sent none = sendWhileRunning(data, "pavo://late");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.error.find("no player is running"), std::string::npos) << none.error;
}

TEST_F(OpenUrlSocket, ASocketLeftBehindIsReplacedAndAnOpenFolderIsClosed) {
    fs::create_directories(data + "/.sockets");
    chmod((data + "/.sockets").c_str(), 0755);
    // A socket nobody listens on any more, as a player killed outright leaves it.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = data + "/.sockets/open-url";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(stale);
    // A client refuses a folder open to others.
    bool taken = false;
    std::string error;
    EXPECT_EQ(sendOpenURL(data, "pavo://x", &taken, &error), 1);
    EXPECT_NE(error.find("open to other users"), std::string::npos) << error;

    OpenUrlListener listener;
    ASSERT_TRUE(listener.start(
        data, [](const std::string &, bool *t, std::string *) { return *t = true, true; }, &error))
        << error;
    struct stat st {};
    ASSERT_EQ(stat((data + "/.sockets").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(sendWhileRunning(data, "pavo://x").taken);
}

// A peer that sends part of a line and then trickles holds up no other, and
// its line's time runs from its connection, not from its last byte.
TEST_F(OpenUrlSocket, ASlowPeerHoldsUpNoOtherAndHasItsLinesTimeOnly) {
    pavo::dispatch::VirtualClock &clock = pavo::dispatch::useVirtualClock();
    OpenUrlListener listener;
    std::string error;
    ASSERT_TRUE(listener.start(
        data, [](const std::string &, bool *t, std::string *) { return *t = true, true; }, &error))
        << error;
    int slow = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = data + "/.sockets/open-url";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(send(slow, "OPEN pav", 8, MSG_NOSIGNAL), 8);

    for (int i = 0; i < 3; ++i) {
        Sent other = sendWhileRunning(data, "pavo://other");
        EXPECT_EQ(other.status, 0) << other.error;
        EXPECT_TRUE(other.taken);
    }
    char c = 0;
    EXPECT_EQ(recv(slow, &c, 1, MSG_DONTWAIT), -1) << "the slow peer was answered before the others";
    EXPECT_EQ(errno, EAGAIN);

    // A byte every 4 s: the second comes after the line's 5 s, which ends it.
    clock.set(clock.now() + std::chrono::seconds(4));
    ASSERT_EQ(send(slow, "o", 1, MSG_NOSIGNAL), 1);
    clock.set(clock.now() + std::chrono::seconds(4));
    send(slow, ":", 1, MSG_NOSIGNAL);
    timeval wait{20, 0}; // a bound on the test, never reached when it passes
    setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    while (recv(slow, &c, 1, 0) == 1 && c != '\n')
        answer += c;
    EXPECT_EQ(answer, "ERROR expected one line: OPEN URL");
    close(slow);
    EXPECT_EQ(sendWhileRunning(data, "pavo://after").status, 0);
}

TEST(UrlHandler, SchemesTheAppsMayClaimAndTheEntrysQuoting) {
    const std::pair<const char *, const char *> schemes[] = {
        {"pavotest", "pavotest"},
        {"Com.Example-App+x", "com.example-app+x"},
        {"https", ""},
        {"HTTP", ""},
        {"file", ""},
        {"mailto", ""},
        {"1abc", ""},
        {"a b", ""},
        {"", ""},
    };
    for (const auto &[scheme, claimed] : schemes)
        EXPECT_EQ(claimableScheme(scheme), claimed) << scheme;

    const std::string entry = desktopEntry("/opt/my player/pavo-player", "/data/100%", {"a", "b"});
    EXPECT_NE(entry.find("Exec=\"/opt/my player/pavo-player\" open-url --data-dir /data/100%% %u\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/a;x-scheme-handler/b;\n"), std::string::npos);
    // A backslash or a dollar inside quotes is escaped, and then escaped again as a string value.
    EXPECT_NE(desktopEntry("/a b/$x\\y", "", {"a"}).find("Exec=\"/a b/\\\\$x\\\\\\\\y\" open-url %u\n"),
              std::string::npos)
        << desktopEntry("/a b/$x\\y", "", {"a"});
}

} // namespace open_url_socket_test
