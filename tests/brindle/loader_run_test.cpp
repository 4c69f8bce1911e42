// Programs loaded from JSON and run: what the loader builds is what the
// interpreter runs, and a refused program runs nothing.
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_loader.h"
#include "brindle/brindle_vm.h"
#include "brindle_asm.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Fixture that assembles a program, loads it and runs it on a fresh machine. Errors and log lines
// arrive through the delegate and are collected in two vectors, so a test can check both the
// result and what happened on the way.
class LoaderRun : public testing::Test {
  protected:
    std::vector<std::string> errors, logs;
    brindle_delegate_t delegate{};
    brindle_vm *vm = nullptr;

    // A static function because the delegate takes plain function pointers; the fixture comes back
    // through x. The message is copied into a std::string and does not depend on the machine's
    // buffer afterwards.
    static void on_error(brindle_vm *, brindle_error_type_t, const char *message, brindle_error_desc_t,
                         void *x) {
        static_cast<LoaderRun *>(x)->errors.push_back(message);
    }
    static void on_log(brindle_vm *, const char *message, void *x) {
        static_cast<LoaderRun *>(x)->logs.push_back(message);
    }
    // record(x): logs the String conversion of x.
    static bool record(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
        // args[0] is the receiver, so x is args[1] and is present from two arguments on. A call
        // without x logs the text of null.
        brindle_value_t s = nargs > 1 ? brindle_convert_to_string(vm, args[1]) : brindle_value_from_null();
        brindle_delegate_t *d = brindle_vm_delegate(vm);
        d->log_callback(vm, brindle_value_isstring(s) ? BRINDLE_AS_STRING(s)->s : "?", d->xdata);
        // A native function hands its result back by writing the slot rindex. Here that replaces
        // the register named as the target of CALL with null.
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
        return true;
    }

    void SetUp() override {
        // The delegate is filled in before the machine gets its address, and as a member of the
        // fixture it outlives the machine.
        delegate.xdata = this;
        delegate.error_callback = on_error;
        delegate.log_callback = on_log;
        vm = brindle_vm_new(&delegate);
        ASSERT_TRUE(vm);
        // Every allocation collects, so whatever the loader leaves unrooted shows.
        brindle_gc_setstress(vm, true);
        // The new function is held by a C++ local until the closure is stored as a global. With
        // stress on, a collection in between could free it, so collection is off for these steps.
        brindle_gc_setenabled(vm, false);
        brindle_function_t *f = brindle_function_new_internal(vm, "record", record, 2);
        brindle_vm_setvalue(vm, "record", brindle_value_from_object(brindle_closure_new(vm, f)));
        brindle_gc_setenabled(vm, true);
    }
    void TearDown() override {
        brindle_vm_free(vm);
        brindle_core_free();
    }

    // Loads and runs; answers main's result (the failure value when it did not run).
    brindle_value_t run(const std::string &assembly) {
        brindle_asm::result r = brindle_asm::assemble(assembly);
        EXPECT_TRUE(r.ok) << r.error_text("src");
        // A null closure is no sign of failure, since a program without $moduleinit gives one too.
        // The aborted flag tells the two apart, and the null is passed on to brindle_vm_runmain.
        brindle_closure_t *init = brindle_vm_loadbuffer(vm, r.json.data(), r.json.size());
        if (brindle_vm_isaborted(vm)) return brindle_value_from_error();
        if (!brindle_vm_runmain(vm, init)) return brindle_value_from_error();
        return brindle_vm_result(vm);
    }
};

// main adds 1 to a global that $moduleinit alone sets to 41, so 42 proves both the order and that
// the stored value is shared.
TEST_F(LoaderRun, ModuleInitRunsBeforeMain) {
    brindle_value_t v = run(R"(
.function $moduleinit ntemp=1
  LOADI r1, 41
  STOREG r1, "answer"
  RET0
.end
.function main ntemp=2
  LOADG r1, "answer"
  LOADI r2, 1
  ADD r1, r1, r2
  RET r1
.end
)");
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_TRUE(brindle_value_isint(v));
    EXPECT_EQ(v.n, 42);
}

// The loop index in r3 runs from 0 to 4, which makes five calls, and each adds 2 through the
// upvalue: 5 * 2 = 10. main then returns r1 directly, so the writes of bump must reach the
// register itself and not a private copy. The closure stays in r2 because CALL overwrites r4 with
// its result.
TEST_F(LoaderRun, ClosureCapturesACounterAcrossALoop) {
    brindle_value_t v = run(R"(
.function main nlocal=2 ntemp=3
  LOADI r1, 0            ; counter, captured
  CLOSURE r2, @bump
  CAPTURE r1
  LOADI r3, 0            ; loop index
loop:
  LOADI r4, 5
  LT r4, r3, r4
  JUMPF r4, done
  MOVE r4, r2
  MOVE r5, r0
  CALL r4, r4, 1
  LOADI r4, 1
  ADD r3, r3, r4
  JUMP loop
done:
  RET r1
  .function bump ntemp=2 nup=1
    LOADU r1, u0
    LOADI r2, 2
    ADD r1, r1, r2
    STOREU r1, u0
    RET0
  .end
.end
)");
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_TRUE(brindle_value_isint(v));
    EXPECT_EQ(v.n, 10);
}

// Each call takes the callee in r1, the receiver in r2 and the constant in r3. The result lands in
// r1, which is why record is loaded again before the next call.
TEST_F(LoaderRun, PoolConstantsReachTheCode) {
    run(R"(
.function main ntemp=3
  LOADG r1, "record"
  MOVE r2, r0
  LOADK r3, "text"
  CALL r1, r1, 2
  LOADG r1, "record"
  LOADK r3, 2.5
  CALL r1, r1, 2
  LOADG r1, "record"
  LOADK r3, @r
  CALL r1, r1, 2
  LOADG r1, "record"
  LOADK r3, TRUE
  CALL r1, r1, 2
  RET0
  .range r 1 3
.end
)");
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(logs, (std::vector<std::string>{"text", "2.5", "1...3", "true"}));
}

TEST_F(LoaderRun, RefusedProgramRunsNothing) {
    brindle_value_t v = run(R"(
.function $moduleinit ntemp=1
  LOADI r1, 1
  STOREG r1, "ran"
  RET0
.end
.function main
  .nocheck
  MOVE r5, r0
  RET0
.end
)");
    // main has a single register, so r5 lies outside its frame. $moduleinit is valid by itself,
    // yet the global it would set must stay unset: the whole program is checked before any of it
    // runs.
    EXPECT_TRUE(brindle_value_iserror(v));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Invalid bytecode in function main at 0", 0), 0u) << errors[0];
    EXPECT_FALSE(brindle_value_isint(brindle_vm_getvalue(vm, "ran", 3)));
}

// Loading a program without main is no error. The one message comes from the attempt to run it, so
// the machine is not aborted at the first check in run().
TEST_F(LoaderRun, MissingMainIsReported) {
    brindle_value_t v = run(".function helper\n  RET0\n.end\n");
    EXPECT_TRUE(brindle_value_iserror(v));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unable to find main function.");
}

// The callee stays in r1 and the result goes to r3, where record picks it up as its argument.
// noreturn leaves 7 in its own register before the code ends, and that value must not leak out as
// the answer.
TEST_F(LoaderRun, FunctionsWithoutCodeOrReturnAnswerNull) {
    run(R"(
.function main ntemp=4
  LOADG r1, "empty"
  MOVE r2, r0
  CALL r3, r1, 1
  LOADG r1, "record"
  CALL r1, r1, 2
  LOADG r1, "noreturn"
  CALL r3, r1, 1
  LOADG r1, "record"
  CALL r1, r1, 2
  RET0
.end
.function empty
.end
.function noreturn ntemp=1
  .nocheck
  LOADI r1, 7
.end
)");
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(logs, (std::vector<std::string>{"null", "null"}));
}

TEST_F(LoaderRun, UpvaluesOfLoaderMadeClosuresReadNull) {
    // Nothing captures for a global, so its declared upvalues hold null; a
    // closure made inside it shares them.
    run(R"(
.function main ntemp=3 nup=1
  LOADI r1, 5
  STOREU r1, u0
  CLOSURE r1, @inner
  CAPTURE u0
  MOVE r2, r0
  CALL r1, r1, 1
  LOADG r1, "record"
  LOADU r3, u0
  CALL r1, r1, 2
  RET0
  .function inner ntemp=3 nup=1
    LOADG r1, "record"
    MOVE r2, r0
    LOADU r3, u0
    CALL r1, r1, 2
    RET0
  .end
.end
.function other ntemp=1 nup=2
  LOADU r1, u1
  RET r1
.end
)");
    ASSERT_TRUE(errors.empty()) << errors[0];
    // The first line is logged by inner through the upvalue it captured from main, the second by
    // main after the call.
    EXPECT_EQ(logs, (std::vector<std::string>{"5", "5"}));
    brindle_value_t other = brindle_vm_getvalue(vm, "other", 5);
    ASSERT_TRUE(brindle_value_isclosure(other));
    // main does not call this function, so it is run directly. Nothing has written its second
    // upvalue, which must still read as null.
    ASSERT_TRUE(brindle_vm_runclosure(vm, BRINDLE_AS_CLOSURE(other), brindle_value_from_null(), nullptr, 0));
    EXPECT_TRUE(brindle_value_isnull(brindle_vm_result(vm)));
}

} // namespace
