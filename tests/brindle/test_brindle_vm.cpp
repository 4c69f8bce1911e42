/*
 * Exercises a whole machine: its settings, error reports, call limits, reset, globals and the core
 * classes it shares with other machines. Several tests assemble a small program with run() and
 * then read the result or the recorded errors from the fixture. An error leaves the machine
 * aborted and silences later reports, so a test that needs another error must start from a fresh
 * machine.
 */
#include "brindle_test_util.h"

namespace {

class Machine : public BrindleProgramTest {};

TEST_F(Machine, SettingsByKeyAndClass) {
    // The rows run in order on one machine, and a refused row must leave the old value in place.
    // An int is not converted for gcRatio, nor a float for gcThreshold, which keeps 5 * 1024 *
    // 1024 = 5242880. For maxBlock, 0x100000400 is 2 to the power 32 plus 1024, and only the low
    // 32 bits survive. Booleans read back as ints.
    struct {
        const char *key;
        brindle_value_t value;
        bool accepted;
        const char *after;
    } cases[] = {
        {"gcRatio", brindle_value_from_int(2), false, "Float:0.5"},
        {"gcRatio", brindle_value_from_float(2.5), true, "Float:2.5"},
        {"gcMinThreshold", brindle_value_from_int(10), true, "Int:10"},
        {"gcThreshold", brindle_value_from_float(1.0), false, "Int:5242880"},
        {"maxCCalls", brindle_value_from_int(7), true, "Int:7"},
        {"maxBlock", brindle_value_from_int(0x100000400), true, "Int:1024"},
        {"maxRecursionDepth", brindle_value_from_int(3), true, "Int:3"},
        {"gcEnabled", brindle_value_from_bool(false), true, "Int:0"},
        {"gcEnabled", brindle_value_from_bool(true), true, "Int:1"},
        {"nothing", brindle_value_from_int(1), false, "Null:null"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(brindle_vm_set(vm, c.key, c.value), c.accepted) << c.key;
        EXPECT_EQ(describe(brindle_vm_get(vm, c.key)), c.after) << c.key;
    }
}

TEST_F(Machine, MissingMainAndOnlyTheFirstErrorIsReported) {
    EXPECT_FALSE(brindle_vm_runmain(vm, nullptr));
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_EQ(errors.messages[0], "Unable to find main function.");
    EXPECT_EQ(errors.types[0], BRINDLE_ERROR_RUNTIME);
    brindle_vm_report_error(vm, "second");
    EXPECT_EQ(errors.messages.size(), 1u);
    EXPECT_TRUE(brindle_vm_isaborted(vm));
    // A null machine counts as aborted, so the check can be made without testing the pointer
    // first.
    EXPECT_TRUE(brindle_vm_isaborted(nullptr));
}

TEST_F(Machine, RunclosureUsesTheContextAndCountsNestedCalls) {
    ASSERT_TRUE(run(R"(
.class Box nivar=1
  .function init nparam=1 ntemp=1
    LOADI r1, 9
    STORE r1, r0, 0
    RET r0
  .end
  .function getter nparam=1 ntemp=1
    .function read nparam=1 ntemp=1
      LOAD r1, r0, 0
      RET r1
    .end
    CLOSURE r1, @read
    RET r1
  .end
.end
.function main nparam=1 ntemp=4
  LOADG r1, "Box"
  LOADK r2, NULL
  CALL r1, r1, 1
  LOADK r2, "getter"
  LOAD r3, r1, r2
  MOVE r4, r1
  CALL r3, r3, 1
  RET r3
.end
)")) << last_error();
    // main creates a Box, whose init puts 9 into ivar 0, and calls getter on it. The closure
    // returned was created while that Box was in r0, and this is the context it carries.
    ASSERT_TRUE(brindle_value_isclosure(result));
    brindle_closure_t *read = BRINDLE_AS_CLOSURE(result);
    // Once main has ended, the test's pointer alone does not keep the closure alive; retaining it
    // does, through the runs below, until the matching release.
    brindle_closure_retain(vm, read);
    // The sender passed is the int 5, yet the closure reads ivar 0 of the Box and returns 9: the
    // context it was created with takes the place of the sender.
    ASSERT_TRUE(brindle_vm_runclosure(vm, read, brindle_value_from_int(5), nullptr, 0)) << last_error();
    EXPECT_EQ(describe(brindle_vm_result(vm)), "Int:9");

    // With a limit of 0 even the first call from C is refused. The second refusal adds no message,
    // because one error has been reported already.
    ASSERT_TRUE(brindle_vm_set(vm, "maxCCalls", brindle_value_from_int(0)));
    EXPECT_FALSE(brindle_vm_runclosure(vm, read, brindle_value_from_null(), nullptr, 0));
    EXPECT_EQ(last_error(), "Maximum number of nested C calls reached (0).");
    EXPECT_FALSE(brindle_vm_runclosure(vm, read, brindle_value_from_null(), nullptr, 0));
    EXPECT_EQ(errors.messages.size(), 1u);
    brindle_closure_release(vm, read);
}

TEST_F(Machine, RecursionLimits) {
    const char *self_call = R"(
.function rec nparam=1 ntemp=2
  LOADG r1, "rec"
  LOADK r2, NULL
  CALL r1, r1, 1
  RET r1
.end
.function main nparam=1 ntemp=2
  LOADG r1, "rec"
  LOADK r2, NULL
  CALL r1, r1, 1
  RET r1
.end
)";
    ASSERT_TRUE(brindle_vm_set(vm, "maxRecursionDepth", brindle_value_from_int(10)));
    EXPECT_FALSE(run(self_call));
    EXPECT_EQ(last_error(), "Max recursion depth exceeded for func rec (limit is set to 10)");
    // The frame of main and ten frames of rec make 11. The next call is refused before it gets a
    // frame.
    EXPECT_EQ(vm->fiber->nframes, 11u);

    // A fresh machine is needed twice over: to clear the reported error and to drop the limit of
    // 10. With default settings, endless recursion is caught by a different check with its own
    // message.
    TearDown();
    SetUp();
    EXPECT_FALSE(run(self_call));
    EXPECT_EQ(last_error(), "Infinite loop detected. Current execution must be aborted.");
}

TEST_F(Machine, MutualRecursionDoesNotCountAsDirect) {
    ASSERT_TRUE(brindle_vm_set(vm, "maxRecursionDepth", brindle_value_from_int(3)));
    // ping counts down from 20 and goes through pong at each step, which makes 21 calls of ping
    // and 20 of pong. That is far beyond the limit of 3, but neither function calls itself
    // directly, so the run ends with 0.
    ASSERT_TRUE(run(R"(
.function ping nparam=2 ntemp=3
  LOADI r2, 0
  EQ r2, r1, r2
  JUMPF r2, more
  RET r1
more:
  LOADI r2, 1
  SUB r4, r1, r2
  LOADG r2, "pong"
  LOADK r3, NULL
  CALL r2, r2, 2
  RET r2
.end
.function pong nparam=2 ntemp=3
  LOADG r2, "ping"
  LOADK r3, NULL
  MOVE r4, r1
  CALL r2, r2, 2
  RET r2
.end
.function main nparam=1 ntemp=3
  LOADG r1, "ping"
  LOADK r2, NULL
  LOADI r3, 20
  CALL r1, r1, 2
  RET r1
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "Int:0");
}

TEST_F(Machine, ResetClosesTheMainFibersUpvalues) {
    brindle_fiber_t *fiber = vm->fiber;
    brindle_value_t *slot = fiber->stack + 3;
    *slot = brindle_value_from_int(12);
    brindle_upvalue_t *u = brindle_upvalue_new(vm, slot);
    // Links the upvalue in by hand as an open one that still points into the stack. The global set
    // on the next line keeps it reachable, so it can be inspected after the reset.
    fiber->upvalues = u;
    brindle_vm_setvalue(vm, "u", brindle_value_from_object(u));
    brindle_vm_reset(vm);
    EXPECT_EQ(fiber->upvalues, nullptr);
    // Closing copies the 12 out of the stack slot and points the upvalue at its own field, so
    // later use of that slot cannot change it.
    EXPECT_EQ(u->value, &u->closed);
    EXPECT_EQ(u->closed.n, 12);
}

TEST_F(Machine, AnonymousNamesAndGlobals) {
    EXPECT_STREQ(brindle_vm_anonymous(vm), "$$anon1");
    EXPECT_STREQ(brindle_vm_anonymous(vm), "$$anon2");
    EXPECT_TRUE(brindle_value_isclass(global("Object")));
    EXPECT_TRUE(brindle_value_isclass(global("System")));
    // A missing global gives the error value and not null, so it can be told from a global that
    // holds null.
    EXPECT_TRUE(brindle_value_iserror(global("missing")));
    brindle_vm_setvalue(vm, "x", brindle_value_from_int(1));
    brindle_vm_setvalue(vm, "x", brindle_value_from_int(2));
    EXPECT_EQ(describe(global("x")), "Int:2");
    EXPECT_STREQ(BRINDLE_AS_STRING(brindle_vm_keyindex(BRINDLE_STOREAT_INDEX))->s, "storeat");
}

TEST_F(Machine, CoreClassesAreSharedAcrossMachines) {
    brindle_vm *second = brindle_vm_new(nullptr);
    ASSERT_NE(second, nullptr);
    brindle_class_t *intclass = brindle_class_int;
    brindle_vm_free(second);
    // Freeing the core classes has to be put off while a machine still needs them. An unchanged
    // pointer could also refer to freed memory, so the test goes on to run an addition that uses
    // the int class.
    brindle_core_free();
    EXPECT_EQ(brindle_class_int, intclass); // the first machine still uses them
    ASSERT_TRUE(run(".function main nparam=1 ntemp=2\n  LOADI r1, 2\n  ADD r2, r1, r1\n  RET r2\n.end\n"));
    EXPECT_EQ(describe(result), "Int:4");
}

} // namespace
