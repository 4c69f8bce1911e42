// A script makes a timer from its native class, through the shipped
// description and the object factory, and its "Action" runs on the clock.
#include "app_test_util.h"

#include "bridge/PAVOTimer.h"
#include "kit/PAVOKit.h"
#include "kit/main_queue.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"

namespace script_timer_test {

using namespace pavo::dispatch;

// Runs scripts on a virtual clock, so a test moves time with advance() and never waits for it.
class ScriptTimerTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        (void)PAVOTimer::class_(); // a host links the classes its description names
        useVirtualClock();
        main_queue_mark();
        pavo::kit::installExtensions();
        NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
        brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
        app->bridgeLoadUIKitClasses();
        // A fatal failure here makes googletest skip the test body, so no script runs after a load
        // that reported something.
        ASSERT_EQ(reports(), std::vector<std::string>{});
    }
    void TearDown() override {
        // Cancelled before the loop is drained, so a timer that a failed test left repeating
        // cannot keep firing into the VM during teardown.
        Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        brindle_vm_setdata(vm, nullptr);
        AppTest::TearDown();
    }
    static void advance(double s) { RunLoop::main().advance(fromSeconds(s)); }
    // Reads the property through a script, so the global "t" must already hold a timer.
    std::string running() {
        return outcome(".function main nparam=1 ntemp=2\n  LOADG r1, \"t\"\n  LOADK r2, \"running\"\n"
                       "  LOAD r1, r1, r2\n  RET r1\n.end\n");
    }
};

// Tick counts its firings in the global "ticks".
const char *kTick = ".class Tick super=PAVOTimer\n"
                    "  .function Action nparam=1 ntemp=2\n"
                    "    LOADG r1, \"ticks\"\n    LOADK r2, 1\n    ADD r1, r1, r2\n    STOREG r1, \"ticks\"\n"
                    "    RET0\n  .end\n"
                    ".end\n";

TEST_F(ScriptTimerTest, ScriptSubclassOfTheTimerFiresItsActionOnTheClock) {
    ASSERT_NE(scriptClass("PAVOTimer"), nullptr);
    // Action adds 1 to this global, so it needs a number before the first firing.
    brindle_vm_setvalue(vm, "ticks", brindle_value_from_int(0));
    // A one-shot of 1 s.
    ASSERT_EQ(
        outcome(std::string(kTick) +
                ".function main nparam=1 ntemp=4\n  LOADG r1, \"Tick\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n"
                "  STOREG r1, \"t\"\n  LOADK r2, \"interval\"\n  LOADK r3, 1.0\n  STORE r3, r1, r2\n"
                "  LOADK r2, \"start\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n"
                "  CALL r2, r2, 1\n  LOADK r2, \"interval\"\n  LOAD r2, r1, r2\n  RET r2\n.end\n"),
        "Float:1");
    // 0.9 s falls short of the 1 s interval; the next 0.2 s brings the total to 1.1 s, past it
    // once.
    advance(0.9);
    EXPECT_EQ(describe(global("ticks")), "Int:0");
    advance(0.2);
    EXPECT_EQ(describe(global("ticks")), "Int:1");
    EXPECT_EQ(running(), "Bool:false");

    // Repeating at a script-set interval until the script stops it.
    ASSERT_EQ(outcome(std::string(kTick) +
                      ".function main nparam=1 ntemp=4\n  LOADG r1, \"t\"\n  LOADK r2, \"interval\"\n"
                      "  LOADK r3, 0.25\n  STORE r3, r1, r2\n  LOADK r2, \"repeat\"\n  LOADK r3, true\n"
                      "  STORE r3, r1, r2\n  LOADK r2, \"start\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n"
                      "  CALL r2, r2, 1\n  RET r1\n.end\n")
                  .rfind("Instance:", 0),
              0u);
    // The same timer "t" is restarted and ticks is not reset: firings at 0.25, 0.5, 0.75 and 1.0 s
    // add four to the earlier one, giving 5. The firing due exactly at the end of the advance
    // counts.
    advance(1.0);
    EXPECT_EQ(describe(global("ticks")), "Int:5");
    EXPECT_EQ(running(), "Bool:true");
    call("G:t", "stop", {});
    // Another second would add four more firings if stop had left the timer running.
    advance(1.0);
    EXPECT_EQ(describe(global("ticks")), "Int:5");
}

} // namespace script_timer_test
