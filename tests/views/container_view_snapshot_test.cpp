// The container view's script side under the collector (the hosted
// template's instance and what it holds live as long as the container's),
// and its image snapshot.
#include "../support/render_compare.h"
#include "running_project_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVORuntimeInstance.h"
#include "brindle/brindle_gc.h"
#include "platform/foundation/NSValue.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProjectControls.h"
#include "views/PAVOView.h"

#include <cstring>
#include <string>

namespace container_view_snapshot_test {

// "Holder" is the container's script class, counting its initialisations in
// "inits"; "_Card" the class compiled for the template Card, with one variable.
const char *const kProgram = R"(
.class Holder
  .function _init_container nparam=1 ntemp=2
    LOADG r1, "inits"
    LOADK r2, 1
    ADD r1, r1, r2
    STOREG r1, "inits"
    RET0
  .end
.end
.class _Card nivar=1
  .property keep index=0
  .end
.end
.function main nparam=1 ntemp=1
  LOADK r1, 0
  STOREG r1, "inits"
  RET0
.end
)";

// The card: a red box and a blue bar on a light yellow ground, in a grey
// container of 300 x 150.
const char *const kProject = R"({"objects": [
  {"ref": "card", "name": "Card", "type": "CUSTOM_VIEW", "parent": "templateViews",
   "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {200, 100}}",
                  "backgroundColor": {"$color": "FFF4C0FF"}},
   "children": [
     {"ref": "box", "name": "Box", "type": "UI_CONTROL",
      "properties": {"CLASS": "UIView", "GMT_RECT": "{{10, 10}, {80, 40}}",
                     "backgroundColor": {"$color": "E02020FF"}}},
     {"ref": "bar", "name": "Bar", "type": "UI_CONTROL",
      "properties": {"CLASS": "UIView", "GMT_RECT": "{{10, 60}, {180, 20}}",
                     "backgroundColor": {"$color": "2040E0FF"}}}]},
  {"ref": "holder", "name": "Holder", "type": "UI_CONTROL",
   "properties": {"CLASS": "PAVOView", "GMT_RECT": "{{0, 0}, {300, 150}}", "autoContentSize": 0,
                  "contentSize": "{200, 300}", "backgroundColor": {"$color": "C8C8C8FF"},
                  "CLASS_TEMPLATE_ID": {"$ref": "card"}}}
]})";

class ContainerSnapshot : public views_test::RunningProjectTest {
  protected:
    Ref<UIWindow> window;

    void SetUp() override {
        BrindleProgramTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start(kProject, "container-snapshot", kProgram));
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        brindle_gc_setstress(vm, false);
        window->setHidden(YES);
        window = nullptr;
        RunningProjectTest::TearDown();
    }
    Ref<PAVOView> make() {
        Ref<NSObject> made = project->controls()->newInstanceOf_runtime(package.id("holder"), nullptr);
        return Ref<PAVOView>(dynamic_cast<PAVOView *>(made.get()));
    }
    // Pairs the container with a new "Holder" instance; nothing else holds it
    // unless `keep` names a global for it.
    void pair(PAVOView *view, const char *keep) {
        brindle_gc_setenabled(vm, false);
        brindle_instance_t *instance = brindle_instance_new(vm, BRINDLE_AS_CLASS(global("Holder")));
        ASSERT_TRUE(runtime_wrap_native_object_instance(vm, view, pavo::bridge::objectIDOf(view), instance));
        if (keep) brindle_vm_setvalue(vm, keep, brindle_value_from_object(instance));
        brindle_gc_setenabled(vm, true);
    }
    int64_t inits() {
        brindle_value_t n = global("inits");
        return brindle_value_isint(n) ? n.n : -1;
    }
    static std::string text(brindle_value_t v) {
        return brindle_value_isstring(v) ? std::string(BRINDLE_AS_STRING(v)->s, BRINDLE_AS_STRING(v)->len)
                                         : "<not a string>";
    }
};

// At the collector's lowest threshold the template's script instance, which
// only the container reaches, survives with what its variable holds.
TEST_F(ContainerSnapshot, TheHostedTemplatesInstanceLivesWithTheContainers) {
    Ref<PAVOView> v = make();
    ASSERT_TRUE(v && v->customView());
    window->addSubview(v);
    pair(v, "holderInstance");
    ASSERT_TRUE(v->runtimeInstance() && v->runtimeInstance()->containerInited());
    Ref<PAVORuntimeInstance> hosted = v->customView()->runtimeInstance();
    ASSERT_TRUE(hosted && hosted->instance());
    ASSERT_STREQ(hosted->instance()->instance_class->identifier, "_Card");
    {
        brindle_gc_setenabled(vm, false);
        const char *kept = "a text only the template's variable holds";
        hosted->instance()->ivars[0] = brindle_string_to_value(vm, kept, uint32_t(strlen(kept)));
        brindle_gc_setenabled(vm, true);
    }

    brindle_gc_setstress(vm, true);
    for (int i = 0; i < 5; ++i)
        brindle_gc_collect(vm);
    ASSERT_TRUE(hosted->instance()) << "the template's instance was collected";
    EXPECT_EQ(text(hosted->instance()->ivars[0]), "a text only the template's variable holds");
}

// A container given its script side before it is in a window initialises it
// at once, and once only: from then on the collector keeps the hosted
// template's instance through it, in a window or not.
TEST_F(ContainerSnapshot, ItsScriptSideIsInitialisedWhenSetOutsideAWindow) {
    Ref<PAVOView> v = make();
    ASSERT_TRUE(v && v->customView());
    pair(v, "holderInstance");
    ASSERT_TRUE(v->runtimeInstance());
    EXPECT_TRUE(v->runtimeInstance()->containerInited());
    EXPECT_EQ(inits(), 1);
    Ref<PAVORuntimeInstance> hosted = v->customView()->runtimeInstance();
    ASSERT_TRUE(hosted && hosted->instance());

    brindle_gc_setstress(vm, true);
    for (int i = 0; i < 3; ++i)
        brindle_gc_collect(vm);
    brindle_gc_setstress(vm, false);
    EXPECT_TRUE(hosted->instance()) << "the template's instance was collected";
    window->addSubview(v);
    EXPECT_EQ(inits(), 1);
}

// The snapshot is the container drawn into its bounds (its template's
// controls over its own background) at the screen's scale, read back from
// PNG data, so its size is in pixels at scale 1; empty bounds give nil.
TEST_F(ContainerSnapshot, ItsImageIsWhatItShowsAtTheScreensScale) {
    Ref<PAVOView> v = make();
    ASSERT_TRUE(v && v->customView());
    window->addSubview(v);
    const CGFloat scale = UIScreen::mainScreen()->scale();

    Ref<UIImage> image = v->image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 1);
    EXPECT_EQ(image->size().width, 300 * scale);
    EXPECT_EQ(image->size().height, 150 * scale);
    CGImageRef picture = image->CGImage();
    // Scrolled down by 20: the red box (10..50 in the content) shows from 0 to 30.
    EXPECT_TRUE(
        pavo::test::pixelNear(picture, size_t(20 * scale), size_t(20 * scale), {0xE0, 0x20, 0x20, 255}));
    EXPECT_TRUE(
        pavo::test::pixelNear(picture, size_t(20 * scale), size_t(70 * scale), {0x20, 0x40, 0xE0, 255}));
    EXPECT_TRUE(
        pavo::test::pixelNear(picture, size_t(150 * scale), size_t(20 * scale), {0xFF, 0xF4, 0xC0, 255}));
    EXPECT_TRUE(
        pavo::test::pixelNear(picture, size_t(250 * scale), size_t(20 * scale), {0xC8, 0xC8, 0xC8, 255}));
    EXPECT_TRUE(pavo::test::matchesRenderFixture(picture, "container_view_image"));

    v->setFrame(CGRect{{0, 0}, {0, 0}});
    EXPECT_FALSE(v->image());
}

} // namespace container_view_snapshot_test
