// The write side: positions kept contiguous, moves, removals, names, saving.
#include "project_fixture.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "project/SystemLog.h"

using namespace project_test;

namespace {
// Pairs each child with its stored index, in the order childIDs gives them, so list order and
// stored index can be compared.
std::vector<std::pair<MKObjectID, uint32_t>> positions(MKProject *p, MKObjectID parent) {
    std::vector<std::pair<MKObjectID, uint32_t>> out;
    for (MKObjectID id : p->childIDs(parent))
        out.push_back({id, p->indexOf_in(id, parent)});
    return out;
}
// Keeps only the stored indexes. A result of 0, 1, 2 shows that the children come back in index
// order with neither gaps nor duplicates.
std::vector<uint32_t> orders(MKProject *p, MKObjectID parent) {
    std::vector<uint32_t> out;
    for (auto &[id, order] : positions(p, parent))
        out.push_back(order);
    return out;
}
} // namespace

// Starts each test with a window that holds a folder, and with an image gallery under the assets.
// Tests of positions and names work in the folder, while tests of files and raw imports use the
// gallery.
class ProjectEditing : public ::testing::Test {
  protected:
    void SetUp() override {
        pkg = makePackage(R"({"objects": [
          {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "containers"},
          {"ref": "folder", "name": "Stuff", "type": "CONTAINER_OBJECTS_FOLDER", "parent": "win"},
          {"ref": "imgs", "name": "images", "type": "RSRC_IMAGE_GALLERY", "parent": "assets"}]})");
        p = open(pkg.path);
        ASSERT_TRUE(p);
    }
    // Leaving out the index passes kMKNoObject, which appends the child at the end. A null name is
    // handed on as null.
    MKObjectID add(const char *name, MKObjectID parent, MKObjectID index = kMKNoObject,
                   uint32_t type = UI_CONTROL) {
        return p->addObject_type_to_at_properties(name ? NSString::fromUTF8(name) : nullptr, type, parent,
                                                  index, nullptr);
    }
    Package pkg;
    Ref<MKProject> p;
};

TEST_F(ProjectEditing, AddingPlacingAndMovingKeepPositionsContiguous) {
    MKObjectID f = pkg.id("folder");
    MKObjectID a = add("a", f), b = add("b", f), c = add("c", f);
    // Inserting at 1 pushes the later children up: a stays at 0, n takes 1, b goes from 1 to 2 and
    // c from 2 to 3.
    MKObjectID n = add("n", f, 1);
    EXPECT_EQ(p->childIDs(f), (std::vector<MKObjectID>{a, n, b, c}));
    EXPECT_EQ(orders(p, f), (std::vector<uint32_t>{0, 1, 2, 3}));

    // The child at 0 moved to index 3 lands at 2, after the two that followed it.
    EXPECT_TRUE(p->moveObjectWithinParentID_objectID_newIndex(f, a, 3));
    // The new index counts positions before the child is taken out. In a, n, b, c index 3 means
    // "before c", and once a is gone that place is 2.
    EXPECT_EQ(p->childIDs(f), (std::vector<MKObjectID>{n, b, a, c}));
    EXPECT_EQ(orders(p, f), (std::vector<uint32_t>{0, 1, 2, 3}));
    // Moving within the same parent through the general call follows the same rule: n goes from 0
    // to just before c, which is position 2.
    EXPECT_TRUE(p->moveObject_to_at(n, f, 3));
    EXPECT_EQ(p->childIDs(f), (std::vector<MKObjectID>{b, a, n, c}));

    // Across parents: the old parent closes the gap.
    MKObjectID w = pkg.id("win");
    EXPECT_TRUE(p->moveObject_to_at(a, w, kMKNoObject));
    EXPECT_EQ(p->childIDs(f), (std::vector<MKObjectID>{b, n, c}));
    EXPECT_EQ(orders(p, f), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(p->IDParentOf(a), w);
    // The window already held the folder at 0, so the appended child gets 1.
    EXPECT_EQ(p->indexOf(a), 1u);

    // A move below itself would make a cycle and is refused.
    EXPECT_FALSE(p->moveObject_to_at(w, f, kMKNoObject));
    // 12 is the ID of the containers node, under which the package put the window; the refused
    // move left it there.
    EXPECT_EQ(p->IDParentOf(w), 12u);
    // Not a child of that parent: nothing moves.
    EXPECT_TRUE(p->moveObjectWithinParentID_objectID_newIndex(f, a, 0));
    // The call above returned true although nothing moved, so its result does not tell a caller
    // that a move took place.
    EXPECT_EQ(p->IDParentOf(a), w);
    EXPECT_EQ(p->insertObjectIntoParentID_objectID_atIndex(f, a, 0), kMKNoObject) << "one parent per object";

    // Removing the child at position 1 of three leaves 0, 1.
    EXPECT_TRUE(p->remove_recursive(n, NO));
    EXPECT_EQ(orders(p, f), (std::vector<uint32_t>{0, 1}));
    EXPECT_GT(p->internalCounter(), 0u);
}

TEST_F(ProjectEditing, RemovalRecursiveAndNot) {
    MKObjectID f = pkg.id("folder");
    MKObjectID parent = add("parent", f), child = add("child", parent), grandchild = add("grand", child);
    // The property sits on the deepest object, so the checks below show that recursive removal
    // goes down two levels and takes properties along.
    ASSERT_TRUE(p->setPropertyForObjectID_key_value(grandchild, "text"_ns, "x"_ns));
    EXPECT_TRUE(p->remove_recursive(parent, YES));
    EXPECT_FALSE(p->exists(child));
    EXPECT_FALSE(p->exists(grandchild));
    EXPECT_FALSE(p->property_of("text"_ns, grandchild));

    MKObjectID keep = add("keep", f), orphan = add("orphan", keep);
    // Without recursion the children stay and still report the removed object's ID as parent. Code
    // that walks upwards has to expect a parent that does not exist.
    EXPECT_TRUE(p->remove_recursive(keep, NO));
    EXPECT_TRUE(p->exists(orphan));
    EXPECT_EQ(p->IDParentOf(orphan), keep) << "children keep a dangling parent";

    EXPECT_TRUE(p->clear());
    // Clearing does not leave the project empty: a base set of fourteen objects remains.
    EXPECT_EQ(p->allObjects()->count(), 14u);
    EXPECT_TRUE(p->exists(14));
}

TEST_F(ProjectEditing, NamesAreUniqueInTheirScope) {
    MKObjectID f = pkg.id("folder"), w = pkg.id("win");
    add("button", f);
    // A free name is returned without a number; a taken one gets 1. The forced variant numbers the
    // name even though it is free, giving "label1".
    EXPECT_EQ(text(p->generateNameWithBase_inParent("label"_ns, f)), "label");
    EXPECT_EQ(text(p->generateNameWithBase_inParent("button"_ns, f)), "button1");
    EXPECT_EQ(text(p->generateNameWithBase_forObject_inParent_isPavoObject_forcedNumbered(
                  "label"_ns, kMKNoObject, f, YES, YES)),
              "label1");
    // Cleaning turns spaces into underscores and drops characters such as "!" and "-". A name
    // starting with a digit gets the prefix "file_". So does one starting with "É", even though
    // the letter then becomes a plain "E", so the first character is judged before accents are
    // removed.
    EXPECT_EQ(text(p->generateNameWithBase_inParent("Hello world!"_ns, f)), "Hello_world");
    EXPECT_EQ(text(p->generateNameWithBase_inParent("1st item"_ns, f)), "file_1st_item");
    EXPECT_EQ(text(p->generateNameWithBase_inParent("Élan vital"_ns, f)), "file_Elan_vital");
    EXPECT_EQ(text(p->generateNameWithBase_inParent("a-b"_ns, f)), "ab");
    // Windows are named project-wide.
    EXPECT_FALSE(p->validateName_inParent("Main"_ns, f));
    EXPECT_FALSE(p->validateName_inParent(""_ns, f));
    p->addReservedKeyword("while"_ns);
    EXPECT_FALSE(p->validateName_inParent("while"_ns, f));
    // A folder is no scope of its own; the lookup climbs to the window that holds it.
    EXPECT_EQ(p->rootScopeForParent(f), w);

    // Moving a designed object where its name is taken renames it.
    MKObjectID other = add("button", w);
    EXPECT_TRUE(p->moveObject_to_at(other, f, kMKNoObject));
    EXPECT_EQ(text(p->nameForObjectID(other)), "button1");

    // A raw import may share a designed sibling's name but not a sibling's file name.
    MKObjectID g = pkg.id("imgs");
    MKObjectID file = p->addObject_type_to_at_properties(
        "a.png"_ns, LOGICAL_IMAGE, g, kMKNoObject,
        NSDictionary::dictionaryWithPairs(
            {{"URL"_ns.get(), "assets/images/a.png"_ns.get()}, {"RAWIMPORT"_ns.get(), "1"_ns.get()}}));
    add("b.png", g, kMKNoObject, RSRC_DOCUMENT);
    // The last argument is NO for a raw import. Then "a.png" collides with the file name in the
    // other import's URL, while "b.png" belongs to a sibling without such a file and is free.
    EXPECT_FALSE(p->validateName_forObjectWithID_inParent_isPavoObject("a.png"_ns, kMKNoObject, g, NO));
    EXPECT_TRUE(p->validateName_forObjectWithID_inParent_isPavoObject("b.png"_ns, kMKNoObject, g, NO));
    // Passing the object's own ID leaves it out of the comparison, so an object may keep its
    // present name.
    EXPECT_TRUE(p->validateName_forObjectWithID_inParent("a.png"_ns, file, g));
    // For a raw import the number goes before the extension and the dot is kept, giving "a1.png"
    // and not "a.png1".
    EXPECT_EQ(text(p->generateNameWithBase_forObject_inParent_isPavoObject("a.png"_ns, kMKNoObject, g, NO)),
              "a1.png");
}

TEST_F(ProjectEditing, NumberedNamesTakeTheFormOfTheApplicationStrings) {
    MKObjectID f = pkg.id("folder");
    add("button", f);
    // The main bundle is shared by the whole process, so the path is put back at the end. The
    // checks in between are EXPECTs, which carry on after a failure; an ASSERT there could leave
    // the test before the path is restored.
    std::string previous = NSBundle::mainBundle()->bundlePath()->utf8();
    // A form takes the base name as its first argument and the number as its second, so
    // "%2$d-%1$@" gives "1-button". A form of "%@" alone would repeat "button" whatever the
    // number, "%d%d" has no place for the name, and "%@%s" would read a number as a string. Those
    // three must give "button1".
    struct Case {
        const char *form;
        const char *name;
    };
    // Forms that cannot number a name, or number every name alike, give way to the plain one.
    for (Case c : {Case{"%@_%d", "button_1"}, Case{"%2$d-%1$@", "1-button"}, Case{"%@", "button1"},
                   Case{"%d%d", "button1"}, Case{"%@%s", "button1"}}) {
        // The hash gives each form its own directory without putting "%" or "$" into a path.
        fs::path bundle =
            scratchDir(std::string("bundle") + std::to_string(std::hash<std::string>()(c.form)));
        fs::create_directories(bundle / "en.lproj");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bundle path is switched to it.
        std::ofstream(bundle / "en.lproj" / "Localizable.strings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>NewObject_DefaultName</key><string>"
            << c.form << "</string></dict></plist>";
        NSBundle::setMainBundlePath(bundle.string());
        EXPECT_EQ(text(p->generateNameWithBase_inParent("button"_ns, f)), c.name) << c.form;
    }
    // The shipped strings hold a form that numbers names.
    NSBundle::setMainBundlePath(PAVO_SOURCE_DIR "/resources");
    Ref<NSString> shipped = NSBundle::mainBundle()->localizedStringForKey_value_table(
        "NewObject_DefaultName"_ns, nullptr, nullptr);
    // A missing entry would come back as the key itself, since no default is given; a different
    // text shows that the entry exists.
    EXPECT_NE(text(shipped), "NewObject_DefaultName");
    EXPECT_EQ(text(p->generateNameWithBase_inParent("button"_ns, f)), "button1");
    NSBundle::setMainBundlePath(previous);
}

TEST_F(ProjectEditing, FolderLocationsStayInsideThePackage) {
    MKObjectID g = pkg.id("imgs");
    EXPECT_EQ(text(p->urlForContainerID(2)), (pkg.path / "assets").string());
    EXPECT_EQ(text(p->urlForContainerID(g)), (pkg.path / "assets" / "images").string());
    // Neither object 1 nor a window has a folder on disk, and that is reported as null.
    EXPECT_FALSE(p->urlForContainerID(1));
    EXPECT_FALSE(p->urlForContainerID(pkg.id("win")));
    // These names are accepted for the object but give no location: as path parts, ".." climbs
    // out, "." means the parent folder itself, and "a/b" would add a level.
    for (const char *bad : {"..", "../../etc", "a/b", "."}) {
        MKObjectID f = add(bad, g, kMKNoObject, RSRC_IMAGE_GALLERY);
        EXPECT_FALSE(p->urlForContainerID(f)) << bad;
    }
}

TEST_F(ProjectEditing, PropertyRemovalByValueAndTransactions) {
    MKObjectID f = pkg.id("folder");
    MKObjectID a = add("a", f), b = add("b", f);
    p->setPropertyForObjectID_key_value(a, "k"_ns, "v"_ns);
    p->setPropertyForObjectID_key_value(b, "k"_ns, "w"_ns);
    p->setPropertyForObjectID_key_value(b, "n"_ns, "7"_ns);
    // Key and value must both match: a loses "k" with "v", while b keeps "k" with "w".
    EXPECT_TRUE(p->removeProperty_withValue("k"_ns, "v"_ns));
    EXPECT_FALSE(p->property_of("k"_ns, a));
    EXPECT_TRUE(p->property_of("k"_ns, b));
    // The property was stored as the text "7" and is removed by the number 7, so the two forms
    // count as equal.
    EXPECT_TRUE(p->removeProperty_withValue("n"_ns, NSNumber::numberWithInt(7)));
    EXPECT_FALSE(p->property_of("n"_ns, b));

    // Commits the edits made so far, so the rollback below undoes the property "t" and nothing
    // earlier.
    p->commit();
    EXPECT_FALSE(p->inTransaction());
    p->beginTransaction();
    EXPECT_TRUE(p->inTransaction());
    p->setPropertyForObjectID_key_value(a, "t"_ns, "1"_ns);
    p->rollback();
    EXPECT_FALSE(p->property_of("t"_ns, a));
    p->setType_forObjectWithID(DATA_TABLE, a);
    EXPECT_EQ(p->objectTypeOf(a), uint32_t(DATA_TABLE));
}

TEST_F(ProjectEditing, SavedPackageReopensWithTheEditsAndPythonAgrees) {
    MKObjectID f = pkg.id("folder");
    MKObjectID a = add("saved", f);
    ASSERT_TRUE(p->setPropertyForObjectID_key_value(a, "title"_ns, "Héllo"_ns));
    // Set to 41 and then raised by one, so 42 is expected both after reopening and in the stored
    // table.
    p->setAppBuildVersion(41);
    p->incrementAppBuildVersion();
    p->saveInternalVersion();
    p->setUntitled(YES);
    EXPECT_TRUE(p->hasChanges());
    // Saves first to the package's own path and then to a new one. After the second save the
    // project has no pending changes, is no longer untitled and takes its name from the new file,
    // without the extension.
    EXPECT_TRUE(p->saveToPath(NSString::fromUTF8(pkg.path.string())));
    fs::path copy = pkg.path.parent_path() / "Copy.pavoproject";
    ASSERT_TRUE(p->saveToPath(NSString::fromUTF8(copy.string())));
    EXPECT_FALSE(p->hasChanges());
    EXPECT_FALSE(p->isUntitled());
    EXPECT_EQ(text(p->name()), "Copy");
    // The project is still usable after being saved elsewhere, and the accented text is intact.
    EXPECT_EQ(text(p->property_of("title"_ns, a)), "Héllo");
    p->close();

    Ref<MKProject> again = open(copy);
    ASSERT_TRUE(again);
    EXPECT_EQ(text(again->nameForObjectID(a)), "saved");
    EXPECT_EQ(again->appBuildVersion(), 42u);
    EXPECT_EQ(again->IDParentOf(a), f);
    // Closed before the stored tables are queried from outside, so the queries see the finished
    // file and not an open project.
    again->close();
    EXPECT_EQ(pythonQuery(copy / "app", "SELECT prop_value FROM CoreProperties WHERE prop_key='title'"),
              "Héllo");
    EXPECT_EQ(
        pythonQuery(copy / "app", "SELECT pref_value FROM CoreInternals WHERE pref_key='APP_BUILD_VERSION'"),
        "42");
    EXPECT_EQ(
        pythonQuery(copy / "app", "SELECT parent_id FROM CoreHierarchies WHERE obj_id=" + std::to_string(a)),
        std::to_string(f));

    // Maintenance: compact and reopen.
    Ref<MKProject> r = open(copy);
    // The two steps belong together: step 1 leaves the project closed, and step 2 opens it again.
    // The name can be read only after the second.
    r->reset(1);
    EXPECT_FALSE(r->isOpen());
    r->reset(2);
    EXPECT_TRUE(r->isOpen());
    EXPECT_EQ(text(r->nameForObjectID(a)), "saved");
}
