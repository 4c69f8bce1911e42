// The SQLite connector on real database files: each column type, bound
// values and quoted names, errors, the schema questions, every operation in
// its asynchronous and synchronous forms, and stopping a running query.
#include "db_test_util.h"

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace db_sqlite_test {

using db_test::DBListener;
using db_test::rowsOf;

class SQLite : public db_test::DBTest {
  protected:
    Ref<PAVODatabaseSQLite> db;
    std::string path;
    void SetUp() override {
        DBTest::SetUp();
        path = db_test::scratchFile("test.db");
        db = db_test::openFile(path);
        ASSERT_TRUE(db && db->isConnected()) << (db ? db->errorMessage()->utf8() : "no connector");
    }
    void TearDown() override {
        if (db) db->close();
        DBTest::TearDown();
    }
    void exec(const std::string &sql) {
        ASSERT_TRUE(db->execute(NSString::fromUTF8(sql))) << sql << ": " << db->errorMessage()->utf8();
    }
    Ref<PAVORecordSet> query(const std::string &sql) { return db->select(NSString::fromUTF8(sql)); }
};

// Every bind type lands as its own storage class and reads back as text,
// bytes (NUL bytes included) or null; an empty blob reads as null.
TEST_F(SQLite, EachBindTypeRoundTripsThroughARecord) {
    exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT, f BOOLEAN, big BIGINT, e BLOB);");
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toInt("i"_ns, -42);
    r->bindName_toDouble("r"_ns, 2.5);
    r->bindName_toText("s"_ns, NSString::fromUTF8("h\xC3\xA9llo"));
    r->bindName_toData("b"_ns, NSData::fromBytes(std::string_view("\x00\x01\xFF", 3)));
    r->bindNameToNULL("n"_ns);
    r->bindName_toBool("f"_ns, YES);
    r->bindName_toInt64("big"_ns, INT64_MAX);
    r->bindName_toData("e"_ns, NSData::data());
    ASSERT_EQ(r->count(), 8u); // an empty data value still binds: only a missing one is dropped
    ASSERT_TRUE(db->addRecord_toTable(r, "t"_ns)) << db->errorMessage()->utf8();
    EXPECT_EQ(db->affectedRows(), 1u);
    EXPECT_EQ(db->lastInsertedRowID(), 1u);

    Ref<PAVORecordSet> set = query("SELECT * FROM t;");
    ASSERT_TRUE(set);
    EXPECT_EQ(rowsOf(set),
              std::vector<std::string>{"-42|2.5|h\xC3\xA9llo|x'0001ff'|nil|1|9223372036854775807|nil"});
    // Declared types map to column types; the bridge tags follow them.
    std::vector<uint64_t> types;
    for (uint16_t c = 0; c < set->columnCount(); c++)
        types.push_back(set->columnType(c));
    EXPECT_EQ(types, (std::vector<uint64_t>{1, 2, 3, 4, 3, 1, 1, 4}));
    auto *bKey = dynamic_cast<NSDictionary *>(set->dynamicPropertyForKey("b"_ns).get());
    ASSERT_TRUE(bKey);
    EXPECT_EQ(data_test::jsonText(bKey), R"({"INDEX":3,"NAME":"b","TYPE":27})");
    EXPECT_TRUE(dynamic_cast<NSData *>(set->valueForKey("b"_ns).get()));
    EXPECT_EQ(set->columnInt64Value(6), INT64_MAX);
    EXPECT_DOUBLE_EQ(set->columnDoubleValue(1), 2.5);
}

// Decimals are read as SQLite's own text of what it stored, never through a
// float of ours: a TEXT column keeps every digit, and scripts see a decimal
// column as a string rather than a single-precision float.
TEST_F(SQLite, DecimalColumnsKeepTheirText) {
    exec("CREATE TABLE money (amount NUMERIC, exact TEXT);");
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toText("amount"_ns, "1234567.891"_ns);
    r->bindName_toText("exact"_ns, "12345678901234567890.123456789"_ns);
    ASSERT_TRUE(db->addRecord_toTable(r, "money"_ns));
    Ref<PAVORecordSet> set = query("SELECT amount, exact FROM money;");
    ASSERT_TRUE(set);
    EXPECT_EQ(rowsOf(set), std::vector<std::string>{"1234567.891|12345678901234567890.123456789"});
    EXPECT_EQ(set->columnType(0), uint64_t(PAVODatabaseColumnTypeDecimal));
    auto *key = dynamic_cast<NSDictionary *>(set->dynamicPropertyForKey("amount"_ns).get());
    ASSERT_TRUE(key);
    EXPECT_EQ(dynamic_cast<NSNumber *>(key->objectForKey("TYPE"_ns))->unsignedIntValue(), 23u);
}

// Rows read straight from SQLite with the record set's rules: data for a
// blob (an empty one is null), SQLite's text for any other value, null for
// null and for text that is not UTF-8.
std::vector<std::string> rowsFromLibrary(const std::string &path, const std::string &sql) {
    sqlite3 *h = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return {"<no file>"};
    }
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); c++) {
            Ref<NSObject> cell;
            if (sqlite3_column_type(st, c) == SQLITE_BLOB) {
                if (sqlite3_column_bytes(st, c) > 0)
                    cell = NSData::dataWithBytes_length(sqlite3_column_blob(st, c),
                                                        NSUInteger(sqlite3_column_bytes(st, c)));
            } else if (sqlite3_column_type(st, c) != SQLITE_NULL) {
                std::string_view text(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                                      size_t(sqlite3_column_bytes(st, c)));
                if (pavo::objc::isValidUTF8(text)) cell = NSString::fromValidUTF8(text);
            }
            row += (c ? "|" : "") + db_test::cellText(cell);
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

// The record set's rows are the library's, cell for cell, over every storage
// class and the odd values (NUL inside text, broken UTF-8, empty blobs and
// text, doubles of every size, whose text the record set makes itself where
// it can) and over more rows than one block of the cache.
TEST_F(SQLite, RowsMatchTheLibrarysOwnStepping) {
    exec("CREATE TABLE mix (i INTEGER, r REAL, t TEXT, b BLOB, n NUMERIC, d);");
    exec("WITH RECURSIVE g(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM g WHERE k < 1000) "
         "INSERT INTO mix SELECT CASE k % 7 WHEN 0 THEN NULL WHEN 1 THEN -9223372036854775808 ELSE k * "
         "1000003 END, "
         "CASE k % 11 WHEN 0 THEN 1e308 WHEN 1 THEN -0.0 WHEN 2 THEN NULL WHEN 3 THEN k * 1.0 "
         "WHEN 4 THEN -k / 3.0 * 1e-6 WHEN 5 THEN k * k * k * 1e10 / 7.0 WHEN 6 THEN 1.0 / k "
         "WHEN 7 THEN k * 5e-324 WHEN 8 THEN k * 1.05 ELSE k / 7.0 END, "
         "CASE k % 6 WHEN 0 THEN '' WHEN 1 THEN CAST(x'ff41' AS TEXT) WHEN 2 THEN CAST(x'610062' AS TEXT) "
         "WHEN 3 THEN 'caf\xC3\xA9 ' || k ELSE substr(hex(zeroblob(20)), 1, k % 40) END, "
         "CASE k % 4 WHEN 0 THEN x'' WHEN 1 THEN NULL ELSE randomblob(k % 90 + 1) END, "
         "printf('%.2f', k * 1.25), CASE k % 3 WHEN 0 THEN 2.5 WHEN 1 THEN x'00' ELSE 'd' END FROM g;");
    const std::string sql = "SELECT * FROM mix;";
    Ref<PAVORecordSet> set = query(sql);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->rowCount(), 1000);
    EXPECT_EQ(rowsOf(set), rowsFromLibrary(path, sql));
}

// Values never become SQL: a value that looks like a statement is stored as
// it is; names are quoted identifiers, so odd and non-ASCII names work, and
// an update binds its values after the condition text.
TEST_F(SQLite, ValuesAreBoundAndNamesAreQuoted) {
    const std::string table = "we\"ird 'tab\xC3\xBC'";
    Ref<NSString> quoted = db->escape(NSString::fromUTF8(table));
    EXPECT_EQ(quoted->utf8(), "\"we\"\"ird 'tab\xC3\xBC'\"");
    exec("CREATE TABLE " + quoted->utf8() + " (id INTEGER PRIMARY KEY, \"na\"\"me\" TEXT);");
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toText("na\"me"_ns, "x'); DROP TABLE t; --"_ns);
    ASSERT_TRUE(db->addRecord_toTable(r, NSString::fromUTF8(table))) << db->errorMessage()->utf8();
    ASSERT_TRUE(db->addRecord_toTable(r, NSString::fromUTF8(table)));
    EXPECT_EQ(db->lastInsertedRowID(), 2u);

    Ref<PAVODatabaseRecord> u = PAVODatabaseRecord::alloc();
    u->bindName_toText("na\"me"_ns, "?1 ' \""_ns);
    ASSERT_TRUE(db->updateRecord_inTable_whereClause(u, NSString::fromUTF8(table), "id = 2"_ns));
    EXPECT_EQ(db->affectedRows(), 1u);
    EXPECT_EQ(rowsOf(query("SELECT * FROM " + quoted->utf8() + " ORDER BY id;")),
              (std::vector<std::string>{"1|x'); DROP TABLE t; --", "2|?1 ' \""}));
    EXPECT_EQ(db->sqlForTable(NSString::fromUTF8(table))->utf8(),
              "CREATE TABLE " + quoted->utf8() + " (id INTEGER PRIMARY KEY, \"na\"\"me\" TEXT)");
    EXPECT_FALSE(db->sqlForTable("x' OR '1'='1"_ns));

    // A name that cannot be quoted is refused before anything is prepared.
    Ref<PAVODatabaseRecord> bad = PAVODatabaseRecord::alloc();
    bad->bindName_toInt(NSString::fromUTF8(std::string_view("id\0x", 4)), 1);
    EXPECT_FALSE(db->addRecord_toTable(bad, NSString::fromUTF8(table)));
    EXPECT_EQ(db->errorCode(), SQLITE_MISUSE);
    EXPECT_EQ(db->errorMessage()->utf8(), "A table or column name is missing or holds a NUL character.");
    EXPECT_FALSE(db->addRecord_toTable(nullptr, nullptr));
    EXPECT_FALSE(db->updateRecord_inTable_whereClause(bad, nullptr, nullptr));
    // The null object binds as NULL whatever type it was given.
    Ref<PAVODatabaseRecord> n = PAVODatabaseRecord::alloc();
    n->bindName_toValue_withType("na\"me"_ns, NSNull::null(), PAVODatabaseBindTypeText);
    ASSERT_TRUE(db->addRecord_toTable(n, NSString::fromUTF8(table)));
    EXPECT_EQ(rowsOf(query("SELECT typeof(\"na\"\"me\") FROM " + quoted->utf8() + " WHERE id = 3;")),
              std::vector<std::string>{"null"});
}

// A table named with its schema is quoted part by part: "main"."t".
TEST_F(SQLite, SchemaQualifiedNamesAreQuotedPerPart) {
    exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);");
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toText("name"_ns, "a"_ns);
    ASSERT_TRUE(db->addRecord_toTable(r, "main.t"_ns)) << db->errorMessage()->utf8();
    Ref<PAVODatabaseRecord> u = PAVODatabaseRecord::alloc();
    u->bindName_toText("name"_ns, "b"_ns);
    ASSERT_TRUE(db->updateRecord_inTable_whereClause(u, "main.t"_ns, "id = 1"_ns))
        << db->errorMessage()->utf8();
    EXPECT_EQ(rowsOf(query("SELECT * FROM t;")), std::vector<std::string>{"1|b"});
    EXPECT_EQ(db->quoteName("main.we\"ird"_ns)->utf8(), "\"main\".\"we\"\"ird\"");
    for (const char *bad : {"main.", ".t", "main..t"})
        EXPECT_FALSE(db->quoteName(NSString::fromUTF8(bad))) << bad;
    EXPECT_FALSE(db->addRecord_toTable(r, "main."_ns));
}

// Failures leave SQLite's code and message; a record without values, a bad
// statement and a missing table all fail; a closed connector answers at once
// and leaves the code alone.
TEST_F(SQLite, FailuresLeaveTheCodeAndMessage) {
    EXPECT_FALSE(db->isError());
    EXPECT_FALSE(db->execute("SELEC 1;"_ns));
    EXPECT_EQ(db->errorCode(), SQLITE_ERROR);
    EXPECT_TRUE(db->isError());
    EXPECT_NE(db->errorMessage()->utf8().find("syntax error"), std::string::npos)
        << db->errorMessage()->utf8();
    exec("CREATE TABLE t (a TEXT);");
    EXPECT_FALSE(db->isError());
    EXPECT_FALSE(db->addRecord_toTable(PAVODatabaseRecord::alloc(), "t"_ns)); // "()" does not prepare
    EXPECT_EQ(db->errorCode(), SQLITE_ERROR);
    EXPECT_FALSE(query("SELECT * FROM missing;"));
    EXPECT_NE(db->errorMessage()->utf8().find("no such table"), std::string::npos);
    EXPECT_FALSE(query("CREATE TABLE u (a);")); // no columns: no record set

    db->close();
    EXPECT_FALSE(db->isConnected());
    db->setErrorCode(7);
    EXPECT_FALSE(db->execute("SELECT 1;"_ns));
    EXPECT_FALSE(query("SELECT 1;"));
    EXPECT_FALSE(db->addRecord_toTable(PAVODatabaseRecord::alloc(), "t"_ns));
    EXPECT_EQ(db->errorCode(), 7);
    EXPECT_EQ(db->errorMessage()->utf8(), "Database not connected.");
    EXPECT_TRUE(db->connect()); // a closed connector connects again
    EXPECT_EQ(db->errorCode(), 0);
}

// A file that cannot be opened sets SQLite's code and message; a missing file
// in an existing folder is created; no URL opens an in-memory database that
// runs its start-up statements (a file never runs them).
TEST_F(SQLite, OpeningFilesAndMemory) {
    Ref<PAVODatabaseSQLite> bad = db_test::openFile(path + ".d/missing/x.db");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->isConnected());
    EXPECT_EQ(bad->errorCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(bad->errorMessage()->utf8(), "unable to open database file");
    EXPECT_FALSE(PAVODatabaseSQLite::open(nullptr));
    EXPECT_FALSE(PAVODatabaseSQLite::open(""_ns));

    std::string fresh = db_test::scratchFile("fresh.db");
    Ref<PAVODatabaseSQLite> created = PAVODatabaseSQLite::open(NSString::fromUTF8("file://" + fresh));
    ASSERT_TRUE(created && created->isConnected());
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_EQ(created->database()->utf8(), "fresh.db");

    Ref<NSArray> startUp = NSArray::arrayWithObjects(
        {"CREATE TABLE m (a INTEGER);"_ns.get(), "INSERT INTO m VALUES (5);"_ns.get()});
    Ref<PAVODatabaseSQLite> memory =
        pavo::objc::cast<PAVODatabaseSQLite>(PAVODatabaseSQLite::alloc()->init());
    memory->setValue_forKey(startUp, "memorySQL"_ns);
    memory->setValue_forKey("ignored"_ns, "noSuchKey"_ns);
    ASSERT_TRUE(memory->connect());
    EXPECT_EQ(memory->database()->utf8(), "memory");
    EXPECT_EQ(rowsOf(memory->select("SELECT a FROM m;"_ns)), std::vector<std::string>{"5"});

    db->setValue_forKey(startUp, "memorySQL"_ns);
    db->close();
    ASSERT_TRUE(db->connect());
    EXPECT_FALSE(db->select("SELECT a FROM m;"_ns));
}

// The schema questions: attached schemas, user tables, column names, and the
// column descriptions with the NOT NULL flag under "null".
TEST_F(SQLite, SchemaQuestions) {
    exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL, photo BLOB);"
         "CREATE TABLE \"it's\" (x);");
    EXPECT_EQ(rowsOf(db->schemas()), std::vector<std::string>{"main"});
    EXPECT_EQ(rowsOf(db->tables()), (std::vector<std::string>{"people", "it's"}));
    EXPECT_EQ(rowsOf(db->columnsForTable_extended("people"_ns, NO)),
              (std::vector<std::string>{"id", "name", "photo"}));
    EXPECT_EQ(rowsOf(db->columnsForTable_extended("it's"_ns, NO)), std::vector<std::string>{"x"});
    Ref<PAVORecordSet> d = db->columnsForTable_extended("people"_ns, YES);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->columnName(4)->utf8(), "null");
    EXPECT_EQ(rowsOf(d),
              (std::vector<std::string>{"id|INTEGER|0|1|0", "name|TEXT|0|0|1", "photo|BLOB|0|0|0"}));
    EXPECT_FALSE(db->columnsForTable_extended("nothing"_ns, NO));
    EXPECT_FALSE(db->columnsForTable_extended(NSString::fromUTF8(std::string(2000, 'a')), NO));
}

// Each operation's synchronous form answers like the primitive; its
// asynchronous form answers at once and calls one block on the main queue:
// the record set for a record-set success, the connector otherwise. Only the
// asynchronous select marks its record set as run once.
TEST_F(SQLite, EveryOperationInItsSynchronousAndAsynchronousForms) {
    exec("CREATE TABLE t (a TEXT);");
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    r->bindName_toText("a"_ns, "v"_ns);
    EXPECT_TRUE(db->connectSync());
    EXPECT_TRUE(db->executeSync("INSERT INTO t VALUES ('w');"_ns));
    EXPECT_TRUE(db->addSyncRecord_toTable(r, "t"_ns));
    EXPECT_TRUE(db->updateSyncRecord_inTable_whereClause(r, "t"_ns, "a = 'w'"_ns));
    EXPECT_EQ(db->affectedRows(), 1u);
    Ref<PAVORecordSet> sync = db->selectSync("SELECT a FROM t;"_ns);
    EXPECT_EQ(rowsOf(sync), (std::vector<std::string>{"v", "v"}));
    EXPECT_FALSE(sync->runOnce() == NO); // not marked: it may run
    EXPECT_EQ(rowsOf(db->schemasSync()), std::vector<std::string>{"main"});
    EXPECT_EQ(rowsOf(db->tablesSync()), std::vector<std::string>{"t"});
    EXPECT_EQ(rowsOf(db->tablesSyncWithSchema("main"_ns)), std::vector<std::string>{"t"});
    EXPECT_EQ(rowsOf(db->columnsSyncForTable_extended("t"_ns, NO)), std::vector<std::string>{"a"});
    EXPECT_EQ(rowsOf(db->columnsSyncForTable_schema_extended("t"_ns, nullptr, YES)),
              std::vector<std::string>{"a|TEXT|0|0|0"});

    struct Outcome {
        std::string block;
        Ref<NSObject> object;
        bool onMain = false;
    };
    using Start = std::function<bool(PAVODatabaseCompletion, PAVODatabaseCompletion)>;
    struct Case {
        const char *name;
        Start start;
        const char *expected; // "success" or "failure"
        bool recordSet;
    };
    Ref<PAVODatabaseRecord> empty = PAVODatabaseRecord::alloc();
    std::vector<Case> cases = {
        {"connect", [&](auto s, auto f) { return db->connect_onFailure(s, f); }, "success", false},
        {"execute",
         [&](auto s, auto f) { return db->execute_onSuccess_onFailure("DELETE FROM t WHERE 0;"_ns, s, f); },
         "success", false},
        {"execute bad", [&](auto s, auto f) { return db->execute_onSuccess_onFailure("NOPE;"_ns, s, f); },
         "failure", false},
        {"addRecord",
         [&](auto s, auto f) { return db->addRecord_toTable_onSuccess_onFailure(r, "t"_ns, s, f); },
         "success", false},
        {"addRecord empty",
         [&](auto s, auto f) { return db->addRecord_toTable_onSuccess_onFailure(empty, "t"_ns, s, f); },
         "failure", false},
        {"updateRecord",
         [&](auto s, auto f) {
             return db->updateRecord_inTable_whereClause_onSuccess_onFailure(r, "t"_ns, "1"_ns, s, f);
         },
         "success", false},
        {"select",
         [&](auto s, auto f) { return bool(db->select_onSuccess_onFailure("SELECT a FROM t;"_ns, s, f)); },
         "success", true},
        {"select bad",
         [&](auto s, auto f) { return bool(db->select_onSuccess_onFailure("SELECT nope;"_ns, s, f)); },
         "failure", true},
        {"schemas", [&](auto s, auto f) { return bool(db->schemas_onFailure(s, f)); }, "success", true},
        {"tables", [&](auto s, auto f) { return bool(db->tables_onFailure(s, f)); }, "success", true},
        {"tablesWithSchema",
         [&](auto s, auto f) { return bool(db->tablesWithSchema_onSuccess_onFailure(nullptr, s, f)); },
         "success", true},
        {"columnsForTable",
         [&](auto s, auto f) {
             return bool(db->columnsForTable_extended_onSuccess_onFailure("t"_ns, NO, s, f));
         },
         "success", true},
        {"columnsForTable missing",
         [&](auto s, auto f) {
             return bool(
                 db->columnsForTable_schema_extended_onSuccess_onFailure("zz"_ns, nullptr, YES, s, f));
         },
         "failure", true},
    };
    for (const Case &c : cases) {
        std::vector<Outcome> outcomes;
        auto block = [&outcomes](const char *which) {
            return [&outcomes, which](NSObject *o) {
                outcomes.push_back({which, Ref<NSObject>(o), pavo::dispatch::isMainThread()});
            };
        };
        EXPECT_FALSE(c.start(block("success"), block("failure"))) << c.name;
        waitFor([&] { return !outcomes.empty(); });
        data_test::drainMainQueue();
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        EXPECT_EQ(outcomes[0].block, c.expected) << c.name;
        EXPECT_TRUE(outcomes[0].onMain) << c.name;
        bool gotRecordSet = dynamic_cast<PAVORecordSet *>(outcomes[0].object.get()) != nullptr;
        EXPECT_EQ(gotRecordSet, c.recordSet && outcomes[0].block == "success") << c.name;
        if (!gotRecordSet) EXPECT_EQ(outcomes[0].object.get(), db.get()) << c.name;
        if (std::string(c.name) == "select") {
            auto *set = static_cast<PAVORecordSet *>(outcomes[0].object.get());
            EXPECT_FALSE(set->runOnce()) << "the delivered record set is marked as run";
        }
    }
}

// Key-value observers hear the connection state on the main thread, also
// when the statement ran on the connector's queue.
class DBObserver : public NSObject {
    PAVO_OBJC_CLASS(DBObserver, NSObject)
  public:
    DBObserver() = default;
    static void registerClass(pavo::objc::ClassBuilder<DBObserver> &) {}
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *, NSDictionary *,
                                                        void *) override {
        keys.push_back(keyPath->utf8());
        if (!pavo::dispatch::isMainThread()) offMain++;
    }
    std::vector<std::string> keys;
    int offMain = 0;
};
PAVO_OBJC_REGISTER(DBObserver)

TEST_F(SQLite, ChangesAreAnnouncedOnTheMainThread) {
    Ref<DBObserver> o = DBObserver::alloc();
    for (const char *key : {"errorCode", "affectedRows"})
        db->addObserver_forKeyPath_options_context(o, NSString::fromUTF8(key), NSKeyValueObservingOptions(0),
                                                   nullptr);
    EXPECT_TRUE(db->executeSync("CREATE TABLE t (a);"_ns));
    EXPECT_EQ(o->keys, std::vector<std::string>{}); // still queued
    data_test::drainMainQueue();
    EXPECT_EQ(o->keys, (std::vector<std::string>{"affectedRows", "errorCode"}));
    EXPECT_EQ(o->offMain, 0);
    for (const char *key : {"errorCode", "affectedRows"})
        db->removeObserver_forKeyPath(o, NSString::fromUTF8(key));
}

// Stopping a running record set ends its query with SQLite's interruption;
// rows that arrived stay, and every listener call came on the main thread.
TEST_F(SQLite, StopInterruptsARunningQuery) {
    Ref<PAVORecordSet> set = SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(
        db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n;"_ns, YES);
    Ref<DBListener> l = DBListener::alloc();
    l->listenTo(set);
    // Stopped from the main thread while rows keep arriving.
    l->onValue = [&] {
        if (l->values == 50) set->stop();
    };
    set->run();
    EXPECT_TRUE(set->isRunning());
    waitFor([&] { return l->ended(); });
    ASSERT_EQ(l->errors.size(), 1u);
    EXPECT_EQ(l->errors[0]->code(), SQLITE_INTERRUPT);
    EXPECT_EQ(l->errors[0]->domain()->utf8(), "SQLite");
    EXPECT_EQ(l->errors[0]->localizedDescription()->utf8(), "interrupted");
    EXPECT_GE(set->rowCount(), 50);
    EXPECT_EQ(l->offMain, 0);
    EXPECT_FALSE(set->isRunning());
    EXPECT_EQ(set->valueForKey("i"_ns), nullptr); // no column keys after a failed query
    // The connection stays usable.
    EXPECT_EQ(rowsOf(query("SELECT 7;")), std::vector<std::string>{"7"});
}

// The app's close interrupts what runs on every live connector and closes
// it: a query started with the asynchronous form fails, the handle is gone.
TEST_F(SQLite, ClosingTheAppCancelsQueriesAndClosesConnections) {
    std::vector<std::string> outcome;
    db->execute_onSuccess_onFailure(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n;"_ns,
        [&](NSObject *) { outcome.push_back("success"); }, [&](NSObject *) { outcome.push_back("failure"); });
    // Whether or not the statement has started, the close stops it.
    Ref<PAVODatabaseSQLite> other = db_test::openFile(db_test::scratchFile("other.db"));
    ASSERT_TRUE(other->isConnected());
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        "PAVOApplicationDidCloseAppNotification"_ns, nullptr);
    EXPECT_FALSE(db->isConnected());
    EXPECT_FALSE(other->isConnected());
    waitFor([&] { return !outcome.empty(); });
    EXPECT_EQ(outcome, std::vector<std::string>{"failure"});
}

} // namespace db_sqlite_test
