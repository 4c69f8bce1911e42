// A script animates a view through the shipped bridge description: the
// animation closure sets the final values at once with the view as self, the
// completion gets true once the delay and the duration have passed on the
// virtual clock, both closures are let go afterwards, and a machine torn
// down while an animation is in flight is never touched again.
#include "../brindle/brindle_test_util.h"

#include "app/PAVOApplication.h"
#include "bridge/PAVORuntime.h"
#include "bridge/bridge.h"
#include "kit/PAVOKit.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSBundle.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOGradient.h"
#include "views/PAVOImageBuffer.h"
#include "views/UIView_PAVOViews.h"

#include <string>

namespace view_animation_test {

using namespace pavo::dispatch;

// main keeps both closures in globals ("step", "done") and calls
// view.animate(0.5, 0.25, 0, ANIMATION, COMPLETION), each a register:
// r7 the step, r8 the completion, r9 null, r10 an empty List. The step sets its
// receiver's alpha and frame and counts its runs; the completion keeps its
// argument in "finished" and counts its runs.
std::string program(const std::string &animation = "r7", const std::string &completion = "r8") {
    return ".function main nparam=1 ntemp=10\n"
           ".function step nparam=1 ntemp=7\n"
           "  LOADK r1, 0.25\n  LOADK r2, \"alpha\"\n  STORE r1, r0, r2\n"
           "  LOADG r1, \"Rect\"\n  MOVE r2, r1\n  LOADK r3, 10.0\n  LOADK r4, 20.0\n  LOADK r5, 30.0\n"
           "  LOADK r6, 40.0\n  CALL r1, r1, 5\n  LOADK r2, \"frame\"\n  STORE r1, r0, r2\n"
           "  LOADG r1, \"steps\"\n  LOADK r2, 1\n  ADD r1, r1, r2\n  STOREG r1, \"steps\"\n  RET0\n.end\n"
           ".function done nparam=2 ntemp=2\n"
           "  STOREG r1, \"finished\"\n"
           "  LOADG r2, \"completions\"\n  LOADK r3, 1\n  ADD r2, r2, r3\n  STOREG r2, \"completions\"\n"
           "  RET0\n.end\n"
           "  LOADK r1, 0\n  STOREG r1, \"steps\"\n  STOREG r1, \"completions\"\n"
           "  LOADK r1, null\n  STOREG r1, \"finished\"\n"
           "  CLOSURE r7, @step\n  STOREG r7, \"step\"\n  CLOSURE r8, @done\n  STOREG r8, \"done\"\n"
           "  LOADK r9, null\n  LISTNEW r10, 0\n"
           "  LOADG r1, \"view\"\n  LOADK r2, \"animate\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n"
           "  LOADK r4, 0.5\n  LOADK r5, 0.25\n  LOADK r6, 0\n  MOVE r7, " +
           animation + "\n  MOVE r8, " + completion +
           "\n  CALL r2, r2, 6\n  RET0\n"
           ".end\n";
}

class ViewAnimation : public BrindleProgramTest {
  protected:
    Ref<PAVOApplication> app;
    Ref<PAVORuntime> runtime;
    Ref<UIView> view;
    std::string previousBundle;

    void SetUp() override {
        BrindleProgramTest::SetUp();
        // The shipped description names these view values; a player links them, and so does this test.
        (void)PAVOGradient::class_();
        (void)PAVOImageBuffer::class_();
        (void)PAVOCustomView::class_();
        useVirtualClock();
        pavo::kit::installExtensions();
        pavo::views::installViewExtensions();
        bridge_register_objc_class(vm);
        app = PAVOApplication::alloc();
        app->setVm(vm);
        UIApplication::setSharedApplication(app);
        runtime = PAVORuntime::alloc()->initWithVM_delegate(vm, app);
        previousBundle = NSBundle::mainBundle()->bundlePath()->utf8();
        NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
        brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
        app->bridgeLoadUIKitClasses();
        ASSERT_TRUE(errors.messages.empty()) << last_error();
        view = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {100, 100}});
        brindle_gc_setenabled(vm, false);
        brindle_vm_setvalue(vm, "view", bridge_object_to_instance(vm, view, 0, false));
        brindle_gc_setenabled(vm, true);
    }
    void TearDown() override {
        Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        view = nullptr;
        if (vm) brindle_vm_setdata(vm, nullptr);
        NSBundle::setMainBundlePath(previousBundle);
        UIApplication::setSharedApplication(nullptr);
        runtime = nullptr;
        BrindleProgramTest::TearDown();
        app->setVm(nullptr);
    }
    static void advance(double s) { RunLoop::main().advance(fromSeconds(s)); }
    int64_t count(const char *name) {
        brindle_value_t v = global(name);
        return brindle_value_isint(v) ? v.n : -1;
    }
    uint32_t refcount(const char *name) {
        brindle_value_t v = global(name);
        return brindle_value_isclosure(v) ? BRINDLE_AS_CLOSURE(v)->refcount : 999;
    }
    // Tears the machine down as closing an app does: instances first, then everything.
    void tearMachineDown() {
        brindle_vm_setaborted(vm);
        brindle_vm_cleanup(vm);
        brindle_vm_free(vm);
        brindle_core_free();
        app->setVm(nullptr);
        vm = nullptr;
    }
};

// The step runs at once with the view as self; the completion waits for
// delay plus duration and gets true; each closure is let go after its step.
TEST_F(ViewAnimation, ClosuresRunAsTheAnimationGoesAndAreLetGo) {
    ASSERT_TRUE(run(program())) << last_error();
    EXPECT_EQ(count("steps"), 1);
    EXPECT_FLOAT_EQ(view->alpha(), 0.25);
    EXPECT_EQ(view->frame(), (CGRect{{10, 20}, {30, 40}}));
    EXPECT_EQ(refcount("step"), 0u);
    EXPECT_EQ(refcount("done"), 1u);

    advance(0.74);
    EXPECT_EQ(count("completions"), 0);
    advance(0.02);
    EXPECT_EQ(count("completions"), 1);
    EXPECT_TRUE(brindle_value_isbool(global("finished")) && global("finished").n);
    EXPECT_EQ(refcount("done"), 0u);
    advance(5);
    EXPECT_EQ(count("completions"), 1);
    EXPECT_TRUE(errors.messages.empty()) << last_error();
}

// Null or a value that is not a closure stands for no step: the other still runs.
TEST_F(ViewAnimation, AMissingOrNonClosureStepIsSkipped) {
    struct Case {
        const char *animation, *completion;
        int64_t steps, completions;
    };
    for (Case c :
         {Case{"r7", "r9", 1, 0}, Case{"r9", "r8", 0, 1}, Case{"r10", "r10", 0, 0}, Case{"r9", "r9", 0, 0}}) {
        SCOPED_TRACE(std::string(c.animation) + " " + c.completion);
        ASSERT_TRUE(run(program(c.animation, c.completion))) << last_error();
        advance(1);
        EXPECT_EQ(count("steps"), c.steps);
        EXPECT_EQ(count("completions"), c.completions);
        EXPECT_EQ(refcount("step"), 0u);
        EXPECT_EQ(refcount("done"), 0u);
    }
}

// An app closed while its animation is in flight: the completion comes
// after the machine is gone, runs nothing and only frees its closure.
TEST_F(ViewAnimation, AMachineTornDownInFlightIsNeverTouched) {
    ASSERT_TRUE(run(program())) << last_error();
    EXPECT_EQ(refcount("done"), 1u);
    tearMachineDown();
    advance(1);
    EXPECT_FLOAT_EQ(view->alpha(), 0.25);
}

// A view without a script side, animated from native code, holds no closure and runs nothing.
TEST_F(ViewAnimation, AViewWithoutAMachineRunsNoClosure) {
    ASSERT_TRUE(run(program())) << last_error();
    brindle_closure_t *done = BRINDLE_AS_CLOSURE(global("done"));
    advance(1);
    Ref<UIView> bare = UIView::alloc()->initWithFrame(CGRectZero);
    UIView_PAVOViews::animate_delay_options_closure_completion(bare, 0.1, 0, 0, nullptr, done);
    EXPECT_EQ(done->refcount, 0u);
    advance(1);
    EXPECT_EQ(count("completions"), 1);
}

} // namespace view_animation_test
