// Coordinates of the test database servers that scripts/db-servers starts
// (scripts/test exports them). A missing server is a failure, never a skip:
// run a single test executable with `scripts/db-servers run <executable>`.
#pragma once

#include "data/MySQLClient.h"
#include "data/PostgreSQLClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace db_server_env {

inline std::string env(const std::string &name) {
    const char *v = std::getenv(name.c_str());
    return v ? v : "";
}

// prefix: "MYSQL" or "PG". Adds a test failure when the server is unknown.
inline pavo::data::DatabaseConnectParams params(const std::string &prefix) {
    pavo::data::DatabaseConnectParams p;
    std::string base = "PAVO_TEST_" + prefix + "_";
    p.host = env(base + "HOST");
    p.port = uint16_t(std::atoi(env(base + "PORT").c_str()));
    p.user = env(base + "USER");
    p.password = env(base + "PASSWORD");
    p.database = env(base + "DATABASE");
    p.caFile = env("PAVO_TEST_DB_CA");
    if (p.host.empty() || p.port == 0)
        ADD_FAILURE() << "no test " << prefix << " server: " << base
                      << "HOST/PORT are not set; run the tests through scripts/db-servers run";
    return p;
}

// A loopback port where nothing listens: one just bound and closed again.
inline uint16_t closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Rows of a result, cells as text with NULL as "<null>".
struct Rows {
    std::vector<pavo::data::DatabaseColumn> columns;
    std::vector<std::vector<std::string>> cells;
    std::vector<std::vector<bool>> nulls;

    pavo::data::DatabaseRowSink sink(size_t stopAfter = SIZE_MAX) {
        return {[this](const std::vector<pavo::data::DatabaseColumn> &c) { columns = c; },
                [this, stopAfter](std::span<const pavo::data::DatabaseCell> row) {
                    std::vector<std::string> r;
                    std::vector<bool> n;
                    for (const auto &c : row) {
                        r.push_back(c.null ? "<null>" : std::string(c.view()));
                        n.push_back(c.null);
                    }
                    cells.push_back(std::move(r));
                    nulls.push_back(std::move(n));
                    return cells.size() < stopAfter;
                }};
    }
};

// Waits, without sleeping, until the server shows a statement holding
// `marker` running on another connection.
inline void awaitMySQL(const pavo::data::DatabaseConnectParams &p, const std::string &marker) {
    pavo::data::MySQLClient watcher;
    ASSERT_TRUE(watcher.connect(p)) << watcher.lastError().message;
    for (;;) {
        Rows r;
        ASSERT_TRUE(watcher.query("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '%" +
                                      marker + "%' AND id <> CONNECTION_ID()",
                                  r.sink()));
        if (r.cells.at(0).at(0) != "0") return;
        std::this_thread::yield();
    }
}

inline void awaitPostgreSQL(const pavo::data::DatabaseConnectParams &p, const std::string &marker) {
    pavo::data::PostgreSQLClient watcher;
    ASSERT_TRUE(watcher.connect(p)) << watcher.lastError().message;
    for (;;) {
        Rows r;
        ASSERT_TRUE(
            watcher.query("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" +
                              marker + "%' AND pid <> pg_backend_pid()",
                          r.sink()));
        if (r.cells.at(0).at(0) != "0") return;
        std::this_thread::yield();
    }
}

// A loopback relay in front of a server, on a thread of its own: what it
// accepts is passed on both ways to the server's port. `stop` drops every
// connection and stops listening, as if the server had gone away.
class LoopbackProxy {
  public:
    explicit LoopbackProxy(uint16_t target) : target_(target) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0 || pipe(wake_) != 0) {
            ADD_FAILURE() << "the relay cannot listen";
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { relay(); });
    }
    ~LoopbackProxy() { stop(); }
    uint16_t port() const { return port_; }
    void stop() {
        if (!thread_.joinable()) return;
        char c = 0;
        if (write(wake_[1], &c, 1) != 1) ADD_FAILURE() << "the relay cannot be woken";
        thread_.join();
        for (int fd : {listener_, wake_[0], wake_[1]})
            ::close(fd);
    }

  private:
    void relay() {
        std::vector<std::pair<int, int>> pairs; // accepted, to the server
        for (;;) {
            std::vector<pollfd> polls{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (auto [a, b] : pairs) {
                polls.push_back({a, POLLIN, 0});
                polls.push_back({b, POLLIN, 0});
            }
            if (poll(polls.data(), polls.size(), -1) < 0) continue;
            if (polls[0].revents) break;
            const size_t polled = pairs.size(); // a pair accepted now is polled next time
            if (polls[1].revents & POLLIN) {
                int a = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(target_);
                if (a >= 0 && b >= 0 && connect(b, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
                    pairs.emplace_back(a, b);
                } else {
                    for (int fd : {a, b})
                        if (fd >= 0) ::close(fd);
                }
            }
            for (size_t i = 0; i < polled; i++) {
                auto [a, b] = pairs[i];
                bool gone = false;
                for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
                    const pollfd &p = polls[2 + 2 * i + (from == a ? 0 : 1)];
                    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    char buf[65536];
                    ssize_t n = read(from, buf, sizeof buf);
                    if (n <= 0 || send(to, buf, size_t(n), MSG_NOSIGNAL) != n) gone = true;
                }
                if (gone) {
                    ::close(a), ::close(b);
                    pairs.erase(pairs.begin() + long(i));
                    break; // the poll list no longer matches; poll again
                }
            }
        }
        for (auto [a, b] : pairs)
            ::close(a), ::close(b);
    }

    uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace db_server_env
