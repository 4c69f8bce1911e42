// Layout variants: which variant serves a platform and an orientation, the
// logical container and name of an object, container lists and editing rules.
#include "project_fixture.h"

#include "platform/objc/NSException.h"
#include "project/MKProjectLayout.h"
#include "project/SystemLog.h"

using namespace project_test;

namespace {
// "three": (P, portrait), (P, landscape), (*, *). "uni": one (*, *) variant.
// "mixed": platform variants with names differing in case. A custom view holds
// a control through its folder; the navigation "nav" holds windows directly,
// inside a group, and a nested navigation.
const char *kLayout = R"({
  "objects": [
    {"ref": "three", "name": "Three", "type": "LOGICAL_WINDOW", "parent": "navigation", "children": [
      {"ref": "pPortrait", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "P", "ORIENTATION": "portrait", "CLASS": "PAVOWindowController"}},
      {"ref": "pLandscape", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "P", "ORIENTATION": "landscape"}},
      {"ref": "any", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}}]},
    {"ref": "uni", "name": "Uni", "type": "LOGICAL_WINDOW", "parent": "navigation", "children": [
      {"ref": "uniVariant", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}, "children": [
        {"ref": "folder", "type": "CONTAINER_UICONTROLS_FOLDER", "children": [
          {"ref": "view", "name": "box", "type": "UI_CONTROL", "properties": {"CLASS": "PAVOView"}},
          {"ref": "group", "name": "g", "type": "GROUP", "children": [
            {"ref": "button", "name": "ok", "type": "UI_CONTROL", "properties": {"CLASS": "PAVOButton"}}]}]},
        {"ref": "objects", "type": "CONTAINER_OBJECTS_FOLDER", "children": [
          {"ref": "binding", "type": "BINDING"},
          {"ref": "objGroup", "type": "GROUP", "children": [{"ref": "generic", "type": "GENERIC_OBJECT"}]}]}]}]},
    {"ref": "mixed", "name": "Mixed", "type": "LOGICAL_WINDOW", "parent": "navigation", "children": [
      {"ref": "m1", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "ipad", "ORIENTATION": "b"}},
      {"ref": "m2", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "IPHONE", "ORIENTATION": "A"}},
      {"ref": "m3", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "ipad", "ORIENTATION": "a"}},
      {"ref": "m4", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "Apple"}}]},
    {"ref": "cv", "name": "Card", "type": "CUSTOM_VIEW", "parent": "templateViews", "children": [
      {"ref": "cvFolder", "type": "CONTAINER_UICONTROLS_FOLDER", "children": [
        {"ref": "cvLabel", "name": "title", "type": "UI_CONTROL", "properties": {"CLASS": "PAVOLabel"}}]}]},
    {"ref": "nav", "name": "Flow", "type": "LOGICAL_NAVIGATION", "parent": "containers", "children": [
      {"ref": "navVariant", "type": "NAVIGATION_VARIANT", "properties": {"PLATFORM": "P", "ORIENTATION": "portrait", "CLASS": "PAVONavigationController"}},
      {"ref": "w1", "name": "First", "type": "LOGICAL_WINDOW", "children": [
        {"ref": "w1p", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "P", "ORIENTATION": "portrait"}},
        {"ref": "w1any", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}}]},
      {"ref": "navGroup", "name": "grp", "type": "GROUP", "children": [
        {"ref": "w2", "name": "Second", "type": "LOGICAL_WINDOW", "children": [
          {"ref": "w2any", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}}]}]},
      {"ref": "w3", "name": "Third", "type": "LOGICAL_WINDOW", "children": [
        {"ref": "w3land", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "landscape"}}]},
      {"ref": "inner", "name": "Inner", "type": "LOGICAL_NAVIGATION", "children": [
        {"ref": "innerAny", "type": "NAVIGATION_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}}]},
      {"ref": "nameless", "type": "LOGICAL_WINDOW", "children": [
        {"ref": "namelessVariant", "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}}]}]},
    {"ref": "image", "name": "logo", "type": "LOGICAL_IMAGE", "parent": "assets"}
  ]})";

// Reads an object ID out of a dictionary. A null map, a missing key and a value that is not a
// number all give kMKNoObject, so a comparison with a real ID fails cleanly instead of crashing.
MKObjectID idIn(NSDictionary *map, const char *key) {
    auto *n = map ? dynamic_cast<NSNumber *>(map->objectForKey(NSString::fromUTF8(key))) : nullptr;
    return n ? n->unsignedIntValue() : kMKNoObject;
}

// Runs `f` and returns the reason of the NSException it raises. The closing text differs from
// every expected reason, so a call that raises nothing fails the caller's comparison. Exceptions
// of other types pass through.
std::string raisedReason(const std::function<void()> &f) {
    try {
        f();
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        return e.reason();
    }
    return "<no exception>";
}
} // namespace

class ProjectLayout : public ::testing::Test {
  protected:
    // The assertion must come before the call to layout(), since a package that failed to open
    // leaves `p` null.
    void SetUp() override {
        pkg = makePackage(kLayout);
        p = open(pkg.path);
        ASSERT_TRUE(p);
        layout = p->layout();
    }
    MKObjectID id(const char *ref) const { return pkg.id(ref); }
    Package pkg;
    Ref<MKProject> p;
    MKProjectLayout *layout = nullptr;
};

// The platform is settled first and the orientation only within it. "three" with P and
// "upsideDown" therefore stays among P's two variants and gives "pPortrait", although the (*, *)
// variant would accept any orientation. In "w3" the platform falls back to "*", whose only variant
// is landscape, and that one is returned for portrait too.
TEST_F(ProjectLayout, BestVariantForPlatformAndOrientation) {
    struct Case {
        const char *object, *platform, *orientation, *expected;
    } cases[] = {
        {"three", "P", "landscape", "pLandscape"},
        {"three", "P", "portrait", "pPortrait"},
        {"pPortrait", "P", "landscape", "pLandscape"}, // a variant stands for its window
        {"three", "Q", "landscape", "any"},            // no Q: the "*" map, any of its variants
        {"three", nullptr, nullptr, "any"},
        {"three", "P", "upsideDown", "pPortrait"}, // one of P's variants, the first in child order
        {"cv", "P", "portrait", "cv"},
        {"uni", "Q", "portrait", "uniVariant"},
        {"w3", "P", "portrait", "w3land"},
    };
    for (const Case &c : cases) {
        // A null in the table is passed on as a nil string, to cover callers that leave the
        // platform or the orientation open.
        Ref<NSString> platform = c.platform ? NSString::fromUTF8(c.platform) : nullptr;
        Ref<NSString> orientation = c.orientation ? NSString::fromUTF8(c.orientation) : nullptr;
        EXPECT_EQ(layout->bestVariantFor_withPlatform_orientation(id(c.object), platform, orientation),
                  id(c.expected))
            << c.object << " " << (c.platform ? c.platform : "nil") << " "
            << (c.orientation ? c.orientation : "nil");
    }
    // Only "mixed"'s Apple variant lacks an orientation: none of Apple's serves, and no "*" exists.
    EXPECT_EQ(layout->bestVariantFor_withPlatform_orientation(id("mixed"), "Q"_ns, "a"_ns), kMKNoObject);
}

TEST_F(ProjectLayout, WrongContainerKindsRaise) {
    // The reasons are compared word for word, down to the missing space after the comma in the
    // second one.
    const std::string orientationText = "Parameter must be a logical navigation or window";
    const std::string bestText = "Parameter must be a logical navigation,window or a custom view";
    // A control and an image are both refused. A custom view is accepted by this method, as the
    // "cv" row of the test above shows, and that is why its message names one kind more.
    EXPECT_EQ(
        raisedReason([&] { layout->bestVariantFor_withPlatform_orientation(id("button"), "P"_ns, nullptr); }),
        bestText);
    EXPECT_EQ(
        raisedReason([&] { layout->bestVariantFor_withPlatform_orientation(id("image"), nullptr, nullptr); }),
        bestText);
    // The orientation methods have a narrower rule: a custom view has no variants to list, so it
    // raises here.
    EXPECT_EQ(
        raisedReason([&] { layout->container_platform_orientationVariants(id("cv"), nullptr, nullptr); }),
        orientationText);
    EXPECT_EQ(raisedReason([&] { layout->container_isOrientationUniversalIn(id("folder"), "*"_ns); }),
              orientationText);
    // The universal test asks for orientations only after the platform test held.
    EXPECT_FALSE(layout->isUniversal(id("cv")));
    // Asking for platforms is milder than asking for orientations: the same custom view gives nil
    // and raises nothing.
    EXPECT_FALSE(layout->container_platformVariants(id("cv"), nullptr));
}

TEST_F(ProjectLayout, VariantListsAreSortedDistinctAndMapped) {
    // The optional dictionary is filled from variant ID to platform. It gets four entries while
    // the returned list has three, because "m1" and "m3" share "ipad". The sort ignores case: by
    // character code "IPHONE" would come before "ipad".
    Ref<NSMutableDictionary> byVariant = NSMutableDictionary::dictionary();
    EXPECT_EQ(texts(layout->container_platformVariants(id("mixed"), byVariant)),
              (std::vector<std::string>{"Apple", "ipad", "IPHONE"}));
    EXPECT_EQ(byVariant->count(), 4u);
    EXPECT_EQ(text(byVariant->objectForKey(NSNumber::numberWithUnsignedInt(id("m2")))), "IPHONE");
    // Called with a variant, this answers for the whole window, so "m2" is found from "m1". The
    // map runs from platform to variant and can hold only one of the two "ipad" variants; which
    // one is left open.
    Ref<NSMutableDictionary> byPlatform = layout->containerPlatformVariants(id("m1"));
    EXPECT_EQ(idIn(byPlatform, "IPHONE"), id("m2"));
    EXPECT_TRUE(idIn(byPlatform, "ipad") == id("m1") || idIn(byPlatform, "ipad") == id("m3"));

    // This dictionary runs the other way from the one for platforms: the orientation is the key
    // and the variant ID is the value. Only variants of the given platform enter it, so "a" from
    // "m2" plays no part.
    Ref<NSMutableDictionary> byOrientation = NSMutableDictionary::dictionary();
    EXPECT_EQ(texts(layout->container_platform_orientationVariants(id("mixed"), "ipad"_ns, byOrientation)),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(idIn(byOrientation, "b"), id("m1"));
    EXPECT_EQ(idIn(layout->container_orientationVariantsIn(id("three"), "P"_ns), "landscape"),
              id("pLandscape"));
    // A nil platform is read as "*", so only the variant "any" contributes and the orientations of
    // P stay out.
    EXPECT_EQ(texts(layout->container_platform_orientationVariants(id("three"), nullptr, nullptr)),
              (std::vector<std::string>{"*"}));
    // An unknown platform gives no orientations. There is no fallback to "*" here, unlike in
    // bestVariantFor_withPlatform_orientation.
    EXPECT_EQ(texts(layout->container_platform_orientationVariants(id("three"), "Q"_ns, nullptr)),
              std::vector<std::string>{});
}

// Having a (*, *) variant is not enough to be universal: "three" has one beside its two P variants
// and fails. "w3" shows the two halves apart, with "*" as its only platform but landscape as its
// only orientation.
TEST_F(ProjectLayout, UniversalContainers) {
    EXPECT_TRUE(layout->isUniversal(id("uni")));
    EXPECT_TRUE(layout->isUniversal(id("uniVariant")));
    EXPECT_FALSE(layout->isUniversal(id("three")));
    EXPECT_TRUE(layout->containerIsPlatformUniversal(id("w2")));
    EXPECT_TRUE(layout->containerIsPlatformUniversal(id("w3")));
    EXPECT_FALSE(layout->container_isOrientationUniversalIn(id("w3"), "*"_ns));
    EXPECT_EQ(layout->IDUniversalVariantIn(id("uni")), id("uniVariant"));
    // "any" is a (*, *) variant, yet it is not returned, because the window that holds it is not
    // universal.
    EXPECT_EQ(layout->IDUniversalVariantIn(id("three")), kMKNoObject);
    // Without a platform or an orientation to choose by, a logical container gets an answer only
    // when it is universal. "nav" has a single variant, but that one is bound to P and portrait,
    // so the result is kMKNoObject.
    EXPECT_EQ(layout->IDBestVariantIn(id("uni")), id("uniVariant"));
    EXPECT_EQ(layout->IDBestVariantIn(id("three")), kMKNoObject);
    EXPECT_EQ(layout->IDBestVariantIn(id("inner")), id("innerAny"));
    EXPECT_EQ(layout->IDBestVariantIn(id("nav")), kMKNoObject);
    // This is the exact lookup. Nil stands for "*" in both places, case counts, and nothing falls
    // back: "p" does not match "P", and the (*, *) variant is not offered instead.
    EXPECT_EQ(layout->IDIn_withPlatform_orientation(id("three"), "P"_ns, "landscape"_ns), id("pLandscape"));
    EXPECT_EQ(layout->IDIn_withPlatform_orientation(id("three"), nullptr, nullptr), id("any"));
    EXPECT_EQ(layout->IDIn_withPlatform_orientation(id("three"), "p"_ns, "landscape"_ns), kMKNoObject);

    // A variant is accepted as well as its window. Each record holds the ID, the platform and the
    // orientation under the keys read below.
    Ref<NSArray> one = layout->variantsInContainer(id("uniVariant"));
    ASSERT_EQ(one->count(), 1u);
    auto *record = static_cast<NSDictionary *>(one->objectAtIndex(0));
    EXPECT_EQ(idIn(record, "ID"), id("uniVariant"));
    EXPECT_EQ(text(record->objectForKey("PLATFORM"_ns)), "*");
    EXPECT_EQ(text(record->objectForKey("ORIENTATION"_ns)), "*");
    Ref<NSArray> three = layout->variantsInContainer(id("three"));
    ASSERT_EQ(three->count(), 3u);
    // Records follow child order, so index 1 is "pLandscape".
    EXPECT_EQ(text(static_cast<NSDictionary *>(three->objectAtIndex(1))->objectForKey("ORIENTATION"_ns)),
              "landscape");
    // A navigation lists its navigation variants only, not its windows.
    Ref<NSArray> nav = layout->variantsInContainer(id("nav"));
    ASSERT_EQ(nav->count(), 1u);
    EXPECT_EQ(idIn(static_cast<NSDictionary *>(nav->objectAtIndex(0)), "ID"), id("navVariant"));
}

// Folders, groups and objects without a user interface climb to the variant around them: "generic"
// goes through "objGroup" and "objects" to "uniVariant". A custom view has no variants, so the
// climb from its folder ends at the view itself.
TEST_F(ProjectLayout, BestVariantOfObjects) {
    struct Case {
        const char *object, *expected;
    } cases[] = {
        {"uniVariant", "uniVariant"}, {"folder", "uniVariant"},   {"objects", "uniVariant"},
        {"binding", "uniVariant"},    {"objGroup", "uniVariant"}, {"generic", "uniVariant"},
        {"cvFolder", "cv"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(layout->IDBestVariantIn(id(c.object)), id(c.expected)) << c.object;
    // A control gets no answer here although it sits inside "uniVariant". IDContainerFromChild is
    // the call that resolves controls.
    EXPECT_EQ(layout->IDBestVariantIn(id("button")), kMKNoObject);
    EXPECT_EQ(layout->IDBestVariantIn(id("image")), kMKNoObject);
}

// The logical name belongs to the enclosing window, navigation or custom view, not to the object
// asked about: "view" is named "box" but answers "Uni". The image lies in no such container and
// answers with its own name.
TEST_F(ProjectLayout, LogicalParentsNamesAndContainers) {
    struct Case {
        const char *object, *name;
    } names[] = {
        {"uniVariant", "Uni"}, {"folder", "Uni"},      {"view", "Uni"},      {"button", "Uni"},
        {"group", "Uni"},      {"cvLabel", "Card"},    {"cvFolder", "Card"}, {"cv", "Card"},
        {"nav", "Flow"},       {"navVariant", "Flow"}, {"image", "logo"},
    };
    for (const Case &c : names)
        EXPECT_EQ(text(layout->logicalName(id(c.object))), c.name) << c.object;
    // The climb passes the group, the folder and the variant before it stops at the logical
    // window. A variant is not a logical parent, while a custom view is.
    EXPECT_EQ(layout->logicalParent(id("button")), id("uni"));
    EXPECT_EQ(layout->logicalParent(id("cvFolder")), id("cv"));

    struct Container {
        const char *object, *expected;
    } containers[] = {
        {"button", "uniVariant"}, {"view", "uniVariant"}, {"binding", "uniVariant"},
        {"folder", "uniVariant"}, {"cvLabel", "cv"},      {"uniVariant", "uniVariant"},
        {"inner", "innerAny"},
    };
    // Any depth of nesting leads to the variant that holds the object, and a variant answers with
    // itself. The logical navigation "inner" is resolved downwards, to its universal variant.
    for (const Container &c : containers)
        EXPECT_EQ(layout->IDContainerFromChild(id(c.object)), id(c.expected)) << c.object;
    EXPECT_EQ(layout->IDContainerFromChild(id("nav")), kMKNoObject) << "not universal";
    EXPECT_EQ(layout->IDContainerFromChild(kMKNoObject), kMKNoObject);
    // As with "nav", several variants and no universal one leave no single container to name.
    EXPECT_EQ(layout->IDContainerFromChild(id("three")), kMKNoObject);
    // A folder only groups what a container holds and does not count as one itself.
    EXPECT_TRUE(layout->isContainer(id("cv")));
    EXPECT_FALSE(layout->isContainer(id("folder")));
}

TEST_F(ProjectLayout, WindowsOfANavigation) {
    // Called with the variant, this looks at the navigation that owns it. Only windows that are
    // direct children count, so "w2" inside the group and the nested navigation "inner" are left
    // out.
    EXPECT_EQ(ids(layout->windowsInNavigation(id("navVariant"))),
              (std::vector<MKObjectID>{id("w1"), id("w3"), id("nameless")}));
    // This one looks into groups and takes nested navigations as well. "w2" keeps the place of its
    // group in child order, between "w1" and "w3".
    EXPECT_EQ(ids(layout->containersInNavigation(id("nav"))),
              (std::vector<MKObjectID>{id("w1"), id("w2"), id("w3"), id("inner"), id("nameless")}));
    // "*" looks for portrait first, then "*"; w3 has neither; w2 lacks P and is searched under "*".
    EXPECT_EQ(ids(layout->windowsInNavigation_platform_orientation(id("nav"), "P"_ns, "*"_ns)),
              (std::vector<MKObjectID>{id("w1p"), id("w2any"), id("innerAny"), id("namelessVariant")}));
    // No container has a Q variant, so each is searched under "*". "w3" has the exact landscape
    // variant, and the others serve with their "*" orientation. The portrait variant "w1p" stays
    // out because its platform is P.
    EXPECT_EQ(ids(layout->windowsInNavigation_platform_orientation(id("navVariant"), "Q"_ns, "landscape"_ns)),
              (std::vector<MKObjectID>{id("w1any"), id("w2any"), id("w3land"), id("innerAny"),
                                       id("namelessVariant")}));

    // Must exist before the calls below, whose log lines it collects. These methods meet a wrong
    // kind of object with a log line and nil, where the variant methods tested earlier raise an
    // exception.
    pavo::project::SystemLogCapture capture;
    EXPECT_FALSE(layout->windowsInNavigation(id("three")));
    EXPECT_FALSE(layout->containersInNavigation(id("three")));
    EXPECT_FALSE(layout->windowsInNavigation_platform_orientation(id("three"), "P"_ns, "*"_ns));
    EXPECT_FALSE(layout->variantsInContainer(id("cv")));
    // One line for each refused call, in call order. The first two are equal because both methods
    // use the same message.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "This method require a logical/variant navigation object ID as input parameter",
                  "This method require a logical/variant navigation object ID as input parameter",
                  "This method require a navigation group or variant",
                  "This method require a logical window/navigation as input parameter"}));
}

TEST_F(ProjectLayout, ContainerListsAndContents) {
    EXPECT_EQ(layout->nodeID(), 12u);
    // A nil list of types means no filter, so windows, navigations and their variants all appear.
    // The custom view and the image hang under other parents and are not reached.
    Ref<NSArray> all = layout->containersByTypes(nullptr);
    std::vector<MKObjectID> listed;
    for (const Ref<NSObject> &o : *all)
        listed.push_back(idIn(static_cast<NSDictionary *>(o.get()), "ID"));
    // Depth first in child order; the nameless window and its variant give no entry.
    std::vector<MKObjectID> expected = {
        13,        14,           id("three"),      id("pPortrait"), id("pLandscape"),
        id("any"), id("uni"),    id("uniVariant"), id("mixed"),     id("m1"),
        id("m2"),  id("m3"),     id("m4"),         id("nav"),       id("navVariant"),
        id("w1"),  id("w1p"),    id("w1any"),      id("w2"),        id("w2any"),
        id("w3"),  id("w3land"), id("inner"),      id("innerAny")};
    EXPECT_EQ(listed, expected);
    // Index 3 is "pPortrait". It has no name of its own, so NAME comes from its window.
    auto *variant = static_cast<NSDictionary *>(all->objectAtIndex(3));
    EXPECT_EQ(text(variant->objectForKey("NAME"_ns)), "Three");
    EXPECT_EQ(text(variant->objectForKey("PLATFORM"_ns)), "P");
    EXPECT_EQ(text(variant->objectForKey("ORIENTATION"_ns)), "portrait");
    EXPECT_EQ(text(variant->objectForKey("CLASS"_ns)), "PAVOWindowController");
    // Index 14 is "navVariant". Its record carries no ORIENTATION, although kLayout gives the
    // object one, so code that reads these records must expect the key to be absent.
    auto *navVariant = static_cast<NSDictionary *>(all->objectAtIndex(14));
    EXPECT_EQ(text(navVariant->objectForKey("NAME"_ns)), "Flow");
    EXPECT_FALSE(navVariant->objectForKey("ORIENTATION"_ns));

    // With this one type number only the logical windows remain: variants and the nested
    // navigation drop out, "w2" is still found inside its group, and the nameless window is left
    // out here too.
    Ref<NSMutableArray> windows = NSMutableArray::array();
    windows->addObject(NSNumber::numberWithInt(15));
    std::vector<MKObjectID> logical;
    Ref<NSArray> inNav = layout->containersIn_byTypes(id("nav"), windows);
    for (const Ref<NSObject> &o : *inNav)
        logical.push_back(idIn(static_cast<NSDictionary *>(o.get()), "ID"));
    EXPECT_EQ(logical, (std::vector<MKObjectID>{id("w1"), id("w2"), id("w3")}));

    // Both lists look inside groups but do not report them: "button" is found through "group" and
    // "generic" through "objGroup", and neither group has an entry.
    EXPECT_EQ(ids(layout->UIControlsIn(id("folder"))), (std::vector<MKObjectID>{id("view"), id("button")}));
    EXPECT_EQ(ids(layout->NonUIObjectsIn(id("objects"))),
              (std::vector<MKObjectID>{id("binding"), id("generic")}));
    // The type tests are static and work on the number alone, so they need no open package.
    EXPECT_TRUE(MKProjectLayout::isNonUIObejectType(47));
    EXPECT_FALSE(MKProjectLayout::isNonUIObejectType(34));
    EXPECT_EQ(MKProjectLayout::NonUIObjectTypes()->count(), 9u);
}

// The answer depends on the kind of object and, for a control, on its class: a PAVOView takes
// folders and a PAVOButton does not. Of the variants, a window's accepts them and a navigation's
// refuses.
TEST_F(ProjectLayout, FolderAndSubcontrolRules) {
    EXPECT_FALSE(layout->acceptFolders_objType(id("navVariant"), 0));
    EXPECT_FALSE(layout->acceptFolders_objType(id("image"), 0));
    EXPECT_TRUE(layout->acceptFolders_objType(id("uniVariant"), 0));
    EXPECT_TRUE(layout->acceptFolders_objType(id("view"), 0));
    EXPECT_FALSE(layout->acceptFolders_objType(id("button"), 0));
    EXPECT_TRUE(layout->acceptFolders_objType(id("cv"), 0));
    // The class name is passed separately from the object, so a class other than the object's own
    // can be asked about: the PAVOButton is accepted when the name given is PAVOStackView.
    EXPECT_TRUE(layout->controlCanContainsSubcontrols_className_objType(id("button"), "PAVOStackView"_ns, 0));
    // With no class name the type number counts. The same view is refused with 19 and accepted
    // with 0.
    EXPECT_FALSE(layout->controlCanContainsSubcontrols_className_objType(id("view"), nullptr, 19));
    EXPECT_TRUE(layout->controlCanContainsSubcontrols_className_objType(id("view"), nullptr, 0));
}
