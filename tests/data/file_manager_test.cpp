// The file manager: directory codes per project UUID, the confinement of
// every script path to the app's own folders, the file operations and the
// folder listing.
#include "data/PAVOFile.h"
#include "file_fixture.h"
#include "file_listener.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSNumber.h"

namespace file_manager_test {

namespace fs = std::filesystem;
using pavo_test::readFile;

class FileManagerTest : public pavo_test::FileFixture {
  protected:
    // Setting the directory schedules a listing. It is run to its end here, so a listener that a
    // test attaches later hears just the listings the test itself causes.
    Ref<PAVOFileManager> manager(NSUInteger directory = PAVODirectoryDocuments, MKProject *p = nullptr) {
        Ref<PAVOFileManager> m = PAVOFileManager::make(p ? p : project.get(), 0xFFFFFFFF);
        m->setDirectory(directory);
        runUntilIdle();
        return m;
    }
};

TEST_F(FileManagerTest, DirectoryCodesNameTheProjectsOwnFolders) {
    fs::path package = data / "PAVO-Projects" / "App" / "App.pavoproject";
    // Codes 0 and 300 both name the package itself.
    EXPECT_EQ(folder(0), package);
    EXPECT_EQ(folder(300), package);
    EXPECT_EQ(folder(301), package / "assets");
    struct {
        NSUInteger code;
        fs::path path;
    } made[] = {{302, data / "AAAA-1111"},
                {303, data / "Inbox" / "AAAA-1111"},
                {304, data / "Library" / "Application Support" / "AAAA-1111"},
                {305, data / "Library" / "Caches" / "AAAA-1111"},
                {306, data / "tmp" / "AAAA-1111"}};
    for (const auto &m : made) {
        // folder() comes before the directory check because asking for the folder is what creates
        // it.
        EXPECT_EQ(folder(m.code), m.path) << m.code;
        EXPECT_TRUE(fs::is_directory(m.path)) << m.code;
    }
    // A code just past the ones above gives no folder, and neither does a missing project.
    EXPECT_EQ(PAVOFileManager::URLForDirectory_project(307, project.get()), nullptr);
    EXPECT_EQ(PAVOFileManager::URLForDirectory_project(302, nullptr), nullptr);
    // The path is put together without the file having to exist: nothing has written a/b.txt.
    EXPECT_EQ(
        PAVOFileManager::URLWithPath_inDirectory_project("a/b.txt"_ns, 305, project.get())->path()->utf8(),
        (data / "Library" / "Caches" / "AAAA-1111" / "a" / "b.txt").string());
}

// A UUID from project data is a folder name only when it is a plain one.
TEST_F(FileManagerTest, AnUnsafeUUIDGivesNoFolders) {
    for (const char *uuid : {"../BBBB-2222", "", ".hidden", "a/b", "..", "x\\y"}) {
        // Changes the preference of the project that is already open, so the folder lookup has to
        // judge the UUID on each request and not just at opening.
        project->setPref_forKey(NSString::fromUTF8(uuid), "UUID"_ns);
        // Code 300 must fail as well, although the package path doesn't contain the UUID.
        for (NSUInteger code : {300, 302, 306})
            EXPECT_EQ(PAVOFileManager::URLForDirectory_project(code, project.get()), nullptr) << uuid << code;
    }
    // With "../BBBB-2222" and code 306, a plain join would give tmp/../BBBB-2222, which is this
    // folder. Opening the other project in SetUp doesn't create it, so finding it would mean the
    // bad UUID had been used.
    EXPECT_FALSE(fs::exists(data / "BBBB-2222"));
}

// Every reference a script gives resolves inside the app's folders or not at all.
TEST_F(FileManagerTest, ScriptPathsStayInsideTheAppsFolders) {
    fs::path mine = folder(302), theirs = folder(302, other.get());
    write(mine / "a.txt", "mine");
    write(mine / "sub" / "b.txt", "sub");
    write(folder(305) / "c.txt", "cache");
    write(theirs / "secret.txt", "theirs");
    write(data / "ProjectsList.plist", "list");
    // The text of "link/secret.txt" stays inside the documents folder while the file it reaches is
    // outside, so comparing path text isn't enough to refuse it.
    fs::create_directory_symlink(theirs, mine / "link");
    Ref<PAVOFileManager> m = manager();
    Ref<PAVOFile> file = PAVOFile::alloc()->initWithURLObject_mode(
        NSString::fromUTF8((mine / "a.txt").string()), 0, project.get());
    ASSERT_TRUE(file);
    // What counts is where a reference ends. "sub/../a.txt" comes back inside and is accepted,
    // while "sub/../../BBBB-2222/secret.txt" climbs one level too far. The refused files below the
    // data folder, except for the other app's package, are written above, so a false for them
    // means refused and not missing. A number isn't a reference at all.
    struct {
        Ref<NSObject> reference;
        bool reaches;
    } table[] = {
        {"a.txt"_ns, true},
        {"sub/../a.txt"_ns, true},
        {NSString::fromUTF8((mine / "a.txt").string()), true},
        {NSString::fromUTF8("file://" + (folder(305) / "c.txt").string()), true},
        {NSURL::fileURLWithPath(NSString::fromUTF8((mine / "sub" / "b.txt").string())), true},
        {file, true},
        {"../BBBB-2222/secret.txt"_ns, false},
        {"../ProjectsList.plist"_ns, false},
        {"sub/../../BBBB-2222/secret.txt"_ns, false},
        {"link/secret.txt"_ns, false},
        {NSString::fromUTF8((theirs / "secret.txt").string()), false},
        {NSString::fromUTF8("file://" + (theirs / "secret.txt").string()), false},
        {NSString::fromUTF8((data / "ProjectsList.plist").string()), false},
        {"/etc/passwd"_ns, false},
        {"file:///etc/passwd"_ns, false},
        {NSString::fromUTF8((data / "PAVO-Projects" / "Other" / "Other.pavoproject" / "app.pavo").string()),
         false},
        {NSNumber::numberWithInt(3), false},
    };
    for (const auto &row : table) {
        std::string name = row.reference ? row.reference->description()->utf8() : "nil";
        EXPECT_EQ(bool(m->exists(row.reference.get())), row.reaches) << name;
        // Reading is checked apart from exists(), so that neither can let through a path the other
        // refuses.
        EXPECT_EQ(bool(m->readData(row.reference.get())), row.reaches) << name;
        // Without a manager, relative text counts from the documents folder too.
        EXPECT_EQ(bool(PAVOFileManager::URLFromObjectInProject(row.reference.get(), project.get())),
                  row.reaches)
            << name;
    }
    // Writes, copies and moves out of the folders are refused and touch nothing.
    EXPECT_FALSE(m->createFile_withContent("../BBBB-2222/secret.txt"_ns, "x"_ns));
    // Here the source is allowed and the destination isn't. The move below is the other way round,
    // so both ends have to be checked.
    EXPECT_FALSE(m->copy_dest("a.txt"_ns, NSString::fromUTF8((theirs / "copy.txt").string())));
    EXPECT_FALSE(m->move_dest(NSString::fromUTF8((theirs / "secret.txt").string()), "stolen.txt"_ns));
    EXPECT_FALSE(m->deleteItem("link/secret.txt"_ns));
    EXPECT_FALSE(m->createDirectory("../escape"_ns));
    // A refused folder gives null, unlike a missing folder inside the app's own, which lists as
    // empty.
    EXPECT_EQ(m->contentsOfDirectory("../BBBB-2222"_ns), nullptr);
    // Comes after the write, the move and the delete aimed at this file, so it covers all three.
    EXPECT_EQ(readFile(theirs / "secret.txt"), "theirs");
    EXPECT_FALSE(fs::exists(theirs / "copy.txt"));
    EXPECT_FALSE(fs::exists(data / "escape"));
    // The other app's manager reaches its own file, and not this one's.
    Ref<PAVOFileManager> o = manager(PAVODirectoryDocuments, other.get());
    // The same file that the first manager couldn't reach. Access depends on the project a manager
    // belongs to.
    EXPECT_TRUE(o->exists("secret.txt"_ns));
    EXPECT_FALSE(o->exists(NSString::fromUTF8((mine / "a.txt").string())));
}

TEST_F(FileManagerTest, RelativeNamesCountFromTheManagersDirectory) {
    write(folder(305) / "a.txt", "cached");
    Ref<PAVOFileManager> m = manager(305);
    m->setPath("logs"_ns); // the listed sub-folder plays no part in resolving
    EXPECT_TRUE(m->exists("a.txt"_ns));
    EXPECT_EQ(m->readString("a.txt"_ns)->utf8(), "cached");
    // Takes a directory code of its own and ignores the manager's 305.
    EXPECT_EQ(m->directoryPath(306)->utf8(), folder(306).string());
    // Null stands for the manager's directory itself.
    EXPECT_EQ(m->urlFromObject(nullptr)->path()->utf8(), folder(305).string());
    EXPECT_EQ(m->name("x/a.b.txt"_ns)->utf8(), "a.b.txt");
    // Just the part after the last dot counts: "a.b.txt" gives "txt", not "b.txt".
    EXPECT_EQ(m->extension("x/a.b.txt"_ns)->utf8(), "txt");
    EXPECT_EQ(m->pathOf("a.txt"_ns)->utf8(), (folder(305) / "a.txt").string());
    EXPECT_EQ(m->appendPath_component("x"_ns, "y.txt"_ns)->utf8(), (folder(305) / "x" / "y.txt").string());
    // A base outside the app's folders is dropped and the bare component comes back, so the result
    // doesn't lead into /etc.
    EXPECT_EQ(m->appendPath_component("/etc"_ns, "y.txt"_ns)->utf8(), "y.txt");
}

TEST_F(FileManagerTest, FileOperations) {
    Ref<PAVOFileManager> m = manager();
    fs::path docs = folder(302);
    // Creating over an existing file replaces its content, and both text and data are accepted, so
    // the file ends as "second".
    EXPECT_TRUE(m->createFile_withContent("a.txt"_ns, "first"_ns));
    EXPECT_TRUE(m->createFile_withContent("a.txt"_ns, NSData::fromBytes("second")));
    EXPECT_EQ(readFile(docs / "a.txt"), "second");
    // Content of another kind, or none, is refused before a file is made, which the check for
    // n.txt confirms.
    EXPECT_FALSE(m->createFile_withContent("n.txt"_ns, NSNumber::numberWithInt(1)));
    EXPECT_FALSE(m->createFile_withContent("n.txt"_ns, nullptr));
    EXPECT_FALSE(fs::exists(docs / "n.txt"));
    EXPECT_TRUE(m->isReadable("a.txt"_ns));
    EXPECT_TRUE(m->isWritable("a.txt"_ns));
    EXPECT_FALSE(m->isExecutable("a.txt"_ns));
    EXPECT_TRUE(m->isDeletable("a.txt"_ns));
    EXPECT_FALSE(m->isDirectory("a.txt"_ns));

    // Makes the missing parent "d" as well. The repeated call succeeds too, so callers needn't
    // check first.
    EXPECT_TRUE(m->createDirectory("d/e"_ns));
    EXPECT_TRUE(m->createDirectory("d/e"_ns));
    EXPECT_TRUE(m->isDirectory("d"_ns));
    EXPECT_TRUE(m->copy_dest("a.txt"_ns, "d/b.txt"_ns));
    EXPECT_FALSE(m->copy_dest("a.txt"_ns, "d/b.txt"_ns)); // the destination exists
    // Moves b.txt out of "d" and into "d/e", which leaves "e" as the one visible entry for the
    // listing below.
    EXPECT_TRUE(m->move_dest("d/b.txt"_ns, "d/e/c.txt"_ns));
    write(docs / "d" / ".hidden", "h");
    Ref<NSArray> names = m->contentsOfDirectory("d"_ns);
    ASSERT_TRUE(names);
    // One name: the hidden file is left out, and c.txt isn't listed because the listing doesn't
    // descend into "e".
    ASSERT_EQ(names->count(), 1u);
    EXPECT_EQ(static_cast<NSString *>(names->objectAtIndex(0))->utf8(), "e");
    EXPECT_EQ(m->contentsOfDirectory("missing"_ns)->count(), 0u);
    // Removes the folder with everything in it, including the hidden file and the nested c.txt.
    EXPECT_TRUE(m->deleteItem("d"_ns));
    EXPECT_FALSE(fs::exists(docs / "d"));
    // The app's folders themselves stay.
    EXPECT_FALSE(m->deleteItem(nullptr));
    EXPECT_FALSE(m->deleteItem(NSString::fromUTF8(folder(300).string())));
    EXPECT_TRUE(fs::is_directory(docs));
    EXPECT_EQ(m->readString("missing.txt"_ns), nullptr);
    // The byte E9 begins a longer sequence in UTF-8 and nothing follows it, so the file reads as
    // data but not as text.
    write(docs / "latin.txt", "caf\xE9");
    EXPECT_TRUE(m->readData("latin.txt"_ns));
    EXPECT_EQ(m->readString("latin.txt"_ns), nullptr);
    // A whole-file write leaves no temporary file behind.
    for (const auto &entry : fs::directory_iterator(docs))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST_F(FileManagerTest, URLsFromPropertiesAndTemporaryNames) {
    // The pairs hold raw pointers. The temporary strings at the calls below live until the end of
    // the full expression, so the dictionary is used within that same expression.
    auto props = [](std::initializer_list<std::pair<NSObject *, NSObject *>> pairs) {
        return NSDictionary::dictionaryWithPairs(pairs);
    };
    // Without a "directory" entry the path counts from the temporary folder, code 306.
    EXPECT_EQ(PAVOFileManager::URLWithProperties_project(props({{"path"_ns.get(), "a.db"_ns.get()}}).get(),
                                                         project.get())
                  ->path()
                  ->utf8(),
              (folder(306) / "a.db").string());
    Ref<NSNumber> docs = NSNumber::numberWithInt(302);
    EXPECT_EQ(PAVOFileManager::URLWithProperties_project(
                  props({{"path"_ns.get(), "a.db"_ns.get()}, {"directory"_ns.get(), docs.get()}}).get(),
                  project.get())
                  ->path()
                  ->utf8(),
              (folder(302) / "a.db").string());
    // "%2E%2E" is ".." percent-encoded and is refused like the plain form. An empty path gives
    // null and not the folder itself.
    for (const char *bad : {"../a.db", "%2E%2E/a.db", ""})
        EXPECT_EQ(PAVOFileManager::URLWithProperties_project(
                      props({{"path"_ns.get(), NSString::fromUTF8(bad).get()}}).get(), project.get()),
                  nullptr)
            << bad;
    // Without an extension the name ends in ".tmp".
    Ref<NSURL> a = PAVOFileManager::URLToTempFileWithExtension(nullptr);
    Ref<NSURL> b = PAVOFileManager::URLToTempFileWithExtension("png"_ns);
    EXPECT_TRUE(a->path()->utf8().ends_with(".tmp"));
    EXPECT_TRUE(b->path()->utf8().ends_with(".png"));
    // Each call gives a new name, even for the same extension.
    EXPECT_FALSE(a->isEqual(PAVOFileManager::URLToTempFileWithExtension(nullptr).get()));
    // Just a name is handed out. Creating the file is left to the caller.
    EXPECT_FALSE(fs::exists(a->path()->utf8()));
}

// Changes in one turn of the main queue give one listing, with the final values.
TEST_F(FileManagerTest, ListingRunsOnceForChangesInOneTurn) {
    // The files are written before the manager is made, and deliberately leave two kinds of entry
    // to tell apart: a folder that is listed and a hidden file that isn't.
    for (const char *name : {"one.txt", "two.txt"})
        write(folder(305) / "logs" / name, "x");
    fs::create_directories(folder(305) / "logs" / "three");
    write(folder(305) / "logs" / ".hidden", "x");
    Ref<PAVOFileManager> m = manager();
    Ref<FileTestListener> listener = FileTestListener::alloc();
    listener->listenTo(m.get());
    m->setDirectory(305);
    m->setPath("logs"_ns);
    // Both changes have asked for a listing, but none has run yet, because the main queue hasn't
    // had its turn.
    EXPECT_TRUE(m->needsToRun());
    runUntilIdle();
    // One "finished" for the two setters. A listing for each of them would give two events.
    EXPECT_EQ(listener->heard, std::vector<std::string>{"finished"});
    // The rows are one.txt, three and two.txt in name order, with the folder among the files.
    ASSERT_EQ(m->rows(), 3);
    EXPECT_EQ(m->columns(), 32);
    // Row -1 holds the column names, and column 27 is the full path, which the check of row 2
    // uses.
    EXPECT_EQ(static_cast<NSString *>(m->valueForRow_column(-1, 27).get())->utf8(), "path");
    EXPECT_EQ(static_cast<NSString *>(m->valueForRow_column(0, 0).get())->utf8(), "one.txt");
    EXPECT_EQ(static_cast<NSString *>(m->valueForRow_column(2, 27).get())->utf8(),
              (folder(305) / "logs" / "two.txt").string());
    EXPECT_TRUE(
        static_cast<NSNumber *>(m->valueForRow_column(1, 3).get())->boolValue()); // "three" is a folder
    // The indexes just past the end, column 32 of 32 and row 3 of 3, read as null.
    EXPECT_EQ(m->valueForRow_column(0, 32), nullptr);
    EXPECT_EQ(m->valueForRow_column(3, 0), nullptr);
    EXPECT_EQ(m->nameForColumn(32), nullptr);
}

TEST_F(FileManagerTest, AListingThatCannotRunFails) {
    Ref<PAVOFileManager> m = manager();
    Ref<FileTestListener> listener = FileTestListener::alloc();
    listener->listenTo(m.get());
    // Setting the path is enough to schedule a listing, so there is no explicit run here.
    m->setPath("missing"_ns);
    runUntilIdle();
    EXPECT_EQ(listener->heard, std::vector<std::string>{"failed"});
    EXPECT_TRUE(m->error());
    EXPECT_EQ(m->rows(), 0);
    // A sub-path that leaves the folder is refused the same way, and made nowhere.
    m->setCreateSubDirIfNeeded(YES);
    // Permission to create sub-folders is on now, and still a path that climbs out has to fail.
    m->setPath("../../escape"_ns);
    runUntilIdle();
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"failed", "failed"}));
    EXPECT_FALSE(fs::exists(data / "escape"));
    // The same manager recovers: a usable path makes the folder, finishes the listing and clears
    // the error of the runs before.
    m->setPath("made"_ns);
    runUntilIdle();
    // The list still holds the two earlier failures, so just its last entry is checked.
    EXPECT_EQ(listener->heard.back(), "finished");
    EXPECT_TRUE(fs::is_directory(folder(302) / "made"));
    EXPECT_EQ(m->error(), nullptr);
}

} // namespace file_manager_test
