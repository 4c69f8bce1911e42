// The project's non-visual records on a fixture package: data tables and the
// data sets made from them, the non-visual object factory and data-set
// discovery, animation records, and the bindings table. They sit with the
// application's tests because the data-set classes are linked in here.
#include "../project/project_fixture.h"
#include "app_test_util.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOBinding.h"
#include "data/PAVODataSet.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIView.h"
#include "project/MKProjectAnimation.h"
#include "project/MKProjectBinding.h"
#include "project/MKProjectCache.h"
#include "project/MKProjectDataSet.h"

namespace project_objects_test {

// A generic object with one stored property of its own.
class POThing : public NSObject {
    // The class macro names the class and its superclass. Fixtures refer to the class only by that
    // name, through the text stored under the CLASS property.
    PAVO_OBJC_CLASS(POThing, NSObject)
  public:
    POThing() = default;
    // The string given here is the key under which the fixture stores the value. The factory test
    // writes "label": "hi" into the package and expects it to arrive through setLabel, so the key
    // and the fixture text must change together.
    static void registerClass(pavo::objc::ClassBuilder<POThing> &b) {
        b.property("label", &POThing::label, &POThing::setLabel);
    }
    Ref<NSString> label() const { return label_; }
    // The pointer is stored in a strong Ref, so the label stays valid after the caller lets go of
    // its own reference. Passing nil clears it.
    void setLabel(NSString *l) { label_ = l; }

  private:
    Ref<NSString> label_;
};
// Registration is what lets the factory turn the text "POThing" into an instance. The same test
// uses "NoSuchClass", which nothing registers, and gets no object.
PAVO_OBJC_REGISTER(POThing)

// A database-like owner of child data sets.
class POConnector : public NSObject, public PAVODataSetParentProtocol {
    PAVO_OBJC_CLASS(POConnector, NSObject)
  public:
    POConnector() = default;
    static void registerClass(pavo::objc::ClassBuilder<POConnector> &b) {
        // The project is set by the factory and not by the fixture, which stores no such property
        // for this class. The protocol is declared twice on purpose: as a C++ base above, and here
        // for lookups made through the runtime.
        b.property("project", &POConnector::project, &POConnector::setProject)
            .protocol<PAVODataSetParentProtocol>();
    }
    // Locking gives a strong reference for the caller, or nothing once the project has gone.
    Ref<NSObject> project() const { return project_.lock(); }
    void setProject(NSObject *p) { project_ = Weak<NSObject>(p); }

  private:
    // The reference is weak because the project keeps the objects it makes in its cache. A strong
    // reference back would form a cycle, and neither side would be released.
    Weak<NSObject> project_;
};
PAVO_OBJC_REGISTER(POConnector)

class ProjectObjects : public AppTest {
  protected:
    // Maps the fixture's "ref" strings to object IDs. It is filled by open(), so id() and
    // package.id() have meaning only after that call.
    project_test::Package package;
    Ref<MKProject> project;
    // Writes the described package, opens it and hands the project to the application. ASSERT_TRUE
    // needs a void function and leaves only this one, so on a failed opening setProject is not
    // reached.
    void open(const std::string &description) {
        package = project_test::makePackage(description);
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
        app->setProject(project);
    }
    // The application lets go of the project first, then the fixture drops its own reference. The
    // base teardown comes last because app, which belongs to the base, is still used here.
    void TearDown() override {
        app->setProject(nullptr);
        project = nullptr;
        AppTest::TearDown();
    }
    MKProjectDataSet *data() { return project->dataSet(); }
    // Flattens a mixed list to plain strings so that one comparison covers both content and order.
    // Numbers print as unsigned, so the ID 0xFFFFFFFF reads "4294967295". Any other element
    // becomes "?" and keeps its position, and a null list gives an empty vector.
    static std::vector<std::string> texts(NSArray *list) {
        std::vector<std::string> out;
        for (NSUInteger i = 0; list && i < list->count(); ++i) {
            NSObject *o = list->objectAtIndex(i);
            if (auto *s = dynamic_cast<NSString *>(o))
                out.push_back(s->utf8());
            else if (auto *n = dynamic_cast<NSNumber *>(o))
                out.push_back(std::to_string(n->unsignedIntValue()));
            else
                out.push_back("?");
        }
        return out;
    }
    // Gives an ID in the same decimal form that texts() produces, so the two can be compared
    // directly.
    std::string id(const char *ref) { return std::to_string(package.id(ref)); }
};

// ---- data tables ----

// Sizes are derived from the stored cells; the name row counts for columns only.
TEST_F(ProjectObjects, TableSizesNamesAndCells) {
    open(R"({"objects": [
      {"ref": "t", "type": "DATA_TABLE", "table": {"columns": ["name", "", "age"], "rows": [["ann", "", 3], ["bob"]]}},
      {"ref": "names", "type": "DATA_TABLE", "table": {"columns": ["a", "b", "c", "d"]}},
      {"ref": "empty", "type": "DATA_TABLE"}
    ]})");
    MKObjectID t = package.id("t");
    EXPECT_EQ(data()->countColumnsIn(t), 3u);
    // The two entries of "rows" count and the name row does not. The second row counts although it
    // holds a single cell.
    EXPECT_EQ(data()->countRowsIn(t), 2u);
    // The column comes before the table in this call. Column 2 has a value only in ann's row,
    // because bob's row ends after column 0.
    EXPECT_EQ(data()->countRowsInColumn_of(2, t), 1u);
    EXPECT_EQ(data()->columnNameIn_col(t, 0)->utf8(), "name");
    EXPECT_EQ(data()->columnNameIn_col(t, 1)->utf8(), "B"); // no stored name: its letters
    // A column beyond the table still gets a name. Index 26 is "AA", so 27 is "AB".
    EXPECT_EQ(data()->columnNameIn_col(t, 27)->utf8(), "AB");
    // The fixture holds the number 3, but cells are read back as text.
    EXPECT_EQ(data()->valueIn_atRow_col(t, 0, 2)->utf8(), "3");
    EXPECT_FALSE(data()->valueIn_atRow_col(t, 1, 1));
    // A table with nothing but names has columns and no rows.
    EXPECT_EQ(data()->countRowsIn(package.id("names")), 0u);
    EXPECT_EQ(data()->countColumnsIn(package.id("names")), 4u);
    EXPECT_EQ(data()->countColumnsIn(package.id("empty")), 0u);
    EXPECT_EQ(column_letter_name(0), "A");
    EXPECT_EQ(column_letter_name(25), "Z");
    EXPECT_EQ(column_letter_name(26), "AA");
    // One-letter names cover 26 columns and two-letter names 26 * 26 = 676 more, so the last
    // two-letter index is 26 + 676 - 1 = 701.
    EXPECT_EQ(column_letter_name(701), "ZZ");
    EXPECT_EQ(column_letter_name(702), "AAA");
}

// A value is stored as its text; an empty text or nil deletes the cell and still succeeds.
TEST_F(ProjectObjects, StoringCellsReplacesOrDeletesThem) {
    open(R"({"objects": []})");
    // The new table belongs to no ref of the fixture, so the returned ID is the only handle to it.
    MKObjectID t = data()->newDataTable();
    ASSERT_NE(t, kMKNoObject);
    EXPECT_EQ(project->objectTypeOf(t), uint32_t(DATA_TABLE));
    EXPECT_TRUE(data()->setValue_atRow_col_of(NSNumber::numberWithInt(3), 0, 1, t));
    EXPECT_EQ(data()->valueIn_atRow_col(t, 0, 1)->utf8(), "3");
    EXPECT_TRUE(data()->setValue_atRow_col_of("x"_ns, 0, 1, t));
    EXPECT_EQ(data()->valueIn_atRow_col(t, 0, 1)->utf8(), "x");
    // An empty string is the deleting case. The following read must give no object at all, not an
    // empty text.
    EXPECT_TRUE(data()->setValue_atRow_col_of(NSString::string(), 0, 1, t));
    EXPECT_FALSE(data()->valueIn_atRow_col(t, 0, 1));
    EXPECT_TRUE(data()->setColumnName_col_of("title"_ns, 4, t));
    EXPECT_EQ(data()->columnNameIn_col(t, 4)->utf8(), "title");
    // Row -1 addresses the name row. The cell at row 0, column 1 was deleted above, so "title" is
    // the last thing stored and the column count drops to 0.
    EXPECT_TRUE(data()->deleteValueAtRow_col_of(-1, 4, t));
    EXPECT_EQ(data()->countColumnsIn(t), 0u);
}

// A table becomes an in-memory data set of its size; a missing ID gives none.
TEST_F(ProjectObjects, TableBecomesAnInMemoryDataSet) {
    open(R"({"objects": [
      {"ref": "t", "type": "DATA_TABLE", "table": {"columns": ["name"], "cells": [[1, 2, "z"]]}},
      {"ref": "empty", "type": "DATA_TABLE"}
    ]})");
    // The Ref keeps the data set alive while grid, a plain pointer from the cast, is in use.
    Ref<NSObject> made = data()->dataSetFromTableID(package.id("t"));
    auto *grid = dynamic_cast<PAVOInMemoryDataSet *>(made.get());
    ASSERT_TRUE(grid);
    // The fixture's cell [1, 2, "z"] is row, column, value. The highest row is 1 and the highest
    // column is 2, which gives 2 rows and 3 columns although row 0 is empty and only one column is
    // named.
    EXPECT_EQ(grid->rows(), 2);
    EXPECT_EQ(grid->columns(), 3);
    // The temporary Refs behind these get() calls live until the end of the whole statement, and
    // texts() has copied their contents by then.
    EXPECT_EQ(texts(NSArray::arrayWithObjects(
                  {grid->nameForColumn(0).get(), grid->valueForRow_column(1, 2).get()})),
              (std::vector<std::string>{"name", "z"}));
    // An existing table without cells still gives a data set, of size zero. Only an ID that does
    // not exist gives null, so callers can tell the two apart.
    Ref<NSObject> empty = data()->dataSetFromTableID(package.id("empty"));
    auto *none = dynamic_cast<PAVOInMemoryDataSet *>(empty.get());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->rows(), 0);
    EXPECT_FALSE(data()->dataSetFromTableID(9999));
}

// ---- the non-visual object factory ----

// One cached instance per ID; without the cache a new one, and the first stays cached.
TEST_F(ProjectObjects, FactoryCachesDataSetsAndGenericObjects) {
    open(R"({"objects": [
      {"ref": "set", "name": "Set", "type": "DATA_SOURCE", "parent": "globals", "properties": {"CLASS": "PAVODataSet"}},
      {"ref": "thing", "name": "Thing", "type": "GENERIC_OBJECT", "parent": "globals",
       "properties": {"CLASS": "POThing", "label": "hi"}},
      {"ref": "db", "name": "DB", "type": "GENERIC_OBJECT", "parent": "globals", "properties": {"CLASS": "POConnector"}},
      {"ref": "ghost", "name": "Ghost", "type": "GENERIC_OBJECT", "parent": "globals", "properties": {"CLASS": "NoSuchClass"}}
    ]})");
    Ref<NSObject> first = data()->objectWithID(package.id("set"));
    ASSERT_TRUE(dynamic_cast<PAVODataSet *>(first.get()));
    // The instance carries the ID it was made from, so code that holds only the object can get
    // back to its record.
    EXPECT_EQ(pavo::bridge::objectIDOf(first), package.id("set"));
    EXPECT_EQ(data()->objectWithID(package.id("set")).get(), first.get());
    // The variable first still holds its object, so a different address proves that a second
    // instance was made. The cache check that follows shows that the new one did not take the
    // first one's place.
    Ref<NSObject> fresh = data()->objectWithID_useCache(package.id("set"), NO);
    EXPECT_NE(fresh.get(), first.get());
    EXPECT_EQ(project->cache()->objectByID(package.id("set")), first.get());

    Ref<NSObject> thing = data()->objectWithID(package.id("thing"));
    auto *t = dynamic_cast<POThing *>(thing.get());
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->label());
    EXPECT_EQ(t->label()->utf8(), "hi");
    // Changed stored properties reach the cached object on reload.
    project->setPropertyForObjectID_key_value(package.id("thing"), "label"_ns, "bye"_ns);
    // Writing the property changes the stored record, and this call carries it over to the live
    // object. The pointer t was fetched before the change, so reading "bye" through it shows that
    // the instance was updated and not replaced.
    data()->reloadPropertiesForObjectWithID(package.id("thing"));
    EXPECT_EQ(t->label()->utf8(), "bye");

    Ref<NSObject> db = data()->objectWithID(package.id("db"));
    auto *connector = dynamic_cast<POConnector *>(db.get());
    ASSERT_TRUE(connector);
    // Nothing in the fixture sets this property, so the value must come from the factory.
    EXPECT_EQ(connector->project().get(), project.get());
    // An unknown class name gives null instead of raising an exception.
    EXPECT_FALSE(data()->objectWithID(package.id("ghost")));
    // This ID comes from no ref in the fixture, yet the factory answers it with the assets data
    // set.
    Ref<NSObject> assets = data()->objectWithID(2);
    EXPECT_TRUE(dynamic_cast<PAVOAssetsDataSet *>(assets.get()));
}

// ---- data-set discovery ----

// Choosers list none first, then each data set once, however many routes reach it.
TEST_F(ProjectObjects, DiscoveryListsEachDataSetOnceWithItsName) {
    open(R"({"objects": [
      {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation", "children": [
        {"ref": "variant", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}, "children": [
          {"ref": "local", "name": "Local", "type": "GENERIC_OBJECT", "properties": {"CLASS": "PAVODataSet"}},
          {"ref": "button", "name": "Button", "type": "UI_CONTROL", "properties": {"CLASS": "UIView"}}]}]},
      {"ref": "db", "name": "DB", "type": "GENERIC_OBJECT", "parent": "globals", "properties": {"CLASS": "POConnector"},
       "children": [{"ref": "rows", "name": "Rows", "type": "GENERIC_CHILD", "properties": {"CLASS": "PAVODataSet"}}]},
      {"ref": "plain", "name": "Plain", "type": "GENERIC_OBJECT", "parent": "globals", "properties": {"CLASS": "POThing"}}
    ]})");
    // The search starts at the button, so it meets the sibling "Local" in the same variant.
    // Passing YES adds the globals, which bring in the child of "DB".
    Ref<NSDictionary> found = data()->dataSetsPropertiesForObjectID_includeGlobals(package.id("button"), YES);
    ASSERT_TRUE(found);
    // The two arrays run in parallel: the entry at one index of "IDs" belongs to the entry at the
    // same index of "Names".
    auto *ids = dynamic_cast<NSArray *>(found->objectForKey("IDs"_ns));
    auto *names = dynamic_cast<NSArray *>(found->objectForKey("Names"_ns));
    // The child data set appears under the globals walk and its owner's: once.
    EXPECT_EQ(texts(ids), (std::vector<std::string>{"4294967295", id("local"), id("rows")}));
    // A data set owned by a connector is shown with its owner's name in front, while one placed
    // directly in the variant has its own name only.
    EXPECT_EQ(texts(names), (std::vector<std::string>{"None", "Local", "DB.Rows"}));

    Ref<NSDictionary> bare = data()->dataSetsPropertiesWithinParentID_includeBuiltIn_includeGlobals(
        project->nodeGlobalsID(), YES, NO);
    EXPECT_EQ(texts(dynamic_cast<NSArray *>(bare->objectForKey("Names"_ns)))[0], "Built-In");
    // "Local" lies one level deeper, under the window's variant, so asking with the window as
    // parent finds only the built-in entry.
    Ref<NSDictionary> nothing =
        data()->dataSetsPropertiesWithinParentID_includeBuiltIn_includeGlobals(package.id("win"), YES, NO);
    EXPECT_EQ(texts(dynamic_cast<NSArray *>(nothing->objectForKey("Names"_ns))),
              (std::vector<std::string>{"Built-In"}));
    // The built-in entry has ID 0, which keeps it distinct from the "None" entry's 4294967295.
    EXPECT_EQ(texts(dynamic_cast<NSArray *>(nothing->objectForKey("IDs"_ns))),
              (std::vector<std::string>{"0"}));
}

// ---- animation records ----

TEST_F(ProjectObjects, AnimationGroupsElementsAndAnimatedObjects) {
    open(R"({"objects": [
      {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation"},
      {"ref": "a", "name": "Label", "type": "UI_CONTROL", "parent": "win", "properties": {"CLASS": "UIView"}},
      {"ref": "b", "name": "Image", "type": "UI_CONTROL", "parent": "win", "properties": {"CLASS": "UIView"}}
    ]})");
    MKProjectAnimation *anims = project->animations();
    MKObjectID win = package.id("win");
    MKObjectID anim = anims->newAnimation_in("Fade"_ns, win);
    ASSERT_NE(anim, kMKNoObject);
    EXPECT_EQ(project->classForObjectID(anim)->utf8(), "PAVOAnimation");
    EXPECT_EQ(anims->IDAnimationWithName_in("Fade"_ns, win), anim);
    EXPECT_EQ(anims->IDAnimationWithName_in("Label"_ns, win), kMKNoObject); // a control, not an animation
    // The window also holds two controls, and they must not be counted.
    EXPECT_EQ(anims->countAnimationsIn(win), 1u);

    MKObjectID group = anims->newGroupIn_atIndex(anim, kMKNoObject);
    // The default name contains the record's own new ID, so it can be known only after the record
    // exists.
    EXPECT_EQ(project->nameForObjectID(group)->utf8(), "animationGroupWithID_" + std::to_string(group));
    MKObjectID element = anims->addElementIntoGroup_atIndex(group, kMKNoObject);
    EXPECT_EQ(project->nameForObjectID(element)->utf8(), "animationElementWithID_" + std::to_string(element));
    // Gives the element a value of its own, to be looked for later in the duplicated element.
    project->setPropertyForObjectID_key_value(element, "MKANIMATION_DURATION"_ns, "2"_ns);

    // Orders shift on insert and removal.
    anims->addObject_intoGroup_atIndex(package.id("a"), group, kMKNoObject);
    // Index 0 puts b before a. Indexes count from 0 but the stored orders count from 1, so b is
    // stored as 1 and a moves to 2.
    anims->addObject_intoGroup_atIndex(package.id("b"), group, 0);
    // Reads the stored order straight from the table, because the counts checked elsewhere would
    // not reveal two objects in the wrong order.
    auto order = [&](const char *ref) {
        return project->sqlite_query_int(
            "SELECT order_obj_id FROM CoreAnimationObjects WHERE animation_group_id = ? AND obj_id = ?",
            {int64_t(group), int64_t(package.id(ref))});
    };
    EXPECT_EQ(order("b"), 1);
    EXPECT_EQ(order("a"), 2);
    Ref<NSMutableArray> objects = anims->objectsInGroup(group);
    // The list is null when a group has no objects, so it must be checked before count() is
    // called.
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->count(), 2u);

    // A duplicate takes a free name, copies of groups and elements, and the objects when asked.
    MKObjectID copy = anims->duplicateAnimation_includeObjects_in_at(anim, YES, win, kMKNoObject);
    ASSERT_NE(copy, kMKNoObject);
    // "Fade" is already taken in this window, so the copy gets the name "Animation".
    EXPECT_EQ(project->nameForObjectID(copy)->utf8(), "Animation");
    Ref<NSMutableArray> groups = anims->groupsIn(copy);
    ASSERT_EQ(groups->count(), 1u);
    MKObjectID group2 = dynamic_cast<NSNumber *>(groups->objectAtIndex(0))->unsignedIntValue();
    EXPECT_NE(group2, group);
    // The copied group keeps the original's name, so the number in it is the old group's ID. Code
    // must not read an ID out of such a name.
    EXPECT_EQ(project->nameForObjectID(group2)->utf8(), project->nameForObjectID(group)->utf8());
    Ref<NSMutableArray> elements = anims->elementsInGroup(group2);
    ASSERT_EQ(elements->count(), 1u);
    MKObjectID element2 = dynamic_cast<NSNumber *>(elements->objectAtIndex(0))->unsignedIntValue();
    // The element's stored properties were copied with it.
    EXPECT_EQ(project->propertyText("MKANIMATION_DURATION", element2)->utf8(), "2");
    ASSERT_TRUE(anims->objectsInGroup(group2));
    EXPECT_EQ(anims->objectsInGroup(group2)->count(), 2u);
    MKObjectID empty = anims->newEmptyAnimationFrom_in_at(anim, win, kMKNoObject);
    // "Animation" now belongs to the first copy, so the next free name has a number added.
    EXPECT_EQ(project->nameForObjectID(empty)->utf8(), "Animation1");
    // This variant copies the groups but leaves the animated objects out, and the answer for a
    // group without objects is null, not an empty list.
    EXPECT_FALSE(anims->objectsInGroup(
        dynamic_cast<NSNumber *>(anims->groupsIn(empty)->objectAtIndex(0))->unsignedIntValue()));
    // The three are the original, the full copy and the copy without objects.
    EXPECT_EQ(anims->countAnimationsIn(win), 3u);

    anims->removeObject_fromGroup(package.id("b"), group);
    // Removing b closes the gap, so a goes from order 2 back to 1.
    EXPECT_EQ(order("a"), 1);
    // Group positions are answered from 0, unlike the stored object orders, which begin at 1.
    EXPECT_EQ(anims->groupOrder(group), 0u);
    EXPECT_TRUE(anims->removeElement(element));
    // For elements an emptied group gives an empty list, where objectsInGroup gives null.
    EXPECT_EQ(anims->elementsInGroup(group)->count(), 0u);
    // Moving changes the container without making a new record: the ID stays the same and the
    // window's count falls from 3 to 2.
    EXPECT_TRUE(anims->moveAnimation_to(copy, project->nodeTemplatesAnimationsID()));
    EXPECT_EQ(anims->animationContainer(copy), project->nodeTemplatesAnimationsID());
    EXPECT_EQ(anims->countAnimationsIn(win), 2u);
    EXPECT_TRUE(anims->removeAnimation(anim));
    EXPECT_FALSE(project->exists(anim));
    // Removing an animation takes its groups with it.
    EXPECT_FALSE(project->exists(group));
    // The label does have a parent, the window, but the query answers only for animations.
    EXPECT_EQ(anims->animationContainer(package.id("a")), kMKNoObject);
}

// ---- the bindings table ----

class BindingsTable : public ProjectObjects {
  protected:
    // The base setup must run first, because open() hands the project to the application.
    void SetUp() override {
        ProjectObjects::SetUp();
        // The sources are listed out of order, b with index 1 before a with index 0, so a reader
        // that ignores the index would fail. Object 9999 does not exist and stands for an endpoint
        // whose object is gone.
        open(R"({"objects": [
          {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation"},
          {"ref": "a", "name": "A", "type": "UI_CONTROL", "parent": "win", "properties": {"CLASS": "UIView"}},
          {"ref": "b", "name": "B", "type": "UI_CONTROL", "parent": "win", "properties": {"CLASS": "UIView"}},
          {"ref": "c", "name": "C", "type": "UI_CONTROL", "parent": "win", "properties": {"CLASS": "UIView"}},
          {"ref": "bind", "name": "Link", "type": "BINDING", "parent": "win", "properties": {"activation": 7},
           "endpoints": {"sources": [{"object": "b", "key": "alpha", "index": 1}, {"object": "a", "key": "alpha", "index": 0},
                                     {"object": 9999, "key": "alpha", "index": 2}],
                         "destinations": [{"object": "c", "key": "hidden", "type": 13}]}}
        ]})");
    }
    MKProjectBinding *bindings() { return project->bindings(); }
    MKObjectID bind() { return package.id("bind"); }
    // Turns the endpoints of one group into "name.key" strings in stored order. Group 1 holds the
    // sources and group 2 the destinations. An endpoint whose object has no name shows as "?", so
    // it can still be seen in the results.
    std::vector<std::string> endpoints(uint32_t group) {
        std::vector<std::string> out;
        Ref<NSMutableArray> rows = bindings()->objectsIn_of(group, bind());
        for (NSUInteger i = 0; rows && i < rows->count(); ++i) {
            std::vector<std::string> pair = texts(dynamic_cast<NSArray *>(rows->objectAtIndex(i)));
            // Each row begins with the object ID and then the key. The ID was made into decimal
            // text by texts() and is converted back here for the name lookup.
            Ref<NSString> name = project->nameForObjectID(MKObjectID(std::stoul(pair[0])));
            out.push_back((name ? name->utf8() : "?") + "." + pair[1]);
        }
        return out;
    }
};

// Sources and destinations in obj_index order; an object that cannot be had is left out and logged.
TEST_F(BindingsTable, InstantiatedBindingHasItsEndpointsInOrder) {
    Ref<UIView> container = UIView::alloc()->initWithFrame({{0, 0}, {320, 480}});
    Ref<NSObject> made = app->createObjectWithID_container_error(bind(), container, nullptr);
    auto *binding = dynamic_cast<PAVOBinding *>(made.get());
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->activation(), 7u);
    // Three sources are stored, and the missing object 9999 is dropped, which leaves two.
    ASSERT_EQ(binding->srcObjects()->count(), 2u);
    // Each endpoint is itself an array: the object is at position 0 and the type at position 3.
    auto endpoint = [](NSArray *list, NSUInteger i) {
        return dynamic_cast<NSArray *>(list->objectAtIndex(i));
    };
    EXPECT_EQ(pavo::bridge::objectIDOf(endpoint(binding->srcObjects(), 0)->objectAtIndex(0)),
              package.id("a"));
    EXPECT_EQ(pavo::bridge::objectIDOf(endpoint(binding->srcObjects(), 1)->objectAtIndex(0)),
              package.id("b"));
    ASSERT_EQ(binding->destObjects()->count(), 1u);
    EXPECT_EQ(texts(endpoint(binding->destObjects(), 0))[3], "13");
    // The log may hold other lines as well, so the message is searched for among all of them.
    bool logged = false;
    for (const std::string &line : logLines())
        logged |= line == "Unable to retrieve instance for objectID 9999";
    EXPECT_TRUE(logged);
    EXPECT_EQ(bindings()->bindingContainer(package.id("a")), kMKNoObject);
}

// Covers lookup from the parent, by name and from a bound object, including the different answers
// for no match: kMKNoObject from the name lookup and null from the object lookup.
TEST_F(BindingsTable, QueriesByParentNameAndObject) {
    MKObjectID win = package.id("win");
    EXPECT_EQ(bindings()->countBindingsIn(win), 1u);
    EXPECT_EQ(texts(bindings()->bindingsIn_IDOnly(win, YES)), (std::vector<std::string>{id("bind")}));
    // With NO the list holds a dictionary for each binding instead of its bare ID.
    Ref<NSMutableArray> described = bindings()->bindingsIn_IDOnly(win, NO);
    ASSERT_EQ(described->count(), 1u);
    auto *entry = dynamic_cast<NSDictionary *>(described->objectAtIndex(0));
    ASSERT_TRUE(entry);
    EXPECT_EQ(dynamic_cast<NSString *>(entry->objectForKey("NAME"_ns))->utf8(), "Link");
    EXPECT_EQ(bindings()->IDBindingWithName_in("Link"_ns, win), bind());
    // A control named "A" exists in the window, but the name lookup considers bindings only.
    EXPECT_EQ(bindings()->IDBindingWithName_in("A"_ns, win), kMKNoObject);
    Ref<NSMutableArray> ofC = bindings()->bindingsWithObject(package.id("c"));
    ASSERT_TRUE(ofC);
    ASSERT_EQ(ofC->count(), 1u);
    // Each row gives the binding's ID, its name and the group in which the object is bound. C is a
    // destination, hence "2".
    EXPECT_EQ(texts(dynamic_cast<NSArray *>(ofC->objectAtIndex(0))),
              (std::vector<std::string>{id("bind"), "Link", "2"}));
    // The window contains the binding but is not one of its endpoints, so the answer is null.
    EXPECT_FALSE(bindings()->bindingsWithObject(package.id("win")));
    EXPECT_THROW(bindings()->indexOfBoundObject_in_of(package.id("a"), 1, bind()), NSException);
}

// Inserting at an index moves the rows at and after it; renames and removals touch only their rows.
TEST_F(BindingsTable, EditingEndpoints) {
    // The 1 is the group and the 0 the index. The rows with indexes 0, 1 and 2 move to 1, 2 and 3,
    // the one for the missing object included.
    EXPECT_TRUE(
        bindings()->addObject_as_in_atIndex_key_type(package.id("c"), 1, bind(), 0, "tag"_ns, "5"_ns));
    EXPECT_EQ(endpoints(1), (std::vector<std::string>{"C.tag", "A.alpha", "B.alpha", "?.alpha"}));
    bindings()->setBoundPropertyName_ofObjectID_inGroup_ofBindingID_toNewName_withType(
        "tag"_ns, package.id("c"), 1, bind(), "value"_ns, 17);
    EXPECT_EQ(endpoints(1), (std::vector<std::string>{"C.value", "A.alpha", "B.alpha", "?.alpha"}));
    EXPECT_EQ(endpoints(2), (std::vector<std::string>{"C.hidden"})); // other group untouched
    // A null old name matches the object's endpoint whatever its key is, so "hidden" becomes
    // "alpha" without being named.
    bindings()->setBoundPropertyName_ofObjectID_inGroup_ofBindingID_toNewName_withType(
        nullptr, package.id("c"), 2, bind(), "alpha"_ns, 1);
    EXPECT_EQ(endpoints(2), (std::vector<std::string>{"C.alpha"}));
    // Each pair is an object ID and a key, and both must match. A with "alpha" is removed, while B
    // stays because its key is "alpha" and not "nope".
    bindings()->removeBoundObjects_in_of(
        NSArray::arrayWithObjects(
            {NSArray::arrayWithObjects(
                 {NSNumber::numberWithUnsignedInt(package.id("a")).get(), "alpha"_ns.get()})
                 .get(),
             NSArray::arrayWithObjects(
                 {NSNumber::numberWithUnsignedInt(package.id("b")).get(), "nope"_ns.get()})
                 .get()}),
        1, bind());
    EXPECT_EQ(endpoints(1), (std::vector<std::string>{"C.value", "B.alpha", "?.alpha"}));
    bindings()->removeBoundObject_withProperty_in_of(package.id("c"), "value"_ns, 1, bind());
    EXPECT_EQ(bindings()->countObjectsIn_of(1, bind()), 2u); // B and the missing object
    bindings()->removeAllObjectsFrom_of(1, bind());
    EXPECT_EQ(bindings()->countObjectsIn_of(1, bind()), 0u);
    // Emptying the sources must leave the destination row in place.
    EXPECT_EQ(bindings()->countObjectsIn_of(2, bind()), 1u);
    EXPECT_TRUE(bindings()->addObject_as_in_atIndex_key_type(package.id("a"), 1, bind(), kMKNoObject, "x"_ns,
                                                             "17"_ns));
    // With kMKNoObject as the index, the first row of an emptied group is stored at 0.
    EXPECT_EQ(project->sqlite_query_int(
                  "SELECT obj_index FROM CoreBindingObjects WHERE binding_id = ? AND obj_group = 1",
                  {int64_t(bind())}),
              0);
    // Clears both groups at once. A group without rows then reads as null, which is why
    // endpoints() checks its list before using it.
    bindings()->removeAllBindingObjectsOf(bind());
    EXPECT_FALSE(bindings()->objectsIn_of(2, bind()));
}

} // namespace project_objects_test
