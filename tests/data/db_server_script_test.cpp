// The MySQL and PostgreSQL connectors as a script sees them, against the
// real test servers (scripts/db-servers): the closure forms of connect,
// select and execute, a cursor walk over a record set from script code,
// and a server error that reaches the failure closure, whose text goes to
// the app's console and nowhere else.
#include "data_script_fixture.h"
#include "db_server_env.h"
#include "db_test_util.h"

#include "data/MySQLRecordSet.h"
#include "data/PAVODatabaseMySQL.h"
#include "data/PAVODatabasePostgreSQL.h"
#include "data/PostgreSQLRecordSet.h"
#include "platform/objc/ClassRecord.h"

namespace db_server_script_test {

using data_test::createInto;
using data_test::program;

struct Server {
    const char *name;         // the test's suffix
    const char *prefix;       // of the coordinates in the environment
    const char *connector;    // the project object's class
    const char *recordSet;    // the record set's class
    int64_t missingTableCode; // the connector's error code for an unknown table
    const char *missingTable; // a part of the server's text for it
};

const Server kServers[] = {
    {"MySQL", "MYSQL", "PAVODatabaseMySQL", "MySQLRecordSet", 1146, "doesn't exist"},
    {"PostgreSQL", "PG", "PAVODatabasePostgreSQL", "PostgreSQLRecordSet", 7, "does not exist"},
};

// walk(rs): "<item>=<price>;" for each row through moveNext, the typed
// accessor of column 0 and the column "price" read as a property; then, from
// the last row back, "<item>," through movePrevious and the column "item".
const char *kWalk = R"(.function walk nparam=2 nlocal=1 ntemp=4
  LOADK r2, ""
forward:
  LOADK r3, "moveNext"
  LOAD r3, r1, r3
  MOVE r4, r1
  CALL r3, r3, 1
  JUMPF r3, back
  LOADK r3, "stringValue"
  LOAD r3, r1, r3
  MOVE r4, r1
  LOADI r5, 0
  CALL r3, r3, 2
  ADD r2, r2, r3
  LOADK r3, "="
  ADD r2, r2, r3
  LOADK r3, "price"
  LOAD r3, r1, r3
  ADD r2, r2, r3
  LOADK r3, ";"
  ADD r2, r2, r3
  JUMP forward
back:
  LOADK r3, "moveLast"
  LOAD r3, r1, r3
  MOVE r4, r1
  CALL r3, r3, 1
  JUMPF r3, done
backward:
  LOADK r3, "item"
  LOAD r3, r1, r3
  ADD r2, r2, r3
  LOADK r3, ","
  ADD r2, r2, r3
  LOADK r3, "movePrevious"
  LOAD r3, r1, r3
  MOVE r4, r1
  CALL r3, r3, 1
  JUMPF r3, done
  JUMP backward
done:
  RET r2
.end
)";

class ServerScripts : public data_test::DataScript, public ::testing::WithParamInterface<Server> {
  protected:
    pavo::data::DatabaseConnectParams params;

    void SetUp() override {
        AppTest::SetUp();
        // Console.write lands in the app's console, as in a running app.
        delegate.log_callback = [](brindle_vm *, const char *message, void *) {
            if (auto *app = dynamic_cast<RecordingApp *>(UIApplication::sharedApplication()))
                app->logMessage(message);
        };
        params = db_server_env::params(GetParam().prefix);
        ASSERT_FALSE(params.host.empty());
        seed();
        openProject(R"({"prefs": {"UUID": "SHOP-2"}, "objects": [
          {"ref": "shop", "name": "Shop", "type": "DATA_SOURCE", "parent": "globals",
           "properties": {"CLASS": ")" +
                    std::string(GetParam().connector) + R"(", "hostname": ")" + params.host +
                    R"(", "port": )" + std::to_string(params.port) + R"(, "username": ")" + params.user +
                    R"(", "password": ")" + params.password + R"(", "database": ")" + params.database +
                    R"("},
           "children": [
             {"ref": "items", "name": "Items", "type": "DATA_SOURCE",
              "properties": {"CLASS": ")" +
                    GetParam().recordSet + R"(", "sql": "SELECT name AS item, price FROM )" + table() +
                    R"( ORDER BY name"}}]}
        ]})");
    }
    void TearDown() override {
        if (Ref<PAVODatabase> db = native<PAVODatabase>("shop")) {
            db->close();
            // The handle closes on the connector's queue: let it finish first.
            dispatch_sync(db->dispatchQueue(), [] {});
        }
        DataScript::TearDown();
    }
    // The table through the plain client, so the connector under test only reads.
    void seed() {
        const std::string create =
            "CREATE TABLE " + table() +
            (std::string(GetParam().prefix) == "PG" ? " (name varchar(20), price numeric(6,2))"
                                                    : " (name VARCHAR(20), price DECIMAL(6,2))");
        auto load = [&](auto &client) {
            ASSERT_TRUE(client.connect(params)) << client.lastError().message;
            for (const std::string &sql :
                 {"DROP TABLE IF EXISTS " + table(), create,
                  "INSERT INTO " + table() + " VALUES ('pear', 1.25), ('apple', 0.5)"})
                ASSERT_TRUE(client.execute(sql)) << sql << ": " << client.lastError().message;
        };
        if (std::string(GetParam().prefix) == "PG") {
            pavo::data::PostgreSQLClient client;
            load(client);
        } else {
            pavo::data::MySQLClient client;
            load(client);
        }
    }
    std::string text(const char *name) { return brindle_test_text(global(name)); }
    // One table per test process: the suite's shards run at once against the same servers.
    static std::string table() { return "script_items_" + std::to_string(getpid()); }
    // The body of main, then the closures it makes (nested in main).
    bool runScript(const std::string &functions, const std::string &body) {
        return run(program(".class Shop\n.function DidConnect nparam=1 ntemp=1\n  RET0\n.end\n.end\n" +
                               std::string(kWalk),
                           createInto(package.id("shop"), "Shop", "shop") + body + functions));
    }
};

// connectWith's success closure selects with selectWith; the record set the
// success closure receives (after the connector) walks forward and back
// from script code, decimals as the server's exact text.
TEST_P(ServerScripts, AClosureQueryWalkedByItsCursor) {
    ASSERT_TRUE(runScript(R"(  .function connected nparam=2 ntemp=6
  LOADK r2, "selectWith"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADK r4, "SELECT name AS item, price FROM )" +
                              table() + R"( ORDER BY name"
  CLOSURE r5, @gotRows
  LOADK r6, null
  CALL r2, r2, 4
  .function gotRows nparam=3 ntemp=4
    STOREG r1, "sender"
    STOREG r2, "closureSet"
    LOADG r3, "walk"
    MOVE r4, r0
    MOVE r5, r2
    CALL r3, r3, 2
    STOREG r3, "walked"
    RET0
  .end
  RET0
.end
)",
                          R"(  LOADG r1, "shop"
  LOADK r2, "connectWith"
  LOAD r2, r1, r2
  MOVE r3, r1
  CLOSURE r4, @connected
  LOADK r5, null
  CALL r2, r2, 3
)")) << last_error();
    pavo::dispatch::RunLoop::main().runUntil([&] { return brindle_value_isstring(global("walked")); });
    EXPECT_EQ(text("walked"), "apple=0.50;pear=1.25;pear,apple,");
    ASSERT_TRUE(brindle_value_isinstance(global("sender")));
    EXPECT_EQ(BRINDLE_AS_INSTANCE(global("sender")), BRINDLE_AS_INSTANCE(global("shop")));
    Ref<PAVORecordSet> delivered = native<PAVORecordSet>("closureSet");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->getClass(), pavo::objc::classNamed(GetParam().recordSet));
    EXPECT_EQ(delivered->rowCount(), 2);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// With no closure the closure form is the synchronous one: the record set is
// the answer, and the script walks it at once.
TEST_P(ServerScripts, WithoutClosuresTheQueryAnswersAtOnce) {
    ASSERT_TRUE(runScript("", R"(  LOADG r1, "shop"
  LOADK r2, "connect"
  LOAD r2, r1, r2
  MOVE r3, r1
  CALL r2, r2, 1
  LOADG r1, "shop"
  LOADK r2, "selectWith"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADK r4, "SELECT name AS item, price FROM )" +
                                  table() + R"( WHERE price < 1"
  LOADK r5, null
  LOADK r6, null
  CALL r2, r2, 4
  LOADG r3, "walk"
  MOVE r4, r0
  MOVE r5, r2
  CALL r3, r3, 2
  STOREG r3, "walked"
)")) << last_error();
    EXPECT_EQ(text("walked"), "apple=0.50;apple,");
}

// A statement the server refuses reaches only the failure closure, with the
// connector: its code is the server's, and the script writes the server's
// text to the console. The text reaches neither the system log nor an alert.
TEST_P(ServerScripts, AServerErrorReachesTheFailureClosure) {
    ASSERT_TRUE(runScript(R"(  .function failed nparam=2 ntemp=5
  STOREG r1, "failedSender"
  LOADK r2, "errorCode"
  LOAD r2, r1, r2
  STOREG r2, "failedCode"
  LOADG r2, "Console"
  LOADK r3, "write"
  LOAD r3, r2, r3
  MOVE r4, r2
  LOADK r5, "errorMessage"
  LOAD r5, r1, r5
  CALL r3, r3, 2
  RET0
.end
  .function succeeded nparam=2 ntemp=2
  LOADK r1, true
  STOREG r1, "succeeded"
  RET0
.end
)",
                          R"(  LOADG r1, "shop"
  LOADK r2, "connect"
  LOAD r2, r1, r2
  MOVE r3, r1
  CALL r2, r2, 1
  LOADG r1, "shop"
  LOADK r2, "executeWith"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADK r4, "DELETE FROM no_such_table"
  CLOSURE r5, @succeeded
  CLOSURE r6, @failed
  CALL r2, r2, 4
)")) << last_error();
    pavo::dispatch::RunLoop::main().runUntil([&] { return brindle_value_isint(global("failedCode")); });
    data_test::drainMainQueue();
    EXPECT_FALSE(brindle_value_isbool(global("succeeded")));
    EXPECT_EQ(describe(global("failedCode")), "Int:" + std::to_string(GetParam().missingTableCode));
    ASSERT_TRUE(brindle_value_isinstance(global("failedSender")));
    EXPECT_EQ(BRINDLE_AS_INSTANCE(global("failedSender")), BRINDLE_AS_INSTANCE(global("shop")));
    ASSERT_EQ(app->logged.size(), 1u);
    EXPECT_NE(app->logged[0].find("no_such_table"), std::string::npos) << app->logged[0];
    EXPECT_NE(app->logged[0].find(GetParam().missingTable), std::string::npos) << app->logged[0];
    for (const std::string &line : logLines())
        EXPECT_EQ(line.find("no_such_table"), std::string::npos) << line;
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Each connection attempt's own outcome names its event: a connect and a
// close in one turn give "DidConnect" and then one "DidDisconnect". A
// server that goes away under an open connection: the next statement fails
// and the script hears "DidDisconnect" (MySQL's reconnect finds no server).
TEST_P(ServerScripts, ConnectionEventsFollowTheConnection) {
    const std::string watch =
        ".class Watch\n.function DidConnect nparam=1 ntemp=4\n  LOADG r2, \"log\"\n"
        "  LOADK r3, \"DidConnect;\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n"
        ".function DidDisconnect nparam=1 ntemp=4\n  LOADG r2, \"log\"\n"
        "  LOADK r3, \"DidDisconnect;\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n"
        "  RET0\n.end\n.end\n";
    ASSERT_TRUE(run(program(watch, createInto(package.id("shop"), "Watch", "shop")))) << last_error();
    Ref<PAVODatabase> db = native<PAVODatabase>("shop");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->connect()) << db->errorMessage()->utf8();
    db->close();
    dispatch_sync(db->dispatchQueue(), [] {});
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;");

    db_server_env::LoopbackProxy relay(params.port);
    db->setPort(relay.port());
    ASSERT_TRUE(db->connect()) << db->errorMessage()->utf8();
    EXPECT_TRUE(db->executeSync(NSString::fromUTF8("SELECT 1")));
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;DidConnect;");
    relay.stop();
    EXPECT_FALSE(db->executeSync(NSString::fromUTF8("SELECT 1")));
    EXPECT_FALSE(db->isConnected()) << db->errorCode() << " " << db->errorMessage()->utf8();
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;DidConnect;DidDisconnect;");
    db->close(); // no longer connected: nothing more
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;DidConnect;DidDisconnect;");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerScripts, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<Server> &info) { return info.param.name; });

} // namespace db_server_script_test
