// The project's carousel on a fixture project: items of the template filled
// from a data set (or bare without one), the option answers, a tap and the
// end of a user's scroll reaching the script, events passed on from inside
// a reflection, template keys asking for reloads, and the collector while
// items scroll out and after the carousel goes.
#include "list_script_fixture.h"

#include "../support/render_compare.h"

#include "platform/uikit/ReflectionView.h"
#include "views/PAVOCarousel.h"

#include <vector>

using pavo::uikit::TouchPhase;

namespace carousel_script_test {

const std::string kProgram = std::string(R"(
.class Spinner
  .function DidSelectCell nparam=3 ntemp=3
    LOADG r3, "log"
    LOADK r4, "select:"
    ADD r3, r3, r4
    LOADK r5, ""
    ADD r5, r5, r2
    ADD r3, r3, r5
    LOADK r4, "|"
    ADD r3, r3, r4
    STOREG r3, "log"
    STOREG r1, "lastCell"
    RET0
  .end
  .function DidScrollToCell nparam=3 ntemp=3
    LOADG r3, "log"
    LOADK r4, "scrolled:"
    ADD r3, r3, r4
    LOADK r5, ""
    ADD r5, r5, r2
    ADD r3, r3, r5
    LOADK r4, "|"
    ADD r3, r3, r4
    STOREG r3, "log"
    RET0
  .end
)") + list_script_fixture::tappedHandler(1, "lastCell") + R"(.end
.class _Card
.end
.class $CarouselCell
.end
)" + list_script_fixture::kLogMain;

const char *const kProject = R"({"objects": [
  {"ref": "card", "name": "Card", "type": "CUSTOM_VIEW", "parent": "templateViews",
   "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {100, 100}}"},
   "children": [
     {"ref": "face", "name": "Face", "type": "UI_CONTROL",
      "properties": {"CLASS": "UILabel", "GMT_RECT": "{{10, 10}, {80, 80}}", "backgroundObject": "2E8B57FF"}}],
   "exposed": [{"name": "title", "internal": "face", "keypath": "text", "type": 23}]},
  {"ref": "spinner", "name": "Spinner", "type": "UI_CONTROL",
   "properties": {"CLASS": "PAVOCarousel", "GMT_RECT": "{{0, 0}, {320, 200}}", "type": 0,
                  "wrap": false, "carouselItemWidth": 100, "carouselItemHeight": 100, "spacing": 1.1,
                  "fadeLeft": 5, "fadeRight": 5, "fadeRange": 1,
                  "itemBackgroundColorValue": "FFCC00FF", "cellIdentifier": "A",
                  "customViewProperty_title": "B", "CLASS_TEMPLATE_ID": {"$ref": "card"}}}
]})";

class CarouselScript : public list_script_fixture::ListScriptTest {
  protected:
    void SetUp() override {
        BrindleProgramTest::SetUp();
        start(kProject, kProgram, "carousels");
}
Ref<PAVOCarousel> carousel(bool scripted) {
    if (scripted) return scriptedList<PAVOCarousel>("spinner", "Spinner", "card");
    Ref<PAVOCarousel> c = make<PAVOCarousel>("spinner");
    EXPECT_TRUE(c);
    return c;
}
static std::string titleAt(PAVOCarousel *c, NSInteger index) {
    Ref<PAVOCarouselCell> cell = PAVOCarousel::cellInView(c->itemViewAtIndex(index));
    return cell ? text(cell->valueForKey("title"_ns)) : "<no cell>";
}
}
;

// By class with the default properties and no data set: nine items of the
// bare template, the arrangement type 8, each 100 x 100; "fadeLeft" is kept
// negated; the options answer the settings, or the view's default.
TEST_F(CarouselScript, ByClassItShowsNineBareItemsAndAnswersTheOptions) {
    Ref<PAVOCarousel> c = pavo::objc::cast<PAVOCarousel>(PAVOCarousel::alloc()->init());
    Ref<NSMutableDictionary> defaults = PAVOCarousel::defaultProperties();
    EXPECT_EQ(defaults->count(), 19u);
    Ref<NSArray> keys = defaults->allKeys();
    for (NSObject *key : *keys)
        c->setValue_forKey(defaults->objectForKey(key), dynamic_cast<NSString *>(key));
    c->setValue_forKey(NSNumber::numberWithUnsignedInt(package.id("card")), "CLASS_TEMPLATE_ID"_ns);
    showWith(c, 0);
    EXPECT_EQ(c->numberOfItems(), 9);
    EXPECT_EQ(c->type(), 8);
    Ref<PAVOCarouselCell> cell = PAVOCarousel::cellInView(c->itemViewAtIndex(0));
    ASSERT_TRUE(cell && cell->customView());
    EXPECT_EQ(cell->frame().size.width, 100);
    EXPECT_EQ(cell->frame().size.height, 100);
    EXPECT_EQ(text(cell->valueForKey("title"_ns)), "<nil>");

    c->setValue_forKey(NSNumber::numberWithInt(5), "fadeLeft"_ns);
    EXPECT_EQ(c->fadeMin(), -5);
    EXPECT_TRUE(c->valueForKey("fadeLeft"_ns)->isEqual(NSNumber::numberWithDouble(5)));
    c->setValue_forKey(NSNumber::numberWithDouble(2), "spacing"_ns);
    struct Case {
        NSInteger code;
        CGFloat fallback, answer;
    };
    for (const Case &k : {Case{0, 0, 1}, Case{1, 0, 1}, Case{3, 7, 7}, Case{6, 0.3, 0.3}, Case{8, 0, 0.9},
                          Case{9, 0.25, 0.5}, Case{10, 0, -5}, Case{20, 4, 4}})
        EXPECT_NEAR(c->carousel_valueForOption_withDefault(c, k.code, k.fallback), k.answer, 1e-6) << k.code;
}

// Items show their rows; a tap on one fires "DidSelectCell" with its cell
// and index; a drag that ends on an item fires "DidScrollToCell" once its
// settling ends, and a scroll a script starts afterwards reports nothing.
TEST_F(CarouselScript, ATapAndTheEndOfADragReachTheScript) {
    Ref<PAVOCarousel> c = carousel(true);
    showWith(c, 10);
    EXPECT_EQ(c->numberOfItems(), 10);
    EXPECT_EQ(titleAt(c, 0), "b0");
    EXPECT_EQ(titleAt(c, 1), "b1");
    Ref<PAVOCarouselCell> first = PAVOCarousel::cellInView(c->itemViewAtIndex(0));
    EXPECT_NE(first->customView().get(), c->cellView().get()); // a clone

    const CGPoint centre{160, 100};
    pavo::uikit::sendTouch(window, 1, TouchPhase::began, centre);
    pavo::uikit::sendTouch(window, 1, TouchPhase::ended, centre);
    advance(1);
    EXPECT_EQ(log(), "select:0|");
    EXPECT_EQ(BRINDLE_AS_INSTANCE(global("lastCell")), first->brindleInstance());

    clearLog();
    pavo::uikit::sendTouch(window, 1, TouchPhase::began, centre);
    for (int i = 1; i <= 10; ++i) {
        advance(1.0 / 60);
        pavo::uikit::sendTouch(window, 1, TouchPhase::moved, CGPoint{160 - 22.0 * i, 100});
    }
    advance(0.2);
    pavo::uikit::sendTouch(window, 1, TouchPhase::ended, CGPoint{160 - 220, 100});
    advance(2);
    const NSInteger landed = c->currentItemIndex();
    EXPECT_GE(landed, 2);
    EXPECT_EQ(log(), "scrolled:" + std::to_string(landed) + "|");
    c->scrollToItemAtIndex_animated(0, YES);
    advance(2);
    EXPECT_EQ(log(), "scrolled:" + std::to_string(landed) + "|");
}

// Inside a reflection an item's template still passes its events on with
// the item's index; a key naming an exposed property asks for a reload, any
// other key does not.
TEST_F(CarouselScript, EventsComeOutOfReflectionsAndTemplateKeysReload) {
    Ref<PAVOCarousel> c = carousel(true);
    c->setItemHasReflection(YES);
    showWith(c, 6);
    Ref<UIView> third = c->itemViewAtIndex(2);
    ASSERT_TRUE(dynamic_cast<ReflectionView *>(third.get()));
    Ref<PAVOCarouselCell> cell = PAVOCarousel::cellInView(third);
    ASSERT_TRUE(cell && cell->customView());
    brindle_list_t *args = argsList(7);
    cell->customView()->propagateEvent_arg("Tapped"_ns, args);
    EXPECT_EQ(log(), "tapped:7:2|");
    EXPECT_EQ(args->array.count, 3u);
    EXPECT_EQ(BRINDLE_AS_INSTANCE(global("lastCell")), cell->brindleInstance());

    // The throttle runs the first request at once; a second within 0.1 s waits, pending.
    c->setValue_forKey("B"_ns, "customViewProperty_title"_ns);
    c->setValue_forKey("B"_ns, "customViewProperty_title"_ns);
    EXPECT_TRUE(c->listContract().reloadPending());
    advance(0.5);
    c->setValue_forKey("B"_ns, "customViewProperty_subtitle"_ns);
    c->setValue_forKey("B"_ns, "customViewProperty_subtitle"_ns);
    EXPECT_FALSE(c->listContract().reloadPending());
}

// What a person sees: a straight row of cards on the item colour, each
// showing its row, the first at the centre.
TEST_F(CarouselScript, ItemsDrawTheirTemplate) {
    Ref<PAVOCarousel> c = carousel(false);
    showWith(c, 5);
    CGImageRef image = pavo::test::renderView(c.get(), 1);
    EXPECT_TRUE(pavo::test::matchesRenderFixture(image, "carousel_items"));
}

// The collector at its lowest threshold while items scroll out: the items
// in view keep their script instances, and once the carousel lost its
// script side and went, no template instance it made stays.
TEST_F(CarouselScript, ItemsKeepTheirScriptInstancesUnderTheCollectorAndGoWithTheList) {
    std::vector<Weak<NSObject>> made;
    {
        Ref<PAVOCarousel> c = carousel(true);
        showWith(c, 200);
        brindle_gc_setstress(vm, true);
        for (int step = 0; step < 60; ++step) {
            c->setScrollOffset(CGFloat(step) * 2.5);
            c->layoutIfNeeded();
            brindle_gc_collect(vm);
            Ref<NSArray> shown = c->visibleItemViews();
            for (NSObject *v : *shown) {
                Ref<PAVOCarouselCell> cell = PAVOCarousel::cellInView(dynamic_cast<UIView *>(v));
                ASSERT_TRUE(cell && cell->customView()) << step;
                // Asked as the list asks: with the collector paused until the cell keeps it.
                brindle_gc_setenabled(vm, false);
                brindle_value_t value = c->cellInstanceValue(cell);
                brindle_gc_setenabled(vm, true);
                ASSERT_TRUE(brindle_value_isinstance(value)) << step;
                Ref<PAVORuntimeInstance> ri = cell->customView()->runtimeInstance();
                ASSERT_TRUE(ri && ri->instance()) << step;
            }
        }
        for (const Ref<NSObject> &v : c->listContract().allocatedViews())
            made.emplace_back(v.get());
        EXPECT_GT(made.size(), 2u);
        EXPECT_LT(made.size(), 60u); // reused, not one per item
        c->removeFromSuperview();
        c->setRuntimeInstance(nullptr);
        forget("listInstance");
        forget("templateInstance");
        forget("lastCell");
    }
    idle();
    brindle_gc_collect(vm);
    brindle_gc_collect(vm);
    brindle_gc_setstress(vm, false);
    for (const Weak<NSObject> &w : made)
        EXPECT_FALSE(w.lock());
}

} // namespace carousel_script_test
