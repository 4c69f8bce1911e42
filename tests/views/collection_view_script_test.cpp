// The project's collection view on a fixture project: items from a data set
// through clones of the template instance, the layout keys as the design
// tool sends them, selection, the edit menu's questions and events passed on
// by an item's template reaching the script, and the collector while items
// scroll out and after the collection goes.
#include "list_script_fixture.h"

#include "../support/render_compare.h"

#include "platform/foundation/NSValue.h"
#include "platform/uikit/UIGeometry.h"
#include "views/PAVOCollectionView.h"

#include <vector>

using pavo::uikit::TouchPhase;

namespace collection_view_script_test {

// "Grid" logs what it hears into "log"; "menuAnswer" is what ShouldShowMenu answers.
const std::string kProgram = std::string(R"(
.class Grid
  .function DidSelectCell nparam=4 ntemp=3
    LOADG r4, "log"
    LOADK r5, "select:"
    ADD r4, r4, r5
    LOADK r6, ""
    ADD r6, r6, r3
    ADD r4, r4, r6
    LOADK r5, "|"
    ADD r4, r4, r5
    STOREG r4, "log"
    STOREG r1, "lastCell"
    RET0
  .end
  .function DidDeselectCell nparam=4 ntemp=3
    LOADG r4, "log"
    LOADK r5, "deselect:"
    ADD r4, r4, r5
    LOADK r6, ""
    ADD r6, r6, r3
    ADD r4, r4, r6
    LOADK r5, "|"
    ADD r4, r4, r5
    STOREG r4, "log"
    STOREG r1, "lastCell"
    RET0
  .end
)") + list_script_fixture::tappedHandler(2, "lastCell") + R"(.end
.class Menus
  .function ShouldShowMenu nparam=3 ntemp=1
    LOADG r3, "menuAnswer"
    RET r3
  .end
  .function CanPerformAction nparam=4 ntemp=2
    LOADK r4, "copy:"
    EQ r4, r1, r4
    RET r4
  .end
.end
.class _Tile
.end
.class $CollectionViewCell
.end
)" + list_script_fixture::kLogMain;

const char *const kProject = R"({"objects": [
  {"ref": "tile", "name": "Tile", "type": "CUSTOM_VIEW", "parent": "templateViews",
   "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {96, 60}}"},
   "children": [
     {"ref": "caption", "name": "Caption", "type": "UI_CONTROL",
      "properties": {"CLASS": "UILabel", "GMT_RECT": "{{4, 4}, {88, 52}}", "backgroundObject": "3366CCFF"}}],
   "exposed": [{"name": "title", "internal": "caption", "keypath": "text", "type": 23}]},
  {"ref": "grid", "name": "Grid", "type": "UI_CONTROL",
   "properties": {"CLASS": "PAVOCollectionView", "GMT_RECT": "{{0, 0}, {320, 440}}",
                  "layoutType": 0, "itemSize": "{96, 60}", "minimumInteritemSpacing": 8,
                  "minimumLineSpacing": 8, "sectionInset": "{8, 8, 8, 8}",
                  "cellIdentifier": "A", "customViewProperty_title": "B",
                  "cellBackgroundColorValue": "EEEEEEFF", "CLASS_TEMPLATE_ID": {"$ref": "tile"}}}
]})";

class CollectionScript : public list_script_fixture::ListScriptTest {
  protected:
    void SetUp() override {
        BrindleProgramTest::SetUp();
        start(kProject, kProgram, "collections");
} // namespace collection_view_script_test
// The fixture's grid as the factory makes it, optionally with script
// instances for itself and for a template instance its items clone.
Ref<PAVOCollectionView> collection(bool scripted, const char *scriptClass = "Grid") {
    if (scripted) return scriptedList<PAVOCollectionView>("grid", scriptClass, "tile");
    Ref<PAVOCollectionView> c = make<PAVOCollectionView>("grid");
    EXPECT_TRUE(c);
    return c;
}
static PAVOCollectionViewCell *at(PAVOCollectionView *c, NSInteger item) {
    Ref<UICollectionViewCell> cell =
        c->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(item, 0));
    return dynamic_cast<PAVOCollectionViewCell *>(cell.get());
}
static Ref<NSIndexPath> item(NSInteger n) {
    return NSIndexPath::indexPathForItem_inSection(n, 0);
}
}
;

// The layout keys: every setting is stored before it reaches a layout, so a
// switch between the two layouts keeps them; a layout type other than 0 and
// 1 is stored and only scrolls back; sizes come as text or boxed.
TEST_F(CollectionScript, LayoutSettingsSurviveASwitchOfLayout) {
    Ref<PAVOCollectionView> c = pavo::objc::cast<PAVOCollectionView>(PAVOCollectionView::alloc()->init());
    Ref<NSMutableDictionary> defaults = PAVOCollectionView::defaultProperties();
    Ref<NSArray> keys = defaults->allKeys();
    for (NSObject *key : *keys)
        c->setValue_forKey(defaults->objectForKey(key), dynamic_cast<NSString *>(key));
    auto *balanced = dynamic_cast<UICollectionViewBalancedFlowLayout *>(c->collectionViewLayout().get());
    ASSERT_TRUE(balanced);
    EXPECT_EQ(balanced->minimumInteritemSpacing(), 2);
    EXPECT_EQ(balanced->minimumLineSpacing(), 2);
    CGSize preferred = c->collectionView_layout_preferredSizeForItemAtIndexPath(c, balanced, item(3));
    EXPECT_EQ(preferred.width, 78);
    EXPECT_EQ(preferred.height, 78);

    c->setValue_forKey(NSNumber::numberWithInt(0), "layoutType"_ns);
    c->setValue_forKey("{30, 40}"_ns, "itemSize"_ns);
    c->setValue_forKey(NSValue::valueWithUIEdgeInsets(UIEdgeInsets{1, 2, 3, 4}), "sectionInset"_ns);
    c->setValue_forKey(NSNumber::numberWithInt(1), "layoutType"_ns);
    c->setValue_forKey("{50, 60}"_ns, "itemSize"_ns); // kept while the balanced layout shows
    c->setValue_forKey(NSNumber::numberWithInt(1), "scrollDirection"_ns);
    c->setValue_forKey(NSNumber::numberWithInt(0), "layoutType"_ns);
    auto *flow = dynamic_cast<UICollectionViewFlowLayout *>(c->collectionViewLayout().get());
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->itemSize().width, 50);
    EXPECT_EQ(flow->itemSize().height, 60);
    EXPECT_EQ(flow->minimumLineSpacing(), 2);
    EXPECT_EQ(flow->sectionInset().left, 2);
    EXPECT_EQ(flow->sectionInset().right, 4);
    EXPECT_EQ(flow->scrollDirection(), UICollectionViewScrollDirectionHorizontal);

    // A number is no size; a boxed size is the same as its text.
    c->setValue_forKey(NSNumber::numberWithInt(12), "itemSize"_ns);
    EXPECT_EQ(c->itemSize().width, 50);
    c->setValue_forKey(NSValue::valueWithCGSize(CGSizeMake(30, 40)), "itemSize"_ns);
    EXPECT_TRUE(NSStringFromCGSize(c->itemSize())->isEqual("{30, 40}"_ns));

    c->setContentOffset(CGPointMake(0, 30));
    c->setValue_forKey(NSNumber::numberWithInt(5), "layoutType"_ns);
    EXPECT_EQ(c->collectionViewLayout().get(), flow);
    EXPECT_EQ(c->contentOffset().y, 0);
    EXPECT_TRUE(c->valueForKey("layoutType"_ns)->isEqual(NSNumber::numberWithInt(5)));
}

// Bound to a data set, each item is a clone of the template instance filled
// from its row; a tap reaches "DidSelectCell" with the item's cell, and a
// deselection of an item that scrolled away passes a null cell.
TEST_F(CollectionScript, ItemsAreFilledClonesAndSelectionReachesTheScript) {
    Ref<PAVOCollectionView> c = collection(true);
    showWith(c.get(), 60);
    EXPECT_EQ(c->numberOfItemsInSection(0), 60);
    auto *flowLayout = dynamic_cast<UICollectionViewFlowLayout *>(c->collectionViewLayout().get());
    ASSERT_TRUE(flowLayout);
    EXPECT_EQ(flowLayout->minimumLineSpacing(), 8);
    EXPECT_EQ(flowLayout->sectionInset().top, 8);
    PAVOCollectionViewCell *cell = at(c, 4);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->customView());
    EXPECT_NE(cell->customView().get(), c->cellView().get());
    EXPECT_EQ(text(cell->identifier()), "a4");
    EXPECT_EQ(text(cell->valueForKey("title"_ns)), "b4");
    ASSERT_TRUE(cell->customView()->runtimeInstance());
    // Three items a line, 96 + 8 apart, lines 68 apart: item 4 is the second of line two.
    EXPECT_EQ(cell->frame().origin.x, 8 + 96 + 8);
    EXPECT_EQ(cell->frame().origin.y, 8 + 60 + 8);

    const CGPoint centre{cell->frame().origin.x + 40, cell->frame().origin.y + 30};
    pavo::uikit::sendTouch(window, 1, TouchPhase::began, centre);
    pavo::uikit::sendTouch(window, 1, TouchPhase::ended, centre);
    EXPECT_EQ(log(), "select:4|");
    brindle_value_t shown = c->cellInstanceValue(cell);
    ASSERT_TRUE(brindle_value_isinstance(shown));
    EXPECT_EQ(BRINDLE_AS_INSTANCE(global("lastCell")), BRINDLE_AS_INSTANCE(shown));
    EXPECT_EQ(std::string(BRINDLE_AS_INSTANCE(shown)->instance_class->identifier), "$CollectionViewCell");
    EXPECT_EQ(cell->customView()->alpha(), 0.5); // dimmed while selected

    // Scrolled far away, the selected item has no cell: the script gets null.
    c->setContentOffset(CGPointMake(0, 1000));
    clearLog();
    c->collectionView_didDeselectItemAtIndexPath(c, item(4));
    EXPECT_EQ(log(), "deselect:4|");
    EXPECT_TRUE(brindle_value_isnull(global("lastCell")));
}

// The edit menu: without closures the stored flags decide (the mask 2 lets
// only "copy:" through, "select:" never); a ShouldShowMenu closure decides
// by its answer read as a Bool.
TEST_F(CollectionScript, TheEditMenuAsksTheScriptOrTheStoredFlags) {
    Ref<PAVOCollectionView> c = collection(false);
    c->setValue_forKey(NSNumber::numberWithInt(2), "canPerformAction"_ns);
    EXPECT_FALSE(c->collectionView_shouldShowMenuForItemAtIndexPath(c, item(0)));
    for (const char *action : {"cut:", "copy:", "paste:", "select:"})
        EXPECT_EQ(c->collectionView_canPerformAction_forItemAtIndexPath_withSender(c, SEL(action), item(0),
                                                                                   nullptr),
                  std::string(action) == "copy:")
            << action;
    c->setValue_forKey(NSNumber::numberWithBool(YES), "shouldShowMenu"_ns);
    EXPECT_TRUE(c->collectionView_shouldShowMenuForItemAtIndexPath(c, item(0)));

    Ref<PAVOCollectionView> asked = collection(true, "Menus");
    struct Answer {
        brindle_value_t value;
        bool shows;
    };
    const Answer answers[] = {{brindle_value_from_int(1), true},
                              {brindle_value_from_bool(true), true},
                              {brindle_value_from_null(), false},
                              {brindle_value_from_int(0), false}};
    for (const Answer &a : answers) {
        brindle_vm_setvalue(vm, "menuAnswer", a.value);
        EXPECT_EQ(asked->collectionView_shouldShowMenuForItemAtIndexPath(asked, item(2)), a.shows);
    }
    brindle_gc_setenabled(vm, false);
    brindle_value_t no = bridge_objc2brindle_gcsafe(vm, "false"_ns, bridge_type_tag(23));
    brindle_vm_setvalue(vm, "menuAnswer", no);
    brindle_gc_setenabled(vm, true);
    EXPECT_FALSE(asked->collectionView_shouldShowMenuForItemAtIndexPath(asked, item(2)));
    EXPECT_TRUE(asked->collectionView_canPerformAction_forItemAtIndexPath_withSender(asked, SEL("copy:"),
                                                                                     item(2), nullptr));
    EXPECT_FALSE(asked->collectionView_canPerformAction_forItemAtIndexPath_withSender(asked, SEL("cut:"),
                                                                                      item(2), nullptr));
}

// An event an item's template passes on with (7) reaches the collection's
// closure as (7, cell, section, item); the script's list keeps the
// appended values. A data set's update of one row refills that item only.
TEST_F(CollectionScript, ItemEventsAndRowUpdatesReachTheirItem) {
    Ref<PAVOCollectionView> c = collection(true);
    Ref<PAVOInMemoryDataSet> rows = showWith(c.get(), 12);
    PAVOCollectionViewCell *cell = at(c, 5);
    ASSERT_TRUE(cell);
    brindle_list_t *args = argsList(7);
    cell->customView()->propagateEvent_arg("Tapped"_ns, args);
    EXPECT_EQ(log(), "tapped:7:5|");
    EXPECT_EQ(args->array.count, 4u);
    EXPECT_EQ(BRINDLE_AS_INSTANCE(global("lastCell")), cell->brindleInstance());

    Ref<UICollectionViewCell> other = c->cellForItemAtIndexPath(item(6));
    rows->setValue_forRow_column("changed"_ns, 5, 1);
    c->dataSetUpdateItemAction_indexPath(rows, item(5));
    EXPECT_EQ(text(at(c, 5)->valueForKey("title"_ns)), "changed");
    EXPECT_EQ(c->cellForItemAtIndexPath(item(6)).get(), other.get());
    c->dataSetUpdateItemAction_indexPath(rows, item(99)); // past the end: nothing
    c->dataSetUpdateItemAction_indexPath(rows, nullptr);
}

// What a person sees: three tiles a line on the cell colour, each showing its row.
TEST_F(CollectionScript, ItemsDrawTheirTemplate) {
    Ref<PAVOCollectionView> c = collection(false);
    c->setFrame(CGRect{{0, 0}, {320, 160}});
    showWith(c.get(), 5);
    CGImageRef image = pavo::test::renderView(c.get(), 1);
    EXPECT_TRUE(pavo::test::matchesRenderFixture(image, "collection_view_items"));
}

// The collector at its lowest threshold while items scroll out: every item
// on screen keeps its cell's and its template's script instances, and once
// the collection has lost its script side and gone, nothing it made stays.
TEST_F(CollectionScript, ItemsKeepTheirScriptInstancesUnderTheCollectorAndGoWithTheList) {
    std::vector<Weak<NSObject>> made;
    {
        Ref<PAVOCollectionView> c = collection(true);
        showWith(c.get(), 600);
        brindle_gc_setstress(vm, true);
        for (int frame = 0; frame < 90; ++frame) {
            c->setContentOffset(CGPointMake(0, frame * 130.0));
            brindle_gc_collect(vm);
            Ref<NSArray> shown = c->visibleCells();
            for (NSObject *v : *shown) {
                auto *cell = dynamic_cast<PAVOCollectionViewCell *>(v);
                ASSERT_TRUE(cell && cell->customView());
                // Asked as the list asks: with the collector paused until the cell keeps it.
                brindle_gc_setenabled(vm, false);
                brindle_value_t value = c->cellInstanceValue(cell);
                brindle_gc_setenabled(vm, true);
                ASSERT_TRUE(brindle_value_isinstance(value)) << "frame " << frame;
                Ref<PAVORuntimeInstance> ri = cell->customView()->runtimeInstance();
                ASSERT_TRUE(ri && ri->instance()) << "frame " << frame;
                EXPECT_EQ(std::string(ri->instance()->instance_class->identifier), "_Tile");
            }
        }
        for (const Ref<NSObject> &v : c->listContract().allocatedViews())
            made.emplace_back(v.get());
        EXPECT_GT(made.size(), 10u);
        EXPECT_LT(made.size(), 60u); // reused, not one per item
        c->removeFromSuperview();
        c->setRuntimeInstance(nullptr);
        forget("listInstance");
        forget("templateInstance");
    }
    idle();
    brindle_gc_collect(vm);
    brindle_gc_collect(vm);
    brindle_gc_setstress(vm, false);
    for (const Weak<NSObject> &w : made)
        EXPECT_FALSE(w.lock());
}

} // namespace collection_view_script_test
