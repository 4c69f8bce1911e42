// The call-stack text of error reports.
#include "brindle/brindle_callstack.h"
#include "core_call_util.h"

#include <algorithm>
#include <string>

namespace {

// The error callback records the stack text at the moment of the error.
std::string captured;
// The text has to be taken inside the callback, while the failing frames are still on the stack. A
// later error replaces the text of an earlier one.
void capture(brindle_vm *vm, brindle_error_type_t, const char *, brindle_error_desc_t, void *) {
    vm_callstack_text(vm, captured);
}

TEST(CoreCallstack, InnermostFirstWithReceivers) {
    // These are plain tests without a fixture, so the runner's start and stop stand in for SetUp
    // and TearDown and must be paired.
    CoreRunner r;
    r.start();
    brindle_vm *vm = r.machine();
    // This replaces the recording callback, so the runner's own error list stays empty and success
    // is judged by what runmain answers.
    vm->delegate->error_callback = capture;
    const char *program = R"(
.class Foo
  .function f nparam=1 ntemp=2
    LOADK r1, 5
    LOADK r2, "nope"
    LOAD r1, r1, r2
    CALL r1, r1, 0
    RET0
  .end
.end
.function main nparam=1 ntemp=3
  LOADG r1, "Foo"
  MOVE r2, r1
  CALL r1, r1, 1
  LOADK r2, "f"
  LOAD r2, r1, r2
  MOVE r3, r1
  CALL r2, r2, 1
  RET0
.end
)";
    // The variable is shared by the tests in this file, so text left by another test must go
    // first.
    captured.clear();
    brindle_asm::result a = brindle_asm::assemble(program);
    ASSERT_TRUE(a.ok) << a.error_text("program");
    brindle_closure_t *init = brindle_vm_loadbuffer(vm, a.json.data(), a.json.size());
    EXPECT_FALSE(brindle_vm_runmain(vm, init));
    // Reading a missing member of 5 fails inside f, called on a Foo from main.
    EXPECT_NE(captured.find("f (Foo)\n"), std::string::npos) << captured;
    // main is called without a receiver, which is shown as NULL.
    EXPECT_NE(captured.find("main (NULL)\n"), std::string::npos) << captured;
    // The smaller position of f shows that the innermost frame comes first.
    EXPECT_LT(captured.find("f (Foo)"), captured.find("main (NULL)"));
    r.stop();
}

// A runaway recursion reports its innermost and outermost frames and how
// many lie between, not a line for each of its many thousand frames.
TEST(CoreCallstack, ADeepStackShowsItsEndsAndACount) {
    CoreRunner r;
    r.start();
    brindle_vm *vm = r.machine();
    vm->delegate->error_callback = capture;
    const char *program = R"(
.function down nparam=1 ntemp=2
  LOADG r1, "down"
  LOADK r2, 7
  CALL r1, r1, 1
  RET0
.end
.function main nparam=1 ntemp=2
  LOADG r1, "down"
  LOADK r2, 7
  CALL r1, r1, 1
  RET0
.end
)";
    captured.clear();
    brindle_asm::result a = brindle_asm::assemble(program);
    ASSERT_TRUE(a.ok) << a.error_text("program");
    brindle_closure_t *init = brindle_vm_loadbuffer(vm, a.json.data(), a.json.size());
    EXPECT_FALSE(brindle_vm_runmain(vm, init));
    size_t lines = std::count(captured.begin(), captured.end(), '\n');
    // 32 innermost frames, one line for the gap and 32 outermost frames make 65.
    EXPECT_EQ(lines, 65u) << captured.substr(0, 2000);
    // rfind with start 0 can match only at the beginning, so this tests the prefix without
    // searching the whole text.
    EXPECT_EQ(captured.rfind("down (INT 7)\n", 0), 0u) << captured.substr(0, 200);
    size_t gap = captured.find("\n... ");
    ASSERT_NE(gap, std::string::npos);
    ++gap;
    // " more frames ...\n" has 17 characters, so both sides are the position just after the gap
    // line and nothing else stands on it.
    EXPECT_EQ(captured.find(" more frames ...\n", gap) + 17, captured.find('\n', gap) + 1);
    EXPECT_NE(captured.find("main (NULL)\n", gap), std::string::npos) << captured.substr(gap);
    // The count and the frames shown add up to the stack's depth.
    unsigned long hidden = std::stoul(captured.substr(gap + 4));
    EXPECT_GT(hidden, 1000u);
    // 32 line ends before the gap, together with the 65 in all, leave 32 frames after it.
    EXPECT_EQ(std::count(captured.begin(), captured.begin() + long(gap), '\n'), 32);
    r.stop();
}

TEST(CoreCallstack, ReceiverForms) {
    CoreRunner r;
    r.start();
    brindle_vm *vm = r.machine();
    std::string text;
    brindle_fiber_t *fiber = vm->fiber;
    // The frames are set up by hand in this test. An empty stack is a success with empty text,
    // unlike the null machine at the end, which answers false.
    fiber->nframes = 0;
    ASSERT_TRUE(vm_callstack_text(vm, text));
    EXPECT_EQ(text, "");

    // The objects below are held by C++ locals only, so no collection may run until the cases are
    // done.
    brindle_gc_setenabled(vm, false);
    // The code may be null because the function is never run; only its name "g" is read.
    brindle_function_t *f = brindle_function_new(vm, "g", 1, 0, 0, nullptr, 0);
    brindle_closure_t *c = brindle_closure_new(vm, f);
    brindle_value_t items[] = {brindle_value_from_int(1), brindle_value_from_int(2)};
    struct k {
        brindle_value_t self;
        const char *line;
    };
    // The self values cover numbers, special values and objects. A Bool has no form of its own and
    // gives N/A, and the class "_Hidden" is shown without its leading underscore.
    const k cases[] = {
        {brindle_value_from_int(5), "g (INT 5)\n"},
        {brindle_value_from_float(2.5), "g (FLOAT 2.500000)\n"},
        {brindle_value_from_bool(true), "g (N/A)\n"},
        {brindle_value_from_undefined(), "g (UNDEFINED)\n"},
        {brindle_value_from_error(), "g (INVALID)\n"},
        {brindle_string_to_value(vm, "txt", 3), "g (txt)\n"},
        {brindle_value_from_object(brindle_list_from_array(vm, 2, items)), "g ([[1,2]])\n"},
        {brindle_value_from_object(brindle_range_new(vm, 1, 4, true)), "g (1 4)\n"},
        {brindle_value_from_object(c), "g (CLOSURE)\n"},
        {brindle_value_from_object(f), "g (g)\n"},
        {brindle_value_from_object(brindle_class_new_pair(vm, "_Hidden", nullptr, 0, 0)), "g (Hidden)\n"},
    };
    for (const k &e : cases) {
        // A frame's receiver is the first slot of its stack window, so the value goes into slot 0
        // and stackstart points there.
        fiber->stack[0] = e.self;
        fiber->frames[0].closure = c;
        fiber->frames[0].stackstart = fiber->stack;
        fiber->nframes = 1;
        ASSERT_TRUE(vm_callstack_text(vm, text));
        EXPECT_EQ(text, e.line);
    }
    // The made-up frame is removed before the collector is allowed again and the machine is freed,
    // so neither can walk it.
    fiber->nframes = 0;
    brindle_gc_setenabled(vm, true);
    EXPECT_FALSE(vm_callstack_text(nullptr, text));
    r.stop();
}

} // namespace
