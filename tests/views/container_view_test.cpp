// The container view made from a fixture project: the template it hosts,
// the exposed properties filled from the stored key paths or from a row of
// its data set, the throttle on refills, content sizing, touches that pass
// through and inherited values.
#include "../brindle/brindle_test_util.h"
#include "../project/project_fixture.h"

#include "app/PAVOApplication.h"
#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVORuntime.h"
#include "bridge/bridge.h"
#include "data/PAVOInMemoryDataSet.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProjectControls.h"
#include "views/PAVOSafeView.h"
#include "views/PAVOView.h"

namespace container_view_test {

// The template's one control: a text.
class CTLabel : public UIView {
    PAVO_OBJC_CLASS(CTLabel, UIView)
  public:
    CTLabel() = default;
    static void registerClass(pavo::objc::ClassBuilder<CTLabel> &b) {
        b.property("text", &CTLabel::text, &CTLabel::setText);
    }
    Ref<NSString> text() const { return text_; }
    void setText(NSString *t) { text_ = t; }

  private:
    Ref<NSString> text_;
};
PAVO_OBJC_REGISTER(CTLabel)

const char *const kProject = R"({"objects": [
  {"ref": "card", "name": "Card", "type": "CUSTOM_VIEW", "parent": "templateViews",
   "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {200, 100}}"},
   "children": [
     {"ref": "title", "name": "Title", "type": "UI_CONTROL",
      "properties": {"CLASS": "CTLabel", "GMT_RECT": "{{10, 10}, {100, 20}}"}}],
   "exposed": [{"name": "heading", "internal": "title", "keypath": "text", "type": 23, "initial": "Hello"}]},
  {"ref": "holder", "name": "Holder", "type": "UI_CONTROL",
   "properties": {"CLASS": "PAVOView", "GMT_RECT": "{{0, 0}, {300, 150}}", "autoContentSize": 1,
                  "CLASS_TEMPLATE_ID": {"$ref": "card"}, "customViewProperty_heading": "city"}}
]})";

class ContainerView : public BrindleProgramTest {
  protected:
    project_test::Package package;
    Ref<MKProject> project;
    Ref<PAVOApplication> app;
    Ref<UIWindow> window;

    void SetUp() override {
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        bridge_register_objc_class(vm);
        app = PAVOApplication::alloc();
        app->setVm(vm);
        UIApplication::setSharedApplication(app);
        package = project_test::makePackage(kProject);
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
        app->setProject(project);
        ASSERT_TRUE(run(".function main nparam=1\n  RET0\n.end\n"));
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        app->setProject(nullptr);
        UIApplication::setSharedApplication(nullptr);
        project = nullptr;
        BrindleProgramTest::TearDown();
        app->setVm(nullptr);
    }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    Ref<PAVOView> make() {
        Ref<NSObject> made = project->controls()->newInstanceOf_runtime(package.id("holder"), nullptr);
        return Ref<PAVOView>(dynamic_cast<PAVOView *>(made.get()));
    }
    static std::string heading(PAVOView *v) {
        Ref<NSObject> value = v->valueForKey("heading"_ns);
        auto *s = dynamic_cast<NSString *>(value.get());
        return s ? s->utf8() : "<none>";
    }
    static Ref<PAVOInMemoryDataSet> cities() {
        Ref<PAVOInMemoryDataSet> g = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(3, 1);
        g->setColumnName_forColumn("city"_ns, 0);
        g->setValue_forRow_column("Lyon"_ns, 0, 0);
        g->setValue_forRow_column("Oslo"_ns, 1, 0);
        g->setValue_forRow_column("Rome"_ns, 2, 0);
        return g;
    }
};

// Made by the factory it hosts the template; without a data set each exposed
// property shows the stored key path itself; in fixed mode the template and
// the content take the frame.
TEST_F(ContainerView, ItHostsTheTemplateAndShowsStoredTextWithoutData) {
    Ref<PAVOView> v = make();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->customView());
    EXPECT_EQ(v->customView()->superview(), v.get());
    EXPECT_EQ(heading(v), "city");
    EXPECT_EQ(v->customViewTemplateID(), package.id("card"));
    Ref<NSArray> dyn = v->dynamicProperties();
    ASSERT_TRUE(dyn);
    EXPECT_EQ(dyn->count(), 1u);
    EXPECT_TRUE(v->dynamicPropertyForKey("heading"_ns));
    EXPECT_FALSE(v->dynamicPropertyForKey("nothing"_ns));
    v->setFrame(CGRect{{0, 0}, {320, 200}});
    EXPECT_EQ(v->contentSize().width, 320);
    EXPECT_EQ(v->contentSize().height, 200);
    EXPECT_EQ(v->customView()->frame().size.height, 200);
    v->setValue_forKey(NSNumber::numberWithUnsignedInt(PAVOView::kNone), "CLASS_TEMPLATE_ID"_ns);
    EXPECT_FALSE(v->customView());
}

// The container lays its own flexbox layout out in each mode: manual at the
// content size, fixed at its bounds, flex with the height left to the
// content (at least the frame); its stored width and height stay as they were.
TEST_F(ContainerView, EachContentModeLaysTheTemplateOut) {
    using pavo::flex::Length;
    struct Case {
        NSInteger mode;
        CGSize content; // the content size set before the layout (manual)
        CGSize templateSize, contentAfter;
    } cases[] = {
        {0, {500, 600}, {500, 400}, {500, 600}},
        {1, {0, 0}, {300, 400}, {300, 150}},
        {2, {0, 0}, {300, 400}, {300, 400}},
    };
    for (const Case &c : cases) {
        Ref<PAVOView> v = make();
        ASSERT_TRUE(v && v->customView());
        window->addSubview(v);
        v->setAutoContentSize(c.mode);
        if (c.mode == 0) v->setValue_forKey(NSValue::valueWithCGSize(c.content), "contentSize"_ns);
        v->flexLayout()->setIsEnabled(YES);
        FlexLayout *inner = v->customView()->flexLayout();
        inner->setIsEnabled(YES);
        inner->setLength(FlexLengthSlot::Height, Length::points(400));
        const Length before = v->flexLayout()->length(FlexLengthSlot::Width);
        v->setNeedsLayout();
        v->layoutIfNeeded();
        const CGRect t = v->customView()->frame();
        EXPECT_EQ(t.size.width, c.templateSize.width) << c.mode;
        EXPECT_EQ(t.size.height, c.templateSize.height) << c.mode;
        EXPECT_EQ(v->contentSize().width, c.contentAfter.width) << c.mode;
        EXPECT_EQ(v->contentSize().height, c.contentAfter.height) << c.mode;
        EXPECT_EQ(v->frame().size.width, 300) << c.mode;
        EXPECT_EQ(v->frame().size.height, 150) << c.mode;
        EXPECT_EQ(v->flexLayout()->length(FlexLengthSlot::Width).unit, before.unit) << c.mode;
        if (c.mode == 2) {
            const CGSize measured = v->calculateFlexContentSize();
            EXPECT_EQ(measured.width, 300);
            EXPECT_EQ(measured.height, 400);
        }
        v->removeFromSuperview();
    }
}

// The safe-area wrapper fills its new superview and keeps an added view
// where its frame put it.
TEST_F(ContainerView, TheSafeAreaWrapperFillsItsSuperview) {
    Ref<UIView> host = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {200, 300}});
    Ref<PAVOSafeView> safe = PAVOSafeView::alloc();
    safe->initWithFrame(CGRect{});
    host->addSubview(safe);
    EXPECT_EQ(safe->frame().size.width, 200);
    EXPECT_EQ(safe->frame().size.height, 300);
    Ref<UIView> child = UIView::alloc()->initWithFrame(CGRect{{10, 20}, {30, 40}});
    safe->addSafeAreaSubview(child);
    EXPECT_EQ(child->superview(), safe.get());
    EXPECT_EQ(child->frame().origin.x, 10);
    EXPECT_EQ(child->frame().origin.y, 20);
    EXPECT_FALSE(safe->hitTest_withEvent({100, 100}, nullptr));
    EXPECT_EQ(safe->hitTest_withEvent({15, 25}, nullptr).get(), child.get());
}

// Bound to a data set, the row's value fills the property; a new row shows
// after the throttle; a value given by script or under the prefixed key is a
// key path into the current row.
TEST_F(ContainerView, ADataSetRowFillsTheTemplate) {
    Ref<PAVOView> v = make();
    window->addSubview(v);
    Ref<PAVOInMemoryDataSet> g = cities();
    v->setDataSet(g);
    advance(1);
    EXPECT_EQ(heading(v), "Lyon");
    v->setRowIndex(2);
    advance(0.2);
    EXPECT_EQ(heading(v), "Rome");
    v->setValue_forKey("city"_ns, "heading"_ns);
    EXPECT_EQ(heading(v), "Rome");
    v->setRowIndex(1);
    advance(0.2);
    v->setValue_forKey("city"_ns, "customViewProperty_heading"_ns);
    EXPECT_EQ(heading(v), "Oslo");
    v->setDataSet("no data set"_ns);
    EXPECT_FALSE(v->dataSet());
}

// Ten new-value events within 0.1 s, the first well after the last refill,
// refill once at once and once 0.1 s after the last.
TEST_F(ContainerView, RefillsAreThrottled) {
    Ref<PAVOView> v = make();
    window->addSubview(v);
    Ref<PAVOInMemoryDataSet> g = cities();
    v->setDataSet(g);
    advance(1);
    const uint64_t before = v->refillCount();
    for (int i = 0; i < 10; ++i) {
        g->callActionsForEvent_value_dispatchInMainQueue(0, nullptr, NO);
        advance(0.005);
    }
    EXPECT_EQ(v->refillCount(), before + 1);
    advance(0.2);
    EXPECT_EQ(v->refillCount(), before + 2);
}

// Passing touches through, the empty container answers no hit while the
// template's control still does; a nil offset takes the inherited one.
TEST_F(ContainerView, TouchesPassThroughAndInheritedValuesFillNil) {
    Ref<PAVOView> v = make();
    v->setAutoContentSize(0);
    v->setValue_forKey("{200, 100}"_ns, "contentSize"_ns);
    EXPECT_EQ(v->customView()->frame().size.width, 200) << "by hand, the template takes the content size";
    window->addSubview(v);
    window->layoutIfNeeded();
    v->setPassthroughTouches(YES);
    EXPECT_FALSE(v->hitTest_withEvent(CGPoint{250, 120}, nullptr));
    Ref<UIView> hit = v->hitTest_withEvent(CGPoint{20, 15}, nullptr);
    EXPECT_TRUE(hit && dynamic_cast<CTLabel *>(hit.get()));

    v->setContentSize(CGSize{300, 600});
    Ref<NSMutableDictionary> inherited = NSMutableDictionary::dictionary();
    inherited->setObject_forKey("{0, 40}"_ns, "contentOffset"_ns);
    v->setInheritedProperties(inherited);
    v->setValue_forKey(NSNull::null(), "contentOffset"_ns);
    EXPECT_EQ(v->contentOffset().y, 40);
    v->setInheritedProperties(nullptr);
    v->setValue_forKey(nullptr, "contentOffset"_ns);
    EXPECT_EQ(v->contentOffset().y, 0);
}

} // namespace container_view_test
