// Reads the same 100,000 rows of mixed types (integers, decimals, doubles,
// text, blobs, dates, NULLs) from the test servers through our clients and
// through the connectors' record sets (every cell read as a script reads
// it), and from a SQLite file through the SQLite connector;
// bench/connectors/compare runs the servers' own command-line clients on
// the same tables beside it. Coordinates come from scripts/db-servers.
//
//   connectors-bench load ROWS         (re)creates the table "bench" on both servers
//   connectors-bench read RUNS [FILE [NAME]]
//                                      prints: <name> <median seconds> <rows> <bytes>;
//                                      with NAME only that reader (for a profiler)
#include "data/MySQLClient.h"
#include "data/PAVODatabaseMySQL.h"
#include "data/PAVODatabasePostgreSQL.h"
#include "data/PAVODatabaseSQLite.h"
#include "data/PAVORecordSet.h"
#include "data/PostgreSQLClient.h"
#include "kit/main_queue.h"
#include "platform/foundation/NSData.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace pavo::data;

namespace {

DatabaseConnectParams params(const char *prefix) {
    auto env = [&](const char *what) {
        std::string name = std::string("PAVO_TEST_") + prefix + "_" + what;
        const char *v = std::getenv(name.c_str());
        if (!v) {
            std::fprintf(stderr, "connectors-bench: %s is not set (run through scripts/db-servers)\n",
                         name.c_str());
            std::exit(2);
        }
        return std::string(v);
    };
    DatabaseConnectParams p;
    p.host = env("HOST");
    p.port = uint16_t(std::atoi(env("PORT").c_str()));
    p.user = env("USER");
    p.password = env("PASSWORD");
    p.database = env("DATABASE");
    return p;
}

[[noreturn]] void die(const char *what, const DatabaseError &e) {
    std::fprintf(stderr, "connectors-bench: %s: %s\n", what, e.message.c_str());
    std::exit(1);
}

// Every sixth note is NULL; blobs are 16 to 79 bytes.
void load(long rows) {
    std::string n = std::to_string(rows);
    MySQLClient my;
    if (!my.connect(params("MYSQL"))) die("MySQL connect", my.lastError());
    for (const std::string &sql :
         {std::string("DROP TABLE IF EXISTS bench"),
          std::string(
              "CREATE TABLE bench (id INT PRIMARY KEY, amount DECIMAL(12,2), score DOUBLE, name VARCHAR(40), "
              "payload BLOB, created DATETIME, note TEXT)"),
          "INSERT INTO bench SELECT seq, seq * 1.25, seq / 7, CONCAT('name-', seq), "
          "UNHEX(REPEAT(LPAD(HEX(seq % 256), 2, '0'), 16 + seq % 64)), "
          "TIMESTAMPADD(SECOND, seq, '2024-01-01 00:00:00'), IF(seq % 6 = 0, NULL, REPEAT('note ', 1 + seq % "
          "9)) "
          "FROM seq_1_to_" +
              n})
        if (!my.execute(sql)) die(sql.c_str(), my.lastError());
    PostgreSQLClient pg;
    if (!pg.connect(params("PG"))) die("PostgreSQL connect", pg.lastError());
    for (const std::string &sql :
         {std::string("DROP TABLE IF EXISTS bench"),
          std::string("CREATE TABLE bench (id int4 PRIMARY KEY, amount numeric(12,2), score float8, name "
                      "varchar(40), "
                      "payload bytea, created timestamp, note text)"),
          "INSERT INTO bench SELECT g, g * 1.25, g / 7.0, 'name-' || g, "
          "decode(repeat(lpad(to_hex(g % 256), 2, '0'), 16 + g % 64), 'hex'), "
          "timestamp '2024-01-01' + g * interval '1 second', "
          "CASE WHEN g % 6 = 0 THEN NULL ELSE repeat('note ', 1 + g % 9) END FROM generate_series(1, " +
              n + ") g",
          std::string("VACUUM ANALYZE bench")})
        if (!pg.execute(sql)) die(sql.c_str(), pg.lastError());
}

struct Tally {
    size_t rows = 0, bytes = 0;
};

// Connect, read every row, touch every cell: what a record set pays.
template <class Client> Tally readAll(const DatabaseConnectParams &p) {
    Client db;
    if (!db.connect(p)) die("connect", db.lastError());
    Tally t;
    DatabaseRowSink sink{nullptr, [&](std::span<const DatabaseCell> row) {
                             for (const DatabaseCell &c : row)
                                 t.bytes += c.null ? 0 : c.size;
                             t.rows++;
                             return true;
                         }};
    if (!db.query("SELECT * FROM bench", sink)) die("query", db.lastError());
    return t;
}

// Every cell of a record set's cache, as a script's valueForRow reads it.
Tally readRecordSet(PAVODatabase *db) {
    if (!db->connect()) {
        std::fprintf(stderr, "connectors-bench: connect: %s\n", db->errorMessage()->UTF8String());
        std::exit(1);
    }
    Ref<PAVORecordSet> set = db->select(NSString::fromUTF8("SELECT * FROM bench"));
    if (!set) {
        std::fprintf(stderr, "connectors-bench: select: %s\n", db->errorMessage()->UTF8String());
        std::exit(1);
    }
    Tally t;
    for (NSInteger r = 0; r < set->rows(); r++) {
        for (NSInteger c = 0; c < set->columns(); c++) {
            Ref<NSObject> cell = set->valueForRow_column(r, c);
            if (auto *s = dynamic_cast<NSString *>(cell.get()))
                t.bytes += s->utf8().size();
            else if (auto *d = dynamic_cast<NSData *>(cell.get()))
                t.bytes += d->length();
        }
        t.rows++;
    }
    db->close();
    return t;
}

template <class Connector> Ref<Connector> connector(const DatabaseConnectParams &p) {
    Ref<Connector> db = pavo::objc::cast<Connector>(Connector::alloc()->init());
    db->setHostname(NSString::fromUTF8(p.host));
    db->setPort(p.port);
    db->setUsername(NSString::fromUTF8(p.user));
    db->setPassword(NSString::fromUTF8(p.password));
    db->setDatabase(NSString::fromUTF8(p.database));
    return db;
}

// Runs one reader, unless `only` names another.
void time(const char *name, int runs, const std::string &only, const std::function<Tally()> &read) {
    if (!only.empty() && only != name) return;
    std::vector<double> secs;
    Tally t;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        t = read();
        secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(secs.begin(), secs.end());
    std::printf("%s %.6f %zu %zu\n", name, secs[secs.size() / 2], t.rows, t.bytes);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "load") {
        load(std::atol(argv[2]));
        return 0;
    }
    if (argc >= 3 && argc <= 5 && std::string(argv[1]) == "read") {
        main_queue_mark();
        std::string only = argc == 5 ? argv[4] : "";
        int runs = std::max(1, std::atoi(argv[2]));
        DatabaseConnectParams my = params("MYSQL"), pg = params("PG");
        time("mysql", runs, only, [&] { return readAll<MySQLClient>(my); });
        DatabaseConnectParams compressed = my;
        compressed.compress = true;
        time("mysql-compressed", runs, only, [&] { return readAll<MySQLClient>(compressed); });
        time("postgresql", runs, only, [&] { return readAll<PostgreSQLClient>(pg); });
        // The connectors as scripts use them: MySQL with the compressed protocol it always asks for.
        time("mysql-connector", runs, only,
             [&] { return readRecordSet(connector<PAVODatabaseMySQL>(my).get()); });
        time("postgresql-connector", runs, only,
             [&] { return readRecordSet(connector<PAVODatabasePostgreSQL>(pg).get()); });
        if (argc >= 4) {
            std::string file = argv[3];
            time("sqlite-connector", runs, only, [&] {
                Ref<PAVODatabaseSQLite> db =
                    pavo::objc::cast<PAVODatabaseSQLite>(PAVODatabaseSQLite::alloc()->init());
                db->setPath(NSString::fromUTF8(file));
                return readRecordSet(db.get());
            });
        }
        return 0;
    }
    std::fprintf(stderr, "usage: connectors-bench load ROWS | read RUNS [SQLITE-FILE [NAME]]\n");
    return 2;
}
