// The PostgreSQL connector against the real test server (scripts/db-servers):
// each type through records and record sets, errors, quoted names, the
// schema questions, the asynchronous and synchronous forms, stopping a
// running record set, a dropped connection and the app's close.
#include "db_server_env.h"
#include "db_test_util.h"

#include "data/PAVODatabasePostgreSQL.h"
#include "data/PostgreSQLRecordSet.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNumber.h"

#include <atomic>
#include <thread>

namespace db_postgresql_connector_test {

using db_test::DBListener;
using db_test::rowsOf;

Ref<PAVODatabasePostgreSQL> makeConnector(const pavo::data::DatabaseConnectParams &p) {
    Ref<PAVODatabasePostgreSQL> db =
        pavo::objc::cast<PAVODatabasePostgreSQL>(PAVODatabasePostgreSQL::alloc()->init());
    db->setHostname(NSString::fromUTF8(p.host));
    db->setPort(p.port);
    db->setUsername(NSString::fromUTF8(p.user));
    db->setPassword(NSString::fromUTF8(p.password));
    db->setDatabase(NSString::fromUTF8(p.database));
    return db;
}

class PostgreSQLConnector : public db_test::DBTest {
  protected:
    pavo::data::DatabaseConnectParams params;
    Ref<PAVODatabasePostgreSQL> db;
    void SetUp() override {
        DBTest::SetUp();
        params = db_server_env::params("PG");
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
TEST_F(PostgreSQLConnector, EachTypeRoundTripsThroughARecord) {
    exec("DROP TABLE IF EXISTS t");
    exec("CREATE TABLE t (id serial PRIMARY KEY, i int4, r float8, s varchar(20), b bytea, n text, "
         "f boolean, big int8, d numeric(30,10), dt timestamp, tx text)");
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
    Ref<PAVORecordSet> set = query("SELECT i, r, s, b, n, f, big, d, dt, tx FROM t");
    ASSERT_TRUE(set) << db->errorMessage()->utf8();
    EXPECT_EQ(rowsOf(set),
              std::vector<std::string>{"-42|2.5|h\xC3\xA9llo|x'0001ff'|nil|1|9223372036854775807|"
                                       "12345678901234567890.0123456789|2024-02-29 23:59:58|long text"});
    std::vector<uint64_t> types;
    for (uint16_t c = 0; c < set->columnCount(); c++)
        types.push_back(set->columnType(c));
    EXPECT_EQ(types, (std::vector<uint64_t>{1, 2, 3, 4, 3, 1, 1, 7, 6, 3}));
    EXPECT_TRUE(dynamic_cast<NSData *>(set->valueForKey("b"_ns).get()));
    EXPECT_EQ(set->columnInt64Value(6), INT64_MAX);
}

// Values are bound, names quoted: a value that looks like SQL is stored as
// it is, odd names work, an update's condition keeps its own text.
TEST_F(PostgreSQLConnector, ValuesAreBoundAndNamesAreQuoted) {
    const std::string table = "we\"ird 'tab\xC3\xBC'";
    Ref<NSString> quoted = db->escape(NSString::fromUTF8(table));
    EXPECT_EQ(quoted->utf8(), "\"we\"\"ird 'tab\xC3\xBC'\"");
    exec("DROP TABLE IF EXISTS " + quoted->utf8());
    exec("CREATE TABLE " + quoted->utf8() + " (id serial PRIMARY KEY, \"na\"\"me\" text)");
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toText("na\"me"_ns, "x'); DROP TABLE t; --"_ns);
    ASSERT_TRUE(db->addRecord_toTable(r, NSString::fromUTF8(table))) << db->errorMessage()->utf8();
    ASSERT_TRUE(db->addRecord_toTable(r, NSString::fromUTF8(table)));
    Ref<PAVODatabaseRecord> u = PAVODatabaseRecord::alloc();
    u->bindName_toText("na\"me"_ns, "$2 ' \""_ns);
    ASSERT_TRUE(db->updateRecord_inTable_whereClause(u, NSString::fromUTF8(table), "id = 2"_ns));
    EXPECT_EQ(db->affectedRows(), 1u);
    EXPECT_EQ(rowsOf(query("SELECT * FROM " + quoted->utf8() + " ORDER BY id")),
              (std::vector<std::string>{"1|x'); DROP TABLE t; --", "2|$2 ' \""}));
    // 255 values are sent; 256 are refused before anything reaches the server.
    Ref<PAVODatabaseRecord> wide = PAVODatabaseRecord::alloc();
    for (int i = 0; i < 256; i++)
        wide->bindName_toInt(NSString::fromUTF8("c" + std::to_string(i)), i);
    db->setErrorCode(3);
    EXPECT_FALSE(db->addRecord_toTable(wide, NSString::fromUTF8(table)));
    EXPECT_EQ(db->errorCode(), 3);
}

// Failures leave the server's code and text; a failed connection sets the
// library's code; a closed connector answers at once.
TEST_F(PostgreSQLConnector, FailuresLeaveTheCodeAndMessage) {
    EXPECT_FALSE(db->execute("SELEC 1"_ns));
    EXPECT_EQ(db->errorCode(), 7);
    EXPECT_TRUE(db->isError());
    EXPECT_NE(db->errorMessage()->utf8().find("syntax error"), std::string::npos)
        << db->errorMessage()->utf8();
    EXPECT_FALSE(query("SELECT * FROM missing_table"));
    EXPECT_EQ(db->errorCode(), 7);
    EXPECT_FALSE(db->execute("COPY (SELECT 1) TO STDOUT"_ns));
    EXPECT_FALSE(query("CREATE TEMP TABLE x (a int)")); // no columns: no record set
    exec("SELECT 1");
    EXPECT_FALSE(db->isError());

    pavo::data::DatabaseConnectParams p = params;
    p.port = db_server_env::closedPort();
    Ref<PAVODatabasePostgreSQL> bad = makeConnector(p);
    EXPECT_FALSE(bad->connect());
    EXPECT_EQ(bad->errorCode(), 1);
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
TEST_F(PostgreSQLConnector, EncryptionRefusesAnUntrustedServer) {
    auto other = makeConnector(params);
    other->setEncryption(1);
    EXPECT_FALSE(other->connect());
    EXPECT_TRUE(other->isError());
    EXPECT_FALSE(other->isConnected());
}

// Port 0 means the server's default, which the connector then answers.
TEST_F(PostgreSQLConnector, PortZeroIsTheDefaultPort) {
    Ref<PAVODatabasePostgreSQL> other = makeConnector(params);
    other->setPort(0);
    other->connect(); // nothing listens on 3306 here; the port is what counts
    EXPECT_EQ(other->port(), 5432u);
}

// The catalogue questions, in the schema "public" unless one is named.
TEST_F(PostgreSQLConnector, SchemaQuestions) {
    exec("DROP TABLE IF EXISTS people");
    exec("CREATE TABLE people (id int4 PRIMARY KEY, name varchar(30) NOT NULL, photo bytea)");
    EXPECT_EQ(rowsOf(db->schemas()), std::vector<std::string>{"public"});
    std::vector<std::string> tables = rowsOf(db->tables());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "people"), tables.end());
    EXPECT_EQ(rowsOf(db->columnsForTable_extended("people"_ns, NO)),
              (std::vector<std::string>{"id", "name", "photo"}));
    EXPECT_EQ(rowsOf(db->columnsForTable_schema_extended("people"_ns, "public"_ns, YES)),
              (std::vector<std::string>{"id|integer|4|1|1", "name|character varying(30)|-1|0|1",
                                        "photo|bytea|-1|0|0"}));
    EXPECT_EQ(rowsOf(db->columnsForTable_extended("x' OR '1'='1"_ns, NO)), std::vector<std::string>{});
}

// The synchronous forms answer like the primitives; the asynchronous forms
// answer at once and call one block on the main queue.
TEST_F(PostgreSQLConnector, SynchronousAndAsynchronousForms) {
    exec("DROP TABLE IF EXISTS forms");
    exec("CREATE TABLE forms (a text)");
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
        {"execute", [&](auto s, auto f) { return db->execute_onSuccess_onFailure("SELECT 1"_ns, s, f); },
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

// Stopping a running record set cancels its statement on the server; the
// connection stays usable.
TEST_F(PostgreSQLConnector, StopCancelsARunningQuery) {
    Ref<PAVORecordSet> set = PostgreSQLRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(
        db,
        "SELECT g, pg_sleep(CASE WHEN g = 20 THEN 60 ELSE 0 END), 'stop-me' FROM generate_series(1, 40) g"_ns,
        YES);
    Ref<DBListener> l = DBListener::alloc();
    l->listenTo(set);
    set->run();
    // The run connects through the main queue, so the main queue runs while
    // another thread watches the server for the statement.
    std::atomic<bool> seen{false};
    std::thread watcher([&] {
        db_server_env::awaitPostgreSQL(params, "stop-me");
        dispatch_async(dispatch_get_main_queue(), [&seen] { seen = true; });
    });
    waitFor([&] { return seen.load(); });
    watcher.join();
    set->stop();
    waitFor([&] { return l->ended(); });
    ASSERT_EQ(l->errors.size(), 1u);
    EXPECT_EQ(l->errors[0]->domain()->utf8(), "PostgreSQL");
    EXPECT_LT(set->rowCount(), 40);
    EXPECT_EQ(l->offMain, 0);
    EXPECT_EQ(rowsOf(query("SELECT 7")), std::vector<std::string>{"7"});
}

// A connection the server drops fails the next statement and leaves the
// connector not connected; connecting again works.
TEST_F(PostgreSQLConnector, DroppedConnectionGivesAnError) {
    std::string id = rowsOf(query("SELECT pg_backend_pid()")).at(0);
    Ref<PAVODatabasePostgreSQL> killer = makeConnector(params);
    ASSERT_TRUE(killer->connect());
    ASSERT_TRUE(killer->execute(NSString::fromUTF8("SELECT pg_terminate_backend(" + id + ")")));
    killer->close();
    EXPECT_FALSE(db->execute("SELECT 1"_ns));
    EXPECT_TRUE(db->isError());
    EXPECT_FALSE(db->isConnected());
    EXPECT_TRUE(db->connect());
    EXPECT_EQ(rowsOf(query("SELECT 8")), std::vector<std::string>{"8"});
}

// The app's close stops what runs on the connector and closes it.
TEST_F(PostgreSQLConnector, ClosingTheAppCancelsQueriesAndClosesConnections) {
    std::vector<std::string> outcome;
    db->execute_onSuccess_onFailure(
        "SELECT pg_sleep(60)"_ns, [&](NSObject *) { outcome.push_back("success"); },
        [&](NSObject *) { outcome.push_back("failure"); });
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        "PAVOApplicationDidCloseAppNotification"_ns, nullptr);
    EXPECT_FALSE(db->isConnected());
    waitFor([&] { return !outcome.empty(); });
    EXPECT_EQ(outcome.size(), 1u);
}

} // namespace db_postgresql_connector_test
