/*
 * Checks how NSUserDefaults keeps values for each suite name and stores them as property list
 * files. The fixture points the data folder at a scratch directory and resets the shared defaults
 * before and after each test, so what one test stored in memory does not reach the next. The tests
 * go through the public calls and then look at the matching file under Library/Preferences, which
 * must exist, be gone, or have been set aside.
 */
#include "plist_peer.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class DefaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The data folder path is set through a static call and gtest builds a new fixture for
        // each test, so it has to be set again here every time.
        NSFileManager::setDataFolderPath(dir.file("data"));
        NSUserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override { NSUserDefaults::resetStandardUserDefaults(); }
    // Maps a suite name to its file: "suite.a" gives data/Library/Preferences/suite.a.plist inside
    // the scratch directory.
    std::string suiteFile(const std::string &name) {
        return dir.file("data/Library/Preferences/" + name + ".plist");
    }
    pavo::test::ScratchDir dir{"defaults"};
};

TEST_F(DefaultsTest, ValuesPersistAndOutrankRegisteredDefaults) {
    Ref<NSUserDefaults> d = NSUserDefaults::alloc()->initWithSuiteName("com.example.app.UUID1"_ns);
    ASSERT_TRUE(d);
    d->registerDefaults(NSDictionary::dictionaryWithPairs(
        {{"closeAppGesture"_ns, NSNumber::numberWithInt(5)}, {"name"_ns, "registered"_ns}}));
    EXPECT_EQ(d->integerForKey("closeAppGesture"_ns), 5);
    d->setInteger_forKey(3, "closeAppGesture"_ns);
    d->setObject_forKey(NSArray::arrayWithObjects({"a"_ns}), "list"_ns);
    d->setBool_forKey(YES, "flag"_ns);
    // The stored 3 now hides the registered 5, while "name" has no stored value and still falls
    // through to the registered one.
    EXPECT_EQ(d->integerForKey("closeAppGesture"_ns), 3);
    EXPECT_EQ(d->stringForKey("name"_ns)->utf8(), "registered");
    EXPECT_TRUE(d->synchronize());
    ASSERT_TRUE(std::filesystem::exists(suiteFile("com.example.app.UUID1")));

    // A new run reads the file again; registered defaults are gone with the run.
    NSUserDefaults::resetStandardUserDefaults();
    Ref<NSUserDefaults> again = NSUserDefaults::alloc()->initWithSuiteName("com.example.app.UUID1"_ns);
    EXPECT_EQ(again->integerForKey("closeAppGesture"_ns), 3);
    EXPECT_TRUE(again->boolForKey("flag"_ns));
    EXPECT_EQ(again->arrayForKey("list"_ns)->count(), 1u);
    EXPECT_EQ(again->stringForKey("name"_ns), nullptr);

    // The stored file is an ordinary property list (read by plistlib).
    int status = 0;
    std::string out = pavo::test::runPlistPeer("dump " + suiteFile("com.example.app.UUID1"), status);
    EXPECT_EQ(status, 0);
    // Only values that were set reach the file, so the registered "name" is absent. The flag comes
    // out as true and not 1, which shows that a boolean keeps its kind.
    EXPECT_EQ(out, R"({"closeAppGesture": 3, "list": ["a"], "flag": true})");
}

TEST_F(DefaultsTest, SuitesAreSeparateAndCanBeRemoved) {
    Ref<NSUserDefaults> a = NSUserDefaults::alloc()->initWithSuiteName("suite.a"_ns);
    Ref<NSUserDefaults> alsoA = NSUserDefaults::alloc()->initWithSuiteName("suite.a"_ns);
    Ref<NSUserDefaults> b = NSUserDefaults::alloc()->initWithSuiteName("suite.b"_ns);
    a->setObject_forKey("one"_ns, "k"_ns);
    EXPECT_EQ(alsoA->stringForKey("k"_ns)->utf8(), "one"); // one store per name
    EXPECT_EQ(b->stringForKey("k"_ns), nullptr);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("k"_ns), nullptr);
    EXPECT_TRUE(a->persistentDomainForName("suite.a"_ns)
                    ->isEqual(NSDictionary::dictionaryWithPairs({{"k"_ns, "one"_ns}})));

    // The argument picks the domain, not the receiver: the call on one suite clears another, and
    // objects already open on that suite see it at once. A removed domain reads as null, not as an
    // empty dictionary.
    b->removePersistentDomainForName("suite.a"_ns);
    EXPECT_EQ(a->stringForKey("k"_ns), nullptr);
    EXPECT_FALSE(std::filesystem::exists(suiteFile("suite.a")));
    EXPECT_EQ(a->persistentDomainForName("suite.a"_ns), nullptr);
}

TEST_F(DefaultsTest, BadNamesValuesAndFilesAreRefusedWithoutLosingData) {
    // The suite name becomes part of a file path, so a name that is empty, is a parent folder or
    // holds a slash gives null instead of an object.
    for (const char *bad : {"", "..", "a/b", "../escape"})
        EXPECT_FALSE(NSUserDefaults::alloc()->initWithSuiteName(NSString::fromUTF8(bad))) << bad;
    Ref<NSUserDefaults> d = NSUserDefaults::alloc()->initWithSuiteName("suite.c"_ns);
    d->setObject_forKey("kept"_ns, "k"_ns);
    // A plain NSObject has no property list form. The exception must come before the store
    // changes, so the earlier value under the same key survives.
    EXPECT_THROW(d->setObject_forKey(NSObject::alloc(), "k"_ns), NSException);
    EXPECT_EQ(d->stringForKey("k"_ns)->utf8(), "kept");

    // A damaged file is set aside, not overwritten.
    pavo::test::writeFile(suiteFile("suite.d"), "bplist00 damaged");
    Ref<NSUserDefaults> damaged = NSUserDefaults::alloc()->initWithSuiteName("suite.d"_ns);
    EXPECT_EQ(damaged->objectForKey("k"_ns), nullptr);
    damaged->setObject_forKey("new"_ns, "k"_ns);
    EXPECT_EQ(pavo::test::readFile(suiteFile("suite.d") + ".unreadable"), "bplist00 damaged");
}

} // namespace
