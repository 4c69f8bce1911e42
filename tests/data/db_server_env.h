// Coordinates of the test database servers that scripts/db-servers starts
// (scripts/test exports them). A missing server is a failure, never a skip:
// run a single test executable with `scripts/db-servers run <executable>`.
#pragma once

#include "data/MySQLClient.h"
#include "data/PostgreSQLClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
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

} // namespace db_server_env
