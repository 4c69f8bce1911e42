/*
 * Runs small assembly programs that create, resume and suspend fibers, and checks how the
 * interpreter takes the different answers a native can give to a CALL. True means the result
 * register is final; false sends the interpreter to look for a closure to run, an error or a
 * switched fiber. SetUp registers the natives as globals, and the scripts fetch them with LOADG.
 * The caller field of a fiber ties resume and yield together: it is set before the switch into a
 * fiber, cleared on the way back, and read to refuse a second resume.
 */
#include "brindle_test_util.h"

#include <string>

namespace {

// Test-only fiber natives, as the Fiber class will offer them.
bool fiber_create(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    // nargs counts the receiver in args[0], so one script argument means nargs of 2. The count is
    // tested first because args[1] may only be read once it is known to exist.
    if (nargs < 2 || !brindle_value_isclosure(args[1]))
        return brindle_native_error(vm, rindex, "A function is expected as argument to Fiber.create.");
    brindle_fiber_t *f = brindle_fiber_new(vm, BRINDLE_AS_CLOSURE(args[1]), 0, 0);
    return brindle_native_return(vm, brindle_value_from_object(f), rindex);
}

bool fiber_call(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    // This null is what the resumer's CALL gives when the fiber yields. It has to be written while
    // the resumer is still the current fiber; if the fiber finishes instead, its return value
    // replaces it.
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    if (nargs < 2 || !brindle_value_isfiber(args[1])) return brindle_native_error(vm, rindex, "not a fiber");
    brindle_fiber_t *f = BRINDLE_AS_FIBER(args[1]);
    // A fiber that was resumed and has not yielded still has its caller set. The second test is
    // for the main fiber, which has no caller and would otherwise pass as resumable.
    if (f->caller || f == vm->fiber)
        return brindle_native_error(vm, rindex, "Fiber has already been called.");
    if (f->nframes == 0) return brindle_native_error(vm, rindex, "Fiber is done.");
    // The link must be made before the switch, because vm->fiber names the resumer only until
    // then.
    f->caller = vm->fiber;
    brindle_vm_setfiber(vm, f);
    return false;
}

bool fiber_yield(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    brindle_fiber_t *f = vm->fiber;
    // Without a caller there is nothing to switch to, so the native answers true and the null
    // stored above becomes the result.
    if (!f->caller) return true;
    brindle_vm_setfiber(vm, f->caller);
    // Clearing the link makes the fiber resumable again, since fiber_call refuses one that has a
    // caller. The local f is needed because vm->fiber already names the other fiber here.
    f->caller = nullptr;
    return false;
}

// Runs its closure argument from native code (a nested interpreter run).
bool native_apply(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    if (nargs < 2 || !brindle_value_isclosure(args[1]))
        return brindle_native_error(vm, rindex, "closure expected");
    // A failed nested run has left its own error, so a plain false passes that message on instead
    // of replacing it.
    if (!brindle_vm_runclosure(vm, BRINDLE_AS_CLOSURE(args[1]), brindle_value_from_null(), nullptr, 0))
        return false;
    return brindle_native_return(vm, brindle_vm_result(vm), rindex);
}

// Hands its call over to the script closure "target" (run-this-closure answer).
bool native_pick(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    brindle_value_t target = brindle_vm_getvalue(vm, "target", 6);
    return brindle_native_run_closure(vm, BRINDLE_AS_CLOSURE(target), rindex);
}

// Leaves an error on the fiber and recovers from it: answers true all the same.
bool native_recover(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    brindle_vm_seterror(vm, "recovered from");
    return brindle_native_return(vm, brindle_value_from_int(1), rindex);
}

// Sets an error and still hands over to "target": the closure is the answer.
bool native_pick_despite_error(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_vm_seterror(vm, "not this");
    return native_pick(vm, args, nargs, rindex);
}

// Fails without touching its result register.
bool native_quiet(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t) {
    brindle_vm_seterror(vm, "quiet failure");
    return false;
}

// Answers false with no error, closure or switch: the caller goes on.
bool native_pass(brindle_vm *, brindle_value_t *, uint16_t, uint32_t) {
    return false;
}

bool native_boom(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    return brindle_native_error(vm, rindex, "boom %d", 7);
}

// Resumes the fiber held in r1 and leaves the answer in r2. The count of 2 covers the null
// receiver in r3 and the fiber in r4, so r2 to r4 are overwritten each time this is pasted in.
const char *const call_fiber = R"(
  LOADG r2, "call"
  LOADK r3, NULL
  MOVE r4, r1
  CALL r2, r2, 2
)";

// The bool parameter turns stress mode on or off, so each test runs once with ordinary collection
// and once under stress.
class Fibers : public BrindleProgramTest, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        BrindleProgramTest::SetUp();
        stress = GetParam();
        def_native("create", fiber_create);
        def_native("call", fiber_call);
        def_native("yield", fiber_yield);
        def_native("apply", native_apply);
        def_native("pick", native_pick);
        def_native("boom", native_boom);
        def_native("recover", native_recover);
        def_native("pickanyway", native_pick_despite_error);
        def_native("pass", native_pass);
        def_native("quiet", native_quiet);
    }
    // Builds a main that keeps the fiber in r1, its one local, and leaves r2 to r10 to the body.
    // The source must also define a global function gen, and the body has to bring its own return.
    std::string main_with_fiber(const std::string &body) {
        return ".function main nparam=1 nlocal=1 ntemp=9\n  LOADG r2, \"create\"\n  LOADK r3, NULL\n"
               "  LOADG r4, \"gen\"\n  CALL r2, r2, 2\n  MOVE r1, r2\n" +
               body + ".end\n";
    }
};

const char *const gen_yields_twice = R"(
.function gen nparam=1 ntemp=2
  LOADG r1, "yield"
  LOADK r2, NULL
  CALL r1, r1, 1
  LOADG r1, "yield"
  LOADK r2, NULL
  CALL r1, r1, 1
  LOADI r1, 99
  RET r1
.end
)";

TEST_P(Fibers, ResumeYieldFinishDeliverToTheCallResult) {
    // Each answer is moved out of r2 before the next resume overwrites it. The later moves shift
    // r7, r8, r9 down by one in ascending order, so each register is read before it is written;
    // SETLIST then takes r6 to r9.
    std::string body =
        std::string(call_fiber) + "  MOVE r7, r2\n" + call_fiber + "  MOVE r8, r2\n" + call_fiber +
        "  MOVE r9, r2\n  LISTNEW r5, 4\n  MOVE r6, r7\n  MOVE r7, r8\n  MOVE r8, r9\n  MOVE r9, r0\n"
        "  SETLIST r5, 4\n  RET r5\n";
    ASSERT_TRUE(run(std::string(gen_yields_twice) + main_with_fiber(body))) << last_error();
    // The finishing fiber's 99 lands in the call's result, never in the resumer's receiver (r0).
    EXPECT_EQ(describe(result), "List:[null,null,99,null]");
}

TEST_P(Fibers, ResumingARunningFiberIsRefused) {
    // The expected message shows that r0 of gen holds a fiber, as another value would end in "not
    // a fiber". Its caller was set when main resumed it, so resuming it from inside is refused.
    EXPECT_FALSE(run(R"(
.function gen nparam=1 ntemp=3
  LOADG r1, "call"
  LOADK r2, NULL
  MOVE r3, r0
  CALL r1, r1, 2
  RET0
.end
)" + main_with_fiber(std::string(call_fiber) + "  RET0\n")));
    EXPECT_EQ(last_error(), "Fiber has already been called.");
}

TEST_P(Fibers, FinishedFiberCannotBeResumed) {
    // The second resume must get past the caller test to reach this message, so finishing a fiber
    // has to clear its caller as a yield does.
    EXPECT_FALSE(run(".function gen nparam=1\n  RET0\n.end\n" +
                     main_with_fiber(std::string(call_fiber) + call_fiber + "  RET0\n")));
    EXPECT_EQ(last_error(), "Fiber is done.");
}

TEST_P(Fibers, YieldOnTheMainFiberGoesOn) {
    ASSERT_TRUE(run(R"(
.function main nparam=1 ntemp=2
  LOADG r1, "yield"
  LOADK r2, NULL
  CALL r1, r1, 1
  LOADI r1, 5
  RET r1
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "Int:5");
}

TEST_P(Fibers, SwitchInsideANestedRunIsRefused) {
    // Here yield does have a caller to go back to, but the native frame of apply lies between
    // inner and gen, and a switch would abandon it half way.
    EXPECT_FALSE(run(R"(
.function inner nparam=1 ntemp=2
  LOADG r1, "yield"
  LOADK r2, NULL
  CALL r1, r1, 1
  RET0
.end
.function gen nparam=1 ntemp=3
  LOADG r1, "apply"
  LOADK r2, NULL
  LOADG r3, "inner"
  CALL r1, r1, 2
  RET0
.end
)" + main_with_fiber(std::string(call_fiber) + "  RET0\n")));
    EXPECT_EQ(last_error(), "Unable to switch fiber inside a closure run by native code.");
}

TEST_P(Fibers, NativesHandOverRunNestedAndFail) {
    // pick passes its own arguments on, so target gets 5 in r1 and returns 10. The 7 from apply is
    // already in r4, next to the 10 moved to r3, which is where SETLIST r2, 2 reads.
    ASSERT_TRUE(run(R"(
.function target nparam=2 ntemp=1
  ADD r2, r1, r1
  RET r2
.end
.function seven nparam=1 ntemp=1
  LOADI r1, 7
  RET r1
.end
.function main nparam=1 ntemp=6
  LOADG r1, "pick"
  LOADK r2, NULL
  LOADI r3, 5
  CALL r1, r1, 2
  LOADG r4, "apply"
  LOADK r5, NULL
  LOADG r6, "seven"
  CALL r4, r4, 2
  LISTNEW r2, 2
  MOVE r3, r1
  SETLIST r2, 2
  RET r2
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "List:[10,7]");

    // A fresh machine keeps the first program's globals and state out of the failing run.
    TearDown();
    SetUp();
    EXPECT_FALSE(run(".function main nparam=1 ntemp=2\n  .line 3\n  LOADG r1, \"boom\"\n  LOADK r2, NULL\n"
                     "  CALL r1, r1, 1\n  RET0\n.end\n"));
    EXPECT_EQ(last_error(), "boom 7");
    EXPECT_EQ(errors.lines.back(), 3u);
}

// A closure in the result register is taken before the fiber's error, and an
// error a native recovered from is not taken for a later call's.
TEST_P(Fibers, HandOverComesBeforeTheFibersError) {
    struct {
        const char *before; // native called first, or none
        const char *native; // then called with 5
        const char *expect;
    } cases[] = {
        {"recover", "pick", "Int:10"},
        {nullptr, "pickanyway", "Int:10"},
        {"recover", "pass", "Int:5"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.native);
        TearDown();
        SetUp();
        std::string src = R"(
.function target nparam=2 ntemp=1
  ADD r2, r1, r1
  RET r2
.end
.function main nparam=1 ntemp=4
)";
        if (c.before)
            src += std::string("  LOADG r1, \"") + c.before + "\"\n  LOADK r2, NULL\n  CALL r1, r1, 1\n";
        // The result register r1 holds 5 and differs from the callee's r2. With "pass", which
        // writes nothing, the 5 therefore comes back unchanged, while an error left over from
        // "recover" would make the run fail.
        src += std::string("  LOADI r1, 5\n  LOADG r2, \"") + c.native +
               "\"\n  LOADK r3, NULL\n  MOVE r4, r1\n  CALL r1, r2, 2\n  RET r1\n.end\n";
        ASSERT_TRUE(run(src)) << last_error();
        EXPECT_EQ(describe(result), c.expect);
    }
    // With an error set, the closure the register held before the call (here
    // the called native itself) is no hand-over: the error is reported.
    TearDown();
    SetUp();
    EXPECT_FALSE(run(".function main nparam=1 ntemp=2\n  LOADG r1, \"quiet\"\n  LOADK r2, NULL\n  CALL r1, "
                     "r1, 1\n  RET0\n.end\n"));
    EXPECT_EQ(last_error(), "quiet failure");
}

TEST_P(Fibers, FreedSuspendedFiberClosesItsUpvalues) {
    // gen captures its local in a closure published as a global, then yields
    // forever; main drops the fiber and the collector frees it.
    ASSERT_TRUE(run(R"(
.function gen nparam=1 nlocal=1 ntemp=2
  .function peek nparam=1 nup=1 ntemp=1
    LOADU r1, u0
    RET r1
  .end
  LOADI r1, 31
  CLOSURE r2, @peek
  CAPTURE r1
  STOREG r2, "peek"
  LOADG r2, "yield"
  LOADK r3, NULL
  CALL r2, r2, 1
  RET0
.end
)" + main_with_fiber(std::string(call_fiber) + "  LOADK r1, NULL\n  RET0\n")))
        << last_error();
    auto fibers = [&] {
        int n = 0;
        for (brindle_object_t *o = vm->gchead; o; o = o->next)
            n += o->isa == brindle_class_fiber;
        return n;
    };
    // The count is taken while the suspended fiber is still on the heap. call_fiber also copied it
    // to r4, so nulling r1 does not clear that register; after the reset and the collection
    // exactly one fiber must be gone.
    int before = fibers();
    brindle_vm_reset(vm);
    brindle_gc_collect(vm);
    EXPECT_EQ(fibers(), before - 1);
    brindle_value_t peek = global("peek");
    ASSERT_TRUE(brindle_value_isclosure(peek));
    // The captured 31 lived on the stack of the freed fiber, so peek can return it only if the
    // value was moved into the upvalue before that stack went.
    ASSERT_TRUE(brindle_vm_runclosure(vm, BRINDLE_AS_CLOSURE(peek), brindle_value_from_null(), nullptr, 0));
    EXPECT_EQ(describe(brindle_vm_result(vm)), "Int:31");
}

INSTANTIATE_TEST_SUITE_P(Gc, Fibers, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Stress" : "Normal"; });

} // namespace
