// The script-facing switch, slider, stepper and activity indicator: what a
// program sees of their "Changed" events, their defaults, the tint rules of
// the slider's tracks and when the indicator animates.
#include "../brindle/brindle_test_util.h"

#include "bridge/bridge.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOActivityIndicatorView.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOSlider.h"
#include "views/PAVOStepper.h"
#include "views/PAVOSwitch.h"

#include <string>

using pavo::uikit::TouchPhase;

namespace small_controls_script_test {

// "Changed" appends its argument's text to the global "log" with a "|".
const char *kProgram =
    ".class Watcher\n"
    ".function Changed nparam=2 ntemp=3\n"
    "  LOADG r2, \"log\"\n  LOADK r3, \"\"\n  ADD r3, r3, r1\n  ADD r2, r2, r3\n"
    "  LOADK r4, \"|\"\n  ADD r2, r2, r4\n  STOREG r2, \"log\"\n  RET0\n.end\n"
    ".end\n"
    ".function main nparam=1 ntemp=2\n"
    "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n"
    "  LOADG r1, \"Watcher\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n";

class SmallControlsScript : public BrindleProgramTest {
  protected:
    Ref<UIWindow> window;
    void SetUp() override {
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        bridge_register_objc_class(vm);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        window->makeKeyAndVisible();
        ASSERT_TRUE(run(kProgram)) << last_error();
    }
    void TearDown() override {
        pavo::uikit::resetInputState();
        window = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    Ref<PAVORuntimeInstance> instance() {
        return PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm);
    }
    void touch(TouchPhase phase, CGPoint p) { pavo::uikit::sendTouch(window.get(), 1, phase, p); }
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
};

// Made by class a switch is 51 × 31 and on (its defaults); a tap fires
// "Changed" with the new state; setting `on` from a script fires nothing.
TEST_F(SmallControlsScript, ASwitchTellsTheScriptItsNewState) {
    Ref<PAVOSwitch> s = pavo::objc::cast<PAVOSwitch>(PAVOSwitch::alloc()->init());
    EXPECT_EQ(s->frame().size.width, 51);
    EXPECT_EQ(s->frame().size.height, 31);
    s->setValuesForKeysWithDictionary(PAVOSwitch::defaultProperties().get());
    EXPECT_TRUE(s->isOn());
    s->setFrame(CGRect{{10, 10}, {51, 31}});
    window->addSubview(s);
    s->setRuntimeInstance(instance());
    touch(TouchPhase::began, {30, 25});
    touch(TouchPhase::ended, {30, 25});
    touch(TouchPhase::began, {30, 25});
    touch(TouchPhase::ended, {30, 25});
    s->setValue_forKey(NSNumber::numberWithBool(NO), "on"_ns);
    EXPECT_EQ(log(), "false|true|");
}

// Dragging a slider fires "Changed" per change with the value as a Float;
// made by class it starts at 0.5.
TEST_F(SmallControlsScript, ASliderTellsTheScriptEachValue) {
    Ref<PAVOSlider> slider = pavo::objc::cast<PAVOSlider>(PAVOSlider::alloc()->init());
    EXPECT_EQ(slider->frame().size.width, 118);
    slider->setValuesForKeysWithDictionary(PAVOSlider::defaultProperties().get());
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    slider->setFrame(CGRect{{10, 10}, {128, 31}}); // 100 points of travel; the thumb's centre at 74
    window->addSubview(slider);
    slider->setRuntimeInstance(instance());
    touch(TouchPhase::began, {74, 25});
    touch(TouchPhase::moved, {99, 25});
    touch(TouchPhase::moved, {124, 25});
    touch(TouchPhase::ended, {124, 25});
    EXPECT_EQ(log(), "0.75|1|");
}

// The tint shows on the minimum track until a minimum track tint of its own
// is set; setting that to nothing returns to the tint.
TEST_F(SmallControlsScript, TheSlidersMinimumTrackFollowsTheTint) {
    Ref<PAVOSlider> slider = pavo::objc::cast<PAVOSlider>(PAVOSlider::alloc()->init());
    Ref<UIColor> red = UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1);
    slider->setFakeTintColor(red);
    EXPECT_TRUE(slider->minimumTrackTintColor() && slider->minimumTrackTintColor()->isEqual(red.get()));
    Ref<UIColor> green = UIColor::colorWithRed_green_blue_alpha(0, 1, 0, 1);
    slider->setValue_forKey(green, "fakeMinimumTrackTintColorValue"_ns);
    EXPECT_TRUE(slider->minimumTrackTintColor()->isEqual(green.get()));
    slider->setValue_forKey(nullptr, "fakeMinimumTrackTintColorValue"_ns);
    EXPECT_TRUE(slider->minimumTrackTintColor()->isEqual(red.get()));
    // A table that is no array is ignored.
    EXPECT_NO_THROW(slider->setValue_forKey("x"_ns, "trackImagesStates"_ns));
}

// Each tap on a half fires "Changed" with the stepped value; made by class the stepper is 94 × 27.
TEST_F(SmallControlsScript, AStepperTellsTheScriptEachStep) {
    Ref<PAVOStepper> stepper = pavo::objc::cast<PAVOStepper>(PAVOStepper::alloc()->init());
    EXPECT_EQ(stepper->frame().size.width, 94);
    EXPECT_EQ(stepper->frame().size.height, 27);
    stepper->setFrame(CGRect{{10, 10}, {94, 27}});
    window->addSubview(stepper);
    stepper->setRuntimeInstance(instance());
    for (CGPoint p : {CGPoint{90, 20}, CGPoint{90, 20}, CGPoint{20, 20}}) {
        touch(TouchPhase::began, p);
        touch(TouchPhase::ended, p);
    }
    EXPECT_EQ(log(), "1|2|1|");
}

// Made by class the indicator animates; one whose design object says
// "initiallyStarted" NO stops once its script instance is bound. "colorValue"
// reads back as colour text with alpha.
TEST_F(SmallControlsScript, TheIndicatorStartsAsItsDesignSays) {
    Ref<PAVOActivityIndicatorView> byClass =
        pavo::objc::cast<PAVOActivityIndicatorView>(PAVOActivityIndicatorView::alloc()->init());
    EXPECT_TRUE(byClass->isAnimating());
    byClass->setRuntimeInstance(instance());
    EXPECT_FALSE(byClass->isAnimating()) << "initiallyStarted was never set";

    Ref<PAVOActivityIndicatorView> designed =
        pavo::objc::cast<PAVOActivityIndicatorView>(PAVOActivityIndicatorView::alloc()->init());
    designed->setValuesForKeysWithDictionary(PAVOActivityIndicatorView::defaultProperties().get());
    EXPECT_EQ(designed->activityIndicatorViewStyle(), UIActivityIndicatorViewStyleGray);
    designed->setRuntimeInstance(instance());
    EXPECT_TRUE(designed->isAnimating());

    designed->setValue_forKey(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 0.5), "colorValue"_ns);
    Ref<NSObject> text = designed->valueForKey("colorValue"_ns);
    auto *s = dynamic_cast<NSString *>(text.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->utf8().size(), 8u) << s->utf8() << ": RRGGBBAA";
}

} // namespace small_controls_script_test
