// The MySQL connector against the real test server (scripts/db-servers):
// each type through records and record sets, errors, quoted names, the
// schema questions, the asynchronous and synchronous forms, stopping a
// running record set, a dropped connection and the app's close.
#include "db_server_env.h"
#include "db_test_util.h"

#include "data/MySQLClient.h"
#include "data/MySQLRecordSet.h"
#include "data/PAVODatabaseMySQL.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNumber.h"

#include <atomic>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace db_mysql_connector_test {

using db_test::DBListener;
using db_test::rowsOf;

Ref<PAVODatabaseMySQL> makeConnector(const pavo::data::DatabaseConnectParams &p) {
    Ref<PAVODatabaseMySQL> db = pavo::objc::cast<PAVODatabaseMySQL>(PAVODatabaseMySQL::alloc()->init());
    db->setHostname(NSString::fromUTF8(p.host));
    db->setPort(p.port);
    db->setUsername(NSString::fromUTF8(p.user));
    db->setPassword(NSString::fromUTF8(p.password));
    db->setDatabase(NSString::fromUTF8(p.database));
    return db;
}

class MySQLConnector : public db_test::DBTest {
  protected:
    pavo::data::DatabaseConnectParams params;
    Ref<PAVODatabaseMySQL> db;
    void SetUp() override {
        DBTest::SetUp();
        params = db_server_env::params("MYSQL");
        db = makeConnector(params);
        ASSERT_TRUE(db->connect()) << db->errorMessage()->utf8();
    }
    void TearDown() override {
        if (db) {
            db->close();
            // The handle closes on the connector's queue; let it finish
            // before the next test (or the process's exit) runs.
            dispatch_sync(db->dispatchQueue(), [] {});
        }
        DBTest::TearDown();
    }
    void exec(const std::string &sql) {
        ASSERT_TRUE(db->execute(NSString::fromUTF8(sql))) << sql << ": " << db->errorMessage()->utf8();
    }
    Ref<PAVORecordSet> query(const std::string &sql) { return db->select(NSString::fromUTF8(sql)); }
};

// Every bind type lands in its column and reads back as text, bytes or
// null, with the column types scripts see; decimals keep their digits.
TEST_F(MySQLConnector, EachTypeRoundTripsThroughARecord) {
    exec("DROP TABLE IF EXISTS t");
    exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, i INT, r DOUBLE, s VARCHAR(20), b BLOB, n TEXT, "
         "f BOOLEAN, big BIGINT, d DECIMAL(30,10), dt DATETIME, tx TEXT)");
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toInt("i"_ns, -42);
    r->bindName_toDouble("r"_ns, 2.5);
    r->bindName_toText("s"_ns, NSString::fromUTF8("h\xC3\xA9llo"));
    r->bindName_toData("b"_ns, NSData::fromBytes(std::string_view("\x00\x01\xFF", 3)));
    r->bindNameToNULL("n"_ns);
    r->bindName_toBool("f"_ns, YES);
    r->bindName_toInt64("big"_ns, INT64_MAX);
    r->bindName_toText("d"_ns, "12345678901234567890.0123456789"_ns);
    r->bindName_toText("dt"_ns, "2024-02-29 23:59:58"_ns);
    r->bindName_toText("tx"_ns, "long text"_ns);
    ASSERT_TRUE(db->addRecord_toTable(r, "t"_ns)) << db->errorMessage()->utf8();
    EXPECT_EQ(db->affectedRows(), 1u);
    EXPECT_EQ(db->lastInsertedRowID(), 1u);
    Ref<PAVORecordSet> set = query("SELECT i, r, s, b, n, f, big, d, dt, tx FROM t");
    ASSERT_TRUE(set) << db->errorMessage()->utf8();
    EXPECT_EQ(rowsOf(set),
              std::vector<std::string>{"-42|2.5|h\xC3\xA9llo|x'0001ff'|nil|1|9223372036854775807|"
                                       "12345678901234567890.0123456789|2024-02-29 23:59:58|long text"});
    std::vector<uint64_t> types;
    for (uint16_t c = 0; c < set->columnCount(); c++)
        types.push_back(set->columnType(c));
    EXPECT_EQ(types, (std::vector<uint64_t>{1, 2, 3, 4, 3, 1, 1, 3, 6, 3}));
    EXPECT_TRUE(dynamic_cast<NSData *>(set->valueForKey("b"_ns).get()));
    EXPECT_EQ(set->columnInt64Value(6), INT64_MAX);
}

// The record set's rows are the client's, cell for cell (the connector's
// compressed connection against a plain one): bytes for binary columns (none
// for zero bytes), text for the others, null for null, over more rows than
// one block of the cache.
TEST_F(MySQLConnector, RowsMatchTheClientsOwnRows) {
    exec("DROP TABLE IF EXISTS mix");
    exec("CREATE TABLE mix (id INT PRIMARY KEY, d DECIMAL(12,2), r DOUBLE, s VARCHAR(40), b BLOB, "
         "dt DATETIME, tx TEXT, vb VARBINARY(8))");
    exec("INSERT INTO mix SELECT seq, IF(seq % 7 = 0, NULL, seq * -1.25), IF(seq % 5 = 0, 1e300, seq / 7), "
         "CASE seq % 4 WHEN 0 THEN '' WHEN 1 THEN CONCAT('h\xC3\xA9', seq) WHEN 2 THEN CONCAT('a', CHAR(0), "
         "'b') "
         "ELSE NULL END, IF(seq % 3 = 0, '', UNHEX(REPEAT(LPAD(HEX(seq % 256), 2, '0'), 1 + seq % 70))), "
         "TIMESTAMPADD(SECOND, seq, '2024-01-01 00:00:00'), IF(seq % 6 = 0, NULL, REPEAT('note ', seq % 9)), "
         "IF(seq % 2 = 0, X'00FF', '') FROM seq_1_to_1200");
    const std::string sql = "SELECT * FROM mix ORDER BY id";
    pavo::data::MySQLClient client;
    ASSERT_TRUE(client.connect(params)) << client.lastError().message;
    std::vector<bool> binary;
    std::vector<std::string> expected;
    pavo::data::DatabaseRowSink sink{
        [&](const std::vector<pavo::data::DatabaseColumn> &columns) {
            for (const pavo::data::DatabaseColumn &c : columns)
                binary.push_back(c.type == pavo::data::DatabaseColumnBinary);
        },
        [&](std::span<const pavo::data::DatabaseCell> row) {
            std::string text;
            for (size_t c = 0; c < row.size(); c++) {
                Ref<NSObject> cell;
                if (!row[c].null && binary[c] && row[c].size)
                    cell = NSData::dataWithBytes_length(row[c].data, row[c].size);
                else if (!row[c].null && !binary[c] && pavo::objc::isValidUTF8(row[c].view()))
                    cell = NSString::fromValidUTF8(row[c].view());
                text += (c ? "|" : "") + db_test::cellText(cell);
            }
            expected.push_back(text);
            return true;
        }};
    ASSERT_TRUE(client.query(sql, sink)) << client.lastError().message;
    ASSERT_EQ(expected.size(), 1200u);
    Ref<PAVORecordSet> set = query(sql);
    ASSERT_TRUE(set) << db->errorMessage()->utf8();
    EXPECT_EQ(rowsOf(set), expected);
}

// Values are bound, names quoted: a value that looks like SQL is stored as
// it is, odd names work, an update's condition keeps its own text.
TEST_F(MySQLConnector, ValuesAreBoundAndNamesAreQuoted) {
    const std::string table = "we`ird 'tab\xC3\xBC'";
    Ref<NSString> quoted = db->quoteIdentifier(NSString::fromUTF8(table));
    EXPECT_EQ(quoted->utf8(), "`we``ird 'tab\xC3\xBC'`");
    exec("DROP TABLE IF EXISTS " + quoted->utf8());
    exec("CREATE TABLE " + quoted->utf8() + " (id INT AUTO_INCREMENT PRIMARY KEY, `na``me` TEXT)");
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toText("na`me"_ns, "x'); DROP TABLE t; --"_ns);
    ASSERT_TRUE(db->addRecord_toTable(r, NSString::fromUTF8(table))) << db->errorMessage()->utf8();
    ASSERT_TRUE(db->addRecord_toTable(r, NSString::fromUTF8(table)));
    EXPECT_EQ(db->lastInsertedRowID(), 2u);
    Ref<PAVODatabaseRecord> u = PAVODatabaseRecord::alloc();
    u->bindName_toText("na`me"_ns, "? ' \""_ns);
    ASSERT_TRUE(db->updateRecord_inTable_whereClause(u, NSString::fromUTF8(table), "id = 2"_ns));
    EXPECT_EQ(db->affectedRows(), 1u);
    EXPECT_EQ(rowsOf(query("SELECT * FROM " + quoted->utf8() + " ORDER BY id")),
              (std::vector<std::string>{"1|x'); DROP TABLE t; --", "2|? ' \""}));
    // escape: is for string literals of this connection.
    EXPECT_EQ(db->escape("it's"_ns)->utf8(), "it\\'s");
    EXPECT_FALSE(db->escape(""_ns));
    // A condition with its own placeholder leaves the count wrong: refused.
    EXPECT_FALSE(db->updateRecord_inTable_whereClause(u, NSString::fromUTF8(table), "id = ?"_ns));
    EXPECT_EQ(db->errorCode(), 2034);
}

// Failures leave the server's code and text; a failed connection sets the
// library's code; a closed connector answers at once.
TEST_F(MySQLConnector, FailuresLeaveTheCodeAndMessage) {
    EXPECT_FALSE(db->execute("SELEC 1"_ns));
    EXPECT_EQ(db->errorCode(), 1064);
    EXPECT_TRUE(db->isError());
    EXPECT_NE(db->errorMessage()->utf8().find("SQL syntax"), std::string::npos) << db->errorMessage()->utf8();
    EXPECT_FALSE(query("SELECT * FROM missing_table"));
    EXPECT_EQ(db->errorCode(), 1146);
    EXPECT_FALSE(query("DO 1")); // no columns: no record set
    exec("DO 1");
    EXPECT_FALSE(db->isError());

    pavo::data::DatabaseConnectParams p = params;
    p.port = db_server_env::closedPort();
    Ref<PAVODatabaseMySQL> bad = makeConnector(p);
    EXPECT_FALSE(bad->connect());
    EXPECT_EQ(bad->errorCode(), 2002);
    EXPECT_EQ(bad->errorMessage()->utf8(), "Database not connected.");

    db->close();
    EXPECT_FALSE(db->isConnected());
    db->setErrorCode(7);
    EXPECT_FALSE(db->execute("SELECT 1"_ns));
    EXPECT_FALSE(query("SELECT 1"));
    EXPECT_EQ(db->errorCode(), 7);
    EXPECT_TRUE(db->connect());
    EXPECT_EQ(db->errorCode(), 0);
}

// With encryption the server's certificate must chain to the system's
// trusted certificates; the test servers' CA is not among them.
TEST_F(MySQLConnector, EncryptionRefusesAnUntrustedServer) {
    auto other = makeConnector(params);
    other->setEncryption(1);
    EXPECT_FALSE(other->connect());
    EXPECT_TRUE(other->isError());
    EXPECT_FALSE(other->isConnected());
}

// Port 0 means the server's default, which the connector then answers.
TEST_F(MySQLConnector, PortZeroIsTheDefaultPort) {
    Ref<PAVODatabaseMySQL> other = makeConnector(params);
    other->setPort(0);
    other->connect(); // nothing listens on 3306 here; the port is what counts
    EXPECT_EQ(other->port(), 3306u);
}

// The schema questions read the server's INFORMATION_SCHEMA.
TEST_F(MySQLConnector, SchemaQuestions) {
    exec("DROP TABLE IF EXISTS people");
    exec("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(30) NOT NULL, photo BLOB)");
    Ref<NSString> schema = NSString::fromUTF8(params.database);
    EXPECT_EQ(rowsOf(db->schemas()), std::vector<std::string>{params.database});
    std::vector<std::string> tables = rowsOf(db->tablesWithSchema(schema));
    EXPECT_NE(std::find(tables.begin(), tables.end(), "people"), tables.end());
    EXPECT_EQ(rowsOf(db->columnsForTable_schema_extended("people"_ns, schema, NO)),
              (std::vector<std::string>{"id", "name", "photo"}));
    EXPECT_EQ(
        rowsOf(db->columnsForTable_schema_extended("people"_ns, schema, YES)),
        (std::vector<std::string>{"id|int|nil|PRI|NO", "name|varchar|30||NO", "photo|blob|65535||YES"}));
    EXPECT_EQ(rowsOf(db->columnsForTable_extended("x' OR '1'='1"_ns, NO)), std::vector<std::string>{});
    EXPECT_EQ(PAVODatabaseMySQL::mySQLTypeName("decimal(10,2)"_ns)->utf8(), "decimal");
    EXPECT_EQ(PAVODatabaseMySQL::mySQLTypeLen("decimal(10,2)"_ns)->longLongValue(), 10);
    EXPECT_EQ(PAVODatabaseMySQL::mySQLTypeLen("int"_ns)->longLongValue(), 0);
}

// The synchronous forms answer like the primitives; the asynchronous forms
// answer at once and call one block on the main queue.
TEST_F(MySQLConnector, SynchronousAndAsynchronousForms) {
    exec("DROP TABLE IF EXISTS forms");
    exec("CREATE TABLE forms (a TEXT)");
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toText("a"_ns, "v"_ns);
    EXPECT_TRUE(db->connectSync());
    EXPECT_TRUE(db->executeSync("INSERT INTO forms VALUES ('w')"_ns));
    EXPECT_TRUE(db->addSyncRecord_toTable(r, "forms"_ns));
    EXPECT_TRUE(db->updateSyncRecord_inTable_whereClause(r, "forms"_ns, "a = 'w'"_ns));
    EXPECT_EQ(rowsOf(db->selectSync("SELECT a FROM forms"_ns)), (std::vector<std::string>{"v", "v"}));

    struct Case {
        const char *name;
        std::function<bool(PAVODatabaseCompletion, PAVODatabaseCompletion)> start;
        const char *expected;
        bool recordSet;
    };
    std::vector<Case> cases = {
        {"connect", [&](auto s, auto f) { return db->connect_onFailure(s, f); }, "success", false},
        {"execute", [&](auto s, auto f) { return db->execute_onSuccess_onFailure("DO 1"_ns, s, f); },
         "success", false},
        {"execute bad", [&](auto s, auto f) { return db->execute_onSuccess_onFailure("NOPE"_ns, s, f); },
         "failure", false},
        {"addRecord",
         [&](auto s, auto f) { return db->addRecord_toTable_onSuccess_onFailure(r, "forms"_ns, s, f); },
         "success", false},
        {"select",
         [&](auto s, auto f) { return bool(db->select_onSuccess_onFailure("SELECT a FROM forms"_ns, s, f)); },
         "success", true},
        {"select bad",
         [&](auto s, auto f) { return bool(db->select_onSuccess_onFailure("SELECT nope"_ns, s, f)); },
         "failure", true},
        {"tables", [&](auto s, auto f) { return bool(db->tables_onFailure(s, f)); }, "success", true},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<std::string, Ref<NSObject>>> outcomes;
        auto block = [&outcomes](const char *which) {
            return [&outcomes, which](NSObject *o) { outcomes.push_back({which, Ref<NSObject>(o)}); };
        };
        EXPECT_FALSE(c.start(block("success"), block("failure"))) << c.name;
        waitFor([&] { return !outcomes.empty(); });
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        EXPECT_EQ(outcomes[0].first, c.expected) << c.name;
        bool gotRecordSet = dynamic_cast<PAVORecordSet *>(outcomes[0].second.get()) != nullptr;
        EXPECT_EQ(gotRecordSet, c.recordSet && outcomes[0].first == "success") << c.name;
    }
}

// Stopping a running record set abandons its statement on the server; the
// connection stays usable.
TEST_F(MySQLConnector, StopAbandonsARunningQuery) {
    Ref<PAVORecordSet> set = MySQLRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(
        db, "SELECT seq, SLEEP(IF(seq = 20, 60, 0)) AS 'stop-me' FROM seq_1_to_40"_ns, YES);
    Ref<DBListener> l = DBListener::alloc();
    l->listenTo(set);
    set->run();
    // The run connects through the main queue, so the main queue runs while
    // another thread watches the server for the statement.
    std::atomic<bool> seen{false};
    std::thread watcher([&] {
        db_server_env::awaitMySQL(params, "stop-me");
        dispatch_async(dispatch_get_main_queue(), [&seen] { seen = true; });
    });
    waitFor([&] { return seen.load(); });
    watcher.join();
    set->stop();
    waitFor([&] { return l->ended(); });
    ASSERT_EQ(l->errors.size(), 1u);
    EXPECT_EQ(l->errors[0]->domain()->utf8(), "MySQL");
    EXPECT_LT(set->rowCount(), 40);
    EXPECT_EQ(l->offMain, 0);
    EXPECT_EQ(rowsOf(query("SELECT 7")), std::vector<std::string>{"7"});
}

// A connection the server drops fails the next statement and leaves the
// connector not connected; connecting again works.
TEST_F(MySQLConnector, ADroppedConnectionIsReopened) {
    std::string id = rowsOf(query("SELECT CONNECTION_ID()")).at(0);
    Ref<PAVODatabaseMySQL> killer = makeConnector(params);
    ASSERT_TRUE(killer->connect());
    ASSERT_TRUE(killer->execute(NSString::fromUTF8("KILL CONNECTION " + id)));
    killer->close();
    // The library reopens the dropped connection at the next call; the
    // connector stays connected.
    EXPECT_NE(rowsOf(query("SELECT CONNECTION_ID()")).at(0), id);
    EXPECT_TRUE(db->isConnected());
    EXPECT_EQ(rowsOf(query("SELECT 8")), std::vector<std::string>{"8"});
}

// The app's close stops what runs on the connector and closes it.
TEST_F(MySQLConnector, ClosingTheAppCancelsQueriesAndClosesConnections) {
    std::vector<std::string> outcome;
    db->execute_onSuccess_onFailure(
        "SELECT SLEEP(60)"_ns, [&](NSObject *) { outcome.push_back("success"); },
        [&](NSObject *) { outcome.push_back("failure"); });
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        "PAVOApplicationDidCloseAppNotification"_ns, nullptr);
    EXPECT_FALSE(db->isConnected());
    waitFor([&] { return !outcome.empty(); });
    EXPECT_EQ(outcome.size(), 1u);
}

} // namespace db_mysql_connector_test
