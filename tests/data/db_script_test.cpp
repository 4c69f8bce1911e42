// Connectors as a running app sees them: made by the project's factory or
// opened by a script, their record sets read row by row from script code,
// the closure forms' completions, and the connection and run events.
#include "data_script_fixture.h"
#include "db_test_util.h"

#include "platform/foundation/NSNotificationCenter.h"

#include <sqlite3.h>

namespace db_script_test {

using data_test::callOn;
using data_test::createInto;
using data_test::program;
using data_test::recordingClass;

// A script class whose "DidConnect" and "DidDisconnect" append to "log".
std::string connectorClass(const std::string &name) {
    auto record = [](const char *event) {
        return std::string(".function ") + event + " nparam=1 ntemp=4\n  LOADG r2, \"log\"\n  LOADK r3, \"" +
               event + ";\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n";
    };
    return ".class " + name + "\n" + record("DidConnect") + record("DidDisconnect") + ".end\n";
}

// readRows(rs): "<first column>=<column price>;" for each row, through the
// cursor, a typed accessor and the column read as a property.
const char *kReadRows = R"(.function readRows nparam=2 nlocal=1 ntemp=4
  LOADK r2, ""
loop:
  LOADK r3, "moveNext"
  LOAD r3, r1, r3
  MOVE r4, r1
  CALL r3, r3, 1
  JUMPF r3, done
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
  JUMP loop
done:
  RET r2
.end
)";

class DatabaseScripts : public data_test::DataScript {
  protected:
    std::string dbPath;
    void SetUp() override {
        AppTest::SetUp();
        // The database lives in the app's own documents folder, the only
        // place a script's paths may reach; openProject makes the data folder.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dbPath =
            (std::filesystem::path(PAVO_BINARY_DIR) / "tests" / "data" /
             (std::string(info->test_suite_name()) + "." + info->name()) / "folder" / "SHOP-1" / "shop.db")
                .string();
        openProject(R"({"prefs": {"UUID": "SHOP-1"},
          "assets": [{"path": "stock.db", "sqlite": ["CREATE TABLE stock (n INTEGER);", "INSERT INTO stock VALUES (3);"]}],
          "objects": [
          {"ref": "stockFile", "name": "stock.db", "type": "RSRC_DOCUMENT", "parent": "assets",
           "properties": {"SUBTYPE": 41, "URL": {"$url": "assets/stock.db"}}},
          {"ref": "stock", "name": "Stock", "type": "DATA_SOURCE", "parent": "globals",
           "properties": {"CLASS": "PAVODatabaseSQLite"}},
          {"ref": "stockAgain", "name": "StockAgain", "type": "DATA_SOURCE", "parent": "globals",
           "properties": {"CLASS": "PAVODatabaseSQLite"}},
          {"ref": "shop", "name": "Shop", "type": "DATA_SOURCE", "parent": "globals",
           "properties": {"CLASS": "PAVODatabaseSQLite", "path": ")" +
                    dbPath + R"("},
           "children": [
             {"ref": "items", "name": "Items", "type": "DATA_SOURCE",
              "properties": {"CLASS": "SQLiteRecordSet", "sql": "SELECT name, price FROM items ORDER BY name;"}}]},
          {"ref": "broken", "name": "Broken", "type": "DATA_SOURCE", "parent": "globals",
           "properties": {"CLASS": "PAVODatabaseSQLite", "path": ")" +
                    dbPath + R"(.d/missing/x.db"},
           "children": [
             {"ref": "orphanRows", "name": "OrphanRows", "type": "DATA_SOURCE",
              "properties": {"CLASS": "SQLiteRecordSet", "sql": "SELECT 1;"}}]},
          {"ref": "lost", "name": "Lost", "type": "DATA_SOURCE", "parent": "globals",
           "properties": {"CLASS": "PAVODatabaseSQLite", "fileID": 999999}}
        ]})");
        ASSERT_EQ(std::filesystem::path(NSFileManager::dataFolderPath()) / "SHOP-1" / "shop.db", dbPath);
        std::filesystem::create_directories(std::filesystem::path(dbPath).parent_path());
        Ref<PAVODatabaseSQLite> db = db_test::openFile(dbPath);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute("CREATE TABLE items (name TEXT, price NUMERIC);"
                                "INSERT INTO items VALUES ('pear', '1.25'), ('apple', '0.5');"_ns));
        db->close();
    }
    std::string text(const char *name) { return brindle_test_text(global(name)); }
};

// A script opens a file, selects, and reads every row through the record
// set; the same query through the closure form reaches the success closure
// with the connector first, and a failed statement only the failure closure.
TEST_F(DatabaseScripts, AScriptReadsAQueryThroughARecordSet) {
    std::string body = R"(  LOADG r1, "PAVODatabaseSQLite"
  LOADK r2, "open"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADK r4, ")" + dbPath +
                       R"("
  CALL r2, r2, 2
  STOREG r2, "db"
  LOADK r3, "select"
  LOAD r3, r2, r3
  MOVE r4, r2
  LOADK r5, "SELECT name, price FROM items ORDER BY name;"
  CALL r3, r3, 2
  LOADG r4, "readRows"
  MOVE r5, r0
  MOVE r6, r3
  CALL r4, r4, 2
  STOREG r4, "rows"
  LOADG r2, "db"
  LOADK r3, "selectWith"
  LOAD r3, r2, r3
  MOVE r4, r2
  LOADK r5, "SELECT name, price FROM items WHERE price > 1;"
  CLOSURE r6, @gotRows
  LOADK r7, null
  CALL r3, r3, 4
  STOREG r3, "immediate"
  LOADG r2, "db"
  LOADK r3, "selectWith"
  LOAD r3, r2, r3
  MOVE r4, r2
  LOADK r5, "SELECT name, price FROM items WHERE price < 1;"
  LOADK r6, null
  LOADK r7, null
  CALL r3, r3, 4
  LOADG r4, "readRows"
  MOVE r5, r0
  MOVE r6, r3
  CALL r4, r4, 2
  STOREG r4, "syncRows"
  LOADG r2, "db"
  LOADK r3, "executeWith"
  LOAD r3, r2, r3
  MOVE r4, r2
  LOADK r5, "NOT SQL;"
  LOADK r6, null
  CLOSURE r7, @failed
  CALL r3, r3, 4
  .function gotRows nparam=3 ntemp=4
    STOREG r1, "sender"
    STOREG r2, "closureSet"
    LOADG r3, "readRows"
    MOVE r4, r0
    MOVE r5, r2
    CALL r3, r3, 2
    STOREG r3, "closureRows"
    RET0
  .end
  .function failed nparam=2 ntemp=2
    LOADK r2, "errorCode"
    LOAD r2, r1, r2
    STOREG r2, "failedCode"
    RET0
  .end
)";
    ASSERT_TRUE(run(std::string(kReadRows) +
                    ".function main nparam=1 ntemp=8\n  LOADK r1, \"\"\n  STOREG r1, \"log\"\n" + body +
                    "  RET0\n.end\n"))
        << last_error();
    EXPECT_EQ(text("rows"), "apple=0.5;pear=1.25;");
    EXPECT_TRUE(brindle_value_isnull(global("immediate"))); // the asynchronous form answers nothing at once
    EXPECT_EQ(text("syncRows"), "apple=0.5;");              // no closures: the synchronous form's record set
    pavo::dispatch::RunLoop::main().runUntil([&] { return brindle_value_isstring(global("closureRows")); });
    pavo::dispatch::RunLoop::main().runUntil([&] { return brindle_value_isint(global("failedCode")); });
    EXPECT_EQ(text("closureRows"), "pear=1.25;");
    Ref<SQLiteRecordSet> delivered = native<SQLiteRecordSet>("closureSet");
    ASSERT_TRUE(delivered);
    EXPECT_FALSE(delivered->runOnce()); // the asynchronous select marked it as run
    EXPECT_TRUE(brindle_value_isinstance(global("sender")));
    EXPECT_EQ(BRINDLE_AS_INSTANCE(global("sender")), BRINDLE_AS_INSTANCE(global("db")));
    EXPECT_EQ(describe(global("failedCode")), "Int:1");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// The factory makes the connector from the project and its record set as its
// child; running the record set connects ("DidConnect"), queries on the
// connector's queue and finishes, saving the column names as the keys.
TEST_F(DatabaseScripts, AProjectRecordSetRunsOnItsConnector) {
    ASSERT_TRUE(run(program(connectorClass("Shop") + recordingClass("Items"),
                            createInto(package.id("shop"), "Shop", "shop") +
                                createInto(package.id("items"), "Items", "items") + callOn("items", "run"))))
        << last_error();
    EXPECT_EQ(log(), "DidStart;");
    pavo::dispatch::RunLoop::main().runUntil([&] {
        return log().find("DidFinish;") != std::string::npos || log().find("DidFail") != std::string::npos;
    });
    EXPECT_EQ(log(), "DidStart;DidConnect;NewValue;DidFinish;");
    Ref<SQLiteRecordSet> items = native<SQLiteRecordSet>("items");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->database().get(), native<PAVODatabaseSQLite>("shop").get());
    EXPECT_EQ(db_test::rowsOf(items), (std::vector<std::string>{"apple|0.5", "pear|1.25"}));
    EXPECT_EQ(data_test::jsonText(items->savedKeys()), R"(["name","price"])");
    // The app's close stops the project's objects, then closes what is still connected.
    project->cache()->reset();
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        "PAVOApplicationDidCloseAppNotification"_ns, nullptr);
    EXPECT_FALSE(native<PAVODatabaseSQLite>("shop")->isConnected());
    EXPECT_EQ(log(), "DidStart;DidConnect;NewValue;DidFinish;");
}

// A project database object whose file cannot be resolved fails with 666
// and fires no event.
TEST_F(DatabaseScripts, AnUnresolvableProjectFileFailsWithItsCode) {
    ASSERT_TRUE(run(program(connectorClass("Lost"), createInto(package.id("lost"), "Lost", "lost"))))
        << last_error();
    Ref<PAVODatabaseSQLite> lost = native<PAVODatabaseSQLite>("lost");
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->sqliteFileID(), 999999u);
    EXPECT_FALSE(lost->connect());
    EXPECT_EQ(lost->errorCode(), 666);
    EXPECT_EQ(lost->errorMessage()->utf8(), "Database not connected.");
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "");
}

// A script points a connector at the project's database and has it copied
// into the app's documents folder (302): the first connection copies the
// asset and works on the copy, a second one opens that copy, and the asset
// itself stays as the project carries it.
TEST_F(DatabaseScripts, AScriptCopiesTheProjectDatabaseIntoTheAppsFolder) {
    auto connectCopied = [&](const char *global) {
        return std::string("  LOADG r1, \"") + global + "\"\n  LOADK r2, \"sqliteFileID\"\n  LOADK r3, " +
               std::to_string(package.id("stockFile")) +
               "\n  STORE r3, r1, r2\n  LOADK r2, \"copyToPathDirectory\"\n  LOADK r3, 302\n"
               "  STORE r3, r1, r2\n  LOADK r2, \"connectSync\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n"
               "  CALL r2, r2, 1\n  STOREG r2, \"" +
               global + "Connected\"\n";
    };
    const std::string update = "  LOADG r1, \"stock\"\n  LOADK r2, \"executeSync\"\n  LOAD r2, r1, r2\n"
                               "  MOVE r3, r1\n  LOADK r4, \"UPDATE stock SET n = 4\"\n  CALL r2, r2, 2\n";
    ASSERT_TRUE(run(program(connectorClass("Stock") + connectorClass("StockAgain"),
                            createInto(package.id("stock"), "Stock", "stock") + connectCopied("stock") + update +
                                createInto(package.id("stockAgain"), "StockAgain", "again") +
                                connectCopied("again"))))
        << last_error();
    EXPECT_EQ(describe(global("stockConnected")), "Bool:true");
    EXPECT_EQ(describe(global("againConnected")), "Bool:true");
    const std::filesystem::path copy = std::filesystem::path(dbPath).parent_path() / "stock.db";
    Ref<PAVODatabaseSQLite> stock = native<PAVODatabaseSQLite>("stock");
    Ref<PAVODatabaseSQLite> again = native<PAVODatabaseSQLite>("again");
    ASSERT_TRUE(stock && again);
    EXPECT_EQ(stock->url()->path()->utf8(), copy.string());
    EXPECT_EQ(again->url()->path()->utf8(), copy.string());
    EXPECT_EQ(db_test::rowsOf(again->select("SELECT n FROM stock;"_ns).get()), std::vector<std::string>{"4"});
    // The asset read as it lies in the package, past the app's folder rules.
    sqlite3 *asset = nullptr;
    ASSERT_EQ(sqlite3_open_v2((package.path / "assets" / "stock.db").c_str(), &asset, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt *read = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(asset, "SELECT n FROM stock;", -1, &read, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(read, 0), 3);
    sqlite3_finalize(read);
    sqlite3_close(asset);
    data_test::drainMainQueue();
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Attaching names a file: a script attaches one inside the app's folders, and
// neither ATTACH nor VACUUM INTO reaches a file outside them.
TEST_F(DatabaseScripts, AttachedFilesStayInsideTheAppsFolders) {
    const std::filesystem::path inside = std::filesystem::path(dbPath).parent_path() / "more.db";
    const std::filesystem::path outside =
        std::filesystem::path(dbPath).parent_path().parent_path().parent_path() / "outside.db";
    auto execute = [](const std::string &sql, const std::string &into) {
        return "  LOADG r1, \"db\"\n  LOADK r2, \"executeSync\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n  LOADK "
               "r4, \"" +
               sql + "\"\n  CALL r2, r2, 2\n  STOREG r2, \"" + into + "\"\n";
    };
    ASSERT_TRUE(
        run(program("", "  LOADG r1, \"PAVODatabaseSQLite\"\n  LOADK r2, \"open\"\n  LOAD r2, r1, r2\n"
                        "  MOVE r3, r1\n  LOADK r4, \"" +
                            dbPath + "\"\n  CALL r2, r2, 2\n  STOREG r2, \"db\"\n" +
                            execute("ATTACH '" + inside.string() + "' AS more", "attachedInside") +
                            execute("ATTACH '" + outside.string() + "' AS away", "attachedOutside") +
                            execute("ATTACH ('" + outside.string() + "' || '') AS built", "attachedBuilt") +
                            execute("VACUUM INTO '" + outside.string() + "'", "vacuumedOutside"))))
        << last_error();
    EXPECT_EQ(describe(global("attachedInside")), "Bool:true");
    EXPECT_EQ(describe(global("attachedOutside")), "Bool:false");
    EXPECT_EQ(describe(global("attachedBuilt")), "Bool:false");
    EXPECT_EQ(describe(global("vacuumedOutside")), "Bool:false");
    EXPECT_FALSE(std::filesystem::exists(outside));
    Ref<PAVODatabaseSQLite> db = native<PAVODatabaseSQLite>("db");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->errorCode(), SQLITE_AUTH);
    db->close();
    data_test::drainMainQueue();
}

// Each connection attempt ends with one event on the main queue; a close
// tells the script at once, on the calling thread; a connected connector
// connects again without an event.
TEST_F(DatabaseScripts, ConnectionEventsReachTheScript) {
    ASSERT_TRUE(run(program(connectorClass("Shop") + connectorClass("Broken"),
                            createInto(package.id("shop"), "Shop", "shop") +
                                createInto(package.id("broken"), "Broken", "broken") +
                                callOn("shop", "connect") + callOn("broken", "connect"))))
        << last_error();
    EXPECT_EQ(log(), "");
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;");
    Ref<PAVODatabaseSQLite> shop = native<PAVODatabaseSQLite>("shop");
    Ref<PAVODatabaseSQLite> broken = native<PAVODatabaseSQLite>("broken");
    EXPECT_EQ(broken->errorCode(), 14); // SQLite cannot open the file
    EXPECT_TRUE(broken->isError());
    EXPECT_TRUE(shop->connect());
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;");
    shop->close();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;DidDisconnect;");
    shop->close(); // not connected: nothing
    broken->close();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;DidDisconnect;");
}

// A connect and a close in one turn: the connect's own outcome names its
// event, and the close's "DidDisconnect" follows it.
TEST_F(DatabaseScripts, ConnectThenCloseInOneTurn) {
    ASSERT_TRUE(run(program(connectorClass("Shop"), createInto(package.id("shop"), "Shop", "shop") +
                                                        callOn("shop", "connect") + callOn("shop", "close"))))
        << last_error();
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidConnect;DidDisconnect;");
}

// A run whose connector cannot connect fails with the connector's error.
TEST_F(DatabaseScripts, ARunFailsWithTheConnectorsError) {
    ASSERT_TRUE(
        run(program(recordingClass("OrphanRows"),
                    createInto(package.id("orphanRows"), "OrphanRows", "rows") + callOn("rows", "run"))))
        << last_error();
    pavo::dispatch::RunLoop::main().runUntil([&] { return log().find("DidFail;") != std::string::npos; });
    EXPECT_EQ(log(), "DidStart;DidFail;");
    Ref<SQLiteRecordSet> rows = native<SQLiteRecordSet>("rows");
    ASSERT_TRUE(rows && rows->error());
    EXPECT_EQ(rows->error()->domain()->utf8(), "SQLite");
    EXPECT_EQ(rows->error()->code(), 14);
    EXPECT_EQ(rows->error()->localizedDescription()->utf8(), "unable to open database file");
    EXPECT_FALSE(rows->isRunning());
}

} // namespace db_script_test
