// The object tree: parents and children, types, roots, names, searches, walks.
#include "project_fixture.h"

#include "platform/foundation/NSNull.h"
#include "project/MKProjectLayout.h"
#include "project/SystemLog.h"

using namespace project_test;

namespace {
// A window with a variant, a controls folder and a group G between two
// matching controls A and B (G holds C and D), a custom view and an image.
const char *kTree = R"({
  "app": {"properties": {"appFirstWindowID": {"$ref": "win"}}},
  "objects": [
    {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation", "children": [
      {"ref": "variant", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}, "children": [
        {"ref": "folder", "name": "Controls", "type": "CONTAINER_UICONTROLS_FOLDER", "children": [
          {"ref": "A", "name": "alpha", "type": "UI_CONTROL", "properties": {"CLASS": "PAVOButton", "tag": "x"}},
          {"ref": "G", "name": "group", "type": "GROUP", "children": [
            {"ref": "C", "name": "gamma", "type": "UI_CONTROL", "properties": {"tag": "x"}},
            {"ref": "D", "name": "Delta", "type": "UI_CONTROL"}]},
          {"ref": "B", "name": "beta", "type": "UI_CONTROL", "properties": {"tag": "y"}},
          {"ref": "bare", "type": "UI_CONTROL"},
          {"ref": "E", "name": "binding", "type": "BINDING"}]}]}]},
    {"ref": "lonely", "name": "Lonely", "type": "LOGICAL_WINDOW", "parent": "containers"},
    {"ref": "image", "name": "logo", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [
      {"ref": "image2x", "type": "IMAGE_VARIANT", "properties": {"VARIANT": "@2x"}}]},
    {"ref": "fn", "name": "helper", "type": "USER_CODE_FUNC", "parent": "globals"}
  ]})";

// Keeps the order in which the names are given, so comparing against the result checks a query's
// order as well as its content.
std::vector<MKObjectID> refs(const Package &pkg, std::initializer_list<const char *> names) {
    std::vector<MKObjectID> out;
    for (const char *n : names)
        out.push_back(pkg.id(n));
    return out;
}

// Boxes raw type codes into the list form the queries take. In the tests below 34 selects the
// UI_CONTROL objects, 15 the LOGICAL_WINDOW objects and 19 the GROUP.
Ref<NSArray> types(std::initializer_list<int> codes) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (int c : codes)
        out->addObject(NSNumber::numberWithInt(c));
    return out;
}
} // namespace

class ProjectTree : public ::testing::Test {
  protected:
    // Runs before each test, so a test may rewrite properties such as appFirstWindowID without
    // disturbing the others.
    void SetUp() override {
        pkg = makePackage(kTree);
        p = open(pkg.path);
        ASSERT_TRUE(p);
    }
    Package pkg;
    Ref<MKProject> p;
};

TEST_F(ProjectTree, ParentsTypesAndTests) {
    // Two different "nothing" answers: an unknown object has type 0, while a missing parent is
    // kMKNoObject.
    EXPECT_EQ(p->objectTypeOf(999999), 0u);
    EXPECT_EQ(p->IDParentOf(1), kMKNoObject);
    EXPECT_EQ(p->IDParentOf(pkg.id("A")), pkg.id("folder"));
    uint32_t type = 0;
    // The count is the number of steps upward, so 0 answers the object itself. Three steps from A
    // go through folder and variant to win, and the type written is that of the object reached.
    EXPECT_EQ(p->IDParentOf_iterate_getTypeInt(pkg.id("A"), 0, &type), pkg.id("A"));
    EXPECT_EQ(type, uint32_t(UI_CONTROL));
    EXPECT_EQ(p->IDParentOf_iterate_getTypeInt(pkg.id("A"), 3, &type), pkg.id("win"));
    EXPECT_EQ(type, uint32_t(LOGICAL_WINDOW));
    EXPECT_EQ(p->IDParentOf_getTypeInt(pkg.id("variant"), &type), pkg.id("win"));
    // Forty steps run past the top of the tree, which answers kMKNoObject. The type pointer may be
    // null.
    EXPECT_EQ(p->IDParentOf_iterate_getTypeInt(pkg.id("A"), 40, nullptr), kMKNoObject);

    // The object comes first and the container second. An object counts as being in itself, and
    // neither 0 nor kMKNoObject is in anything.
    EXPECT_TRUE(p->is_in(pkg.id("C"), pkg.id("C")));
    EXPECT_TRUE(p->is_in(pkg.id("C"), pkg.id("win")));
    EXPECT_FALSE(p->is_in(pkg.id("win"), pkg.id("C")));
    EXPECT_FALSE(p->is_in(0, pkg.id("C")));
    EXPECT_FALSE(p->is_in(kMKNoObject, pkg.id("C")));
    EXPECT_TRUE(p->isGroup(pkg.id("G")));
    // Object 2 is the built-in node that image2x has as its context further down; it passes as a
    // group although it is no GROUP from kTree.
    EXPECT_TRUE(p->isGroup(2));
    EXPECT_TRUE(p->isGlobal(pkg.id("fn")));
    EXPECT_TRUE(p->isInAssets(pkg.id("image2x")));
    EXPECT_FALSE(p->isInAssets(pkg.id("A")));
    EXPECT_TRUE(p->exists(pkg.id("A")));
    EXPECT_FALSE(p->exists(123456));

    EXPECT_TRUE(p->objectID_isInTypesList(pkg.id("A"), types({15, 34})));
    // An NSNull in the list stands for kMKNoObject, not for type 0, and does not stop the numbers
    // beside it from matching.
    Ref<NSArray> withNull = NSArray::arrayWithObjects({NSNull::null(), NSNumber::numberWithInt(34).get()});
    EXPECT_TRUE(MKProject::isObjectType_in(kMKNoObject, withNull));
    EXPECT_FALSE(MKProject::isObjectType_in(0, withNull));
    EXPECT_TRUE(p->isObjectTypeOf_in(pkg.id("A"), withNull));
}

TEST_F(ProjectTree, ChildrenInOrderAndCounts) {
    // Children come in sibling order with types mixed. The first flag picks bare IDs over
    // dictionaries; the second adds an "ID" entry to those dictionaries.
    EXPECT_EQ(ids(p->objectsIn_IDOnly_addID(pkg.id("folder"), YES, NO)),
              refs(pkg, {"A", "G", "B", "bare", "E"}));
    EXPECT_EQ(ids(p->objectsForParentID_IDOnly_addObjectID_limit(pkg.id("folder"), YES, NO, 2)),
              refs(pkg, {"A", "G"}));
    Ref<NSArray> dicts = p->objectsIn_IDOnly_addID(pkg.id("G"), NO, YES);
    ASSERT_EQ(dicts->count(), 2u);
    auto *first = static_cast<NSDictionary *>(dicts->objectAtIndex(0));
    EXPECT_EQ(text(first->objectForKey("NAME"_ns)), "gamma");
    EXPECT_EQ(static_cast<NSNumber *>(first->objectForKey("ID"_ns))->unsignedIntValue(), pkg.id("C"));
    EXPECT_EQ(p->countObjectsIn(pkg.id("folder")), 5u);
    // Only direct children count: A, B and bare make 3. With kMKNoObject as parent the filter
    // falls away and C and D raise it to 5.
    EXPECT_EQ(p->countObjectsOfType_in(UI_CONTROL, pkg.id("folder")), 3u);
    EXPECT_EQ(p->countObjectsOfType_in(UI_CONTROL, kMKNoObject), 5u);
    // Positions start at 0 and count every sibling: A is 0, G is 1, B is 2. Asking for B's
    // position in G, which is not its parent, answers kMKNoObject.
    EXPECT_EQ(p->indexOf(pkg.id("B")), 2u);
    EXPECT_EQ(p->indexOf_in(pkg.id("B"), pkg.id("G")), kMKNoObject);
    EXPECT_EQ(p->objectIDOfType_withParentID(UI_CONTROL, pkg.id("G")), pkg.id("C"));
    // Here kMKNoObject is not a wildcard for the parent, unlike in countObjectsOfType_in.
    EXPECT_EQ(p->objectIDOfType_withParentID(UI_CONTROL, kMKNoObject), kMKNoObject);
    EXPECT_EQ(p->objectOfType(LOGICAL_WINDOW), pkg.id("win"));

    Ref<NSArray> named = p->objectsOfType_withParentID_IDOnly(UI_CONTROL, pkg.id("folder"), NO);
    ASSERT_EQ(named->count(), 3u);
    EXPECT_FALSE(static_cast<NSDictionary *>(named->objectAtIndex(2))->objectForKey("NAME"_ns))
        << "bare has no name";
    EXPECT_EQ(ids(p->objectsOfType_withParentID_IDOnly(LOGICAL_WINDOW, kMKNoObject, YES)),
              refs(pkg, {"win", "lonely"}));
    // With both type and parent given as kMKNoObject nothing is filtered, so the count must equal
    // that of allObjects.
    EXPECT_EQ(p->objectsOfType_withParentID_IDOnly(kMKNoObject, kMKNoObject, YES)->count(),
              p->allObjects()->count());

    Ref<NSArray> all = p->allObjects();
    // Each row is an array rather than a dictionary, with the type's name at index 1.
    auto *row = static_cast<NSArray *>(all->objectAtIndex(0));
    EXPECT_EQ(text(row->objectAtIndex(1)), "ROOT_APPLICATION");
}

TEST_F(ProjectTree, TypedQueriesByMode) {
    Ref<NSArray> controls = types({34});
    // Without a mode, groups stay closed: C and D are missing because they sit inside G.
    EXPECT_EQ(ids(p->objectsOfTypes_withParentID(controls, pkg.id("folder"))), refs(pkg, {"A", "B", "bare"}));
    // Mode 1: the group vanishes and its members take its place.
    EXPECT_EQ(ids(p->objectsOfTypes_withParentID_recursiveType(controls, pkg.id("folder"), 1)),
              refs(pkg, {"A", "C", "D", "B", "bare"}));
    // Mode 2: the whole subtree, by ascending ID.
    std::vector<MKObjectID> subtree =
        ids(p->objectsOfTypes_withParentID_recursiveType(controls, pkg.id("win"), 2));
    std::vector<MKObjectID> expected = refs(pkg, {"A", "C", "D", "B", "bare"});
    // refs answers in the order of the tree, but mode 2 sorts by ID, so the expectation is sorted
    // too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(subtree, expected);
    // An unsupported mode or an empty type list gives null, not an empty array, so callers must
    // check before using the result.
    EXPECT_FALSE(p->objectsOfTypes_withParentID_recursiveType(controls, pkg.id("win"), 3));
    EXPECT_FALSE(p->objectsOfTypes_withParentID(NSArray::array(), pkg.id("win")));
    EXPECT_EQ(ids(p->objectsOfTypes_withParentID(types({15}), kMKNoObject)), refs(pkg, {"win", "lonely"}));
}

TEST_F(ProjectTree, AncestorsRootsAndContexts) {
    // Both start at 7, a value no answer here has, to show that the call really writes them.
    int32_t levels = 7;
    uint32_t index = 7;
    // From C the climb is G, folder, variant, win, which makes 4 levels. The index belongs to the
    // object of the last argument's type met on the way: G, at position 1 after A.
    EXPECT_EQ(p->nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
                  types({15}), pkg.id("C"), NO, &levels, &index, GROUP),
              pkg.id("win"));
    EXPECT_EQ(levels, 4);
    EXPECT_EQ(index, 1u) << "the group's position in the folder";
    EXPECT_EQ(p->nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
                  types({34}), pkg.id("C"), YES, &levels, nullptr, 0),
              pkg.id("C"));
    EXPECT_EQ(levels, 0);
    // When no ancestor matches, both outputs are still overwritten: levels becomes -1 and index
    // becomes kMKNoObject, so neither keeps an earlier value.
    EXPECT_EQ(p->nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
                  types({27}), pkg.id("C"), YES, &levels, &index, 0),
              kMKNoObject);
    EXPECT_EQ(levels, -1);
    EXPECT_EQ(index, kMKNoObject);
    EXPECT_EQ(p->nearestParentOfType_of(CONTAINER_UICONTROLS_FOLDER, pkg.id("D")), pkg.id("folder"));

    EXPECT_EQ(p->rootNavigationForObjectID(pkg.id("A")), 13u);
    EXPECT_EQ(p->rootNavigationForObjectID(pkg.id("lonely")), kMKNoObject);
    EXPECT_EQ(p->rootForProject(), 13u);
    // The window ID is stored as decimal text. rootForProject follows the changed property at
    // once, and "0" means there is no first window.
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(1, "appFirstWindowID"_ns,
                                                    NSString::fromUTF8(std::to_string(pkg.id("lonely")))));
    EXPECT_EQ(p->rootForProject(), pkg.id("lonely")) << "a window without navigation is its own root";
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(1, "appFirstWindowID"_ns, "0"_ns));
    EXPECT_EQ(p->rootForProject(), kMKNoObject);

    // The contexts come in a fixed order that is not ascending, so the comparison must not sort
    // them.
    EXPECT_EQ(ids(p->IDRootContexts()), (std::vector<MKObjectID>{12, 6, 5, 2, 8}));
    EXPECT_EQ(p->IDContextNodeOf(pkg.id("A")), 12u);
    EXPECT_EQ(p->IDContextNodeOf(pkg.id("E")), 12u) << "a binding counts from its container";
    EXPECT_EQ(p->IDContextNodeOf(pkg.id("image2x")), 2u);
    EXPECT_EQ(p->IDContextNodeOf(pkg.id("fn")), 8u);
    EXPECT_EQ(p->IDContextNodeOf(1), kMKNoObject);

    // logicalNode climbs to the nearest object that stands for itself: image2x ends at image, A
    // passes folder and variant to reach win, and the group G is its own answer.
    EXPECT_EQ(p->logicalNode(pkg.id("image2x")), pkg.id("image"));
    EXPECT_EQ(p->logicalNode(pkg.id("G")), pkg.id("G"));
    EXPECT_EQ(p->logicalNode(pkg.id("A")), pkg.id("win"));
    EXPECT_EQ(p->logicalNode(pkg.id("variant")), pkg.id("win"));
    // Capturing starts after the lookups that succeed, so the single line expected can only come
    // from the failing one.
    pavo::project::SystemLogCapture log;
    EXPECT_EQ(p->logicalNode(pkg.id("fn")), kMKNoObject);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "logicalNode type not found for nodeID " + std::to_string(pkg.id("fn")));
}

TEST_F(ProjectTree, NamesAndClasses) {
    // The write is accepted, yet object 1 keeps answering "App": its name is not read from the
    // NAME property.
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(1, "NAME"_ns, "Whatever"_ns));
    EXPECT_EQ(text(p->nameForObjectID(1)), "App");
    EXPECT_EQ(text(p->nameForObjectID(pkg.id("variant"))), "Main") << "a variant is named by its window";
    EXPECT_EQ(text(p->nameForObjectID(pkg.id("A"))), "alpha");
    EXPECT_EQ(text(p->nameForNSObjectID(NSNumber::numberWithUnsignedInt(pkg.id("B")))), "beta");
    EXPECT_FALSE(p->nameForObjectID(pkg.id("bare")));
    EXPECT_EQ(text(p->classForObjectID(pkg.id("A"))), "PAVOButton");
    // An object without a CLASS property falls back to the name of its type.
    EXPECT_EQ(text(p->classForObjectID(pkg.id("bare"))), "UI_CONTROL");
    Ref<NSArray> classes = p->usedClasses();
    EXPECT_TRUE(classes->containsObject("PAVOButton"_ns));
    // This class is set nowhere in kTree, so the list holds more than the CLASS values of its
    // objects.
    EXPECT_TRUE(classes->containsObject("PAVONavigationController"_ns));
}

TEST_F(ProjectTree, SearchesByValue) {
    MKObjectID folder = pkg.id("folder");
    // Without recursion the search still looks inside groups, but not other children.
    EXPECT_EQ(p->IDObjectWithName_in_recursive("gamma"_ns, folder, NO), pkg.id("C"));
    EXPECT_EQ(p->IDObjectWithName_in_recursive("alpha"_ns, pkg.id("variant"), NO), kMKNoObject);
    EXPECT_EQ(p->IDObjectWithName_in_recursive("alpha"_ns, pkg.id("variant"), YES), pkg.id("A"));
    // With kMKNoObject as the place to search, the whole project is covered even though recursion
    // is off.
    EXPECT_EQ(p->IDObjectWithName_in_recursive("alpha"_ns, kMKNoObject, NO), pkg.id("A"));
    EXPECT_EQ(p->IDObjectWithKey_value_in_recursive("tag"_ns, "y"_ns, pkg.id("win"), YES), pkg.id("B"));

    EXPECT_EQ(ids(p->IDsForObjectsWithKey_value_in_onlyID("tag"_ns, "x"_ns, kMKNoObject, YES)),
              refs(pkg, {"A", "C"}));
    // Unlike the search by name above, this one does not look inside groups: C also has tag x but
    // sits in G, so only A is found.
    EXPECT_EQ(ids(p->IDsForObjectsWithKey_value_in_onlyID("tag"_ns, "x"_ns, folder, YES)), refs(pkg, {"A"}));

    auto pairs = [](const char *tag) {
        return NSDictionary::dictionaryWithPairs({{"tag"_ns.get(), NSString::fromUTF8(tag).get()}});
    };
    // The result type varies with the number of matches, hence the NSObject return: a lone match
    // is a bare number and no match is null. A limit of 0 does not suppress results.
    Ref<NSObject> one = p->IDObjectsWithKeyValues_in_limit(pairs("y"), folder, 0);
    ASSERT_TRUE(dynamic_cast<NSNumber *>(one.get())) << "one match answers a number";
    EXPECT_EQ(static_cast<NSNumber *>(one.get())->unsignedIntValue(), pkg.id("B"));
    EXPECT_FALSE(p->IDObjectsWithKeyValues_in_limit(pairs("z"), folder, 0));
    Ref<NSObject> two = p->IDObjectsWithKeyValues_in_limit(pairs("x"), pkg.id("G"), 0);
    ASSERT_TRUE(dynamic_cast<NSNumber *>(two.get())) << "only gamma carries x inside the group";

    EXPECT_EQ(p->IDObjectOfType_withValue_of(UI_CONTROL, "beta"_ns, "NAME"_ns), pkg.id("B"));
    // kMKNoObject as the type finds nothing here; it does not mean "every type" as it does in
    // objectsOfType_withParentID_IDOnly.
    EXPECT_EQ(p->IDObjectOfType_withValue_of(kMKNoObject, "beta"_ns, "NAME"_ns), kMKNoObject);

    Ref<NSArray> controls = types({34});
    // Mode 0 compares the whole value with case, so "delta" misses "Delta". Mode 1 matches the
    // start, and mode 2 matches anywhere: "ta" finds both Delta and beta.
    EXPECT_EQ(ids(p->objectIDsOfTypes_withProperty_value_searchMode(controls, "NAME"_ns, "delta"_ns, 0)),
              std::vector<MKObjectID>{});
    EXPECT_EQ(ids(p->objectIDsOfTypes_withProperty_value_searchMode(controls, "NAME"_ns, "del"_ns, 1)),
              refs(pkg, {"D"}))
        << "starts-with ignores ASCII case";
    EXPECT_EQ(ids(p->objectIDsOfTypes_withProperty_value_searchMode(controls, "NAME"_ns, "ta"_ns, 2)),
              refs(pkg, {"D", "B"}));
    // The percent sign matches every control that has a name: A, B, C and D. bare has no NAME to
    // match, which makes 4 and not 5.
    EXPECT_EQ(ids(p->objectIDsOfType_withProperty_value_searchMode(34, "NAME"_ns, "%"_ns, 1)).size(), 4u)
        << "wildcards in the value stay wildcards";
    // A hostile value is only ever a parameter.
    EXPECT_TRUE(p->objectIDsOfType_withProperty_value_searchMode(34, "NAME"_ns, "') OR 1=1 --"_ns, 0));
    // Several codes are joined bare with commas, while a single one is put in quotes.
    EXPECT_EQ(text(MKProject::sqlStringFromArray(types({1, 2}))), "1,2");
    EXPECT_EQ(text(MKProject::sqlStringFromArray(types({7}))), "'7'");
}

TEST_F(ProjectTree, WalksVisitEveryObjectOnce) {
    // The walk starts with the folder itself. Ignoring a type drops only the object: G is missing,
    // but C and D still appear in its place.
    Ref<NSArray> flat = p->flatObjectsIn_ignore(pkg.id("folder"), types({19}));
    EXPECT_EQ(ids(flat), refs(pkg, {"folder", "A", "C", "D", "B", "bare", "E"}));
    // Without recursion G is listed but not opened, and a null ignore list leaves nothing out.
    Ref<NSArray> shallow = p->walkInObjectID_ignoreTypes_recursive(pkg.id("folder"), nullptr, NO);
    EXPECT_EQ(ids(shallow), refs(pkg, {"folder", "A", "G", "B", "bare", "E"}));
}

TEST(ProjectTreeDamage, CyclesEndEveryWalk) {
    // The IDs are fixed at 100 and 101 so that the SQL can name them. It makes y the parent of x,
    // which was already the parent of y.
    Package pkg = makePackage(R"({"objects": [
      {"ref": "x", "id": 100, "name": "x", "type": "GROUP", "parent": "containers"},
      {"ref": "y", "id": 101, "name": "y", "type": "GROUP", "parent": "x"}],
      "sql": ["UPDATE CoreHierarchies SET parent_id = 101 WHERE obj_id = 100"]})");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    MKObjectID x = pkg.id("x"), y = pkg.id("y");
    ASSERT_EQ(p->IDParentOf(x), y) << "the fixture is a cycle";
    // Climbing from x only alternates between y and x and never meets 12, so the walk must notice
    // the repeat and answer no.
    EXPECT_FALSE(p->is_in(x, 12));
    EXPECT_EQ(p->nearestParentOfType_of(LOGICAL_WINDOW, x), kMKNoObject);
    EXPECT_EQ(p->rootNavigationForObjectID(x), kMKNoObject);
    EXPECT_EQ(p->IDContextNodeOf(x), kMKNoObject);
    EXPECT_EQ(p->IDObjectWithName_in_recursive("nothing"_ns, x, YES), kMKNoObject);
    EXPECT_EQ(p->IDObjectWithName_in_recursive("nothing"_ns, x, NO), kMKNoObject);
    // A search that finds nothing in the cycle still answers an empty array; null is kept for bad
    // arguments.
    EXPECT_EQ(p->objectsOfTypes_withParentID_recursiveType(types({34}), x, 1)->count(), 0u);
    // Each of the two groups is visited once, although each is a child of the other.
    EXPECT_EQ(p->flatObjectsIn_ignore(x, nullptr)->count(), 2u);
    EXPECT_FALSE(p->urlForContainerID(x));
    EXPECT_EQ(p->rootScopeForParent(x), kMKNoObject);
    // Recursive removal must also end on the cycle, and it takes y along as a child of x.
    EXPECT_TRUE(p->remove_recursive(x, YES));
    EXPECT_FALSE(p->exists(y));
}
