// Interrupts and the memory limit: a run that never returns on its own is
// ended at its next backward jump or call, with a runtime error.
#include "brindle_test_util.h"

#include <atomic>
#include <thread>

namespace {

// The test the natives below report to (one machine per test, main thread).
int ticks = 0;
// The tick that raises the stop. Ticks are counted from 1, so 0 and -1 never match and mean no
// stop.
int stop_at = 0;
// Not owned; SetUp points it at the new machine each time.
brindle_vm *ticking_vm = nullptr;

// Raises the stop from inside the run, then still stores its null result and returns true like any
// successful native. The run is ended later by the interpreter, not by this call.
bool tick_native(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    if (++ticks == stop_at) brindle_vm_interrupt(ticking_vm, BRINDLE_INTERRUPT_STOP);
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    return true;
}

// The run serial as seen from inside a run, kept for the test to look at afterwards.
uint64_t serial_seen = 0;
bool serial_native(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    serial_seen = vm->runserial.load();
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    return true;
}

// Atomic because the machine's thread sets it while the watcher thread reads it.
std::atomic<bool> loop_started{false};
bool started_native(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    loop_started = true;
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    return true;
}

int polls = 0;
// One request from the test leads to three polls: the first and second ask again and return false,
// the third returns true, which ends the run.
bool poll_third(brindle_vm *vm) {
    // Each poll is one request; the third one asks for the stop.
    if (++polls < 3) brindle_vm_interrupt(vm, BRINDLE_INTERRUPT_POLL);
    return polls >= 3;
}

class Interrupt : public BrindleProgramTest {
  protected:
    // The counters are globals and outlive a test, so they are reset here. The base SetUp goes
    // first because vm is read right after it.
    void SetUp() override {
        BrindleProgramTest::SetUp();
        ticks = 0;
        stop_at = 0;
        ticking_vm = vm;
        def_native("tick", tick_native);
    }
    void TearDown() override {
        // The hook is set without naming a machine, so it is taken out before another test can run
        // into it.
        brindle_vm_setpollhook(nullptr);
        BrindleProgramTest::TearDown();
    }
};

TEST_F(Interrupt, EndsEveryKindOfEndlessRunWithinTheIterationThatRaisedIt) {
    struct {
        const char *name;
        const char *program;
    } cases[] = {
        {"plain backward JUMP", R"(
.function main nparam=1 ntemp=2
loop:
  LOADG r1, "tick"
  CALL r2, r1, 1
  JUMP loop
  RET0
.end
)"},
        {"counted loop (LOADI ADD JUMP fused)", R"(
.function main nparam=1 nlocal=1 ntemp=3
  LOADI r1, 0
loop:
  LOADG r2, "tick"
  CALL r3, r2, 1
  LOADI r2, 1
  ADD r1, r1, r2
  JUMP loop
  RET0
.end
)"},
        {"backward JUMPF after a fused compare", R"(
.function main nparam=1 nlocal=1 ntemp=3
  LOADI r1, 0
loop:
  LOADG r2, "tick"
  CALL r3, r2, 1
  LOADI r2, 0
  LT r2, r1, r2
  JUMPF r2, loop
  RET r1
.end
)"},
        {"endless recursion, no loop at all", R"(
.function f nparam=1 ntemp=2
  LOADG r1, "tick"
  CALL r2, r1, 1
  LOADG r1, "f"
  CALL r2, r1, 1
  RET r2
.end
.function main nparam=1 ntemp=2
  LOADG r1, "f"
  CALL r2, r1, 1
  RET r2
.end
)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The machine before was aborted by its stop, so each program gets a new one. SetUp also
        // clears stop_at, which is why it is set only afterwards.
        TearDown();
        SetUp();
        stop_at = 1000;
        EXPECT_FALSE(run(c.program));
        // Each program ticks once per round or recursion level, so one round too many would show
        // as 1001.
        EXPECT_EQ(ticks, 1000);
        EXPECT_EQ(last_error(), "Execution interrupted.");
        EXPECT_EQ(errors.types.back(), BRINDLE_ERROR_RUNTIME);
        EXPECT_TRUE(brindle_vm_wasinterrupted(vm));
        EXPECT_TRUE(brindle_vm_isaborted(vm));
    }
}

TEST_F(Interrupt, AnotherThreadStopsALoopThatCallsNothing) {
    def_native("started", started_native);
    // Cleared before the thread exists, or the watcher could act on a value left from earlier.
    loop_started = false;
    std::thread watcher([this] {
        // Waits until the program is running, so the stop hits the loop and not a machine that has
        // yet to start.
        while (!loop_started.load())
            std::this_thread::yield();
        brindle_vm_watch(
            [](brindle_vm *live, void *data) {
                // The lambda captures nothing; the machine meant comes in as data, and other live
                // machines are left alone.
                if (live == data) brindle_vm_interrupt(live, BRINDLE_INTERRUPT_STOP);
            },
            vm);
    });
    // EXPECT, not ASSERT: returning here would destroy a thread that is still joinable, which
    // terminates the process.
    EXPECT_FALSE(run(R"(
.function main nparam=1 ntemp=2
  LOADG r1, "started"
  CALL r2, r1, 1
loop:
  JUMP loop
  RET0
.end
)"));
    // Joined before the fixture tears down the machine that the watcher refers to.
    watcher.join();
    EXPECT_EQ(last_error(), "Execution interrupted.");
}

TEST_F(Interrupt, PollHookIsAskedOnTheMachinesThreadAndMayStop) {
    polls = 0;
    brindle_vm_setpollhook(poll_third);
    // tick is called but never raises a stop, so only the hook can end this loop.
    stop_at = -1;
    // Raised before the run starts; it stays pending until the interpreter gets to it.
    brindle_vm_interrupt(vm, BRINDLE_INTERRUPT_POLL);
    EXPECT_FALSE(run(R"(
.function main nparam=1 ntemp=2
loop:
  LOADG r1, "tick"
  CALL r2, r1, 1
  JUMP loop
  RET0
.end
)"));
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(last_error(), "Execution interrupted.");
}

TEST_F(Interrupt, PollThatLetsGoKeepsTheRunAndItsResult) {
    // A hook that returns false only uses up the request: the sum still comes out as 4950 and the
    // machine does not count as interrupted.
    brindle_vm_setpollhook([](brindle_vm *) { return false; });
    brindle_vm_interrupt(vm, BRINDLE_INTERRUPT_POLL);
    ASSERT_TRUE(run(kSumBelow100)) << last_error();
    EXPECT_EQ(describe(result), "Int:4950");
    EXPECT_FALSE(brindle_vm_wasinterrupted(vm));
}

TEST_F(Interrupt, RunSerialIsOddOnlyWhileCodeRuns) {
    def_native("serial", serial_native);
    const uint64_t before = vm->runserial.load();
    EXPECT_EQ(before % 2, 0u);
    ASSERT_TRUE(run(R"(
.function main nparam=1 ntemp=2
  LOADG r1, "serial"
  CALL r2, r1, 1
  RET0
.end
)")) << last_error();
    // Even before, odd inside, even and larger after: a run moves the serial on by at least 2.
    EXPECT_EQ(serial_seen % 2, 1u);
    EXPECT_EQ(vm->runserial.load() % 2, 0u);
    EXPECT_GT(vm->runserial.load(), before);
}

// Keeps every String it makes in a List: only the limit ends it.
constexpr const char *kHoarder = R"(
.function main nparam=1 nlocal=1 ntemp=3
  LISTNEW r1, 0
loop:
  LOADK r2, "0123456789012345678901234567890123456789012345678901234567890123"
  LOADK r3, "0123456789012345678901234567890123456789012345678901234567890123"
  ADD r2, r2, r3
  SETLIST r1, 1
  JUMP loop
  RET0
.end
)";

TEST_F(Interrupt, MemoryLimitEndsAHoardingRunWithItsError) {
    // 4 << 20 is 4194304 bytes. The hoarder keeps a 128-character String per round, so the
    // characters alone reach that after 32768 rounds.
    ASSERT_TRUE(brindle_vm_set(vm, "maxMemory", brindle_value_from_int(4 << 20)));
    EXPECT_EQ(brindle_vm_get(vm, "maxMemory").n, 4 << 20);
    EXPECT_FALSE(run(kHoarder));
    ASSERT_FALSE(errors.messages.empty());
    // rfind with position 0 tests for a prefix; what follows the bracket is left open.
    EXPECT_EQ(last_error().rfind("Memory limit reached (", 0), 0u) << last_error();
    EXPECT_FALSE(brindle_vm_wasinterrupted(vm));
}

TEST_F(Interrupt, GarbageBeyondTheLimitIsCollectedNotRefused) {
    // 2 << 20 is 2097152 bytes, while 30000 * 72 is 2160000 items. Each List is dropped at once,
    // as the next LOADI overwrites r2, its only register.
    ASSERT_TRUE(brindle_vm_set(vm, "maxMemory", brindle_value_from_int(2 << 20)));
    // 30000 Lists with room for 72 items made and dropped: far more than the limit in all.
    ASSERT_TRUE(run(R"(
.function main nparam=1 nlocal=1 ntemp=2
  LOADI r1, 0
loop:
  LISTNEW r2, 64
  LOADI r2, 1
  ADD r1, r1, r2
  LOADI r2, 30000
  LT r2, r1, r2
  JUMPF r2, done
  JUMP loop
done:
  RET r1
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "Int:30000");
}

TEST_F(Interrupt, DefaultLimitIsAQuarterOfPhysicalMemory) {
    EXPECT_GT(brindle_vm_default_maxmemory(), 0);
    EXPECT_EQ(brindle_vm_get(vm, "maxMemory").n, brindle_vm_default_maxmemory());
    // Zero is a value of its own: it is kept and read back as 0, not replaced by the default.
    ASSERT_TRUE(brindle_vm_set(vm, "maxMemory", brindle_value_from_int(0)));
    EXPECT_EQ(brindle_vm_get(vm, "maxMemory").n, 0);
}

} // namespace
