// The project's page container on a fixture project: one page per row of a
// data set through template instances, the reuse queue after the user's
// turns, programmatic jumps, the page view controller made anew with every
// remembered key, events passed on by a page's template, and the collector
// while pages turn and after the container goes.
#include "list_script_fixture.h"

#include "../support/render_compare.h"

#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassRecord.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOPageContainer.h"

#include <algorithm>
#include <vector>

namespace page_container_script_test {

// "DidSelectCell" answers its receiver, as a handler may; the answer of an
// event nobody asks is not kept.
const std::string kProgram = std::string(R"(
.class Pager
  .function DidSelectCell nparam=3 ntemp=3
    LOADG r3, "log"
    LOADK r4, "page:"
    ADD r3, r3, r4
    LOADK r5, ""
    ADD r5, r5, r2
    ADD r3, r3, r5
    LOADK r4, "|"
    ADD r3, r3, r4
    STOREG r3, "log"
    STOREG r1, "lastPage"
    RET r0
  .end
)") + list_script_fixture::tappedHandler(1, "lastPage") + R"(.end
.class _Page
.end
.class $PageContainerCell
.end
)" + list_script_fixture::kLogMain;

const char *const kProject = R"({"objects": [
  {"ref": "page", "name": "Page", "type": "CUSTOM_VIEW", "parent": "templateViews",
   "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {300, 250}}"},
   "children": [
     {"ref": "heading", "name": "Heading", "type": "UI_CONTROL",
      "properties": {"CLASS": "UILabel", "GMT_RECT": "{{20, 20}, {260, 80}}", "backgroundObject": "CC6633FF"}}],
   "exposed": [{"name": "title", "internal": "heading", "keypath": "text", "type": 23}]},
  {"ref": "pages", "name": "Pages", "type": "UI_CONTROL",
   "properties": {"CLASS": "PAVOPageContainer", "navigationStyle": 1, "GMT_RECT": "{{0, 0}, {300, 250}}",
                  "backgroundObject": "FFFFFFFF", "cellIdentifier": "A", "customViewProperty_title": "B",
                  "CLASS_TEMPLATE_ID": {"$ref": "page"}}}
]})";

class PagesScript : public list_script_fixture::ListScriptTest {
  protected:
    void SetUp() override {
        BrindleProgramTest::SetUp();
        start(kProject, kProgram, "pages");
}
Ref<PAVOPageContainer> container(bool scripted, const char *scriptClass = "Pager") {
    if (scripted) return scriptedList<PAVOPageContainer>("pages", scriptClass);
    Ref<PAVOPageContainer> c = make<PAVOPageContainer>("pages");
    EXPECT_TRUE(c);
    return c;
}
// Binds rows, shows the container and lets the throttled reload run.
void showWith(PAVOPageContainer *c, NSInteger rows) {
    ListScriptTest::showWith(c, rows, false);
}
static void turnForward(PAVOPageContainer *c) {
    ASSERT_TRUE(c->pageViewController()->turnPage(UIPageViewControllerNavigationDirectionForward));
    advance(1);
}
static std::string shownTitle(PAVOPageContainer *c) {
    auto *page = dynamic_cast<PAVOCustomView *>(c->selectedPage().get());
    return page ? text(page->valueForKey("title"_ns)) : "<none>";
}
}
;

// By class with the default properties: 300 x 250, white, the page-scroll
// style and no data set, so one page whose template shows the stored key
// path text itself.
TEST_F(PagesScript, ByClassItShowsOnePageOfStoredText) {
    Ref<PAVOPageContainer> c = pavo::objc::cast<PAVOPageContainer>(PAVOPageContainer::alloc()->init());
    pavo::bridge::setObjectIDOf(c, package.id("pages"));
    Ref<NSMutableDictionary> defaults = PAVOPageContainer::defaultProperties();
    // The frame key goes to the frame, as the factory applies it.
    c->setFrame(dynamic_cast<NSValue *>(defaults->objectForKey(pavo::views::frameKey()))->CGRectValue());
    defaults->removeObjectForKey(pavo::views::frameKey());
    Ref<NSArray> keys = defaults->allKeys();
    for (NSObject *key : *keys)
        c->setValue_forKey(defaults->objectForKey(key), dynamic_cast<NSString *>(key));
    c->setValue_forKey(NSNumber::numberWithUnsignedInt(package.id("page")), "CLASS_TEMPLATE_ID"_ns);
    showWith(c, 0);
    EXPECT_EQ(c->frame().size.width, 300);
    EXPECT_EQ(c->frame().size.height, 250);
    ASSERT_TRUE(c->pageViewController());
    EXPECT_EQ(c->pageViewController()->getClass()->name(), std::string("PAVOPageScrollViewController"));
    EXPECT_EQ(c->loadedPageIndexes(), std::vector<NSInteger>{0});
    EXPECT_EQ(shownTitle(c), "B");
    EXPECT_FALSE(c->pageViewController()->turnPage(UIPageViewControllerNavigationDirectionForward));
}

// Turned by the user page by page from 0 to 3 over five rows: pages 0 and 1
// went back to the queue, only 2, 3 and 4 stay loaded, the last
// "DidSelectCell" came with 3, and "selectedIndex" reads 3.
TEST_F(PagesScript, TurnsByTheUserQueueFarPagesForReuse) {
    Ref<PAVOPageContainer> c = container(true);
    showWith(c, 5);
    EXPECT_EQ(shownTitle(c), "b0");
    for (int i = 0; i < 3; ++i)
        turnForward(c);
    // Only the shown page and its neighbours stay; the others wait in the queue.
    const std::vector<NSInteger> loaded = c->loadedPageIndexes();
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), 3), loaded.end());
    for (NSInteger index : loaded)
        EXPECT_TRUE(index >= 2 && index <= 4) << "page " << index << " is still loaded";
    EXPECT_GE(c->reusablePageCount(), 1u);
    EXPECT_EQ(c->selectedIndex(), 3u);
    EXPECT_EQ(log(), "page:1|page:2|page:3|");
    EXPECT_EQ(shownTitle(c), "b3");
    brindle_value_t page = global("lastPage");
    ASSERT_TRUE(brindle_value_isinstance(page));
    EXPECT_EQ(std::string(BRINDLE_AS_INSTANCE(page)->instance_class->identifier), "$PageContainerCell");
    // A reused page shows its new row.
    c->goToPageAtIndex_animated(0, NO);
    EXPECT_EQ(shownTitle(c), "b0");
}

// "selectedItemIndex": a jump of several pages shows the target's
// neighbour first, without animation and without "DidSelectCell"; an index
// past the rows is stored but shows page 0; the stored value again does nothing.
TEST_F(PagesScript, SelectedItemIndexJumpsWithoutTheScriptHearing) {
    Ref<PAVOPageContainer> c = container(true);
    showWith(c, 5);
    c->setValue_forKey(NSNumber::numberWithInt(4), "selectedItemIndex"_ns);
    EXPECT_EQ(c->selectedIndex(), 4u);
    EXPECT_EQ(shownTitle(c), "b4");
    EXPECT_FALSE(c->pageViewController()->isTransitioning());
    EXPECT_EQ(log(), "");
    for (NSInteger index : c->loadedPageIndexes())
        EXPECT_GE(index, 2) << "page " << index << " should be queued";

    c->setValue_forKey(NSNumber::numberWithInt(9), "selectedItemIndex"_ns);
    EXPECT_EQ(c->selectedIndex(), 0u);
    EXPECT_TRUE(c->valueForKey("selectedItemIndex"_ns)->isEqual(NSNumber::numberWithInt(9)));
    c->goToPageAtIndex_animated(2, NO);
    c->setValue_forKey(NSNumber::numberWithInt(9), "selectedItemIndex"_ns);
    EXPECT_EQ(c->selectedIndex(), 2u);
}

// A change of style makes a page-curl controller at the next reload, with
// every key given before (the orientation among them); the respawn
// question answers the style once.
TEST_F(PagesScript, ANewStyleGetsEveryRememberedKey) {
    Ref<PAVOPageContainer> c = container(false);
    showWith(c, 3);
    EXPECT_TRUE(c->autoRespawnProperties());
    EXPECT_FALSE(c->autoRespawnProperties());
    c->setValue_forKey(NSNumber::numberWithInt(1), "navigationOrientation"_ns);
    c->setValue_forKey(NSNumber::numberWithBool(YES), "doubleSided"_ns);
    c->setValue_forKey(NSNumber::numberWithInt(0), "navigationStyle"_ns);
    advance(0.5);
    Ref<UIPageViewController> curl = c->pageViewController();
    ASSERT_TRUE(curl);
    EXPECT_EQ(curl->getClass()->name(), std::string("PAVOPageCurlViewController"));
    EXPECT_EQ(curl->transitionStyle(), UIPageViewControllerTransitionStylePageCurl);
    EXPECT_EQ(curl->navigationOrientation(), UIPageViewControllerNavigationOrientationVertical);
    EXPECT_TRUE(curl->isDoubleSided());
    Ref<NSSet> respawn = c->autoRespawnProperties();
    ASSERT_TRUE(respawn);
    EXPECT_TRUE(respawn->containsObject("navigationStyle"_ns));
    EXPECT_EQ(shownTitle(c), "b0");
}

// An event a page's template passes on with (7) arrives as (7, page, index);
// new values alone change no page, a finished run reloads them.
TEST_F(PagesScript, PageEventsAndDataSetRunsReachThePages) {
    Ref<PAVOPageContainer> c = container(true);
    Ref<PAVOInMemoryDataSet> rows = grid(4);
    window->addSubview(c);
    c->setDataSet(rows);
    advance(0.5);
    c->setValue_forKey(NSNumber::numberWithInt(2), "selectedItemIndex"_ns);
    auto *page = dynamic_cast<PAVOCustomView *>(c->selectedPage().get());
    ASSERT_TRUE(page);
    brindle_list_t *args = argsList(7);
    page->propagateEvent_arg("Tapped"_ns, args);
    EXPECT_EQ(log(), "tapped:7:2|");
    EXPECT_EQ(args->array.count, 3u);

    rows->setValue_forRow_column("fresh"_ns, 2, 1);
    rows->callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, rows, NO);
    advance(0.5);
    EXPECT_EQ(shownTitle(c), "b2");
    rows->callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, rows, NO);
    advance(0.5);
    EXPECT_EQ(shownTitle(c), "fresh"); // the reload keeps the page last shown
}

// What a person sees: the page's template over the container's white, with
// the page dots of the scroll style along the bottom.
TEST_F(PagesScript, APageDrawsItsTemplate) {
    Ref<PAVOPageContainer> c = container(false);
    showWith(c, 3);
    c->layoutIfNeeded();
    CGImageRef image = pavo::test::renderView(c.get(), 1);
    EXPECT_TRUE(pavo::test::matchesRenderFixture(image, "page_container_page"));
}

// The collector at its lowest threshold while the user turns pages: the
// shown page keeps its script instances; once the container lost its
// script side and went, neither it nor any page or template instance it
// made stays, though its script closure ran on every turn.
TEST_F(PagesScript, PagesKeepTheirScriptInstancesUnderTheCollectorAndGoWithTheList) {
    std::vector<Weak<NSObject>> made;
    Weak<NSObject> containerGone;
    {
        Ref<PAVOPageContainer> c = container(true);
        containerGone = Weak<NSObject>(c.get());
        showWith(c, 12);
        brindle_gc_setstress(vm, true);
        for (int i = 0; i < 8; ++i) {
            turnForward(c);
            brindle_gc_collect(vm);
            auto *shown = dynamic_cast<PAVOCustomView *>(c->selectedPage().get());
            ASSERT_TRUE(shown && shown->runtimeInstance() && shown->runtimeInstance()->instance()) << i;
            brindle_gc_setenabled(vm, false);
            brindle_value_t page =
                c->cellInstanceValue(c->pageViewController()->viewControllers()->objectAtIndex(0));
            brindle_gc_setenabled(vm, true);
            ASSERT_TRUE(brindle_value_isinstance(page)) << i;
        }
        EXPECT_EQ(c->selectedIndex(), 8u);
        EXPECT_NE(log().find("page:8|"), std::string::npos) << log();
        for (const Ref<NSObject> &v : c->listContract().allocatedViews())
            made.emplace_back(v.get());
        EXPECT_LE(made.size(), 7u); // a few pages, not one per row
        c->removeFromSuperview();
        c->setRuntimeInstance(nullptr);
        forget("listInstance");
        forget("lastPage");
    }
    advance(1); // delayed reloads and page turns hold the container until they run
    idle();
    brindle_gc_collect(vm);
    brindle_gc_collect(vm);
    brindle_gc_setstress(vm, false);
    EXPECT_FALSE(containerGone.lock());
    for (const Weak<NSObject> &w : made)
        EXPECT_FALSE(w.lock());
}

} // namespace page_container_script_test
