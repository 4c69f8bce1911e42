// The file data set over CSV, JSON, XML and property-list files: what each
// gives, the saved keys, the events in order, and the runs that must fail
// with nothing left of them (missing, refused, truncated, misencoded, huge).
#include "data/PAVOFileDataSet.h"
#include "file_fixture.h"
#include "file_listener.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"

#include <algorithm>

namespace file_dataset_test {

namespace fs = std::filesystem;

// These ids are written out again as literals in the project JSON of SetUp, so a change here needs
// the same change there.
constexpr uint32_t kDocument = 100, kDataSet = 101;

// Every data set made through dataSet() reports to the one listener of the test, so the events of
// several runs pile up in it unless the test clears them.
class FileDataSetTest : public pavo_test::FileFixture {
  protected:
    fs::path docs;
    Ref<FileTestListener> listener;

    void SetUp() override {
        pavo_test::FileFixture::SetUp();
        // The base SetUp has already opened an App project. It is closed first because openProject
        // deletes the package folder of that name and copies a new one into its place.
        project->close();
        // A document asset and a CSV data set reading it.
        project = openProject("App", "AAAA-1111",
                              R"("assets": [{"path": "data.csv", "text": "a,b\n1,2\n3,4\n"}],
                                 "objects": [{"id": 100, "name": "doc", "type": 24, "parent": "assets",
                                              "properties": {"URL": "assets/data.csv"}},
                                             {"id": 101, "name": "rows", "type": 38,
                                              "properties": {"CLASS": "PAVOFileDataSet", "fileID": 100, "type": 3}}])");
        docs = folder(PAVODirectoryDocuments);
        listener = FileTestListener::alloc();
    }

    // With the default id the data set takes its file and type from object 101. The tests pass
    // 0xFFFFFFFF for one they configure by hand. The listener is attached before any run, so it
    // hears the first event too.
    Ref<PAVOFileDataSet> dataSet(uint32_t objectID = kDataSet) {
        Ref<PAVOFileDataSet> set = PAVOFileDataSet::make(project.get(), objectID);
        listener->listenTo(set.get());
        return set;
    }
    // A data set without a project object over a file in the documents folder.
    Ref<PAVOFileDataSet> over(const std::string &name, const std::string &bytes, NSInteger type) {
        // write() replaces an earlier file of the same name, so a loop can reuse one name for
        // different contents.
        write(docs / name, bytes);
        Ref<PAVOFileDataSet> set = dataSet(0xFFFFFFFF);
        set->setType(type);
        set->setFilePath(NSString::fromUTF8((docs / name).string()));
        return set;
    }
    // Runs and waits for the background read and its reports.
    void runToEnd(PAVOFileDataSet *set) {
        // When isRunning turns false, reports may still wait on the main queue. Draining it
        // afterwards makes the listener's list complete before a test looks at it.
        set->run();
        pavo::dispatch::RunLoop::main().runUntil([&] { return !set->isRunning(); });
        runUntilIdle();
    }
    // Gives "<nil>" for null and also for an object that isn't text, so a number where text is
    // expected fails the comparison instead of crashing.
    static std::string text(NSObject *o) {
        auto *s = dynamic_cast<NSString *>(o);
        return s ? s->utf8() : "<nil>";
    }
    // Asks the project, not the data set, so a test sees what the run stored on object 101. Data
    // sets made with another id leave nothing to be found here.
    Ref<NSObject> savedKeys() { return project->property_of("DATASET_KEYS"_ns, kDataSet); }
};

TEST_F(FileDataSetTest, CSVWithAHeaderIsAGridOfTexts) {
    Ref<PAVOFileDataSet> set = dataSet();
    // The path comes from the URL property of document 100, which the data set refers to by its
    // fileID.
    EXPECT_TRUE(text(set->filePath().get()).ends_with("/assets/data.csv"));
    EXPECT_FALSE(set->treeData());
    runToEnd(set.get());
    // One "new" for each data line, "1,2" and "3,4". The header line gives no event.
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"new", "new", "finished"}));
    EXPECT_EQ(set->rows(), 2);
    EXPECT_EQ(set->columns(), 2);
    EXPECT_EQ(text(set->nameForColumn(0).get()), "a");
    // Row -1 is the header row, so column 1 of it reads "b".
    EXPECT_EQ(text(set->valueForRow_column(-1, 1).get()), "b");
    EXPECT_EQ(text(set->valueForRow_column(0, 0).get()), "1");
    EXPECT_EQ(text(set->valueForRow_column(1, 1).get()), "4");
    // Two rows have the indexes 0 and 1, so row 2 is just past the end. It and a negative column
    // read as null.
    EXPECT_EQ(set->valueForRow_column(2, 0), nullptr);
    EXPECT_EQ(set->valueForRow_column(0, -1), nullptr);
    // The value of a CSV run is a number, where a tree file gives its parsed container.
    EXPECT_EQ(static_cast<NSNumber *>(set->value().get())->integerValue(), 2);
    EXPECT_EQ(set->encoding(), NSUTF8StringEncoding);
    EXPECT_EQ(set->lines()->count(), 2u);
    // The Ref must outlive the raw pointer that the cast takes from it, so the result isn't cast
    // directly from the call.
    Ref<NSObject> saved = savedKeys();
    auto *keys = dynamic_cast<NSArray *>(saved.get());
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->count(), 2u);
    EXPECT_EQ(text(keys->objectAtIndex(1)), "b");
}

TEST_F(FileDataSetTest, CSVShapes) {
    // Without a header all three lines are data and the columns are named by index. The column
    // count comes from the first data line: "1,2" gives two, which the shorter "3" and the longer
    // "4,5,6" don't change, and the second column has no name under the header "h". A file with
    // only a header therefore has no columns. Of the separator ";," only ";" counts, and an empty
    // one falls back to the comma.
    struct {
        const char *name, *bytes;
        bool header;
        const char *separator;
        NSInteger rows, columns;
        std::vector<std::string> names;
    } table[] = {
        {"no header", "a,b\n1,2\n3,4\n", false, ",", 3, 2, {"0", "1"}},
        {"header only", "a,b\n", true, ",", 0, 0, {}},
        {"first data line fixes the columns", "h\n1,2\n3\n4,5,6\n", true, ",", 3, 2, {"h", "<nil>"}},
        {"first character of the separator", "a;b\n1;2\n", true, ";,", 1, 2, {"a", "b"}},
        {"empty separator", "a,b\n1,2\n", true, "", 1, 2, {"a", "b"}},
    };
    for (const auto &row : table) {
        // A new data set for each row keeps the settings and results of one shape out of the next.
        Ref<PAVOFileDataSet> set = over("shape.csv", row.bytes, PAVOFileDataSetTypeCSV);
        // The header flag and the separator are set before the run, since they decide how the
        // lines are split and counted.
        set->setHasHeader(row.header);
        set->setSeparator(NSString::fromUTF8(row.separator));
        runToEnd(set.get());
        EXPECT_EQ(set->rows(), row.rows) << row.name;
        EXPECT_EQ(set->columns(), row.columns) << row.name;
        // The header-only row lists no names, so this loop does nothing for it and just its counts
        // are checked.
        for (size_t c = 0; c < row.names.size(); ++c)
            EXPECT_EQ(text(set->nameForColumn(NSInteger(c)).get()), row.names[c]) << row.name;
    }
    // Missing fields read as nothing.
    Ref<PAVOFileDataSet> set = over("short.csv", "h,i\n1,2\n3\n", PAVOFileDataSetTypeCSV);
    runToEnd(set.get());
    // Column 1 exists because "1,2" fixed two columns, so the null here comes from the short line
    // "3" and not from a column out of range.
    EXPECT_EQ(set->valueForRow_column(1, 1), nullptr);
    // A header-only file saves no keys.
    write(folder(300) / "assets" / "data.csv", "a,b\n");
    // Bound to object 101 on purpose: the keys would be saved there. The earlier data sets of this
    // test used another id, so they can't have left keys behind.
    Ref<PAVOFileDataSet> headerOnly = dataSet();
    runToEnd(headerOnly.get());
    EXPECT_EQ(savedKeys(), nullptr);
}

TEST_F(FileDataSetTest, TreeFiles) {
    Ref<PAVOFileDataSet> json =
        over("a.json", R"([{"a": 1, "b": {"c": "x"}}, {"a": 2}])", PAVOFileDataSetTypeJSON);
    // Follows from the type alone, before anything has been read.
    EXPECT_TRUE(json->treeData());
    runToEnd(json.get());
    auto *list = dynamic_cast<NSArray *>(json->value().get());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 2u);
    // A null base path means the root, here the array with its two elements.
    EXPECT_EQ(json->rowsForBaseKeyPath(nullptr), 2);
    EXPECT_EQ(json->rows(), 0); // tree consumers count through key paths
    // Row 0 is {"a": 1, "b": {"c": "x"}}, and the path "b.c" steps through "b" to "x".
    EXPECT_EQ(text(json->valueForBaseKeyPath_row_keyPath(nullptr, 0, "b.c"_ns).get()), "x");
    // A tree arrives as a whole, without a "new" for each element. The check has to come before
    // the next run, which adds to the same list.
    EXPECT_EQ(listener->heard, std::vector<std::string>{"finished"});

    Ref<PAVOFileDataSet> xml =
        over("a.xml", "<root v=\"1\"><item n=\"a\">one</item><item n=\"b\"> two </item><single/></root>",
             PAVOFileDataSetTypeXML);
    runToEnd(xml.get());
    auto *tree = dynamic_cast<NSDictionary *>(xml->value().get());
    ASSERT_TRUE(tree);
    // The top dictionary holds the root element under its tag name.
    auto *root = dynamic_cast<NSDictionary *>(tree->objectForKey("root"_ns.get()));
    ASSERT_TRUE(root);
    // Attributes and child elements are keys of the same dictionary, so "v" is found beside
    // "item".
    EXPECT_EQ(text(root->objectForKey("v"_ns.get())), "1");
    EXPECT_EQ(xml->rowsForBaseKeyPath("root.item"_ns), 2);
    // An element that repeats becomes an array under its tag, in document order.
    auto *items = dynamic_cast<NSArray *>(root->objectForKey("item"_ns.get()));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->count(), 2u);
    // An element's characters are stored under "text" with the outer blanks removed: " two " gives
    // "two".
    EXPECT_EQ(text(static_cast<NSDictionary *>(items->objectAtIndex(1))->objectForKey("text"_ns.get())),
              "two");
    // An element that occurs once is a dictionary and not an array of one, even when it is empty.
    EXPECT_TRUE(dynamic_cast<NSDictionary *>(root->objectForKey("single"_ns.get())));

    Ref<PAVOFileDataSet> plist = over("a.plist",
                                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>"
                                      "<array><integer>1</integer></array></dict></plist>",
                                      PAVOFileDataSetTypePropertyList);
    runToEnd(plist.get());
    // The cast asks for the mutable class, so a run that gave a plain dictionary would fail here.
    auto *dict = dynamic_cast<NSMutableDictionary *>(plist->value().get());
    ASSERT_TRUE(dict);
    EXPECT_TRUE(dynamic_cast<NSArray *>(dict->objectForKey("k"_ns.get())));
}

// The saved keys of a tree are the skeleton of its first element.
TEST_F(FileDataSetTest, TreeKeysAreSaved) {
    // The packaged file keeps its .csv name but now holds JSON. The type set below decides how it
    // is parsed, not the extension.
    write(folder(300) / "assets" / "data.csv", R"([{"a": 1, "b": {"c": 2}}, {"z": 3}])");
    Ref<PAVOFileDataSet> set = dataSet();
    set->setType(PAVOFileDataSetTypeJSON);
    runToEnd(set.get());
    Ref<NSObject> saved = savedKeys();
    auto *keys = dynamic_cast<NSDictionary *>(saved.get());
    ASSERT_TRUE(keys);
    // A leaf is saved as NSNull and a nested dictionary as a dictionary, so the first element
    // gives {"a": null, "b": {"c": null}}.
    EXPECT_TRUE(dynamic_cast<NSNull *>(keys->objectForKey("a"_ns.get())));
    auto *b = dynamic_cast<NSDictionary *>(keys->objectForKey("b"_ns.get()));
    ASSERT_TRUE(b);
    EXPECT_TRUE(dynamic_cast<NSNull *>(b->objectForKey("c"_ns.get())));
    // "z" occurs in the second element, which adds nothing to the skeleton.
    EXPECT_EQ(keys->objectForKey("z"_ns.get()), nullptr);
}

// Every failing run: one failure event, the Part's message, nothing kept.
TEST_F(FileDataSetTest, FailingRunsLeaveNothing) {
    // The other app's files really exist, so their rows fail because access is refused and not
    // because nothing is there.
    fs::path theirs = folder(PAVODirectoryDocuments, other.get());
    write(theirs / "secret.json", "[1]");
    write(theirs / "secret.csv", "a\n1\n");
    fs::path huge = docs / "huge.json";
    write(huge, "[");
    // One byte past the limit. The content would also fail as JSON, but the expected message
    // speaks of the size, so the size has to be checked before parsing.
    fs::resize_file(huge, PAVOFileDataSet::kMaxTreeFileBytes + 1); // sparse: costs no disk
    // The types are 0 for JSON, 1 for XML, 2 for a property list and 3 for CSV. An empty message
    // leaves the wording unchecked, and "<skip>" marks the one row that isn't a failure. Other
    // messages must match exactly, including "Cannot open" for CSV against "Can't open" for the
    // tree types.
    struct {
        const char *name;
        std::string path;
        NSInteger type;
        const char *bytes; // written at `path` inside the documents folder when set
        std::string message;
    } table[] = {
        {"missing JSON", (docs / "none.json").string(), 0, nullptr, "Can't open the file."},
        {"another app's JSON", (theirs / "secret.json").string(), 0, nullptr, "Can't open the file."},
        {"another app's CSV", (theirs / "secret.csv").string(), 3, nullptr, "Cannot open the file."},
        {"escaping JSON", "../BBBB-2222/secret.json", 0, nullptr, "Can't open the file."},
        {"file:// outside", "file:///etc/hostname", 1, nullptr, "Can't open the file."},
        {"truncated JSON", (docs / "cut.json").string(), 0, "[{\"a\": 1", ""},
        {"unclosed XML", (docs / "cut.xml").string(), 1, "<root><item>", ""},
        {"XML with an external entity", (docs / "xxe.xml").string(), 1,
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>", "<skip>"},
        {"plist with an array on top", (docs / "top.plist").string(), 2,
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
         "The contents of the resource are an invalid representation of a dictionary."},
        {"huge JSON", huge.string(), 0, nullptr, "The file is too large to read."},
        {"misencoded CSV", (docs / "bad.csv").string(), 3, "a\n1\n\xFF\xFE\xFD\n", ""},
        {"CSV cut inside quotes", (docs / "open.csv").string(), 3, "a\n1\n\"2\n", ""},
    };
    for (const auto &row : table) {
        if (row.bytes) write(row.path, row.bytes);
        Ref<PAVOFileDataSet> set = dataSet(0xFFFFFFFF);
        set->setType(row.type);
        // The bytes FF, FE and FD can't occur in UTF-8, so with this encoding fixed the third line
        // can't be decoded.
        if (row.type == 3 && std::string(row.name) == "misencoded CSV")
            set->setEncoding(NSUTF8StringEncoding);
        set->setFilePath(NSString::fromUTF8(row.path));
        // The listener is shared by all rows, so the count of failures below is right only if it
        // starts empty.
        listener->heard.clear();
        runToEnd(set.get());
        if (row.message == "<skip>") {
            // Not an error, but the entity stays unexpanded: nothing of the file it names is read.
            auto *r = dynamic_cast<NSDictionary *>(
                static_cast<NSDictionary *>(set->value().get())->objectForKey("r"_ns.get()));
            ASSERT_TRUE(r) << row.name;
            EXPECT_EQ(r->objectForKey("text"_ns.get()), nullptr) << row.name;
            continue;
        }
        // Checks the last event and the number of failures, not the whole list, which leaves room
        // for rows reported before the line that breaks a CSV.
        EXPECT_EQ(listener->heard.back(), "failed") << row.name;
        EXPECT_EQ(std::count(listener->heard.begin(), listener->heard.end(), "failed"), 1) << row.name;
        // Stops here if there is no error, because the next check reads its description.
        ASSERT_TRUE(set->error()) << row.name;
        if (!row.message.empty())
            EXPECT_EQ(set->error()->localizedDescription()->utf8(), row.message) << row.name;
        EXPECT_EQ(set->value(), nullptr) << row.name;
        EXPECT_EQ(set->rows(), 0) << row.name;
        if (row.type == 3) EXPECT_EQ(set->lines(), nullptr) << row.name;
        EXPECT_FALSE(set->isRunning()) << row.name;
    }
}

// The counterpart of the failing table: a CSV that is missing from the app's own folder finishes
// with no rows, while a missing JSON file, or a CSV of another app, fails.
TEST_F(FileDataSetTest, AMissingCSVWithAPathIsEmpty) {
    Ref<PAVOFileDataSet> set = dataSet(0xFFFFFFFF);
    set->setType(PAVOFileDataSetTypeCSV);
    set->setFilePath(NSString::fromUTF8((docs / "none.csv").string()));
    runToEnd(set.get());
    EXPECT_EQ(listener->heard, std::vector<std::string>{"finished"});
    EXPECT_EQ(set->rows(), 0);
}

TEST_F(FileDataSetTest, OneReadWhileRunning) {
    Ref<PAVOFileDataSet> set = dataSet();
    // True means that this call started a read.
    EXPECT_TRUE(set->runOnce());
    // Has to be ignored while the first read is running. A second read would put four "new" in the
    // list instead of two.
    set->run();
    // The wait is spelled out because runToEnd would call run() and so start a read of its own.
    pavo::dispatch::RunLoop::main().runUntil([&] { return !set->isRunning(); });
    runUntilIdle();
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"new", "new", "finished"}));
    // A new file or type lets runOnce read again.
    EXPECT_FALSE(set->runOnce());
    // The type was already CSV. Setting it is enough to allow another read, even with the same
    // value.
    set->setType(PAVOFileDataSetTypeCSV);
    EXPECT_TRUE(set->runOnce());
    pavo::dispatch::RunLoop::main().runUntil([&] { return !set->isRunning(); });
    runUntilIdle();
    // The second read replaces the rows of the first: two, not four.
    EXPECT_EQ(set->rows(), 2);
}

} // namespace file_dataset_test
