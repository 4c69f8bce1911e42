// Per-app preferences: a suite per project UUID in the data folder, seeded
// with the author's defaults, kept across objects, runs and restarts, and
// never reachable from another app.
#include "data_script_fixture.h"

#include "data/PAVOPreferences.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/NSException.h"

#include <filesystem>

namespace preferences_test {

using data_test::jsonText;

std::string packageWith(const std::string &uuid, const std::string &preferences) {
    std::string prefs = "{\"UUID\": \"" + uuid + "\"";
    if (!preferences.empty()) prefs += ", \"PREFERENCES\": " + preferences;
    return R"({"prefs": )" + prefs + R"(}, "objects": [
      {"ref": "prefs", "name": "Prefs", "type": "DATA_SOURCE", "parent": "globals",
       "properties": {"CLASS": "PAVOPreferences", "domainName": "pavo-player"}}]})";
}

class Preferences : public data_test::DataScript {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        NSUserDefaults::resetStandardUserDefaults();
        openProject(packageWith("AAAA-1111", R"("{\"volume\": 5, \"name\": \"x\"}")"));
    }
    void TearDown() override {
        data_test::DataScript::TearDown();
        NSUserDefaults::resetStandardUserDefaults();
    }
    // A new preferences object of the project, as a new run of the app makes it.
    Ref<PAVOPreferences> fresh(MKProject *p) {
        Ref<PAVOPreferences> prefs = PAVOPreferences::alloc();
        prefs->initWithProject_objectID(p, p->objectOfType(DATA_SOURCE));
        return prefs;
    }
    Ref<MKProject> other(const std::string &uuid, const std::string &preferences, const std::string &name) {
        project_test::Package pkg = project_test::makePackage(packageWith(uuid, preferences), name);
        return project_test::open(pkg.path);
    }
    static std::string suiteFile(const std::string &suite) {
        return NSFileManager::pathForDirectory(NSLibraryDirectory) + "/Preferences/" + suite + ".plist";
    }
};

// Registered defaults answer until a key is written; written values outlive the object and a restart.
TEST_F(Preferences, DefaultsShowUntilWrittenAndWritesLastAcrossRuns) {
    Ref<PAVOPreferences> prefs = fresh(project);
    EXPECT_FALSE(prefs->defaults());
    EXPECT_EQ(jsonText(prefs->read("volume"_ns)), "5");
    EXPECT_EQ(prefs->domainName()->utf8(), "pavo-player.AAAA-1111");
    EXPECT_TRUE(prefs->write_value("volume"_ns, NSNumber::numberWithInt(7)));
    EXPECT_EQ(jsonText(fresh(project)->read("volume"_ns)), "7");
    EXPECT_TRUE(std::filesystem::exists(suiteFile("pavo-player.AAAA-1111")));

    NSUserDefaults::resetStandardUserDefaults(); // the player starts again
    Ref<PAVOPreferences> later = fresh(project);
    EXPECT_EQ(jsonText(later->read("volume"_ns)), "7");
    later->reset();
    EXPECT_EQ(jsonText(later->read("volume"_ns)), "5");

    EXPECT_TRUE(later->write_value("name"_ns, "mine"_ns));
    EXPECT_TRUE(later->write_value("name"_ns, NSNull::null()));
    EXPECT_EQ(jsonText(later->read("name"_ns)), "\"x\"");
    EXPECT_EQ(jsonText(later->read("never"_ns)), "nil");
    EXPECT_EQ(jsonText(later->read(nullptr)), "nil");
    EXPECT_FALSE(later->write_value(nullptr, "v"_ns));
    // A value no property list holds is refused and changes nothing.
    EXPECT_FALSE(later->write_value("name"_ns, NSObject::alloc()));
    EXPECT_EQ(jsonText(later->read("name"_ns)), "\"x\"");
    later->close();
    EXPECT_FALSE(later->defaults());
    EXPECT_EQ(later->rows(), -1);
}

TEST_F(Preferences, AppsWithDifferentUUIDsNeverMeetAndACopyWithTheSameUUIDShares) {
    fresh(project)->write_value("volume"_ns, NSNumber::numberWithInt(7));
    Ref<MKProject> second = other("BBBB-2222", "", "second");
    app->setProject(second);
    Ref<PAVOPreferences> theirs = fresh(second);
    EXPECT_EQ(jsonText(theirs->read("volume"_ns)), "nil");
    theirs->write_value("volume"_ns, NSNumber::numberWithInt(1));

    Ref<MKProject> copy = other("AAAA-1111", "", "copy");
    app->setProject(copy);
    EXPECT_EQ(jsonText(fresh(copy)->read("volume"_ns)), "7");
    app->setProject(project);
    EXPECT_EQ(jsonText(fresh(project)->read("volume"_ns)), "7");
}

// The suite follows the running project's UUID alone: stored data, key-value
// coding and UUIDs that are no folder name cannot point it elsewhere.
TEST_F(Preferences, NoTextAnAppCarriesNamesAnotherSuite) {
    NSUserDefaults::standardUserDefaults()->setObject_forKey("player"_ns, "closeAppGesture"_ns);
    Ref<PAVOPreferences> prefs = fresh(project);
    prefs->setValue_forKey("pavo-player"_ns, "domainName"_ns);
    EXPECT_EQ(jsonText(prefs->read("closeAppGesture"_ns)), "nil");
    EXPECT_EQ(prefs->domainName()->utf8(), "pavo-player.AAAA-1111");

    for (const char *uuid : {"../AAAA-1111", "", ".AAAA", "a b", "x/../../Preferences/pavo-player"}) {
        Ref<MKProject> odd = other(uuid, "", "odd");
        app->setProject(odd);
        EXPECT_FALSE(PAVOPreferences::domainNameForProject(odd)) << uuid;
        Ref<PAVOPreferences> p = fresh(odd);
        EXPECT_EQ(jsonText(p->read("closeAppGesture"_ns)), "nil") << uuid;
        EXPECT_FALSE(p->write_value("closeAppGesture"_ns, "app"_ns)) << uuid;
    }
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("closeAppGesture"_ns)->utf8(), "player");
}

// A malformed seed registers nothing: unwritten keys read as nothing.
TEST_F(Preferences, ASeedThatIsNoJSONObjectRegistersNothing) {
    for (const char *seed : {R"("[5]")", R"("{volume")", ""}) {
        Ref<MKProject> p = other("CCCC-3333", seed, "seed");
        app->setProject(p);
        EXPECT_EQ(jsonText(fresh(p)->read("volume"_ns)), "nil") << seed;
        NSUserDefaults::resetStandardUserDefaults();
    }
}

TEST_F(Preferences, ResetOfAProjectWipesItsSuiteOnly) {
    PAVOPreferences::resetPrefsForProject(project);
    EXPECT_FALSE(std::filesystem::exists(suiteFile("pavo-player.AAAA-1111")));
    fresh(project)->write_value("volume"_ns, NSNumber::numberWithInt(7));
    Ref<MKProject> second = other("BBBB-2222", "", "second");
    app->setProject(second);
    fresh(second)->write_value("volume"_ns, NSNumber::numberWithInt(1));
    PAVOPreferences::resetPrefsForProject(project);
    EXPECT_EQ(jsonText(fresh(second)->read("volume"_ns)), "1");
    app->setProject(project);
    EXPECT_EQ(jsonText(fresh(project)->read("volume"_ns)), "5");
}

// Scripts read and write through the shipped description.
TEST_F(Preferences, ScriptsReadAndWrite) {
    std::string body = data_test::createInto(package.id("prefs"), "Mine", "prefs") +
                       "  LOADG r1, \"prefs\"\n  LOADK r2, \"write\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n"
                       "  LOADK r4, \"volume\"\n  LOADK r5, 9\n  CALL r2, r2, 3\n"
                       "  LOADK r2, \"read\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n  LOADK r4, \"volume\"\n"
                       "  CALL r2, r2, 2\n  STOREG r2, \"got\"\n";
    ASSERT_TRUE(run(data_test::program(".class Mine\n.end\n", body))) << last_error();
    EXPECT_EQ(describe(global("got")), "Int:9");
    EXPECT_EQ(jsonText(fresh(project)->read("volume"_ns)), "9");
}

// A script that reaches the user defaults itself (ObjC) gets its app's own
// suite: the standard defaults are that suite, the player's settings and
// other suites cannot be opened or removed, and the application object
// answers none of its settings.
TEST_F(Preferences, ScriptsThatReachTheDefaultsThemselvesSeeTheirOwnSuiteOnly) {
    NSUserDefaults *player = NSUserDefaults::standardUserDefaults();
    player->setInteger_forKey(5, "closeAppGesture"_ns);
    player->setInteger_forKey(1, "enableDataTransfer"_ns);
    fresh(project)->write_value("volume"_ns, NSNumber::numberWithInt(7));
    // r1 the class, r2 its standard defaults; each answer is stored in a global.
    auto call = [](const char *receiver, const char *member, const std::string &args, int nargs,
                   const char *into) {
        return std::string("  LOADK r3, \"") + member + "\"\n  LOAD r3, " + receiver + ", r3\n  MOVE r4, " +
               receiver + "\n" + args + "  CALL r3, r3, " + std::to_string(nargs + 1) + "\n  STOREG r3, \"" +
               into + "\"\n";
    };
    const std::string registerDefaults = "  LOADG r1, \"ObjC\"\n  LOADK r2, \"register\"\n  LOAD r2, r1, r2\n"
                                         "  MOVE r3, r1\n  LOADK r4, \"NSUserDefaults\"\n  CALL r1, r2, 2\n";
    auto program = [](const std::string &body) {
        return ".function main nparam=1 ntemp=8\n" + body + "  RET0\n.end\n";
    };
    ASSERT_EQ(
        outcome(program(
            registerDefaults + call("r1", "standardUserDefaults", "", 0, "standard") +
            "  LOADG r2, \"standard\"\n" +
            call("r2", "objectForKey", "  LOADK r5, \"closeAppGesture\"\n", 1, "gesture") +
            call("r2", "objectForKey", "  LOADK r5, \"volume\"\n", 1, "volume") +
            call("r2", "setObject", "  LOADK r5, 0\n  LOADK r6, \"enableDataTransfer\"\n", 2, "wrote") +
            call("r2", "removePersistentDomainForName", "  LOADK r5, \"pavo-player\"\n", 1, "removed"))),
        "Null:null");
    EXPECT_TRUE(brindle_value_isinstance(global("standard")));
    EXPECT_EQ(describe(global("gesture")), "Null:null");
    EXPECT_EQ(describe(global("volume")), "Int:7");
    // NSUserDefaults("pavo-player"): the player's own suite by name is no suite.
    EXPECT_EQ(
        outcome(program(registerDefaults +
                        "  MOVE r3, r1\n  MOVE r4, r1\n  LOADK r5, \"pavo-player\"\n  CALL r3, r3, 2\n")),
        "!Unable to initialize object of type NSUserDefaults.");
    // The application object answers none of its settings through the runtime (ObjC.send's way in).
    for (const char *selector : {"enableDataTransfer", "setEnableDataTransfer:", "closeAppGesture",
                                 "setDataTransferUSB:", "dataTransferOTA"})
        EXPECT_FALSE(app->respondsToSelector(SEL(selector))) << selector;
    EXPECT_EQ(player->integerForKey("closeAppGesture"_ns), 5);
    EXPECT_EQ(player->integerForKey("enableDataTransfer"_ns), 1);
    EXPECT_TRUE(std::filesystem::exists(suiteFile("pavo-player")));
    // What the script wrote went to its own suite.
    EXPECT_EQ(jsonText(fresh(project)->read("enableDataTransfer"_ns)), "0");

    // With no app running, the runtime's defaults are no suite at all.
    app->setProject(nullptr);
    outcome(program(registerDefaults + call("r1", "standardUserDefaults", "", 0, "none")));
    EXPECT_FALSE(brindle_value_isinstance(global("none")));
}

// The defaults files are the user's alone.
TEST_F(Preferences, DefaultsFilesAreReadableByTheUserOnly) {
    fresh(project)->write_value("volume"_ns, NSNumber::numberWithInt(7));
    NSUserDefaults::standardUserDefaults()->setInteger_forKey(5, "closeAppGesture"_ns);
    namespace fs = std::filesystem;
    for (const std::string &suite : {"pavo-player.AAAA-1111", "pavo-player"})
        EXPECT_EQ(fs::status(suiteFile(suite)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << suite;
    EXPECT_EQ(fs::status(fs::path(suiteFile("pavo-player")).parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
}

} // namespace preferences_test
