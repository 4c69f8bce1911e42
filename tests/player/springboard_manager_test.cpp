#include "player/PVSpringboardManager.h"

#include "platform/foundation/NSData.h"
#include "player_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace springboard_manager_test {

using namespace player_test;

std::string project(const std::string &name, const std::string &uuid, const std::string &extra = "") {
    const std::string named = name.empty()
                                  ? "\"prefs\": {\"PROJECT_NAME\": null, \"UUID\": \"" + uuid + "\"}"
                                  : "\"name\": \"" + name + "\", \"prefs\": {\"UUID\": \"" + uuid + "\"}";
    return projectArchive("{" + named + extra + "}", uuid.empty() ? "blank" : uuid);
}

class Store : public ::testing::Test {
  protected:
    void SetUp() override {
        documents = scratchDir("documents");
        store = open();
    }
    Ref<PVSpringboardManager> open() {
        Ref<PVSpringboardManager> s = PVSpringboardManager::alloc()->initWithDocumentsDirectory(
            NSURL::fileURLWithPath_isDirectory(NSString::fromUTF8(documents.string()), YES).get());
        s->setErrorHandler([this](const std::string &m) { errors.push_back(m); });
        return s;
    }
    Ref<PVSpringboardApp> add(const std::string &archive) {
        return store->addProjectWithData_replace(NSData::fromBytes(archive).get(), YES);
    }
    std::vector<std::string> listed(PVSpringboardManager *s = nullptr) {
        std::vector<std::string> out;
        NSMutableArray *apps = (s ? s : store.get())->projectsListed();
        for (NSUInteger i = 0; i < apps->count(); i++) {
            auto *app = static_cast<PVSpringboardApp *>(apps->objectAtIndex(i));
            out.push_back(std::string(app->name() ? app->name()->utf8() : "-") + "@" +
                          app->fileName()->utf8());
        }
        return out;
    }
    fs::path projects() const { return documents / "PAVO-Projects"; }

    fs::path documents;
    Ref<PVSpringboardManager> store;
    std::vector<std::string> errors;
};

// A USB archive lands in a folder named by the project's UUID, package inside, and is listed.
TEST_F(Store, InstallsUnderTheUUIDAndListsTheProjectName) {
    Ref<PVSpringboardApp> app =
        add(project("Alpha", "AAAA-1111", ", \"app\": {\"properties\": {\"appVersion\": \"2.1\"}}"));
    ASSERT_TRUE(app) << store->lastError();
    EXPECT_TRUE(fs::is_regular_file(projects() / "AAAA-1111" / "AAAA-1111.pavoproject" / "app"));
    EXPECT_EQ(listed(), std::vector<std::string>{"Alpha@AAAA-1111"});
    EXPECT_EQ(app->version()->utf8(), "2.1");
    EXPECT_FALSE(app->hasOpenProject()) << "asking the version leaves no project open";
    // Nothing else is left in the projects folder: no archive file, no scratch folder.
    EXPECT_EQ(snapshot(projects()).count("AAAA-1111"), 1u);
    for (const auto &[path, _] : snapshot(projects()))
        EXPECT_EQ(path.rfind("AAAA-1111", 0), 0u) << path;
    EXPECT_TRUE(errors.empty());
}

// The same project sent again replaces its folder and moves to the end with a new date and no logs.
TEST_F(Store, SendingAgainReplacesTheAppAndMovesItLast) {
    ASSERT_TRUE(add(project("Alpha", "AAAA-1111")));
    ASSERT_TRUE(add(project("Beta", "BBBB-2222")));
    NSMutableArray *apps = store->projectsListed();
    auto *first = static_cast<PVSpringboardApp *>(apps->objectAtIndex(0));
    first->logs()->addObject("a line"_ns.get());
    fs::path stale = projects() / "AAAA-1111" / "stale.txt";
    std::ofstream(stale) << "from the first copy";

    Ref<PVSpringboardApp> again = add(project("Alpha 2", "AAAA-1111"));
    ASSERT_TRUE(again);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Beta@BBBB-2222", "Alpha 2@AAAA-1111"}));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(again->logs()->count(), 0u);
}

// Unnamed projects count up from Untitled; one that replaces a listed app keeps that app's name.
TEST_F(Store, UnnamedProjectsAreUntitledAndReplacementsKeepTheirName) {
    ASSERT_TRUE(add(project("", "U1")));
    ASSERT_TRUE(add(project("", "U2")));
    ASSERT_TRUE(add(project("", "U3")));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Untitled@U1", "Untitled1@U2", "Untitled2@U3"}));
    ASSERT_TRUE(add(project("", "U1")));
    EXPECT_EQ(listed().back(), "Untitled@U1");

    struct Case {
        std::vector<const char *> names;
        const char *next;
    } cases[] = {
        {{}, "Untitled"},
        {{"Untitled"}, "Untitled1"},
        {{"Untitled1", "Untitled"}, "Untitled2"},
        {{"Untitled", "Untitled1"}, "Untitled2"},
        {{"3 Apples"}, "Untitled4"},
        {{"Untitled-2", "Notes"}, "Untitled"},
    };
    for (const Case &c : cases) {
        Ref<PVSpringboardManager> fresh = PVSpringboardManager::alloc()->initWithDocumentsDirectory(
            NSURL::fileURLWithPath_isDirectory(NSString::fromUTF8(scratchDir("naming").string()), YES).get());
        for (const char *n : c.names) {
            Ref<PVSpringboardApp> app = PVSpringboardApp::alloc();
            app->setName(NSString::fromUTF8(n));
            app->setFileName("F"_ns.get());
            fresh->projectsListed()->addObject(app.get());
        }
        EXPECT_EQ(fresh->untitledName()->utf8(), c.next) << (c.names.empty() ? "" : c.names[0]);
        fresh->projectsListed()->removeObjectsInRange({0, fresh->projectsListed()->count()});
    }
}

// The list survives a restart in order, and apps are found in the current projects folder.
TEST_F(Store, TheListIsReadBackAndPointsAtTheCurrentFolder) {
    ASSERT_TRUE(add(project("Alpha", "AAAA-1111")));
    ASSERT_TRUE(add(project("Beta", "BBBB-2222")));
    const double date = static_cast<PVSpringboardApp *>(store->projectsListed()->objectAtIndex(0))
                            ->creationDate()
                            ->timeIntervalSince1970();
    store = nullptr;
    // The whole documents folder moves; the stored "baseUrl" values now point elsewhere.
    const fs::path moved = documents.parent_path() / "moved";
    fs::remove_all(moved);
    fs::rename(documents, moved);
    documents = moved;
    store = open();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha@AAAA-1111", "Beta@BBBB-2222"}));
    auto *first = static_cast<PVSpringboardApp *>(store->projectsListed()->objectAtIndex(0));
    EXPECT_DOUBLE_EQ(first->creationDate()->timeIntervalSince1970(), date);
    EXPECT_EQ(first->packageURL()->path()->utf8(),
              (moved / "PAVO-Projects" / "AAAA-1111" / "AAAA-1111.pavoproject").string());
    EXPECT_TRUE(first->project());
    first->close();
}

// What a crash in the middle of an install leaves is put right at the next start: an app folder moved aside
// goes back when its place is empty, a stale copy and a scratch folder go away.
TEST_F(Store, AnInstallCutShortByACrashLosesNoApp) {
    ASSERT_TRUE(add(project("Alpha", "AAAA-1111")));
    ASSERT_TRUE(add(project("Beta", "BBBB-2222")));
    store = nullptr;
    const std::map<std::string, std::string> alpha = snapshot(projects() / "AAAA-1111");
    // Cut between moving Alpha aside and renaming its new copy in; an older run left a copy of Beta aside.
    fs::rename(projects() / "AAAA-1111", projects() / ".replaced-AAAA-1111");
    fs::create_directories(projects() / ".incoming-0123" / "x.pavoproject");
    std::ofstream(projects() / ".incoming-0123" / "x.pavoproject" / "app") << "half";
    fs::create_directories(projects() / ".replaced-BBBB-2222");
    std::ofstream(projects() / ".replaced-BBBB-2222" / "old") << "older copy";
    store = open();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha@AAAA-1111", "Beta@BBBB-2222"}));
    EXPECT_EQ(snapshot(projects() / "AAAA-1111"), alpha);
    std::vector<std::string> top;
    for (const auto &entry : fs::directory_iterator(projects()))
        top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"AAAA-1111", "BBBB-2222"}));
    EXPECT_TRUE(fs::exists(projects() / "BBBB-2222" / "BBBB-2222.pavoproject"));
}

// A list file that cannot be read, or names a folder outside the projects folder, gives no apps and is kept
// aside.
TEST_F(Store, ACorruptListGivesNoAppsAndIsKeptAside) {
    ASSERT_TRUE(add(project("Alpha", "AAAA-1111")));
    const std::string good = readFile(documents / "ProjectsList.plist");
    std::string hostile = good;
    // The file name (the last copy of the UUID; the first is in "baseUrl"), same length so the archive stays
    // well formed.
    const size_t at = hostile.rfind("AAAA-1111");
    ASSERT_NE(at, std::string::npos);
    hostile.replace(at, 9, "../../etc");
    for (const std::string &bytes :
         {std::string("not a property list"), good.substr(0, good.size() / 2), hostile}) {
        store = nullptr;
        std::ofstream(documents / "ProjectsList.plist", std::ios::binary | std::ios::trunc) << bytes;
        store = open();
        EXPECT_TRUE(listed().empty());
        EXPECT_EQ(readFile(documents / "ProjectsList.plist.corrupt"), bytes);
        EXPECT_TRUE(fs::exists(projects() / "AAAA-1111")) << "the apps' folders stay";
    }
}

// Hostile, broken and oversized archives change nothing: folders, files and list stay byte for byte.
TEST_F(Store, BadArchivesLeaveTheInstalledAppsExactlyAsTheyWere) {
    ASSERT_TRUE(add(project("Alpha", "AAAA-1111")));
    const std::string alpha = project("Alpha", "AAAA-1111");
    const std::map<std::string, std::string> before = snapshot(documents);
    store->limits.maxEntries = 50;

    struct Case {
        const char *what;
        std::string archive;
    } cases[] = {
        {"parent folder", zipArchive({{"x.pavoproject/app", "db"}, {"../evil", "x"}})},
        {"nested parent", zipArchive({{"x.pavoproject/../../evil", "x"}})},
        {"absolute path", zipArchive({{"/tmp/evil", "x"}})},
        {"backslashes", zipArchive({{"..\\evil", "x"}})},
        {"symbolic link", zipArchive({{"x.pavoproject/", "", S_IFDIR | 0755},
                                      {"x.pavoproject/app", "/etc/passwd", S_IFLNK | 0777}})},
        {"device", zipArchive({{"x.pavoproject/dev", "", S_IFCHR | 0644}})},
        {"truncated", alpha.substr(0, alpha.size() - 40)},
        {"cut in half", alpha.substr(0, alpha.size() / 2)},
        {"not a zip", "PK\x03\x04 and then nothing"},
        {"no package", zipArchive({{"readme.txt", "hello"}})},
        {"not a project", zipArchive({{"x.pavoproject/app", "not a database"}})},
        {"hostile UUID", project("Evil", "..")},
        {"too many entries", zipArchive(std::vector<ZipEntry>(60, ZipEntry{"x.pavoproject/f", "1"}))},
    };
    for (const Case &c : cases) {
        errors.clear();
        EXPECT_FALSE(add(c.archive)) << c.what;
        EXPECT_FALSE(store->lastError().empty()) << c.what;
        EXPECT_EQ(snapshot(documents), before) << c.what;
        EXPECT_EQ(listed(), std::vector<std::string>{"Alpha@AAAA-1111"}) << c.what;
    }
    // A package without its database is named as such, not as an unnamed project.
    for (const std::string &archive : {zipArchive({{"x.pavoproject/assets/logo.png", "png"}}),
                                       zipArchive({{"x.pavoproject/", "", S_IFDIR | 0755}}),
                                       zipArchive({{"x.pavoproject/app/", "", S_IFDIR | 0755}})}) {
        EXPECT_FALSE(add(archive));
        EXPECT_NE(store->lastError().find("holds no project database"), std::string::npos)
            << store->lastError();
        EXPECT_EQ(snapshot(documents), before);
    }
    const fs::path file = scratchDir("incoming") / "p.zip";
    std::ofstream(file, std::ios::binary) << zipArchive({{"x.pavoproject/assets/a.txt", "a"}});
    EXPECT_FALSE(store->addProjectAtURL_name_replace(
        NSURL::fileURLWithPath(NSString::fromUTF8(file.string())).get(), "named"_ns, YES));
    EXPECT_NE(store->lastError().find("holds no project database"), std::string::npos) << store->lastError();
    EXPECT_EQ(listed(), std::vector<std::string>{"Alpha@AAAA-1111"});
    store->limits = {};
    store->limits.maxTotalBytes = 1000;
    EXPECT_FALSE(add(zipArchive({{"x.pavoproject/big", std::string(5000, 'z')}})));
    EXPECT_NE(store->lastError().find("more than 1000 bytes"), std::string::npos) << store->lastError();
    EXPECT_EQ(snapshot(documents), before);
    // Nothing escaped the documents folder either.
    for (const fs::path &p :
         {documents.parent_path() / "evil", documents.parent_path().parent_path() / "evil"})
        EXPECT_FALSE(fs::exists(p)) << p;
}

// A local-network archive keeps its resource name, which must be a plain folder name.
TEST_F(Store, ResourceNamesNameTheFolderAndAreChecked) {
    const fs::path file = scratchDir("incoming") / "p.zip";
    auto dropArchive = [&] { std::ofstream(file, std::ios::binary) << project("Alpha", "AAAA-1111"); };
    dropArchive();
    Ref<PVSpringboardApp> a = store->addProjectAtURL_name_replace(
        NSURL::fileURLWithPath(NSString::fromUTF8(file.string())).get(), "Resource"_ns.get(), YES);
    ASSERT_TRUE(a) << store->lastError();
    EXPECT_TRUE(fs::is_directory(projects() / "Resource" / "Resource.pavoproject"));
    EXPECT_FALSE(fs::exists(file)) << "the archive file is deleted";
    for (const char *bad : {"..", "../up", ".hidden", "a/b", ""}) {
        dropArchive();
        EXPECT_FALSE(store->addProjectAtURL_name_replace(
            NSURL::fileURLWithPath(NSString::fromUTF8(file.string())).get(), NSString::fromUTF8(bad).get(),
            YES))
            << bad;
    }
    EXPECT_EQ(listed(), std::vector<std::string>{"Alpha@Resource"});
}

// Removing deletes the folder and the record; the digest names are upper-case MD5.
TEST_F(Store, RemovingDeletesTheFolderAndTheRecord) {
    Ref<PVSpringboardApp> app = add(project("Alpha", "AAAA-1111"));
    ASSERT_TRUE(app);
    EXPECT_TRUE(store->removeApp(app.get()));
    EXPECT_FALSE(fs::exists(projects() / "AAAA-1111"));
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(open()->projectsListed()->count() == 0);
    EXPECT_FALSE(store->removeApp(app.get())) << "a folder that is gone was not deleted";
    EXPECT_EQ(PVSpringboardManager::MD5String(""_ns.get())->utf8(), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(PVSpringboardManager::MD5String("abc"_ns.get())->utf8(), "900150983CD24FB0D6963F7D28E17F72");
}

} // namespace springboard_manager_test
