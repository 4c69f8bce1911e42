// A segmented control made from a project whose "items" store the object IDs
// of its item subnodes: the segments follow the stored items, and the object
// factory hands a script the live item of such an ID.
#include "running_project_fixture.h"

#include "project/MKProjectControls.h"
#include "views/PAVOSegmentedControl.h"

#include <string>

namespace segmented_control_stored_items_test {

// "items" lists the two items, a control that is no item, the control
// itself, a missing object and text; only the two items become segments.
const char *const kProject = R"({"objects": [
  {"ref": "win", "name": "Win", "type": "LOGICAL_WINDOW", "parent": "navigation"},
  {"ref": "seg", "name": "Seg", "type": "UI_CONTROL", "parent": "win",
   "properties": {"CLASS": "PAVOSegmentedControl", "GMT_RECT": "{{0, 0}, {200, 29}}", "selectedSegmentIndex": 1,
                  "items": [{"$ref": "one"}, {"$ref": "label"}, {"$ref": "two"}, {"$ref": "seg"}, {"$ref": "loop"},
                            4242, "one"]},
   "children": [
     {"ref": "one", "name": "One", "type": "CONTROL_SUBNODE",
      "properties": {"CLASS": "PAVOSegmentedControlItem", "title": "Apple", "width": 60}},
     {"ref": "two", "name": "Two", "type": "CONTROL_SUBNODE",
      "properties": {"CLASS": "PAVOSegmentedControlItem", "title": "Pear", "enabled": false}},
     {"ref": "loop", "name": "Loop", "type": "CONTROL_SUBNODE",
      "properties": {"CLASS": "PAVOSegmentedControl", "items": [{"$ref": "loop"}]}},
     {"ref": "label", "name": "Label", "type": "UI_CONTROL", "properties": {"CLASS": "UILabel"}}]}
]})";

class StoredItems : public views_test::RunningProjectTest {
  protected:
    void SetUp() override {
        BrindleProgramTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start(kProject, "segments", ".function main nparam=1\n  RET0\n.end\n"));
    }
    static std::string title(PAVOSegmentedControl *c, NSUInteger i) {
        Ref<NSString> t = c->titleForSegmentAtIndex(i);
        return t ? t->utf8() : "<nil>";
    }
};

// The stored items become the segments with their stored values, and the
// stored selection names one of them; nothing else listed is made.
TEST_F(StoredItems, TheStoredSubnodeItemsBecomeTheSegments) {
    Ref<NSObject> made = project->controls()->newInstanceOf_runtime(package.id("seg"), nullptr);
    auto *seg = dynamic_cast<PAVOSegmentedControl *>(made.get());
    ASSERT_TRUE(seg);
    ASSERT_EQ(seg->numberOfSegments(), 2u);
    ASSERT_EQ(seg->items()->count(), 2u);
    EXPECT_EQ(title(seg, 0), "Apple");
    EXPECT_EQ(title(seg, 1), "Pear");
    EXPECT_EQ(seg->widthForSegmentAtIndex(0), 60);
    EXPECT_TRUE(seg->isEnabledForSegmentAtIndex(0));
    EXPECT_FALSE(seg->isEnabledForSegmentAtIndex(1));
    EXPECT_EQ(seg->selectedSegmentIndex(), 1);

    // Given again, the same IDs give the same items rather than new ones.
    Ref<NSObject> first(seg->items()->objectAtIndex(0));
    seg->setItems(seg->items());
    EXPECT_EQ(seg->items()->objectAtIndex(0), first.get());
    seg->setValue_forKey(NSArray::arrayWithObjects({NSNumber::numberWithUnsignedInt(package.id("two")),
                                                    NSNumber::numberWithUnsignedInt(package.id("one"))}),
                         "items"_ns);
    EXPECT_EQ(title(seg, 0), "Pear");
    EXPECT_EQ(seg->items()->objectAtIndex(1), first.get());
}

// A script that creates an item's ID inside the control gets the item the
// control shows, so its script instance hears that segment's "Action".
TEST_F(StoredItems, TheObjectFactoryHandsOutTheLiveItem) {
    Ref<NSObject> made = project->controls()->newInstanceOf_runtime(package.id("seg"), nullptr);
    auto *seg = dynamic_cast<PAVOSegmentedControl *>(made.get());
    ASSERT_TRUE(seg);
    Ref<NSString> error;
    Ref<NSObject> item = app->createObjectWithID_container_error(package.id("two"), seg, &error);
    EXPECT_EQ(item.get(), seg->items()->objectAtIndex(1));
    EXPECT_FALSE(seg->instanceForChildID(package.id("label")));
}

} // namespace segmented_control_stored_items_test
