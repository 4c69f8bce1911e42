// The script-facing recognizers: "Action" per platform action, the three
// delegate questions answered by closures, their keys and operations.
#include "../brindle/brindle_test_util.h"

#include "bridge/bridge.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOGestureRecognizer.h"

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>

using pavo::uikit::TouchPhase;

namespace gesture_script_test {

// A closure that appends its name to the global "log" and answers `answer`.
std::string logger(const std::string &name, int params = 0, const std::string &answer = "") {
    // The first register, r0, belongs to the implicit first argument, which nparam counts as well,
    // so temporaries start after the declared parameters. With params 0, r(0) is r1 and r(1) is
    // r2; with params 1 they are r2 and r3, and r1 holds the argument.
    const int t = params + 1;
    auto r = [&](int i) { return "r" + std::to_string(t + i); };
    // `answer` names a global that is read each time the closure runs, so a test can change the
    // reply between gestures without running the program again.
    const std::string tail =
        answer.empty() ? "  RET0\n" : "  LOADG " + r(0) + ", \"" + answer + "\"\n  RET " + r(0) + "\n";
    // The name is appended before the reply is loaded, so a refusal shows in the log too. A
    // closure with a parameter also leaves it in the global "arg", where the latest such call
    // wins.
    return ".function " + name + " nparam=" + std::to_string(params + 1) + " ntemp=2\n  LOADG " + r(0) +
           ", \"log\"\n  LOADK " + r(1) + ", \"" + name + "|\"\n  ADD " + r(0) + ", " + r(0) + ", " + r(1) +
           "\n  STOREG " + r(0) + ", \"log\"\n" + (params ? "  STOREG r1, \"arg\"\n" : "") + tail + ".end\n";
}

// Plain has only "Action"; Asker answers every question from a global.
std::string program() {
    // main sets every global the closures read before any gesture starts: "log" must already be a
    // string for the first ADD to append to. An instance comes from calling the class with the
    // class itself as the one argument, hence the MOVE into r2. Plain is instantiated twice so
    // that two recognizers can each have a script object of their own.
    return ".class Plain\n" + logger("Action") + ".end\n.class Asker\n" + logger("Action") +
           logger("ShouldBegin", 0, "begin") + logger("ShouldReceiveTouch", 1, "receive") +
           logger("ShouldRecognizeSimultaneously", 1, "together") +
           ".end\n"
           ".function main nparam=1 ntemp=2\n"
           "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n  LOADK r1, true\n  STOREG r1, \"begin\"\n"
           "  STOREG r1, \"receive\"\n  LOADK r1, null\n  STOREG r1, \"together\"\n"
           "  LOADG r1, \"Plain\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"plain\"\n"
           "  LOADG r1, \"Plain\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"plain2\"\n"
           "  LOADG r1, \"Asker\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"asker\"\n  RET r1\n.end\n";
}

// Puts one view into a key window and loads the script; tests then attach recognizers with make,
// drive them with play and compare what log returns. Touches and time are both simulated, so the
// outcome does not depend on how fast the machine runs.
class GestureScript : public BrindleProgramTest {
  protected:
    Ref<UIWindow> window;
    Ref<UIView> view;
    void SetUp() override {
        BrindleProgramTest::SetUp();
        // Needed before the first touch, because play moves this clock by hand.
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        bridge_register_objc_class(vm);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        window->makeKeyAndVisible();
        // Covers x 20 to 220 and y 40 to 240 in window points. The touches in the tests stay
        // inside that area; one outside it would miss the recognizers.
        view = UIView::alloc()->initWithFrame(CGRect{{20, 40}, {200, 200}});
        window->addSubview(view);
        // A fatal failure in SetUp keeps the test body from running, so the bodies can count on
        // "plain", "plain2" and "asker" being there.
        ASSERT_TRUE(run(program())) << last_error();
    }
    void TearDown() override {
        pavo::uikit::resetInputState();
        window = nullptr;
        view = nullptr;
        // Work still queued on the main loop runs here, after the window and view are let go but
        // before the base fixture is torn down.
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    template <class R> Ref<R> make(const char *instanceName) {
        Ref<R> r = pavo::objc::cast<R>(R::alloc()->init());
        // The name must be one of the globals in which main stored an instance. This link is what
        // leads from the recognizer to the closures of that script object.
        r->setRuntimeInstance(
            PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global(instanceName)), vm));
        // Uses the current `view`, so a test that replaces the member must do so before calling
        // make. Some tests drop the returned Ref and leave the recognizer to its view.
        view->addGestureRecognizer(r.get());
        return r;
    }
    // "d F X Y", "m F X Y", "u F X Y" in window points, a moment apart.
    void play(const std::string &script) {
        std::istringstream in(script);
        std::string op;
        int finger;
        double x, y;
        // Reads groups of four and stops at the first incomplete one. Any op other than "d" and
        // "m" counts as the finger going up.
        while (in >> op >> finger >> x >> y) {
            pavo::uikit::sendTouch(window.get(), finger,
                                   op == "d"   ? TouchPhase::began
                                   : op == "m" ? TouchPhase::moved
                                               : TouchPhase::ended,
                                   {x, y});
            // Each event is followed by 10 ms of virtual time, so "d ... u ..." is a tap held for
            // 10 ms.
            pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(0.01));
        }
    }
    std::string log() {
        brindle_value_t g = global("log");
        // A global that is no longer a string gives "?", which matches no expected log, so the
        // comparison fails instead of reading a wrong type.
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
    void clearLog() { brindle_vm_setvalue(vm, "log", brindle_string_to_value(vm, "", 0)); }
};

// Without closures a tap recognizer takes single one-finger taps, one "Action" each.
TEST_F(GestureScript, ATapFiresActionOncePerTap) {
    Ref<PAVOTapGestureRecognizer> tap = make<PAVOTapGestureRecognizer>("plain");
    // The recognizer is its own delegate, which is how the platform's questions reach the script
    // closures.
    EXPECT_EQ(tap->delegate().get(), static_cast<NSObject *>(tap.get()));
    play("d 1 100 100 u 1 100 100");
    play("d 1 100 100 u 1 100 100");
    EXPECT_EQ(log(), "Action|Action|");
}

// The questions: a "ShouldBegin" answering null stops the gesture, a refused
// touch never reaches it.
TEST_F(GestureScript, ShouldBeginAndShouldReceiveTouchDecide) {
    make<PAVOTapGestureRecognizer>("asker");
    struct Case {
        const char *global;
        brindle_value_t value;
        const char *log;
    } cases[] = {
        {"begin", brindle_value_from_null(), "ShouldReceiveTouch|ShouldBegin|"},
        {"begin", brindle_value_from_int(1), "ShouldReceiveTouch|ShouldBegin|Action|"},
        {"receive", brindle_value_from_bool(false), "ShouldReceiveTouch|"},
        {"receive", brindle_value_from_int(0), "ShouldReceiveTouch|"},
    };
    // One recognizer serves all the cases, so the second also shows that a gesture stopped by
    // "ShouldBegin" leaves it ready for the next touch. Both globals go back to true first, so
    // that only the case's own value differs.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.global) + " " + c.log);
        brindle_vm_setvalue(vm, "begin", brindle_value_from_bool(true));
        brindle_vm_setvalue(vm, "receive", brindle_value_from_bool(true));
        brindle_vm_setvalue(vm, c.global, c.value);
        clearLog();
        play("d 1 100 100 u 1 100 100");
        EXPECT_EQ(log(), c.log);
    }
    // Here "arg" can only come from ShouldReceiveTouch, the one closure in these logs that takes a
    // parameter.
    EXPECT_FALSE(brindle_value_isundefined(global("arg"))) << "the closure took the touch";
}

// A pan fires for began, changed and ended; the translation read through a
// view controller is the one in the controller's view.
TEST_F(GestureScript, APanFiresEachStateAndReadsThroughAController) {
    Ref<PAVOPanGestureRecognizer> pan = make<PAVOPanGestureRecognizer>("plain");
    Ref<UIViewController> controller = pavo::objc::cast<UIViewController>(UIViewController::alloc()->init());
    controller->setView(view.get());
    // The translation counts from where the finger went down: (130, 150) less (100, 100) is (30,
    // 50). The first move begins the pan and the second changes it.
    play("d 1 100 100 m 1 100 130 m 1 130 150");
    EXPECT_EQ(pan->pavoTranslationInView(controller.get()).x, 30);
    EXPECT_EQ(pan->pavoTranslationInView(controller.get()).y, 50);
    pan->setPavoTranslation_inView(CGPoint{1, 2}, controller.get());
    EXPECT_EQ(pan->pavoTranslationInView(view.get()).y, 2);
    // The x set just above is 1, so a 0 here cannot be the stored translation.
    EXPECT_EQ(pan->pavoTranslationInView(nullptr).x, 0) << "no view: the zero point";
    // Lifts at the last position, so only the ended state adds an "Action".
    play("u 1 130 150");
    EXPECT_EQ(log(), "Action|Action|Action|");
}

TEST_F(GestureScript, RotationDegreesConvert) {
    Ref<PAVORotationGestureRecognizer> rotation = make<PAVORotationGestureRecognizer>("plain");
    // Set in degrees through the key and read back in both units: 90 degrees is pi / 2 radians.
    rotation->setValue_forKey(NSNumber::numberWithDouble(90), "rotationDegrees"_ns);
    EXPECT_DOUBLE_EQ(rotation->rotation(), std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(rotation->rotationDegrees(), 90);
}

// Two recognizers on one view run together only when the first one's closure says true.
TEST_F(GestureScript, TogetherOnlyWhenTheClosureSaysTrue) {
    for (bool together : {false, true}) {
        SCOPED_TRACE(together);
        // A fresh view for each round, so that the recognizers of the round before do not see
        // these touches or write to the log.
        view = UIView::alloc()->initWithFrame(CGRect{{20, 40}, {200, 200}});
        window->addSubview(view);
        brindle_vm_setvalue(vm, "together", brindle_value_from_bool(together));
        make<PAVOPanGestureRecognizer>("asker");
        make<PAVOSwipeGestureRecognizer>("plain2");
        clearLog();
        // The move to 70 is 20 points, enough for the pan to begin; the move to 130 makes 80
        // points to the right, enough for the swipe.
        play("d 1 50 100 m 1 70 100 m 1 130 100 u 1 130 100");
        // The pan asks when it begins (the swipe is still possible) and the
        // swipe, when it would begin beside the running pan, asks it again.
        const std::string expected = together
                                         ? "ShouldReceiveTouch|ShouldBegin|ShouldRecognizeSimultaneously|"
                                           "Action|Action|ShouldRecognizeSimultaneously|Action|Action|"
                                         : "ShouldReceiveTouch|ShouldBegin|ShouldRecognizeSimultaneously|"
                                           "Action|Action|Action|";
        EXPECT_EQ(log(), expected);
        if (together) EXPECT_TRUE(brindle_value_isinstance(global("arg"))) << "the other's script instance";
        view->removeFromSuperview();
    }
}

// Keys: an unknown key is ignored when set and raises when read; the tool's
// "AllowableMovement" reaches the platform setter; the defaults are the Part's.
TEST_F(GestureScript, KeysAndDefaults) {
    Ref<PAVOLongPressGestureRecognizer> press = make<PAVOLongPressGestureRecognizer>("plain");
    EXPECT_NO_THROW(press->setValue_forKey(NSNumber::numberWithInteger(3), "noSuchKey"_ns));
    EXPECT_THROW(press->valueForKey("noSuchKey"_ns), NSException);
    // The value 25 differs from the default of 10, so the check after the defaults are applied
    // shows that the dictionary really wrote the property.
    press->setValue_forKey(NSNumber::numberWithInteger(25), "AllowableMovement"_ns);
    EXPECT_EQ(press->allowableMovement(), 25);
    Ref<NSMutableDictionary> defaults = PAVOLongPressGestureRecognizer::defaultProperties();
    press->setValuesForKeysWithDictionary(defaults.get());
    EXPECT_EQ(press->allowableMovement(), 10);
    EXPECT_DOUBLE_EQ(press->minimumPressDuration(), 0.5);
    Ref<PAVOSwipeGestureRecognizer> swipe = make<PAVOSwipeGestureRecognizer>("plain");
    swipe->setValuesForKeysWithDictionary(PAVOSwipeGestureRecognizer::defaultProperties().get());
    EXPECT_EQ(swipe->direction(), NSUInteger(UISwipeGestureRecognizerDirectionRight));
    Ref<PAVOPanGestureRecognizer> pan = make<PAVOPanGestureRecognizer>("plain");
    pan->setValuesForKeysWithDictionary(PAVOPanGestureRecognizer::defaultProperties().get());
    EXPECT_EQ(pan->maximumNumberOfTouches(), 10u);
}

} // namespace gesture_script_test
