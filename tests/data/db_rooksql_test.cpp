// The RookSQL connector against the test server written from the protocol
// (tests/peers/rooksql-server): connecting with its events and error text,
// queries read from the client's cursor in place, statements with bound
// values and quoted names, the schema questions, and closing; and a
// project's record set that a script runs on its connector.
#include "data_script_fixture.h"
#include "db_test_util.h"
#include "rsql/rooksql_server.h"

#include "data/PAVODatabaseRecord.h"
#include "data/PAVODatabaseRookSQL.h"

namespace db_rooksql_test {

using db_test::rowsOf;
using pavo_test::RookSQLServer;

class RookSQLConnector : public db_test::DBTest {
  protected:
    static void SetUpTestSuite() { server_ = std::make_unique<RookSQLServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    Ref<PAVODatabaseRookSQL> make(const char *user = "alice", const char *password = "secret") {
        Ref<PAVODatabaseRookSQL> db =
            pavo::objc::cast<PAVODatabaseRookSQL>(PAVODatabaseRookSQL::alloc()->init());
        db->setHostname("127.0.0.1"_ns);
        db->setPort(uint64_t(server_->port()));
        db->setUsername(NSString::fromUTF8(user));
        db->setPassword(NSString::fromUTF8(password));
        return db;
    }
    Ref<PAVODatabaseRookSQL> connected(int64_t encryption = 0) {
        Ref<PAVODatabaseRookSQL> db = make();
        db->setEncryption(encryption);
        EXPECT_TRUE(db->connect()) << db->errorMessage()->utf8();
        return db;
    }
    static Ref<PAVORecordSet> query(PAVODatabaseRookSQL *db, const char *sql) {
        return db->select(NSString::fromUTF8(sql));
    }

    static std::unique_ptr<RookSQLServer> server_;
};
std::unique_ptr<RookSQLServer> RookSQLConnector::server_;

// Both payload forms log in; the connector tells the server what client it
// is, and a query's rows come from the cursor with the connector's type codes.
TEST_F(RookSQLConnector, ConnectsAndReadsRowsInPlace) {
    for (int64_t encryption : {0, 2}) {
        Ref<PAVODatabaseRookSQL> db = connected(encryption);
        ASSERT_TRUE(db->isConnected());
        EXPECT_EQ(db->errorCode(), 0);
        Ref<PAVORecordSet> client = query(db.get(), "SHOW CLIENT;");
        ASSERT_TRUE(client);
        // The encryption byte: 4 for AES payloads; the type text ends in a space
        // here, as the test bundle has no name or version.
        EXPECT_EQ(rowsOf(client)[0].substr(0, 2), encryption == 2 ? "4|" : "0|");
        EXPECT_EQ(rowsOf(client)[0].substr(rowsOf(client)[0].rfind('|')), "| ");

        Ref<PAVORecordSet> people = query(db.get(), "SELECT * FROM people;");
        ASSERT_TRUE(people);
        auto *cache = dynamic_cast<RookSQLRecordSetCache *>(people->buffer().get());
        ASSERT_TRUE(cache) << "the cursor is read in place";
        EXPECT_EQ(rowsOf(people),
                  (std::vector<std::string>{"1|Ada|36|first", "2|Brian|nil|nil", "3|Chloé|29|0x10"}));
        EXPECT_EQ(cache->columnName(1)->utf8(), "name");
        EXPECT_EQ(cache->columnType(0), 9); // server type 1
        EXPECT_EQ(cache->columnType(1), 3);
        EXPECT_EQ(cache->columnType(7), -1);
        EXPECT_FALSE(cache->columnValueAtRow_column(3, 0));
        EXPECT_FALSE(query(db.get(), "SELECT * FROM nowhere;"));
        EXPECT_EQ(db->errorCode(), -1);
        EXPECT_NE(db->errorMessage()->utf8().find("No such table"), std::string::npos)
            << db->errorMessage()->utf8();
        db->close();
    }
}

// Inserts and updates quote every name and bind every value by its type;
// the counts are asked of the server; a failed statement leaves -1 and the
// server's text, and the connection open.
TEST_F(RookSQLConnector, StatementsBindValuesAndQuoteNames) {
    Ref<PAVODatabaseRookSQL> db = connected();
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toText("name"_ns, "x'); DROP TABLE people; --"_ns);
    r->bindName_toBool("age"_ns, YES);
    r->bindName_toInt64("note"_ns, -9000000000LL);
    ASSERT_TRUE(db->addRecord_toTable(r, "people"_ns)) << db->errorMessage()->utf8();
    EXPECT_EQ(db->affectedRows(), 1u);
    uint64_t id = db->lastInsertedRowID();
    EXPECT_EQ(id, 4u);
    // A Boolean goes as an int (type 1), a 64-bit integer as one (type 8).
    std::vector<std::string> binds = rowsOf(query(db.get(), "SHOW BINDS;"));
    ASSERT_EQ(binds.size(), 3u);
    EXPECT_EQ(binds[1], "2|1|x'31'");
    EXPECT_EQ(binds[2], "3|8|x'2d39303030303030303030'");

    Ref<PAVODatabaseRecord> u = PAVODatabaseRecord::alloc();
    u->bindName_toText("name"_ns, "Dee"_ns);
    u->bindName_toInt("age"_ns, 7);
    ASSERT_TRUE(
        db->updateRecord_inTable_whereClause(u, "people"_ns, NSString::fromUTF8("id=" + std::to_string(id))))
        << db->errorMessage()->utf8();
    EXPECT_EQ(db->affectedRows(), 1u);
    std::vector<std::string> rows = rowsOf(query(db.get(), "SELECT * FROM people;"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], "4|Dee|7|-9000000000");
    EXPECT_EQ(rows[0], "1|Ada|36|first"); // the text stayed a value

    EXPECT_FALSE(db->execute("NOT A STATEMENT;"_ns));
    EXPECT_EQ(db->errorCode(), -1);
    EXPECT_TRUE(db->isError());
    EXPECT_NE(db->errorMessage()->utf8().find("Unknown statement"), std::string::npos);
    EXPECT_TRUE(db->isConnected());
    EXPECT_TRUE(db->execute("DELETE FROM empty;"_ns));
    EXPECT_EQ(db->errorCode(), 0);
    db->close();
    EXPECT_EQ(db->affectedRows(), 0u); // no request without a connection
    EXPECT_FALSE(db->addRecord_toTable(r, "people"_ns));
}

TEST_F(RookSQLConnector, SchemaQuestions) {
    Ref<PAVODatabaseRookSQL> db = connected();
    EXPECT_EQ(rowsOf(db->schemas()), std::vector<std::string>{"main"});
    EXPECT_EQ(rowsOf(db->tables()), (std::vector<std::string>{"empty", "numbers", "people"}));
    // A row without a name is skipped.
    ASSERT_TRUE(db->execute("SET EMPTY TABLE TO ON;"_ns));
    EXPECT_EQ(rowsOf(db->tablesWithSchema("ignored"_ns)),
              (std::vector<std::string>{"empty", "numbers", "people"}));
    EXPECT_EQ(rowsOf(db->columnsForTable_extended("people"_ns, NO)),
              (std::vector<std::string>{"id", "name", "age", "note"}));
    Ref<PAVORecordSet> described = db->columnsDescriptionForTable("numbers"_ns);
    EXPECT_EQ(rowsOf(described), (std::vector<std::string>{"n|INTEGER|0|1|1", "square|INTEGER|0|0|0"}));
    EXPECT_EQ(described->columnName(4)->utf8(), "null");
    EXPECT_FALSE(db->columnsForTable_extended("nowhere"_ns, YES));
    struct {
        const char *name, *escaped;
    } escapes[] = {{"plain", "\"plain\""}, {"it's", "\"it''s\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}};
    for (const auto &e : escapes)
        EXPECT_EQ(db->escape(NSString::fromUTF8(e.name))->utf8(), e.escaped) << e.name;
    db->close();
    EXPECT_FALSE(db->tables());
    EXPECT_FALSE(db->schemas());
}

// A server-side cursor is read through, chunk by chunk, into the record
// set's own cache and closed on the server before the query returns.
TEST_F(RookSQLConnector, ServerSideCursorsAreReadThrough) {
    Ref<PAVODatabaseRookSQL> db = connected(2);
    const std::vector<std::string> numbers = rowsOf(query(db.get(), "SELECT * FROM numbers;"));
    const std::vector<std::string> people = rowsOf(query(db.get(), "SELECT * FROM people;"));
    ASSERT_EQ(numbers.size(), 150u);
    ASSERT_TRUE(db->execute("SET SERVER CURSOR TO 60;"_ns));
    Ref<PAVORecordSet> served = query(db.get(), "SELECT * FROM numbers;");
    ASSERT_TRUE(served) << db->errorMessage()->utf8();
    EXPECT_FALSE(dynamic_cast<RookSQLRecordSetCache *>(served->buffer().get()));
    EXPECT_EQ(rowsOf(served), numbers);
    EXPECT_EQ(served->columnName(1)->utf8(), "square");
    EXPECT_EQ(served->columnType(0), 9u);
    ASSERT_TRUE(db->execute("SET SERVER CURSOR TO 2;"_ns));
    EXPECT_EQ(rowsOf(query(db.get(), "SELECT * FROM people;")), people) << "NULL and empty fields alike";
    EXPECT_EQ(rowsOf(query(db.get(), "SELECT * FROM empty;")), std::vector<std::string>{});
    EXPECT_EQ(rowsOf(db->tables()), (std::vector<std::string>{"empty", "numbers", "people"}));
    EXPECT_EQ(rowsOf(db->columnsForTable_extended("people"_ns, NO)),
              (std::vector<std::string>{"id", "name", "age", "note"}));
    // Every cursor was closed on the server: the connection is in step.
    ASSERT_TRUE(db->execute("SET SERVER CURSOR TO 0;"_ns)) << db->errorMessage()->utf8();
    EXPECT_EQ(rowsOf(query(db.get(), "SELECT * FROM numbers;")), numbers);
    db->close();
    EXPECT_EQ(served->rowCount(), 150) << "the rows outlive the connection";
    EXPECT_EQ(served->valueForRow_column(149, 0)->description()->utf8(), "150");
}

// A wrong password fails with the server's text and "DidDisconnect"; port 0
// means the default port; without a connection the text says so.
TEST_F(RookSQLConnector, FailedConnectionsAndDefaults) {
    Ref<PAVODatabaseRookSQL> fresh = make();
    EXPECT_EQ(fresh->errorMessage()->utf8(), "Database not connected.");
    EXPECT_FALSE(fresh->select("SELECT * FROM people;"_ns));

    Ref<PAVODatabaseRookSQL> wrong = make("alice", "nope");
    EXPECT_FALSE(wrong->connect());
    EXPECT_FALSE(wrong->isConnected());
    EXPECT_TRUE(wrong->isError());
    EXPECT_NE(wrong->errorMessage()->utf8(), "Database not connected.");
    EXPECT_FALSE(wrong->errorMessage()->utf8().empty());

    Ref<PAVODatabaseRookSQL> noUser = make();
    noUser->setUsername(nullptr);
    EXPECT_FALSE(noUser->connect());
    EXPECT_EQ(noUser->errorCode(), -3);

    Ref<PAVODatabaseRookSQL> defaults = make();
    defaults->setPort(0);
    defaults->setHostname("127.0.0.2"_ns); // nothing listens there
    EXPECT_FALSE(defaults->connect());
    EXPECT_EQ(defaults->port(), 4430u);

    // Closing twice, and connecting again after a close.
    Ref<PAVODatabaseRookSQL> db = connected();
    db->close();
    db->close();
    EXPECT_FALSE(db->isConnected());
    EXPECT_EQ(db->errorMessage()->utf8(), "Database not connected.");
    ASSERT_TRUE(db->connect());
    EXPECT_EQ(rowsOf(query(db.get(), "SELECT * FROM empty;")), std::vector<std::string>{});
    db->close();
}

// "DidConnect" and "DidDisconnect" of the connector, and the record set's events, append to "log".
std::string db_script_classes() {
    auto record = [](const char *event) {
        return std::string(".function ") + event + " nparam=1 ntemp=4\n  LOADG r2, \"log\"\n  LOADK r3, \"" +
               event + ";\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n";
    };
    return ".class Remote\n" + record("DidConnect") + record("DidDisconnect") + ".end\n" +
           data_test::recordingClass("People");
}

TEST(RookSQLTypes, ServerTypesAsColumnTypes) {
    const int32_t expected[] = {0, 9, 2, 3, 4, 8, 6, 6, 6, 3, 3};
    const int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1};
    for (size_t i = 0; i < std::size(types); i++)
        EXPECT_EQ(PAVODatabaseRookSQL::native2PAVODatabaseType(types[i]), expected[i]) << types[i];
}

// The factory makes the connector and its record set from the project; a
// script runs the record set, which connects ("DidConnect") and reads the
// rows on the connector's queue.
class RookSQLScripts : public data_test::DataScript {
  protected:
    std::unique_ptr<RookSQLServer> server = std::make_unique<RookSQLServer>();
};

TEST_F(RookSQLScripts, AProjectRecordSetRunsOnItsConnector) {
    openProject(R"({"objects": [
      {"ref": "remote", "name": "Remote", "type": "DATA_SOURCE", "parent": "globals",
       "properties": {"CLASS": "PAVODatabaseRookSQL", "hostname": "127.0.0.1", "port": ")" +
                std::to_string(server->port()) + R"(", "username": "alice", "password": "secret"},
       "children": [
         {"ref": "people", "name": "People", "type": "DATA_SOURCE",
          "properties": {"CLASS": "RookSQLRecordSet", "sql": "SELECT * FROM people;"}}]}]})");
    ASSERT_TRUE(run(data_test::program(db_script_classes(),
                                       data_test::createInto(package.id("remote"), "Remote", "remote") +
                                           data_test::createInto(package.id("people"), "People", "people") +
                                           data_test::callOn("people", "run"))))
        << last_error();
    pavo::dispatch::RunLoop::main().runUntil([&] {
        return log().find("DidFinish;") != std::string::npos || log().find("DidFail") != std::string::npos;
    });
    EXPECT_EQ(log(), "DidStart;DidConnect;NewValue;DidFinish;");
    Ref<RookSQLRecordSet> people = native<RookSQLRecordSet>("people");
    ASSERT_TRUE(people);
    EXPECT_EQ(rowsOf(people),
              (std::vector<std::string>{"1|Ada|36|first", "2|Brian|nil|nil", "3|Chloé|29|0x10"}));
    native<PAVODatabaseRookSQL>("remote")->close();
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// A server that goes away under an open connection: the next statement
// fails and the script hears "DidDisconnect"; a connect and a close in one
// turn give "DidConnect" and then one "DidDisconnect".
TEST_F(RookSQLScripts, ADroppedConnectionTellsTheScript) {
    openProject(R"({"objects": [
      {"ref": "remote", "name": "Remote", "type": "DATA_SOURCE", "parent": "globals",
       "properties": {"CLASS": "PAVODatabaseRookSQL", "hostname": "127.0.0.1", "port": ")" +
                std::to_string(server->port()) + R"(", "username": "alice", "password": "secret"}},
      {"ref": "brief", "name": "Brief", "type": "DATA_SOURCE", "parent": "globals",
       "properties": {"CLASS": "PAVODatabaseRookSQL", "hostname": "127.0.0.1", "port": ")" +
                std::to_string(server->port()) + R"(", "username": "alice", "password": "secret"}}]})");
    ASSERT_TRUE(run(data_test::program(
        db_script_classes(), data_test::createInto(package.id("brief"), "Remote", "brief") +
                                 data_test::createInto(package.id("remote"), "Remote", "remote") +
                                 data_test::callOn("brief", "connect") + data_test::callOn("brief", "close") +
                                 data_test::callOn("remote", "connect"))))
        << last_error();
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;DidConnect;");
    Ref<PAVODatabaseRookSQL> remote = native<PAVODatabaseRookSQL>("remote");
    ASSERT_TRUE(remote && remote->isConnected());
    server->kill();
    EXPECT_FALSE(remote->executeSync("DELETE FROM empty;"_ns));
    EXPECT_FALSE(remote->isConnected());
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;DidConnect;DidDisconnect;");
    remote->close(); // already closed: nothing more
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;DidConnect;DidDisconnect;");
}

} // namespace db_rooksql_test
