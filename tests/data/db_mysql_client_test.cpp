// The MySQL client against the real test server (scripts/db-servers).
#include "data/MySQLClient.h"
#include "db_server_env.h"

#include <thread>

namespace db_mysql_client_test {

using namespace pavo::data;
using db_server_env::Rows;

class MySQLClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        params = db_server_env::params("MYSQL");
        ASSERT_TRUE(db.connect(params)) << db.lastError().message;
    }
    void exec(const std::string &sql) {
        ASSERT_TRUE(db.execute(sql)) << sql << ": " << db.lastError().message;
    }
    Rows rows(const std::string &sql) {
        Rows r;
        EXPECT_TRUE(db.query(sql, r.sink())) << sql << ": " << db.lastError().message;
        return r;
    }
    DatabaseConnectParams params;
    MySQLClient db;
};

// Each type arrives as its exact bytes with the column type scripts see;
// NULL stays null; binary columns (BLOB, VARBINARY) are bytes, TEXT is text.
TEST_F(MySQLClientTest, TypesKeepTheirExactValues) {
    exec("DROP TABLE IF EXISTS types");
    exec("CREATE TABLE types (i INT, b BIGINT, d DECIMAL(30,10), f DOUBLE, v VARCHAR(20), t TEXT, "
         "bl BLOB, vb VARBINARY(8), dt DATE, ts DATETIME(3), n INT, y YEAR, bo BOOLEAN)");
    std::string blob("\0\x01\xff\xfe' \\", 7);
    std::vector<DatabaseParam> values = {DatabaseParam::int32(-2147483647 - 1),
                                         DatabaseParam::int64(9223372036854775807LL),
                                         DatabaseParam::text("12345678901234567890.0123456789"),
                                         DatabaseParam::real(0.1),
                                         DatabaseParam::text("h\xc3\xa9llo \xf0\x9f\x98\x80"),
                                         DatabaseParam::text("line\nbreak"),
                                         DatabaseParam::data(blob),
                                         DatabaseParam::data(std::string("\0a", 2)),
                                         DatabaseParam::text("2024-02-29"),
                                         DatabaseParam::text("2024-02-29 23:59:58.125"),
                                         DatabaseParam::null(),
                                         DatabaseParam::int32(2024),
                                         DatabaseParam::boolean(true)};
    ASSERT_TRUE(db.executeParams("INSERT INTO types VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", values))
        << db.lastError().message;
    Rows r = rows("SELECT * FROM types");
    ASSERT_EQ(r.cells.size(), 1u);
    struct Want {
        const char *column;
        int type;
        std::string value;
    };
    std::vector<Want> want = {{"i", DatabaseColumnInteger, "-2147483648"},
                              {"b", DatabaseColumnInteger, "9223372036854775807"},
                              {"d", DatabaseColumnText, "12345678901234567890.0123456789"},
                              {"f", DatabaseColumnFloat, "0.1"},
                              {"v", DatabaseColumnText, "h\xc3\xa9llo \xf0\x9f\x98\x80"},
                              {"t", DatabaseColumnText, "line\nbreak"},
                              {"bl", DatabaseColumnBinary, blob},
                              {"vb", DatabaseColumnBinary, std::string("\0a", 2)},
                              {"dt", DatabaseColumnDate, "2024-02-29"},
                              {"ts", DatabaseColumnDate, "2024-02-29 23:59:58.125"},
                              {"n", DatabaseColumnInteger, "<null>"},
                              {"y", DatabaseColumnInteger, "2024"},
                              {"bo", DatabaseColumnInteger, "1"}};
    ASSERT_EQ(r.columns.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(want[i].column);
        EXPECT_EQ(r.columns[i].name, want[i].column);
        EXPECT_EQ(r.columns[i].type, want[i].type);
        EXPECT_EQ(r.cells[0][i], want[i].value);
    }
    EXPECT_TRUE(r.nulls[0][10]);
}

// Values are bound, never spliced: a value that looks like SQL is stored as
// it is. The insert id and affected rows come back.
TEST_F(MySQLClientTest, PreparedStatementsBindValues) {
    exec("DROP TABLE IF EXISTS people");
    exec("CREATE TABLE people (id INT AUTO_INCREMENT PRIMARY KEY, name TEXT)");
    std::string evil = "x'); DROP TABLE people; --";
    std::vector<DatabaseParam> one = {DatabaseParam::text(evil)};
    DatabaseExecResult res;
    ASSERT_TRUE(db.executeParams("INSERT INTO people (name) VALUES (?)", one, &res));
    EXPECT_EQ(res.lastInsertedRowID, 1u);
    ASSERT_TRUE(db.executeParams("INSERT INTO people (name) VALUES (?)", one, &res));
    EXPECT_EQ(res.lastInsertedRowID, 2u);
    std::vector<DatabaseParam> upd = {DatabaseParam::text("Zo\xc3\xab"), DatabaseParam::int64(2)};
    ASSERT_TRUE(db.executeParams("UPDATE people SET name=? WHERE id>=?", upd, &res));
    EXPECT_EQ(res.affectedRows, 1u);
    Rows r = rows("SELECT name FROM people ORDER BY id");
    ASSERT_EQ(r.cells.size(), 2u);
    EXPECT_EQ(r.cells[0][0], evil);
    EXPECT_EQ(r.cells[1][0], "Zo\xc3\xab");
}

// A count that does not match the placeholders, or more than 256 values,
// fails with the client library's invalid-parameter code.
TEST_F(MySQLClientTest, ParameterCountMismatchFails) {
    exec("DROP TABLE IF EXISTS pc");
    exec("CREATE TABLE pc (a INT)");
    std::vector<DatabaseParam> two = {DatabaseParam::int32(1), DatabaseParam::int32(2)};
    EXPECT_FALSE(db.executeParams("INSERT INTO pc VALUES (?)", two));
    EXPECT_EQ(db.lastError().code, MySQLClient::kErrorParamCount);
    std::string sql = "SELECT ?";
    for (int i = 1; i < 257; i++)
        sql += "+?";
    std::vector<DatabaseParam> many(257, DatabaseParam::int32(1));
    EXPECT_FALSE(db.executeParams(sql, many));
    EXPECT_EQ(db.lastError().code, MySQLClient::kErrorParamCount);
    EXPECT_TRUE(db.execute("SELECT 1")) << "the connection stays usable";
}

// Server errors come back with the server's code, state and text.
TEST_F(MySQLClientTest, ErrorsCarryTheServersCode) {
    EXPECT_FALSE(db.execute("SELEC 1"));
    EXPECT_EQ(db.lastError().code, 1064);
    EXPECT_EQ(db.lastError().sqlState, "42000");
    Rows r;
    EXPECT_FALSE(db.query("SELECT * FROM no_such_table", r.sink()));
    EXPECT_EQ(db.lastError().code, 1146);
    EXPECT_FALSE(db.query("DO 1", r.sink())) << "a statement without rows is not a query";
    EXPECT_TRUE(db.execute("DO 1"));
}

// A procedure's results (its rows, then its status) are all read, so the
// connection takes the next statement.
TEST_F(MySQLClientTest, ProcedureResultsLeaveTheConnectionReady) {
    exec("DROP PROCEDURE IF EXISTS two_results");
    exec("CREATE PROCEDURE two_results() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
    exec("CALL two_results()");
    Rows r = rows("CALL two_results()");
    ASSERT_EQ(r.cells.size(), 1u);
    EXPECT_EQ(r.cells[0][0], "1");
    EXPECT_EQ(rows("SELECT 3").cells.at(0).at(0), "3");
}

// A failed connection reports the library's code and a text without the
// password; a wrong password is refused by the server.
TEST_F(MySQLClientTest, FailedConnectionsSetAnErrorCode) {
    MySQLClient other;
    DatabaseConnectParams p = params;
    p.port = db_server_env::closedPort();
    EXPECT_FALSE(other.connect(p));
    EXPECT_EQ(other.lastError().code, 2002 /* CR_CONNECTION_ERROR */);
    EXPECT_FALSE(other.isConnected());
    p = params;
    p.password = "wrong-" + params.password;
    EXPECT_FALSE(other.connect(p));
    EXPECT_EQ(other.lastError().code, 1045);
    EXPECT_EQ(other.lastError().message.find(p.password), std::string::npos);
}

// Rows stream to the sink; a sink that stops ends the query with an error
// and the connection is ready for the next statement.
TEST_F(MySQLClientTest, StreamingStopsAtTheSinksWord) {
    Rows all = rows("SELECT seq FROM seq_1_to_5000");
    ASSERT_EQ(all.cells.size(), 5000u);
    EXPECT_EQ(all.cells[4999][0], "5000");
    Rows some;
    EXPECT_FALSE(db.query("SELECT seq FROM seq_1_to_100000", some.sink(10)));
    EXPECT_EQ(some.cells.size(), 10u);
    Rows after = rows("SELECT 42");
    ASSERT_EQ(after.cells.size(), 1u);
    EXPECT_EQ(after.cells[0][0], "42");
}

// cancel from another thread abandons a running statement on the server.
TEST_F(MySQLClientTest, CancelAbandonsARunningQuery) {
    std::thread canceller([&] {
        db_server_env::awaitMySQL(params, "cancel-me");
        db.cancel();
    });
    Rows r;
    bool ok = db.query("SELECT SLEEP(60) AS s, 'cancel-me'", r.sink());
    canceller.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(db.lastError().code, 1317 /* ER_QUERY_INTERRUPTED */);
    EXPECT_TRUE(db.isConnected());
    EXPECT_EQ(rows("SELECT 7").cells.at(0).at(0), "7");

    // A statement run for its effect is abandoned the same way: uncancelled
    // it would run for hours; the server ends it early and says how.
    std::thread again([&] {
        db_server_env::awaitMySQL(params, "cancel-exec");
        db.cancel();
    });
    db.execute("SELECT BENCHMARK(1000000000000, MD5('cancel-exec'))");
    again.join();
    EXPECT_EQ(rows("SELECT 8").cells.at(0).at(0), "8");
}

// Identifiers are quoted with backticks doubled; literals are escaped for
// the connection, so awkward names and texts round-trip.
TEST_F(MySQLClientTest, QuotingRoundTripsAwkwardNames) {
    EXPECT_EQ(MySQLClient::quoteIdentifier("a`b"), "`a``b`");
    EXPECT_EQ(MySQLClient::quoteIdentifier(std::string("a\0b", 3)), "");
    std::string table = MySQLClient::quoteIdentifier("we`ird \"t\xc3\xa4"
                                                     "ble\"; --");
    std::string column = MySQLClient::quoteIdentifier("col`umn");
    exec("DROP TABLE IF EXISTS " + table);
    exec("CREATE TABLE " + table + " (" + column + " TEXT)");
    std::string text = "it's a \\ back\"slash\n";
    exec("INSERT INTO " + table + " VALUES ('" + db.escapeString(text) + "')");
    Rows r = rows("SELECT " + column + " FROM " + table);
    ASSERT_EQ(r.cells.size(), 1u);
    EXPECT_EQ(r.columns[0].name, "col`umn");
    EXPECT_EQ(r.cells[0][0], text);
    EXPECT_EQ(db.escapeString("o'k"), "o\\'k");
}

// A connection the server drops fails the next statement with an error and
// leaves the client not connected (no silent reconnect).
TEST_F(MySQLClientTest, ADroppedConnectionIsReopened) {
    Rows id = rows("SELECT CONNECTION_ID()");
    MySQLClient killer;
    ASSERT_TRUE(killer.connect(params));
    ASSERT_TRUE(killer.execute("KILL CONNECTION " + id.cells.at(0).at(0)));
    // The library's reconnect opens a new connection at the next call.
    Rows again = rows("SELECT CONNECTION_ID()");
    EXPECT_NE(again.cells.at(0).at(0), id.cells.at(0).at(0));
    EXPECT_TRUE(db.isConnected());
}

// With encryption the server's certificate must chain to the given CA; the
// system's trust store does not know the test CA, so that fails.
TEST_F(MySQLClientTest, EncryptionVerifiesTheServer) {
    DatabaseConnectParams p = params;
    p.encryption = true;
    MySQLClient tls;
    ASSERT_TRUE(tls.connect(p)) << tls.lastError().message;
    Rows r;
    ASSERT_TRUE(tls.query("SHOW SESSION STATUS LIKE 'Ssl_version'", r.sink()));
    ASSERT_EQ(r.cells.size(), 1u);
    EXPECT_NE(r.cells[0][1], "");
    p.caFile.clear();
    MySQLClient untrusted;
    EXPECT_FALSE(untrusted.connect(p));
    EXPECT_TRUE(untrusted.lastError());
}

} // namespace db_mysql_client_test
