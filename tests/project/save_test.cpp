// Saving a package under a new location, and reopening the database.
#include "project_fixture.h"

#include "project/SystemLog.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

using namespace project_test;

namespace {

// Every file below a folder with its bytes, so "as it was" can be compared.
std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).string();
        out[rel] = entry.is_regular_file() ? readFile(entry.path()) : std::string("<folder>");
    }
    return out;
}

std::vector<std::string> names(const fs::path &folder) {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ProjectSave : public ::testing::Test {
  protected:
    void SetUp() override {
        pkg = makePackage(R"({"name": "Source", "objects": [
          {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "containers"}],
          "assets": [{"path": "notes.txt", "text": "kept"}]})",
                          "source");
        folder = pkg.path.parent_path();
        // A sibling of the package that no save may touch.
        std::ofstream(folder / "sibling.txt") << "neighbour";
        p = open(pkg.path);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->setPropertyForObjectID_key_value(pkg.id("win"), "title"_ns, "edited"_ns));
        before = snapshot(folder);
    }
    bool save(const fs::path &to) { return p->saveToPath(NSString::fromUTF8(to.string())); }
    // The project still reads its own package after a refused save.
    void expectStillOpenOnSource() {
        EXPECT_EQ(p->packagePath(), pkg.path.string());
        EXPECT_TRUE(p->isOpen());
        EXPECT_EQ(text(p->property_of("title"_ns, pkg.id("win"))), "edited");
    }
    Package pkg;
    fs::path folder;
    Ref<MKProject> p;
    std::map<std::string, std::string> before;
};

TEST_F(ProjectSave, IntoItsOwnFolderOrBelowItselfIsRefusedAndDeletesNothing) {
    // The package's parent folder holds the package and its siblings; a folder
    // inside the package would be copied into itself.
    for (const fs::path &to :
         {folder, folder / ".", pkg.path / "assets", pkg.path / "assets" / "Copy.pavoproject",
          pkg.path.parent_path().parent_path()}) {
        pavo::project::SystemLogCapture log;
        EXPECT_FALSE(save(to)) << to;
        ASSERT_EQ(log.lines().size(), 1u) << to;
        EXPECT_EQ(log.lines()[0].rfind("Unable to copy project from ", 0), 0u) << log.lines()[0];
        EXPECT_EQ(snapshot(folder), before) << to;
        expectStillOpenOnSource();
    }
}

TEST_F(ProjectSave, OverAnExistingTargetReplacesItWhole) {
    fs::path target = folder / "Target.pavoproject";
    fs::create_directories(target / "assets");
    std::ofstream(target / "app") << "old database";
    std::ofstream(target / "assets" / "stale.png") << "old";
    p->setUntitled(YES);
    ASSERT_TRUE(save(target));
    EXPECT_EQ(p->packagePath(), target.string());
    EXPECT_FALSE(p->hasChanges());
    EXPECT_EQ(text(p->name()), "Target") << "an untitled project is named after its new package";
    EXPECT_FALSE(fs::exists(target / "assets" / "stale.png")) << "nothing of the old target stays";
    EXPECT_EQ(readFile(target / "assets" / "notes.txt"), "kept");
    EXPECT_EQ(text(p->property_of("title"_ns, pkg.id("win"))), "edited");
    // Beside the target: the source, its sibling and the new package, no leftovers.
    EXPECT_EQ(names(folder), (std::vector<std::string>{"Target.pavoproject", "desc.json", "ids.json",
                                                       "sibling.txt", "source.pavoproject"}));
    p->close();
    // The source keeps its own name: the new one went into the copy.
    EXPECT_EQ(
        pythonQuery(pkg.path / "app", "SELECT pref_value FROM CoreInternals WHERE pref_key='PROJECT_NAME'"),
        "Source");
    EXPECT_EQ(
        pythonQuery(target / "app", "SELECT pref_value FROM CoreInternals WHERE pref_key='PROJECT_NAME'"),
        "Target");
}

TEST_F(ProjectSave, AFailedSaveLeavesSourceAndTargetAsTheyWere) {
    // A file stands where the target's folder must be.
    fs::path blocked = folder / "sibling.txt" / "Copy.pavoproject";
    EXPECT_FALSE(save(blocked));
    EXPECT_EQ(snapshot(folder), before);
    expectStillOpenOnSource();

    // The copy itself fails (a pipe cannot be copied) while a target exists.
    fs::path target = folder / "Target.pavoproject";
    fs::create_directories(target);
    std::ofstream(target / "app") << "old database";
    ASSERT_EQ(::mkfifo((pkg.path / "assets" / "pipe").c_str(), 0600), 0) << std::strerror(errno);
    before = snapshot(folder);
    p->setUntitled(YES);
    EXPECT_FALSE(save(target));
    EXPECT_EQ(snapshot(folder), before);
    expectStillOpenOnSource();
    EXPECT_TRUE(p->isUntitled());
    EXPECT_EQ(text(p->name()), "Source");
}

// Opens of the database files marked here fail with SQLITE_PERM, as a real
// open could fail for reasons other than a missing file.
std::string refusedPath;
sqlite3_vfs refusingVfs;
int refusingOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags) {
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    if (name && refusedPath == name) return SQLITE_PERM;
    return real->xOpen(real, name, file, flags, outFlags);
}

TEST_F(ProjectSave, ReopeningLogsSQLitesOwnCode) {
    p->reset(1);
    EXPECT_FALSE(p->isOpen());
    sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
    ASSERT_TRUE(real);
    refusingVfs = *real;
    refusingVfs.zName = "pavo-refusing";
    refusingVfs.pAppData = real;
    refusingVfs.xOpen = refusingOpen;
    refusedPath = fs::canonical(pkg.path / "app").string();
    ASSERT_EQ(sqlite3_vfs_register(&refusingVfs, 1), SQLITE_OK);
    {
        pavo::project::SystemLogCapture log;
        p->reset(2);
        EXPECT_FALSE(p->isOpen());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Error in reset step2: 3"});
    }
    sqlite3_vfs_register(real, 1);
    sqlite3_vfs_unregister(&refusingVfs);
    p->reset(2);
    ASSERT_TRUE(p->isOpen());
    EXPECT_EQ(text(p->property_of("title"_ns, pkg.id("win"))), "edited");
}

} // namespace
