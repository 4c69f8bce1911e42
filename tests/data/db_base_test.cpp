// The connector base: type mappings, records, the connection dictionary, the
// primitives a connector must provide, and the rules of the three forms on a
// connector whose primitives a test scripts.
#include "db_test_util.h"

#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/NSException.h"

namespace db_base_test {

// A connector whose execute: answers what the test says and notes the thread it ran on.
class FakeDatabase : public PAVODatabase {
    PAVO_OBJC_CLASS(FakeDatabase, PAVODatabase)
  public:
    FakeDatabase() = default;
    // Nothing is added to the builder, because the overrides below are reached as C++ virtual
    // functions.
    static void registerClass(pavo::objc::ClassBuilder<FakeDatabase> &) {}
    BOOL connect() override {
        setConnectedFlag(YES);
        return YES;
    }
    // The statement text is ignored. The code is set on each call, zero included, so an error from
    // an earlier call cannot linger into the next one.
    BOOL execute(NSString *) override {
        ranOnMain = pavo::dispatch::isMainThread();
        setErrorCode(code);
        return answer;
    }
    BOOL answer = YES;
    int64_t code = 0;
    // Starts true so that a check for false passes only once execute has really run off the main
    // thread.
    bool ranOnMain = true;
};
PAVO_OBJC_REGISTER(FakeDatabase)

TEST(DatabaseUtils, NativeTypeNamesInAnyCase) {
    // The whole name decides, not just its first word: "decimal" is 7 but "DECIMAL(10,2)" is 3,
    // and "double" is 2 but "DOUBLE PRECISION" is 3. An empty name counts as text, 3.
    struct Case {
        const char *name;
        int32_t type;
    } cases[] = {{"INTEGER", 1},
                 {"bigint", 1},
                 {"BOOLEAN", 1},
                 {"NUMBER(10)", 1},
                 {"YEAR", 1},
                 {"REAL", 2},
                 {"FLOAT(8)", 2},
                 {"double", 2},
                 {"VARCHAR(255)", 3},
                 {"TEXT", 3},
                 {"DOUBLE PRECISION", 3},
                 {"DECIMAL(10,2)", 3},
                 {"", 3},
                 {"BLOB", 4},
                 {"bytea", 4},
                 {"LONG RAW", 4},
                 {"DATETIME", 6},
                 {"TIMESTAMP", 6},
                 {"date", 6},
                 {"NUMERIC", 7},
                 {"decimal", 7}};
    for (const Case &c : cases)
        EXPECT_EQ(PAVODatabaseUtils::native2PAVODatabaseType(c.name), c.type) << c.name;
    EXPECT_EQ(PAVODatabaseUtils::native2PAVODatabaseType(nullptr), 3);
    // Pairs of database type and script tag. Types without a tag of their own, such as 0, 5, 8 and
    // the out-of-range -1, share 23 with text; so does the date type 6.
    std::pair<int32_t, uint32_t> tags[] = {{0, 23}, {1, 5},  {2, 11}, {3, 23}, {4, 27},
                                           {5, 23}, {6, 23}, {7, 10}, {8, 23}, {-1, 23}};
    for (auto [type, tag] : tags)
        EXPECT_EQ(PAVODatabaseUtils::dbType2Brindle(type), tag) << type;
}

// Bind calls append all three entries or nothing; the types are the bind codes.
TEST(DatabaseRecord, BindsAppendNameTypeAndValueTogether) {
    Ref<PAVODatabaseRecord> r = PAVODatabaseRecord::alloc();
    // A null text, null data or null name drops the whole entry. A NULL has to be bound
    // explicitly, as the calls further down do.
    r->bindName_toText("a"_ns, nullptr);
    r->bindName_toData("b"_ns, nullptr);
    r->bindName_toInt(nullptr, 3);
    EXPECT_EQ(r->count(), 0u);
    r->bindNameToNULL("n"_ns);
    r->bindName_toBool("f"_ns, YES);
    r->bindName_toInt("i"_ns, 7);
    r->bindName_toInt64("l"_ns, INT64_MIN);
    r->bindName_toDouble("d"_ns, 0.5);
    r->bindName_toValue_withType("z"_ns, nullptr, PAVODatabaseBindTypeNull);
    // The three arrays are parallel: "l" is at index 3 in names, and its type 9 is at index 3 in
    // types.
    EXPECT_EQ(data_test::jsonText(r->names()), R"(["n","f","i","l","d","z"])");
    EXPECT_EQ(data_test::jsonText(r->types()), "[5,8,1,9,2,5]");
    // An array cannot hold a null pointer, so NSNull fills the slot and keeps later values in line
    // with their names.
    EXPECT_EQ(r->values()->objectAtIndex(0), NSNull::null());
    EXPECT_EQ(r->values()->objectAtIndex(5), NSNull::null());
    // A script that sets arrays of other lengths binds only whole fields.
    r->setTypes(NSArray::arrayWithObjects({NSNumber::numberWithInt(3).get()}));
    // The shortest array sets the count: six names and six values but one type leave one field.
    EXPECT_EQ(r->count(), 1u);
    r->setNames("not an array"_ns);
    EXPECT_EQ(r->count(), 0u);
}

TEST(DatabaseUtils, ConnectionDictionaryBothWays) {
    Ref<PAVODatabaseSQLite> db = pavo::objc::cast<PAVODatabaseSQLite>(PAVODatabaseSQLite::alloc()->init());
    Ref<NSURL> before = NSURL::URLWithString("file:///tmp/a.db"_ns);
    db->setUrl(before);
    db->setEncryption(3);
    // A null dictionary changes nothing, unlike a dictionary that lacks the key, which turns
    // encryption off below.
    PAVODatabaseUtils::setPropertiesToDatabase_properties(db, nullptr);
    EXPECT_EQ(db->encryption(), 3);
    Ref<NSDictionary> in = NSDictionary::dictionaryWithPairs({{"DBTYPE"_ns, "MySQL"_ns},
                                                              {"database"_ns, "shop"_ns},
                                                              {"hostname"_ns, "127.0.0.1"_ns},
                                                              {"port"_ns, NSNumber::numberWithInt(3307)},
                                                              {"username"_ns, "u"_ns},
                                                              {"password"_ns, "p"_ns}});
    PAVODatabaseUtils::setPropertiesToDatabase_properties(db, in);
    EXPECT_EQ(db->hostname()->utf8(), "127.0.0.1");
    EXPECT_EQ(db->port(), 3307u);
    EXPECT_EQ(db->encryption(), 0); // missing key: off
    EXPECT_EQ(db->url(), before);   // missing key: unchanged
    // The "DBTYPE" entry said "MySQL", yet the connector keeps its own identifier; the dictionary
    // sets properties, not the kind of connector.
    EXPECT_EQ(db->identifier()->utf8(), "SQLite");

    Ref<NSDictionary> out = PAVODatabaseUtils::propertiesFromDatabase(db);
    EXPECT_EQ(data_test::jsonText(out->objectForKey("DBTYPE"_ns)), "\"SQLite\"");
    EXPECT_EQ(data_test::jsonText(out->objectForKey("port"_ns)), "3307");
    EXPECT_TRUE(out->objectForKey("url"_ns));
    // With no url set the key is left out of the dictionary, and a null connector gives no
    // dictionary at all.
    db->setUrl(nullptr);
    EXPECT_FALSE(PAVODatabaseUtils::propertiesFromDatabase(db)->objectForKey("url"_ns));
    EXPECT_FALSE(PAVODatabaseUtils::propertiesFromDatabase(nullptr));

    // path() answers the percent-encoded form: the space becomes %20 and the two UTF-8 bytes of
    // the accented letter become %C3%A9. The path taken from the URL is decoded again.
    db->setPath("/tmp/with space/\xC3\xA9.db"_ns);
    EXPECT_EQ(db->path()->utf8(), "/tmp/with%20space/%C3%A9.db");
    EXPECT_EQ(db->url()->path()->utf8(), "/tmp/with space/\xC3\xA9.db");
}

// Each primitive of the base raises the internal-inconsistency error with its message.
TEST(DatabaseBase, PrimitivesMustBeOverridden) {
    Ref<PAVODatabase> base = pavo::objc::cast<PAVODatabase>(PAVODatabase::alloc()->init());
    // Turns the outcome into text, so a primitive that returns normally gives "no exception" and
    // fails the comparison instead of passing unnoticed.
    auto message = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const NSException &e) {
            return e.name() + ": " + e.reason();
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { base->connect(); }),
              "NSInternalInconsistencyException: The connect method MUST be overridden by its subclass.");
    EXPECT_EQ(
        message([&] { base->tablesWithSchema(nullptr); }),
        "NSInternalInconsistencyException: The select tablesWithSchema MUST be overridden by its subclass.");
    EXPECT_EQ(message([&] { base->internalDB(); }),
              "NSInternalInconsistencyException: The internalDB method MUST be overridden by its subclass.");
    // Sent by selector, so this also needs close to be registered with the runtime under that
    // name.
    EXPECT_EQ(message([&] { pavo::objc::send(base, SEL("close")); }),
              "NSInternalInconsistencyException: The close method MUST be overridden by its subclass.");
    // The base has no quoting rules of its own: the apostrophe comes back neither doubled nor
    // escaped.
    EXPECT_EQ(base->escape("a'b"_ns)->utf8(), "a'b");
    EXPECT_EQ(base->identifier()->utf8(), "DATABASE");
    EXPECT_EQ(PAVODatabase::exposedName()->utf8(), "$Database");
    // This runs outside the message helper, so an exception for the undefined key would fail the
    // test.
    base->setValue_forKey(NSNumber::numberWithInt(1), "unknownKey"_ns); // ignored
}

class DatabaseForms : public db_test::DBTest {};

// The primitive runs on the connector's queue; a true answer with an error
// code still takes the failure block; the blocks run on the main queue.
TEST_F(DatabaseForms, SuccessNeedsTheAnswerAndNoErrorCode) {
    Ref<FakeDatabase> db = pavo::objc::cast<FakeDatabase>(FakeDatabase::alloc()->init());
    struct Case {
        BOOL answer;
        int64_t code;
        const char *block;
    } cases[] = {{YES, 0, "success"}, {YES, 5, "failure"}, {NO, 0, "failure"}};
    for (const Case &c : cases) {
        // The connector's queue reads these plain fields, so they change only between rounds,
        // after the wait and the synchronous call have let the earlier work finish.
        db->answer = c.answer;
        db->code = c.code;
        std::string called;
        // Both blocks capture the local string by reference, so the round must not end before one
        // of them has run.
        db->execute_onSuccess_onFailure(
            "x"_ns, [&](NSObject *) { called = "success"; }, [&](NSObject *) { called = "failure"; });
        // The blocks need the main queue, which gets no turn until waitFor, so even a finished
        // primitive cannot have called one yet.
        EXPECT_EQ(called, "");
        waitFor([&] { return !called.empty(); });
        EXPECT_EQ(called, c.block) << c.answer << "/" << c.code;
        EXPECT_FALSE(db->ranOnMain);
        // The error flag follows the code alone: a NO answer with code 0 takes the failure block
        // but is no error here.
        EXPECT_EQ(db->isError(), c.code != 0);
        // The synchronous form returns the bare answer: with YES and code 5 it gives YES, though
        // the asynchronous form took the failure block.
        EXPECT_EQ(db->executeSync("x"_ns), c.answer);
    }
    // Without a runtime instance the closure form builds no completion and runs synchronously.
    db->answer = YES;
    EXPECT_TRUE(db->execute_onSuccessClosure_onFailureClosure("x"_ns, nullptr, nullptr));
    EXPECT_FALSE(db->buildCompletionFromClosure_addSender(nullptr, YES));
}

} // namespace db_base_test
