// What a program hears of a project animation: "WillStart", "DidStart" and
// "Completed", in that order, also when there is nothing to play.
#include "../brindle/brindle_test_util.h"
#include "../project/project_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "project/MKProjectAnimation.h"
#include "views/PAVOAnimation.h"
#include "views/PAVOAnimationElement.h"
#include "views/PAVOAnimationGroup.h"

#include <string>

namespace animation_events_script_test {

// Each event appends its name and a "|" to the global "log".
const char *kProgram =
    ".class Listener\n"
    ".function WillStart nparam=1 ntemp=3\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"WillStart|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n"
    "  RET0\n.end\n"
    ".function DidStart nparam=1 ntemp=3\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"DidStart|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n"
    "  RET0\n.end\n"
    ".function Completed nparam=1 ntemp=3\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"Completed|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n"
    "  RET0\n.end\n"
    ".end\n"
    ".function main nparam=1 ntemp=2\n"
    "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n"
    "  LOADG r1, \"Listener\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n";

// Sets up a script machine, a package with one animation and one control, and a view standing for
// that control. The animation reports to the script object "it", whose handlers write the global
// "log" that the test compares.
class AnimationEvents : public BrindleProgramTest {
  protected:
    void SetUp() override {
        BrindleProgramTest::SetUp();
        // Time now moves only through advance, so the half-way opacity can be checked exactly and
        // no test waits in real time.
        pavo::dispatch::useVirtualClock();
        bridge_register_objc_class(vm);
        // Running main empties "log" and stores a new Listener in "it"; it has to come before
        // global("it") is read below.
        ASSERT_TRUE(run(kProgram)) << last_error();
        pkg = project_test::makePackage(R"({"objects": [
          {"ref": "anim", "name": "Slide", "type": "ANIMATION", "parent": "containers"},
          {"ref": "box", "name": "Box", "type": "UI_CONTROL", "parent": "containers"}
        ]})",
                                        "animation-events");
        p = project_test::open(pkg.path);
        ASSERT_TRUE(p);
        controller = UIViewController::alloc();
        controller->init();
        box = UIView::alloc()->initWithFrame({{0, 0}, {10, 10}});
        // The id links this view to the package's "box" control. The animation group names its
        // targets by that number, not by view pointer.
        pavo::bridge::setObjectIDOf(box, pkg.id("box"));
        controller->view()->addSubview(box);
        // The cast gives null for an object of another type, and the assertion after it then stops
        // the test.
        animation = Ref<PAVOAnimation>(
            dynamic_cast<PAVOAnimation *>(p->animations()->instantiate_in(pkg.id("anim"), controller).get()));
        ASSERT_TRUE(animation);
        animation->setRuntimeInstance(
            PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm));
    }
    void TearDown() override {
        // Dropped first because it holds the runtime instance, which refers to the machine; the
        // loop is then drained while that machine still exists, and only afterwards does the base
        // class tear down.
        animation = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    // "?" marks a global that is not a string, so a broken log cannot be mistaken for an empty
    // one.
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }

    project_test::Package pkg;
    Ref<MKProject> p;
    Ref<UIViewController> controller;
    Ref<UIView> box;
    Ref<PAVOAnimation> animation;
};

TEST_F(AnimationEvents, StartDidStartAndCompletedComeInOrder) {
    // The animation has no groups yet, so all three events must have arrived by the time start
    // returns, without the clock being advanced.
    animation->start();
    EXPECT_EQ(log(), "WillStart|DidStart|Completed|") << "nothing to play completes after DidStart";

    Ref<PAVOAnimationGroup> group = PAVOAnimationGroup::alloc()->initWithProject_animation(p, animation);
    group->setAnimatedControls(
        NSArray::arrayWithObjects({NSNumber::numberWithUnsignedInt(pkg.id("box")).get()}));
    Ref<NSMutableDictionary> props = NSMutableDictionary::dictionary();
    props->setObject_forKey("opacity"_ns, "MKANIMATION_ANIMATED_PROPERTY"_ns);
    // Values and key times pair up by position: opacity 1 at time 0 and 0 at time 1, the end of
    // the one-second duration set below.
    props->setObject_forKey(NSArray::arrayWithObjects({"1"_ns.get(), "0"_ns.get()}), "MKANIMATION_VALUES"_ns);
    props->setObject_forKey(
        NSArray::arrayWithObjects({NSNumber::numberWithDouble(0).get(), NSNumber::numberWithDouble(1).get()}),
        "MKANIMATION_KEY_TIMES"_ns);
    props->setObject_forKey(NSNumber::numberWithDouble(1), "MKANIMATION_DURATION"_ns);
    // The result is not kept: making the element with its group is enough to attach it, as the
    // changing opacity below shows.
    PAVOAnimationElement::alloc()->initWithWithProject_animationGroup_properties(p, group, props);
    // The same animation is started again and the log is not cleared, so the new events follow the
    // first three. "Completed" is still missing because there is now a second of animation to
    // play.
    animation->start();
    EXPECT_EQ(log(), "WillStart|DidStart|Completed|WillStart|DidStart|");
    advance(0.5);
    // The value in flight is read from the presentation layer. Opacity falls evenly from 1 to 0,
    // so after 0.49 s it is 1 - 0.49 = 0.51; the tolerance of 0.001 is too tight to let 0.50 pass.
    EXPECT_NEAR(box->layer()->presentationLayer()->opacity(), 0.51, 1e-3) << "0.49 s into one second";
    // 0.5 + 0.6 = 1.1 s in total, which is past the end of the one-second animation and so brings
    // the last event.
    advance(0.6);
    EXPECT_EQ(log(), "WillStart|DidStart|Completed|WillStart|DidStart|Completed|");
}

} // namespace animation_events_script_test
