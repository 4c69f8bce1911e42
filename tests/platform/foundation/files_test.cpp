/*
 * Exercises NSFileManager and NSBundle against real files in a scratch directory. The fixture
 * redirects the data folder there and turns short relative names into full paths, so the tests can
 * build small trees, act on them and compare listings as plain text. The first test is one
 * sequence in which each step uses what the steps before it left on disk. The bundle tests lay out
 * a resource folder with extra files beside it, then check that lookups find what is inside and
 * never reach what is outside.
 */
#include "plist_peer.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"

#include <gtest/gtest.h>

namespace {

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override { NSFileManager::setDataFolderPath(dir.file("data")); }
    Ref<NSString> at(const std::string &name) { return NSString::fromUTF8(dir.file(name)); }
    // Joins the entries with commas in list order, so a comparison with the result checks the
    // order as well as the names. Each entry must be an NSString, as the cast is not checked.
    std::string names(NSArray *list) {
        std::string out;
        for (auto &n : *list)
            out += (out.empty() ? "" : ",") + static_cast<NSString *>(n.get())->utf8();
        return out;
    }
    pavo::test::ScratchDir dir{"files"};
    NSFileManager *fm = NSFileManager::defaultManager();
};

TEST_F(FilesTest, CreateListCopyMoveRemove) {
    ASSERT_TRUE(fm->createDirectoryAtPath(at("a/b")));
    ASSERT_TRUE(
        fm->createFileAtPath_contents_attributes(at("a/b/f.txt"), NSData::fromBytes("hello"), nullptr));
    // Null contents are accepted and still create the entry, as the listing below shows.
    ASSERT_TRUE(fm->createFileAtPath_contents_attributes(at("a/e"), nullptr, nullptr));
    BOOL isDir = NO;
    EXPECT_TRUE(fm->fileExistsAtPath_isDirectory(at("a/b"), &isDir));
    EXPECT_TRUE(isDir);
    EXPECT_EQ(names(fm->contentsOfDirectoryAtPath(at("a"))), "b,e");
    // The deep listing gives paths relative to the folder asked about, with a folder before its
    // own contents: "b", then "b/f.txt", then "e". The plain listing above stops at the first
    // level.
    EXPECT_EQ(names(fm->subpathsOfDirectoryAtPath_error(at("a"), nullptr)), "b,b/f.txt,e");

    Ref<NSError> error;
    ASSERT_TRUE(fm->copyItemAtPath_toPath_error(at("a"), at("c"), &error));
    EXPECT_EQ(fm->contentsAtPath(at("c/b/f.txt"))->view(), "hello");
    EXPECT_FALSE(fm->copyItemAtPath_toPath_error(at("a"), at("c"), &error)); // destination exists
    EXPECT_EQ(error->code(), NSFileWriteFileExistsError);
    // Moves the copy made above, so the later checks on "d" cover a file that was both copied and
    // moved.
    ASSERT_TRUE(fm->moveItemAtPath_toPath_error(at("c"), at("d"), &error));
    EXPECT_FALSE(fm->fileExistsAtPath(at("c")));

    auto attrs = fm->attributesOfItemAtPath_error(at("d/b/f.txt"), &error);
    ASSERT_TRUE(attrs);
    // 5 is the length of "hello", written at the start and carried through the copy and the move.
    EXPECT_EQ(static_cast<NSNumber *>(attrs->objectForKey(NSFileSize))->intValue(), 5);
    EXPECT_TRUE(attrs->objectForKey(NSFileType)->isEqual(NSFileTypeRegular));

    ASSERT_TRUE(fm->removeItemAtPath_error(at("d"), &error));
    EXPECT_FALSE(fm->fileExistsAtPath(at("d")));
    // Removing the same path again must fail with its own error code, not count as success because
    // nothing is left.
    EXPECT_FALSE(fm->removeItemAtPath_error(at("d"), &error));
    EXPECT_EQ(error->code(), NSFileNoSuchFileError);
    EXPECT_FALSE(fm->contentsOfDirectoryAtPath_error(at("missing"), &error));
    EXPECT_FALSE(fm->attributesOfItemAtPath_error(at("missing"), &error));
}

TEST_F(FilesTest, StandardFoldersLieInTheDataFolder) {
    std::string data = dir.file("data");
    // The documents folder is the data folder itself, with no subfolder of its own; caches and
    // application support lie below it under Library.
    EXPECT_EQ(NSFileManager::pathForDirectory(NSDocumentDirectory), data);
    EXPECT_EQ(NSFileManager::pathForDirectory(NSCachesDirectory), data + "/Library/Caches");
    EXPECT_EQ(NSFileManager::pathForDirectory(NSApplicationSupportDirectory),
              data + "/Library/Application Support");
    // The temporary folder ends in a slash, unlike the other paths, so a file name can be appended
    // directly.
    EXPECT_EQ(NSTemporaryDirectory()->utf8(), data + "/tmp/");
    auto docs = NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, YES);
    ASSERT_EQ(docs->count(), 1u);
    // The test does not create this folder itself, yet the returned path must already exist.
    EXPECT_TRUE(fm->fileExistsAtPath(static_cast<NSString *>(docs->firstObject())));
}

TEST_F(FilesTest, BundleFindsResourcesWithoutLeavingItsFolder) {
    ASSERT_TRUE(fm->createDirectoryAtPath(at("res/sub")));
    fm->createFileAtPath_contents_attributes(at("res/pavo.brindlebridge"), NSData::fromBytes("{}"), nullptr);
    fm->createFileAtPath_contents_attributes(at("res/sub/x.png"), NSData::fromBytes("png"), nullptr);
    // This file lies beside the bundle folder and really exists, so the null results below cannot
    // be explained by a missing file.
    fm->createFileAtPath_contents_attributes(at("secret.txt"), NSData::fromBytes("no"), nullptr);
    pavo::test::writeFile(dir.file("res/Info.plist"),
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                          "<string>com.example.player</string></dict></plist>");
    Ref<NSBundle> b = NSBundle::bundleWithPath(at("res"));
    ASSERT_TRUE(b);
    // The name and the type are joined with a dot, and the result is a full path.
    EXPECT_EQ(b->pathForResource_ofType("pavo"_ns, "brindlebridge"_ns)->utf8(),
              dir.file("res/pavo.brindlebridge"));
    EXPECT_EQ(b->pathForResource_ofType_inDirectory("x"_ns, "png"_ns, "sub"_ns)->utf8(),
              dir.file("res/sub/x.png"));
    EXPECT_FALSE(b->pathForResource_ofType("missing"_ns, "png"_ns));
    // Three ways out of the folder are tried: a parent step in the name, a parent folder as the
    // directory, and an absolute path as the name. Each would otherwise lead to secret.txt.
    EXPECT_FALSE(b->pathForResource_ofType("../secret"_ns, "txt"_ns));
    EXPECT_FALSE(b->pathForResource_ofType_inDirectory("secret"_ns, "txt"_ns, ".."_ns));
    EXPECT_FALSE(b->pathForResource_ofType(NSString::fromUTF8(dir.file("secret")), "txt"_ns));
    EXPECT_EQ(b->bundleIdentifier()->utf8(), "com.example.player");
    EXPECT_FALSE(NSBundle::bundleWithPath(at("nowhere")));
}

TEST_F(FilesTest, BundleStringsTablesFallBackToTheValueThenTheKey) {
    ASSERT_TRUE(fm->createDirectoryAtPath(at("res/en.lproj")));
    // The table holds one text and one integer, so that a key which is present but has no string
    // value can be tested as well.
    pavo::test::writeFile(dir.file("res/en.lproj/Localizable.strings"),
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Greeting</key>"
                          "<string>Hello %@</string><key>Count</key><integer>3</integer></dict></plist>");
    pavo::test::writeFile(dir.file("res/en.lproj/Broken.strings"), "not a property list");
    // From res/en.lproj, the table name "../../Outside" leads to exactly this file. If "leaked"
    // came back, the lookup would have followed the path out of the bundle.
    pavo::test::writeFile(dir.file("Outside.strings"),
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Greeting</key>"
                          "<string>leaked</string></dict></plist>");
    Ref<NSBundle> b = NSBundle::bundleWithPath(at("res"));
    ASSERT_TRUE(b);
    struct Case {
        const char *key, *value, *table, *text;
    };
    // A null table means Localizable, and a found text wins over the given value. A missing key
    // gives the value, or the key itself when the value is null or empty: "Missing" with "default"
    // gives "default", with "" it gives "Missing". The integer under Count, a broken table, an
    // absent table and a table outside the bundle all end at the key.
    for (Case c :
         {Case{"Greeting", nullptr, nullptr, "Hello %@"}, Case{"Greeting", "x", "Localizable", "Hello %@"},
          Case{"Missing", "default", nullptr, "default"}, Case{"Missing", "", nullptr, "Missing"},
          Case{"Count", nullptr, nullptr, "Count"}, Case{"Greeting", nullptr, "Broken", "Greeting"},
          Case{"Greeting", nullptr, "Absent", "Greeting"},
          Case{"Greeting", nullptr, "../../Outside", "Greeting"}}) {
        // Null is passed on as null and not as an empty string, so the cases can tell an omitted
        // value from an empty one.
        Ref<NSString> text = b->localizedStringForKey_value_table(
            NSString::fromUTF8(c.key), c.value ? NSString::fromUTF8(c.value) : nullptr,
            c.table ? NSString::fromUTF8(c.table) : nullptr);
        EXPECT_EQ(text->utf8(), c.text) << c.key << " in " << (c.table ? c.table : "(default)");
    }
}

} // namespace
