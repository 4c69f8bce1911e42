// Custom-view templates: their exposed properties and the cache of mapped
// ones, template and instance editing, and loop detection.
#include "project_fixture.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "project/MKObjectIDValue.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectCustomView.h"

#include <vector>

namespace custom_view_test {

using namespace project_test;

// Builds a fresh project for each test with templates nested through instances: the window holds
// inst, an instance of Outer, and Outer holds inner, an instance of Card. Card exposes three
// properties, of which score has no internal object. The control btn belongs to no template and
// serves as the plain counterpart.
class CustomViews : public ::testing::Test {
  protected:
    Package package;
    Ref<MKProject> project;
    void SetUp() override {
        package = makePackage(R"({"objects": [
          {"ref": "card", "name": "Card", "type": "CUSTOM_VIEW", "parent": "templateViews",
           "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {200, 100}}"},
           "children": [{"ref": "title", "name": "Title", "type": "UI_CONTROL", "properties": {"CLASS": "UIView"}}],
           "exposed": [{"name": "heading", "internal": "title", "keypath": "text", "type": 23, "initial": "Hello"},
                       {"name": "score", "type": 5, "initial": 3},
                       {"name": "fade", "internal": "title", "keypath": "alpha", "type": 7}]},
          {"ref": "outer", "name": "Outer", "type": "CUSTOM_VIEW", "parent": "templateViews",
           "children": [{"ref": "inner", "name": "InnerCard", "type": "UI_CONTROL",
                         "properties": {"CLASS": "PAVOView", "CLASS_TEMPLATE_ID": {"$ref": "card"}}}]},
          {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation", "children": [
            {"ref": "inst", "name": "Inst", "type": "UI_CONTROL",
             "properties": {"CLASS": "PAVOView", "CLASS_TEMPLATE_ID": {"$ref": "outer"}}},
            {"ref": "btn", "name": "Btn", "type": "UI_CONTROL", "properties": {"CLASS": "UIView"}}]}
        ]})");
        project = open(package.path);
        // A fatal failure in SetUp keeps the test body from running, so the tests use project
        // without checking it again.
        ASSERT_TRUE(project);
    }
    MKProjectCustomView *views() { return project->customViews(); }
    MKObjectID card() { return package.id("card"); }
    // Null rows and an empty array both come out as an empty list, so a test that must tell them
    // apart checks the array itself.
    static std::vector<std::string> names(NSArray *rows) {
        std::vector<std::string> out;
        for (NSUInteger i = 0; rows && i < rows->count(); ++i)
            out.push_back(
                text(dynamic_cast<NSDictionary *>(rows->objectAtIndex(i))->objectForKey("PROPERTY_NAME"_ns)));
        return out;
    }
};

// Rows by kind, in row order; a template property is not found among the mapped ones.
TEST_F(CustomViews, ExposedPropertiesByKind) {
    // Kind 0 gives every row, kind 1 those mapped to an internal object, kind 2 those of the
    // template itself. Card's score names no internal object, so it appears under 0 and 2 but not
    // under 1.
    EXPECT_EQ(names(views()->exposedPropertiesIn_type_onlyID(card(), 0, NO)),
              (std::vector<std::string>{"heading", "score", "fade"}));
    EXPECT_EQ(names(views()->exposedPropertiesIn_type_onlyID(card(), 1, NO)),
              (std::vector<std::string>{"heading", "fade"}));
    EXPECT_EQ(names(views()->exposedPropertiesIn_type_onlyID(card(), 2, NO)),
              (std::vector<std::string>{"score"}));
    EXPECT_EQ(views()->exposedPropertiesIn_type_onlyID(card(), 1, YES)->count(), 2u);
    // A template that exposes nothing gives an empty array, whereas kMKNoObject gives null.
    EXPECT_EQ(views()->exposedPropertiesIn_type_onlyID(package.id("outer"), 0, NO)->count(), 0u);
    EXPECT_FALSE(views()->exposedPropertiesIn_type_onlyID(kMKNoObject, 0, NO));

    Ref<NSMutableDictionary> heading = views()->infoExposedProperty_in("heading"_ns, card());
    ASSERT_TRUE(heading);
    EXPECT_EQ(text(heading->objectForKey("KEYPATH"_ns)), "text");
    EXPECT_EQ(text(heading->objectForKey("INITIAL_VALUE"_ns)), "Hello");
    // The package names the internal object by its reference "title"; the row holds the numeric ID
    // that the reference was resolved to.
    EXPECT_EQ(dynamic_cast<NSNumber *>(heading->objectForKey("INTERNAL_ID"_ns))->unsignedIntValue(),
              package.id("title"));
    EXPECT_EQ(dynamic_cast<NSNumber *>(heading->objectForKey("TYPE"_ns))->intValue(), 23);
    EXPECT_FALSE(views()->infoExposedProperty_in("score"_ns, card()));
    // No initial value: no key.
    EXPECT_FALSE(views()->infoExposedProperty_in("fade"_ns, card())->objectForKey("INITIAL_VALUE"_ns));

    // The lookup by name does find score, although infoExposedProperty_in does not. Its row ID is
    // therefore the way to the details of a template property.
    MKObjectID scoreRow = views()->IDExposedPropertyFromName_in("score"_ns, card());
    ASSERT_NE(scoreRow, kMKNoObject);
    Ref<NSMutableDictionary> score = views()->infoExposedProperty(scoreRow);
    ASSERT_TRUE(score);
    // The initial value keeps its kind: 3 comes back as a number, as "Hello" came back as text.
    EXPECT_EQ(dynamic_cast<NSNumber *>(score->objectForKey("INITIAL_VALUE"_ns))->intValue(), 3);
    // A property without an internal object still has the INTERNAL_ID key, holding kMKNoObject, so
    // readers must compare the value and not test for the key.
    EXPECT_EQ(dynamic_cast<NSNumber *>(score->objectForKey("INTERNAL_ID"_ns))->unsignedIntValue(),
              kMKNoObject);
    EXPECT_FALSE(views()->infoExposedProperty(99999));
    EXPECT_EQ(views()->IDExposedPropertyFromName_in(nullptr, card()), kMKNoObject);
    EXPECT_EQ(views()->IDExposedPropertyFromName_in("nope"_ns, card()), kMKNoObject);
}

// An edit of the table is seen only after the template's cache entry is reloaded;
// storing inspector settings reloads it.
TEST_F(CustomViews, MappedPropertiesAreCachedUntilReloaded) {
    // This read has to come before the UPDATE, so that the rows are cached while fade still maps
    // to "alpha". The count is 2 because score is not mapped.
    Ref<NSMutableDictionary> first = views()->bindedPropertiesInCustomViewTemplate(card());
    EXPECT_EQ(first->count(), 2u);
    // Plain SQL goes past the cache, which is why the next read still gives "alpha".
    project->sqlExecute("UPDATE CoreCustomViews SET keypath = 'hidden' WHERE property_name = 'fade'", {});
    EXPECT_EQ(text(views()->infoExposedProperty_in("fade"_ns, card())->objectForKey("KEYPATH"_ns)), "alpha");
    views()->reloadBindedPropertiesForCustomViewTemplate(card());
    EXPECT_EQ(text(views()->infoExposedProperty_in("fade"_ns, card())->objectForKey("KEYPATH"_ns)), "hidden");

    MKObjectID fadeRow = views()->IDExposedPropertyFromName_in("fade"_ns, card());
    // Nothing has been stored for this row yet, and that reads as null, not as an empty
    // dictionary.
    EXPECT_FALSE(views()->inspectorSettingsForExposedProperty(fadeRow));
    // A second edit behind the cache's back. The check for "tag" below can pass only if storing
    // the settings reloads the entry; otherwise "hidden" would still be there.
    project->sqlExecute("UPDATE CoreCustomViews SET keypath = 'tag' WHERE property_name = 'fade'", {});
    views()->setInspectorSettings_forExposedProperty_of(
        NSDictionary::dictionaryWithPairs({{"min"_ns.get(), NSNumber::numberWithInt(0).get()}}), fadeRow,
        card());
    Ref<NSObject> stored = views()->inspectorSettingsForExposedProperty(fadeRow);
    // The settings come back as a general object. The cast pointer owns nothing, so stored must
    // outlive it.
    auto *settings = dynamic_cast<NSDictionary *>(stored.get());
    ASSERT_TRUE(settings);
    EXPECT_EQ(dynamic_cast<NSNumber *>(settings->objectForKey("min"_ns))->intValue(), 0);
    EXPECT_EQ(text(views()->infoExposedProperty_in("fade"_ns, card())->objectForKey("KEYPATH"_ns)), "tag");
    // A key that matches no exposed property comes back unchanged.
    EXPECT_EQ(text(views()->inspectorBindablePropertyForKey_in("k"_ns, card())), "k");
}

TEST_F(CustomViews, InstancesNameTheirTemplate) {
    // The instance names the template it refers to directly, Outer, and not Card, which is nested
    // inside it.
    EXPECT_EQ(views()->IDTemplateForViewInstance(package.id("inst")), package.id("outer"));
    EXPECT_TRUE(views()->isCustomViewInstance(package.id("inst")));
    // btn has no CLASS_TEMPLATE_ID, which reads as kMKNoObject and not as an error.
    EXPECT_EQ(views()->IDTemplateForViewInstance(package.id("btn")), kMKNoObject);
    EXPECT_FALSE(views()->isCustomViewInstance(package.id("btn")));
}

// A template containing itself, directly or through another template, or the control, is a loop.
TEST_F(CustomViews, LoopDetection) {
    // Card neither contains itself nor holds btn, so putting it there is allowed. The control
    // title is a child of Card, so the next check finds a loop.
    EXPECT_FALSE(views()->detectLoopsForCustomViewID_inControl(card(), package.id("btn")));
    EXPECT_TRUE(views()->detectLoopsForCustomViewID_inControl(card(), package.id("title")));
    // The search passes through two template references: win holds inst, inst refers to Outer,
    // Outer holds inner, and inner refers to Card. No control is sought, hence kMKNoObject.
    EXPECT_TRUE(
        views()->hierarchyTreeFrom_containsCustomViewID_inControl(package.id("win"), card(), kMKNoObject));
    // Card now holds an instance of Outer, which holds one of Card.
    project->addObject_type_to_at_properties(
        "Loop"_ns, UI_CONTROL, card(), kMKNoObject,
        NSDictionary::dictionaryWithPairs(
            {{"CLASS"_ns.get(), "PAVOView"_ns.get()},
             {"CLASS_TEMPLATE_ID"_ns.get(), NSString::fromUTF8(std::to_string(package.id("outer"))).get()}}));
    // The same question as at the start of the test now has the other answer: Card holds Loop,
    // Loop refers to Outer, and Outer's inner refers back to Card.
    EXPECT_TRUE(views()->detectLoopsForCustomViewID_inControl(card(), package.id("btn")));
    // Two templates naming each other end the search when neither is the one sought.
    MKObjectID lone = views()->newTemplateFor_name_size_in(kMKNoObject, "Lone"_ns, {10, 10}, 0);
    EXPECT_FALSE(views()->detectLoopsForCustomViewID_inControl(lone, package.id("btn")));
    // Starting at Card, the walk enters the circle of Card and Outer while looking for a template
    // that is not in it. It must notice templates it has already visited, or it would not return.
    EXPECT_FALSE(views()->hierarchyTreeFrom_containsCustomViewID_inControl(card(), lone, package.id("btn")));
}

TEST_F(CustomViews, NewTemplatesAndInstancesAndDeletion) {
    // An empty size asks for the default, which the checks below show to be 400 by 300. Naming btn
    // also turns that control into an instance of the new template.
    MKObjectID made = views()->newTemplateFor_name_size_in(package.id("btn"), "Tile"_ns, {0, 0}, 0);
    ASSERT_NE(made, kMKNoObject);
    EXPECT_EQ(project->objectTypeOf(made), uint32_t(CUSTOM_VIEW));
    EXPECT_TRUE(project->is_in(made, project->nodeTemplatesViewsID()));
    EXPECT_EQ(project->classForObjectID(made)->utf8(), "PAVOCustomView");
    Ref<NSMutableDictionary> stored =
        project->propertiesForKeys_forObjectID(NSArray::arrayWithObjects({"GMT_RECT"_ns.get()}), made);
    // An empty rectangle is passed in, so the size expected below is not one supplied by the test.
    CGRect frame =
        controls_frame_for_geometry_key("GMT_RECT"_ns, stored->objectForKey("GMT_RECT"_ns), CGRect{});
    EXPECT_EQ(frame.size.width, 400);
    EXPECT_EQ(frame.size.height, 300);
    // The named control became an instance of it.
    EXPECT_EQ(views()->IDTemplateForViewInstance(package.id("btn")), made);
    EXPECT_TRUE(views()->isCustomViewInstance(package.id("btn")));

    // An instance is a UI_CONTROL that points to its template, not another CUSTOM_VIEW. Its
    // contentSize follows Card's GMT_RECT: {{0, 0}, {200, 100}} gives "{200, 100}".
    MKObjectID copy = views()->newFromTemplate_in_at(card(), package.id("win"), 0);
    ASSERT_NE(copy, kMKNoObject);
    EXPECT_EQ(project->objectTypeOf(copy), uint32_t(UI_CONTROL));
    EXPECT_EQ(views()->IDTemplateForViewInstance(copy), card());
    EXPECT_EQ(text(project->propertyText("contentSize", copy)), "{200, 100}");

    views()->deleteTemplate(made);
    EXPECT_FALSE(project->exists(made));
    // Deleting a template also clears the reference in its instances, so btn no longer names an
    // object that is gone. The instance of Outer keeps its reference.
    EXPECT_EQ(views()->IDTemplateForViewInstance(package.id("btn")), kMKNoObject);
    EXPECT_EQ(views()->IDTemplateForViewInstance(package.id("inst")), package.id("outer"));
}

// Template and other object IDs arrive as numbers from scripts and as text
// from stored projects; both read alike, and what is no ID gives the fallback.
TEST(ObjectIDValue, NumbersAndTheirTextsReadAlike) {
    const uint32_t none = 0xFFFFFFFFu;
    struct Row {
        // The Ref keeps the value alive while the loop passes the bare pointer on.
        Ref<NSObject> value;
        uint32_t expected;
        const char *comment;
    };
    // The fallback is 7 because no readable row expects 7, so that result can only mean the value
    // was refused. At the upper end 4294967295 still fits in 32 bits, while 4294967296 must be
    // refused and not wrapped round to 0. The value -1 reads as 4294967295 in both forms.
    const std::vector<Row> rows = {
        {NSNumber::numberWithInt(400), 400, "a number"},
        {"400"_ns, 400, "its text, as make-project stores it"},
        {" 37\t"_ns, 37, "spaces around the text"},
        {"4294967295"_ns, none, "the largest ID"},
        {NSNumber::numberWithInt(-1), none, "-1 as a number"},
        {"-1"_ns, none, "and as text"},
        {"0"_ns, 0, "zero is an ID"},
        {"4294967296"_ns, 7, "beyond 32 bits"},
        {"12abc"_ns, 7, "text after the digits"},
        {"abc"_ns, 7, "no digits"},
        {""_ns, 7, "empty text"},
        {"0x10"_ns, 7, "not decimal"},
        {nullptr, 7, "nothing"},
        {NSArray::array(), 7, "another kind of value"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(pavo::project::objectIDOf(r.value.get(), 7), r.expected) << r.comment;
}

} // namespace custom_view_test
