// The PostgreSQL client against the real test server (scripts/db-servers).
#include "data/PostgreSQLClient.h"
#include "db_server_env.h"

#include <libpq-fe.h>

#include <thread>

namespace db_postgresql_client_test {

using namespace pavo::data;
using db_server_env::Rows;

// Exercises a PostgreSQL client against a live server, checking both what its calls return and
// what state the connection is left in. SetUp reads the server settings and connects db, so a test
// body starts with an open connection of its own. Statements then go through exec when only
// success matters, or through rows when the result set is inspected. Tables outlive a test on the
// server, so tests drop a table before creating it. Tests that need a second or differently
// configured connection build another client from params.
class PostgreSQLClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        params = db_server_env::params("PG");
        ASSERT_TRUE(db.connect(params)) << db.lastError().message;
    }
    // The assertion returns from this helper only: after a failed statement the test body carries
    // on, with the SQL and the error in the report.
    void exec(const std::string &sql) {
        ASSERT_TRUE(db.execute(sql)) << sql << ": " << db.lastError().message;
    }
    // Returns a value, so it can't use ASSERT, which needs a void function. After a failed query
    // the caller may hold no rows, which is why callers check the size first or read with at(),
    // which throws where [] would be undefined.
    Rows rows(const std::string &sql) {
        Rows r;
        EXPECT_TRUE(db.query(sql, r.sink())) << sql << ": " << db.lastError().message;
        return r;
    }
    DatabaseConnectParams params;
    PostgreSQLClient db;
};

// Each type arrives as its exact text or bytes with the column type scripts
// see: NULL stays null (not the empty text), booleans read "1"/"0", numeric
// keeps every digit, bytea is unescaped to its bytes.
TEST_F(PostgreSQLClientTest, TypesKeepTheirExactValues) {
    exec("DROP TABLE IF EXISTS types");
    // numeric(40,20) leaves 20 digits on each side of the point, just what the test value fills; a
    // double keeps about 17 in all. timestamp(3) keeps the .125 of the time value.
    exec("CREATE TABLE types (i int4, b int8, d numeric(40,20), f float8, v varchar(20), t text, "
         "by bytea, dt date, ts timestamp(3), n int4, bo bool, bf bool, e text)");
    // The length is explicit because the first byte is zero and a C string would end there. The
    // backslash, x and quote would show up any mistake in escaping or unescaping.
    std::string bytes("\0\x01\xff\\x' ", 7);
    // One value per column, in the order of CREATE TABLE. The smallest int32 is written as a
    // subtraction because 2147483648 does not fit an int before the minus is applied.
    std::vector<DatabaseParam> values = {DatabaseParam::int32(-2147483647 - 1),
                                         DatabaseParam::int64(9223372036854775807LL),
                                         DatabaseParam::text("12345678901234567890.01234567890123456789"),
                                         DatabaseParam::real(0.1),
                                         DatabaseParam::text("h\xc3\xa9llo \xf0\x9f\x98\x80"),
                                         DatabaseParam::text("line\nbreak"),
                                         DatabaseParam::data(bytes),
                                         DatabaseParam::text("2024-02-29"),
                                         DatabaseParam::text("2024-02-29 23:59:58.125"),
                                         DatabaseParam::null(),
                                         DatabaseParam::boolean(true),
                                         DatabaseParam::boolean(false),
                                         DatabaseParam::text("")};
    ASSERT_TRUE(
        db.executeParams("INSERT INTO types VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13)", values))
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
                              {"d", DatabaseColumnDecimal, "12345678901234567890.01234567890123456789"},
                              {"f", DatabaseColumnFloat, "0.1"},
                              {"v", DatabaseColumnText, "h\xc3\xa9llo \xf0\x9f\x98\x80"},
                              {"t", DatabaseColumnText, "line\nbreak"},
                              {"by", DatabaseColumnBinary, bytes},
                              {"dt", DatabaseColumnDate, "2024-02-29"},
                              {"ts", DatabaseColumnDate, "2024-02-29 23:59:58.125"},
                              {"n", DatabaseColumnInteger, "<null>"},
                              {"bo", DatabaseColumnInteger, "1"},
                              {"bf", DatabaseColumnInteger, "0"},
                              {"e", DatabaseColumnText, ""}};
    // Must be fatal: the loop below indexes columns and cells by the position in want, which
    // matches the column order of SELECT *.
    ASSERT_EQ(r.columns.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(want[i].column);
        EXPECT_EQ(r.columns[i].name, want[i].column);
        EXPECT_EQ(r.columns[i].type, want[i].type);
        EXPECT_EQ(r.cells[0][i], want[i].value);
    }
    // The cell text can't settle this alone, since a NULL is shown as "<null>", which a text
    // column could also hold. The flags tell column n (9) from the empty text in e (12).
    EXPECT_TRUE(r.nulls[0][9]);
    EXPECT_FALSE(r.nulls[0][12]) << "the empty text is not NULL";
}

// Values are bound, never spliced; 255 values are sent, 256 are refused
// before anything reaches the server.
TEST_F(PostgreSQLClientTest, PreparedStatementsBindValues) {
    exec("DROP TABLE IF EXISTS people");
    exec("CREATE TABLE people (id serial PRIMARY KEY, name text)");
    std::string evil = "x'); DROP TABLE people; --";
    std::vector<DatabaseParam> one = {DatabaseParam::text(evil)};
    DatabaseExecResult res;
    ASSERT_TRUE(db.executeParams("INSERT INTO people (name) VALUES ($1)", one, &res));
    EXPECT_EQ(res.affectedRows, 1u);
    ASSERT_TRUE(db.executeParams("INSERT INTO people (name) VALUES ($1)", one, &res));
    // The serial ids are 1 and 2, so id>=2 changes the second row only and the first must still
    // hold the SQL-like text.
    std::vector<DatabaseParam> upd = {DatabaseParam::text("Zo\xc3\xab"), DatabaseParam::int64(2)};
    ASSERT_TRUE(db.executeParams("UPDATE people SET name=$1 WHERE id>=$2", upd, &res));
    EXPECT_EQ(res.affectedRows, 1u);
    Rows r = rows("SELECT name FROM people ORDER BY id");
    ASSERT_EQ(r.cells.size(), 2u);
    EXPECT_EQ(r.cells[0][0], evil);
    EXPECT_EQ(r.cells[1][0], "Zo\xc3\xab");

    // Builds a statement with exactly n placeholders: sumOf(3) is "SELECT
    // $1::int+$2::int+$3::int". With each value bound to 1 the sum equals n, so a lost or repeated
    // value would change the result.
    auto sumOf = [](size_t n) {
        std::string sql = "SELECT $1::int";
        for (size_t i = 2; i <= n; i++)
            sql += "+$" + std::to_string(i) + "::int";
        return sql;
    };
    std::vector<DatabaseParam> many(255, DatabaseParam::int32(1));
    Rows sum;
    ASSERT_TRUE(db.queryParams(sumOf(255), many, sum.sink())) << db.lastError().message;
    EXPECT_EQ(sum.cells.at(0).at(0), "255");
    // The SQL grows to 256 placeholders along with the values, so a mismatch between the two can't
    // be the cause of the refusal.
    many.push_back(DatabaseParam::int32(1));
    EXPECT_FALSE(db.executeParams(sumOf(256), many));
    EXPECT_EQ(db.lastError().code, PostgreSQLClient::kErrorTooManyParams);
}

// Failures carry libpq's status as the code; COPY and a query without
// columns are errors, and the connection is idle and usable afterwards.
TEST_F(PostgreSQLClientTest, ErrorsAndUnexpectedStatuses) {
    EXPECT_FALSE(db.execute("SELEC 1"));
    EXPECT_EQ(db.lastError().code, PGRES_FATAL_ERROR);
    EXPECT_EQ(db.lastError().sqlState, "42601");
    Rows r;
    EXPECT_FALSE(db.query("SELECT * FROM no_such_table", r.sink()));
    EXPECT_EQ(db.lastError().sqlState, "42P01");
    exec("DROP TABLE IF EXISTS c");
    exec("CREATE TABLE c (a int)");
    // COPY FROM STDIN leaves the server waiting for data. The client has to end that state itself,
    // or the statements after it could not run on this connection.
    EXPECT_FALSE(db.execute("COPY c FROM STDIN"));
    EXPECT_EQ(db.lastError().code, PGRES_COPY_IN);
    EXPECT_FALSE(db.execute("COPY (SELECT 1) TO STDOUT"));
    EXPECT_EQ(db.lastError().code, PGRES_COPY_OUT);
    EXPECT_FALSE(db.query("COPY (SELECT 1) TO STDOUT", r.sink()));
    EXPECT_FALSE(db.query("CREATE TEMP TABLE x (a int)", r.sink()));
    EXPECT_EQ(db.lastError().code, PostgreSQLClient::kErrorNoRows);
    // The 24 bytes are "SELECT 1", a NUL, the 14 bytes after it and the literal's own terminator.
    // Passed on as a C string, the text would be cut to a valid SELECT 1 and succeed.
    EXPECT_FALSE(db.execute(std::string("SELECT 1\0; DROP TABLE c", 24)));
    // Shows that table c still exists, that the interrupted COPY added no rows and that the
    // connection still answers.
    EXPECT_EQ(rows("SELECT count(*) FROM c").cells.at(0).at(0), "0");
}

// A failed connection sets code 1 with libpq's text, which never holds the
// password; a name that looks like a connection string stays a name.
TEST_F(PostgreSQLClientTest, FailedConnectionsSetAnErrorCode) {
    PostgreSQLClient other;
    DatabaseConnectParams p = params;
    p.port = db_server_env::closedPort();
    EXPECT_FALSE(other.connect(p));
    EXPECT_EQ(other.lastError().code, PostgreSQLClient::kErrorConnect);
    EXPECT_FALSE(other.isConnected());
    p = params;
    // The prefix makes the password differ from the real one and keeps it non-empty; searching the
    // message for an empty string would always find a match.
    p.password = "wrong-" + params.password;
    EXPECT_FALSE(other.connect(p));
    EXPECT_EQ(other.lastError().code, PostgreSQLClient::kErrorConnect);
    EXPECT_EQ(other.lastError().message.find(p.password), std::string::npos);
    p = params;
    p.database = "postgres://pavo@127.0.0.1/postgres";
    EXPECT_FALSE(other.connect(p));
    // The server's complaint about a missing database shows that the whole text was taken as a
    // name. Had libpq expanded it, it would have replaced the other connection settings.
    EXPECT_NE(other.lastError().message.find("does not exist"), std::string::npos)
        << other.lastError().message;
}

// Single-row mode streams rows; a sink that stops cancels the rest and the
// connection is ready for the next statement.
TEST_F(PostgreSQLClientTest, StreamingStopsAtTheSinksWord) {
    Rows all = rows("SELECT g FROM generate_series(1, 5000) g");
    ASSERT_EQ(all.cells.size(), 5000u);
    EXPECT_EQ(all.cells[4999][0], "5000");
    Rows some;
    // Stopping early makes query return false although the server reported no error; the 10 rows
    // already delivered stay in the sink.
    EXPECT_FALSE(db.query("SELECT g FROM generate_series(1, 20000) g", some.sink(10)));
    EXPECT_EQ(some.cells.size(), 10u);
    EXPECT_EQ(rows("SELECT 42").cells.at(0).at(0), "42");
}

// cancel from another thread stops a running statement on the server.
TEST_F(PostgreSQLClientTest, CancelStopsARunningQuery) {
    // Waits over separate settings, not db, because db is busy in query on the main thread.
    // Cancelling before the statement runs would have nothing to stop, so the marker text in the
    // SQL is awaited first.
    std::thread canceller([&] {
        db_server_env::awaitPostgreSQL(params, "cancel-me");
        db.cancel();
    });
    Rows r;
    // The result is kept and checked after the join: leaving the test with the thread still
    // joinable would terminate the process.
    bool ok = db.query("SELECT pg_sleep(60), 'cancel-me'", r.sink());
    canceller.join();
    EXPECT_FALSE(ok);
    // 57014 is PostgreSQL's code for a cancelled query, which tells this from a lost connection.
    EXPECT_EQ(db.lastError().sqlState, "57014");
    EXPECT_EQ(rows("SELECT 7").cells.at(0).at(0), "7");
}

// Identifiers and literals are quoted by libpq for the connection.
TEST_F(PostgreSQLClientTest, QuotingRoundTripsAwkwardNames) {
    EXPECT_EQ(db.quoteIdentifier("a\"b"), "\"a\"\"b\"");
    // Empty can only mean failure, since even an empty name would come back with its two quotes.
    EXPECT_EQ(db.quoteIdentifier("\xff"), "") << "not valid in the connection's encoding";
    // The literal is split because the b of "ble" is a hex digit and would be read as part of the
    // \xa4 escape.
    std::string table = db.quoteIdentifier("we\"ird `t\xc3\xa4"
                                           "ble`; --");
    std::string column = db.quoteIdentifier("Col\"umn");
    exec("DROP TABLE IF EXISTS " + table);
    exec("CREATE TABLE " + table + " (" + column + " text)");
    std::string text = "it's a \\ back\"slash\n";
    // quoteLiteral supplies the surrounding quotes, so the statement adds none.
    exec("INSERT INTO " + table + " VALUES (" + db.quoteLiteral(text) + ")");
    Rows r = rows("SELECT " + column + " FROM " + table);
    ASSERT_EQ(r.cells.size(), 1u);
    EXPECT_EQ(r.columns[0].name, "Col\"umn");
    EXPECT_EQ(r.cells[0][0], text);
}

// A connection the server drops fails the next statement with an error
// and the client is no longer connected.
TEST_F(PostgreSQLClientTest, DroppedConnectionGivesAnError) {
    Rows pid = rows("SELECT pg_backend_pid()");
    PostgreSQLClient killer;
    ASSERT_TRUE(killer.connect(params));
    Rows done;
    // A second connection ends the first one's server process, so db learns of it only when it
    // next uses the connection.
    ASSERT_TRUE(killer.query("SELECT pg_terminate_backend(" + pid.cells.at(0).at(0) + ")", done.sink()));
    Rows r;
    EXPECT_FALSE(db.query("SELECT 1", r.sink()));
    EXPECT_TRUE(db.lastError());
    EXPECT_FALSE(db.isConnected());
    // Still fails: the client does not reconnect by itself.
    EXPECT_FALSE(db.execute("SELECT 1"));
}

// With encryption the server must present a certificate from the given CA
// that names the host (verify-full); the system's trust store fails.
TEST_F(PostgreSQLClientTest, EncryptionVerifiesTheServer) {
    DatabaseConnectParams p = params;
    p.encryption = true;
    PostgreSQLClient tls;
    ASSERT_TRUE(tls.connect(p)) << tls.lastError().message;
    EXPECT_EQ(PQsslInUse(tls.handle()), 1);
    // Only the CA changes and encryption stays on, so this failure shows that the success above
    // rested on the given certificate.
    p.caFile.clear();
    PostgreSQLClient untrusted;
    EXPECT_FALSE(untrusted.connect(p));
    EXPECT_EQ(untrusted.lastError().code, PostgreSQLClient::kErrorConnect);
}

} // namespace db_postgresql_client_test
