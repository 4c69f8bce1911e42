// Scripts reach the file classes through the shipped bridge description: a
// script subclass of the file data set hears "NewValue" and "DidFinish" in
// order, the file object reads and writes, and the file manager refuses a
// path into another app's folder, as does the SQLite connector for the
// file a script names.
#include "app/app_test_util.h"
#include "data/PAVODatabaseSQLite.h"
#include "data/PAVOFile.h"
#include "data/PAVOFileDataSet.h"
#include "file_fixture.h"
#include "kit/PAVOKit.h"
#include "kit/main_queue.h"

namespace file_script_test {

namespace fs = std::filesystem;

class FileScriptTest : public AppTest {
  protected:
    pavo_test::FileFixture files; // the data folder and the two apps
    fs::path docs;

    void SetUp() override {
        AppTest::SetUp();
        (void)PAVOFile::class_();
        (void)PAVOFileDataSet::class_();
        (void)PAVOFileManager::class_();
        files.SetUpFiles();
        main_queue_mark();
        pavo::kit::installExtensions();
        NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
        brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
        app->bridgeLoadUIKitClasses();
        ASSERT_EQ(reports(), std::vector<std::string>{});
        app->setProject(files.project.get());
        docs = files.folder(PAVODirectoryDocuments);
        brindle_vm_setvalue(vm, "log", global("log"));
    }
    void TearDown() override {
        app->setProject(nullptr);
        files.TearDownFiles();
        brindle_vm_setdata(vm, nullptr);
        AppTest::TearDown();
    }
    void wait(const char *name) {
        pavo::dispatch::RunLoop::main().runUntil([&] {
            auto *set = dynamic_cast<PAVODataSet *>(
                static_cast<NSObject *>(BRINDLE_AS_INSTANCE(global(name))->xdata));
            return set && !set->isRunning();
        });
        pavo::dispatch::RunLoop::main().runUntilIdle();
    }
};

// Rows appends each event's argument, or its name, to the global list "log".
const char *kRows = ".class Rows super=PAVOFileDataSet\n"
                    "  .function NewValue nparam=2 ntemp=5\n"
                    "    LOADG r2, \"log\"\n    LOADK r3, \"push\"\n    LOAD r3, r2, r3\n"
                    "    MOVE r4, r2\n    MOVE r5, r1\n    CALL r3, r3, 2\n    RET0\n  .end\n"
                    "  .function DidFinish nparam=1 ntemp=5\n"
                    "    LOADG r2, \"log\"\n    LOADK r3, \"push\"\n    LOAD r3, r2, r3\n"
                    "    MOVE r4, r2\n    LOADK r5, \"finish\"\n    CALL r3, r3, 2\n    RET0\n  .end\n"
                    "  .function DidFail nparam=1 ntemp=5\n"
                    "    LOADG r2, \"log\"\n    LOADK r3, \"push\"\n    LOAD r3, r2, r3\n"
                    "    MOVE r4, r2\n    LOADK r5, \"fail\"\n    CALL r3, r3, 2\n    RET0\n  .end\n"
                    ".end\n";

std::string startRows(const std::string &path, int type) {
    return std::string(kRows) +
           ".function main nparam=1 ntemp=4\n  LOADK r1, []\n  STOREG r1, \"log\"\n"
           "  LOADG r1, \"Rows\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"ds\"\n"
           "  LOADK r2, \"type\"\n  LOADK r3, " +
           std::to_string(type) +
           "\n  STORE r3, r1, r2\n"
           "  LOADK r2, \"filePath\"\n  LOADK r3, \"" +
           path +
           "\"\n  STORE r3, r1, r2\n"
           "  LOADK r2, \"run\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n  CALL r2, r2, 1\n  RET0\n.end\n";
}

TEST_F(FileScriptTest, CSVEventsReachTheScriptInOrder) {
    pavo_test::FileFixture::write(docs / "a.csv", "a,b\n1,2\n3,4\n");
    ASSERT_EQ(outcome(startRows("a.csv", 3)), "Null:null");
    wait("ds");
    // Each line fires "NewValue" at once with no argument and, queued, with the
    // line count; lines read in one piece may come before the queued counts.
    std::string log = describe(global("log"));
    ASSERT_TRUE(log == "List:[undefined,undefined,1,2,finish]" ||
                log == "List:[undefined,1,undefined,2,finish]")
        << log;
    EXPECT_EQ(call("G:ds", "rows", {}), "Int:2");
    EXPECT_EQ(call("G:ds", "valueForRow", {"1", "0"}), "String:3");
}

TEST_F(FileScriptTest, ATreeArrivesAsOneValueThenTheFinish) {
    pavo_test::FileFixture::write(docs / "a.json", R"({"k": [1, 2]})");
    ASSERT_EQ(outcome(startRows("a.json", 0)), "Null:null");
    wait("ds");
    EXPECT_EQ(describe(global("log")), "List:[[k:[1,2]],finish]");
}

TEST_F(FileScriptTest, AnotherAppsFileFailsTheRun) {
    pavo_test::FileFixture::write(files.folder(PAVODirectoryDocuments, files.other.get()) / "s.json", "[1]");
    ASSERT_EQ(outcome(startRows("../BBBB-2222/s.json", 0)), "Null:null");
    wait("ds");
    EXPECT_EQ(describe(global("log")), "List:[fail]");
}

TEST_F(FileScriptTest, TheFileObjectAndTheManager) {
    // PAVOFile.open("note.txt", 2), write, seek, read back.
    ASSERT_EQ(outcome(".function main nparam=1 ntemp=5\n"
                      "  LOADG r1, \"PAVOFile\"\n  LOADK r2, \"open\"\n  LOAD r1, r1, r2\n"
                      "  LOADG r2, \"PAVOFile\"\n  LOADK r3, \"note.txt\"\n  LOADK r4, 2\n  CALL r1, r1, 3\n"
                      "  STOREG r1, \"f\"\n  RET r1\n.end\n"),
              "Instance:PAVOFile");
    EXPECT_EQ(call("G:f", "writeString", {"\"hello\""}), "Bool:true");
    call("G:f", "seekTo", {"0"});
    EXPECT_EQ(call("G:f", "readString", {}), "String:hello");
    call("G:f", "close", {});
    EXPECT_EQ(pavo_test::readFile(docs / "note.txt"), "hello");
    // Another app's folder is out of reach.
    EXPECT_EQ(outcome(".function main nparam=1 ntemp=5\n"
                      "  LOADG r1, \"PAVOFile\"\n  LOADK r2, \"open\"\n  LOAD r1, r1, r2\n"
                      "  LOADG r2, \"PAVOFile\"\n  LOADK r3, \"../BBBB-2222/x.txt\"\n  LOADK r4, 1\n"
                      "  CALL r1, r1, 3\n  RET r1\n.end\n"),
              "Null:null");
    EXPECT_FALSE(fs::exists(files.folder(PAVODirectoryDocuments, files.other.get()) / "x.txt"));
}

// A connector's path or URL set while the app runs resolves at once through
// the file manager: a name lands in the documents, an absolute path outside
// the app's folders fails the connect and opens nothing.
TEST_F(FileScriptTest, TheSQLiteConnectorsFileStaysInsideTheApp) {
    fs::path outside = files.data / "outside.db";
    struct {
        std::function<void(PAVODatabaseSQLite *)> set;
        bool connects;
    } cases[] = {
        {[](PAVODatabaseSQLite *db) { db->setPath("mine.db"_ns); }, true},
        {[&](PAVODatabaseSQLite *db) { db->setPath(NSString::fromUTF8(outside.string())); }, false},
        {[&](PAVODatabaseSQLite *db) {
             db->setUrl(NSURL::fileURLWithPath(NSString::fromUTF8(outside.string())));
         },
         false},
        {[](PAVODatabaseSQLite *db) { db->setPath("../BBBB-2222/theirs.db"_ns); }, false},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        Ref<PAVODatabaseSQLite> db =
            pavo::objc::cast<PAVODatabaseSQLite>(PAVODatabaseSQLite::alloc()->init());
        cases[i].set(db.get());
        EXPECT_EQ(db->connect(), cases[i].connects) << i;
        if (!cases[i].connects) {
            EXPECT_EQ(db->errorCode(), 14) << i; // SQLITE_CANTOPEN
            EXPECT_EQ(db->errorMessage()->utf8(), "The database file is outside the app's folders.") << i;
        }
        db->close();
    }
    EXPECT_TRUE(fs::exists(docs / "mine.db"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(files.folder(PAVODirectoryDocuments, files.other.get()) / "theirs.db"));
    // Outside any app a native caller names its file directly.
    app->setProject(nullptr);
    Ref<PAVODatabaseSQLite> native =
        pavo::objc::cast<PAVODatabaseSQLite>(PAVODatabaseSQLite::alloc()->init());
    native->setPath(NSString::fromUTF8(outside.string()));
    EXPECT_TRUE(native->connect());
    native->close();
    EXPECT_TRUE(fs::exists(outside));
}

} // namespace file_script_test
