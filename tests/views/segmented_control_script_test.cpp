// The script-facing segmented control and its items: segments follow the
// items, the size follows the content, and the chosen item hears "Action".
#include "../brindle/brindle_test_util.h"

#include "bridge/bridge.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOSegmentedControl.h"

#include <string>

using pavo::uikit::TouchPhase;

namespace segmented_control_script_test {

// The items' classes A and B each log their letter on "Action".
const char *kProgram =
    ".class A\n.function Action nparam=1 ntemp=2\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"A|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n"
    ".end\n"
    ".class B\n.function Action nparam=1 ntemp=2\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"B|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n"
    ".end\n"
    ".function main nparam=1 ntemp=2\n"
    "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n"
    "  LOADG r1, \"A\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"a\"\n"
    "  LOADG r1, \"B\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"b\"\n  RET r1\n.end\n";

class SegmentedScript : public BrindleProgramTest {
  protected:
    Ref<UIWindow> window;
    Ref<PAVOSegmentedControl> control;
    Ref<PAVOSegmentedControlItem> first, second;
    void SetUp() override {
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        bridge_register_objc_class(vm);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 100}});
        window->makeKeyAndVisible();
        ASSERT_TRUE(run(kProgram)) << last_error();
        control = pavo::objc::cast<PAVOSegmentedControl>(PAVOSegmentedControl::alloc()->init());
        control->setValuesForKeysWithDictionary(PAVOSegmentedControl::defaultProperties().get());
        first = item("a", "First");
        second = item("b", nullptr);
        control->setItems(NSArray::arrayWithObjects({first.get(), second.get()}));
        window->addSubview(control);
    }
    void TearDown() override {
        pavo::uikit::resetInputState();
        control = nullptr;
        first = second = nullptr;
        window = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    Ref<PAVOSegmentedControlItem> item(const char *global_name, const char *title) {
        Ref<PAVOSegmentedControlItem> it =
            pavo::objc::cast<PAVOSegmentedControlItem>(PAVOSegmentedControlItem::alloc()->init());
        if (title) it->setTitle(NSString::stringWithUTF8String(title));
        it->setRuntimeInstance(
            PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global(global_name)), vm));
        return it;
    }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, p);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, p);
    }
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
};

// An item without title or image is a segment titled ""; a title set later
// retitles it; width 0 returns it to automatic width.
TEST_F(SegmentedScript, SegmentsFollowTheirItems) {
    EXPECT_EQ(control->titleForSegmentAtIndex(1)->utf8(), "");
    second->setTitle("Second"_ns);
    EXPECT_EQ(control->titleForSegmentAtIndex(1)->utf8(), "Second");
    second->setWidth(120);
    EXPECT_EQ(control->widthForSegmentAtIndex(1), 120);
    second->setWidth(0);
    EXPECT_EQ(control->widthForSegmentAtIndex(1), 0);
    second->setEnabled(NO);
    EXPECT_FALSE(control->isEnabledForSegmentAtIndex(1));
}

// By content (the default) the size is the fitting size whatever happens to
// the items, and a frame set from outside only moves the control.
TEST_F(SegmentedScript, TheSizeFollowsTheContent) {
    const CGSize fit = control->sizeThatFits(CGSizeZero);
    EXPECT_EQ(control->frame().size.width, fit.width);
    EXPECT_EQ(control->frame().size.height, 29);
    first->setTitle("A much longer first title"_ns);
    EXPECT_GT(control->frame().size.width, fit.width);
    control->setFrame(CGRect{{5, 6}, {10, 10}});
    EXPECT_EQ(control->frame().origin.x, 5);
    EXPECT_GT(control->frame().size.width, 10);
    Ref<PAVOSegmentedControlItem> stranger = item("a", "x");
    const CGRect before = control->frame();
    control->removeItem_animated(stranger.get(), NO);
    EXPECT_EQ(control->numberOfSegments(), 2u) << "an item not in the control changes nothing";
    EXPECT_EQ(control->frame().size.width, before.size.width);
}

// Choosing a segment fires "Action" on its item; momentary deselects; a
// stored selection past the new items leaves none selected.
TEST_F(SegmentedScript, TheChosenItemHearsAction) {
    EXPECT_EQ(control->selectedSegmentIndex(), 0);
    const CGRect f = control->frame();
    tap({f.origin.x + f.size.width * 0.75, f.origin.y + 10});
    tap({f.origin.x + f.size.width * 0.25, f.origin.y + 10});
    EXPECT_EQ(log(), "B|A|");
    control->setValue_forKey(NSNumber::numberWithBool(YES), "momentary"_ns);
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment);
    control->setValue_forKey(NSNumber::numberWithBool(NO), "momentary"_ns);
    control->setSelectedSegmentIndex(1);
    control->setItems(NSArray::arrayWithObjects({first.get()}));
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment);
    EXPECT_TRUE(pavo::objc::cast<NSNumber>(control->valueForKey("controlWidthByContent"_ns))->boolValue());
}

} // namespace segmented_control_script_test
