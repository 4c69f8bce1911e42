/*
 * Runs small Brindle programs through the interpreter and compares the describe() text of the
 * returned value, or the reported runtime error, with a fixed expectation. Programs are assembler
 * text passed to run(), apart from a few built directly from instruction words. Tests that loop
 * over unrelated programs call TearDown() and SetUp() between them to begin again from the
 * fixture's starting state. The cache tests do the opposite: they keep one VM, change a class or
 * global from C++ and rerun the same bytecode, so a stale cache entry would show up as the old
 * answer.
 */
#include "brindle_test_util.h"

#include <string>

namespace {

// The operands are pasted into the program as source text, so a String operand carries its own
// escaped quotes and NULL or true is written as the assembler spells it.
struct binary_case {
    const char *op;
    const char *left;   // LOADK operand
    const char *right;  // LOADK operand, or none for unary opcodes
    const char *expect; // describe() text, or "!message" for a runtime error
};

// Puts the operands in r1 and r2, the result in r3, and returns r3. nparam=1 takes r0, which
// leaves the three temporaries at r1 to r3. For ADD with 1 and 2 the body is LOADK r1, 1, then
// LOADK r2, 2, then ADD r3, r1, r2, then RET r3.
std::string binary_program(const binary_case &c) {
    // MIN: the smallest Int, which has no literal form.
    std::string left = c.left;
    std::string src = ".function main nparam=1 ntemp=3\n";
    // -9223372036854775807 minus 1 gives MIN. r3 can hold the 1 because the opcode under test
    // overwrites it afterwards. MIN matters for DIV and REM by -1, where a plain C++ division
    // would overflow: the table expects MIN and 0.
    if (left == "MIN")
        src += "  LOADK r1, -9223372036854775807\n  LOADI r3, 1\n  SUB r1, r1, r3\n";
    else
        src += "  LOADK r1, " + left + "\n";
    // A null right selects the two-register form. The std::string must be built inside this
    // branch, since constructing one from a null pointer is undefined.
    if (c.right)
        src += "  LOADK r2, " + std::string(c.right) + "\n  " + c.op + " r3, r1, r2\n";
    else
        src += std::string("  ") + c.op + " r3, r1\n";
    src += "  RET r3\n.end\n";
    return src;
}

// The bool parameter is the value given to the fixture's stress flag, so the whole table runs once
// with it off and once with it on.
class Operators : public BrindleProgramTest, public testing::WithParamInterface<bool> {};

// Rows pin the conversions between kinds as well as the arithmetic. A String on the left makes ADD
// concatenate ("a" and 1 give a1), but on the right of an Int it is an error. NULL counts as zero,
// so 7 DIV NULL divides by zero. Int results wrap: 4611686018427387904 is 2^62, and times 4 it
// leaves 0. Shift counts work modulo 64, so 65 shifts by 1 and -1 by 63. REM of two Floats rounds
// the quotient to the nearest integer: 5.5 / 2.0 is 2.75, taken as 3, and 5.5 - 6 is -0.5. 7 REM
// 2.5 gives Int 1, as with a divisor of 2.
const binary_case operator_cases[] = {
    {"ADD", "1", "2", "Int:3"},
    {"ADD", "1", "2.5", "Float:3.5"},
    {"ADD", "2.5", "1", "Float:3.5"},
    {"ADD", "9223372036854775807", "1", "Int:-9223372036854775808"},
    {"ADD", "5", "NULL", "Int:5"},
    {"ADD", "1.5", "NULL", "Float:1.5"},
    {"ADD", "1", "\"a\"", "!Right operand must be a number (use the number() method)."},
    {"ADD", "\"a\"", "1", "String:a1"},
    {"ADD", "\"a\"", "\"b\"", "String:ab"},
    {"ADD", "true", "true", "Int:2"},
    {"ADD", "NULL", "5", "Int:5"},
    {"ADD", "1", "true", "Int:2"},
    {"SUB", "5", "NULL", "Int:5"},
    {"SUB", "NULL", "5", "Int:-5"},
    {"SUB", "MIN", "1", "Int:9223372036854775807"},
    {"SUB", "1", "\"a\"", "!Right operand must be a number (use the number() method)."},
    {"MUL", "5", "NULL", "Int:0"},
    {"MUL", "2.5", "NULL", "Float:0"},
    {"MUL", "4611686018427387904", "4", "Int:0"},
    {"MUL", "3", "0.5", "Float:1.5"},
    {"DIV", "7", "2", "Int:3"},
    {"DIV", "-7", "2", "Int:-3"},
    {"DIV", "7.0", "2", "Float:3.5"},
    {"DIV", "7", "0", "!Division by 0 error."},
    {"DIV", "7", "0.0", "!Division by 0 error."},
    {"DIV", "7", "NULL", "!Division by 0 error."},
    {"DIV", "MIN", "-1", "Int:-9223372036854775808"},
    {"DIV", "true", "false", "!Division by 0 error."},
    {"REM", "-7", "2", "Int:-1"},
    {"REM", "7", "-1", "Int:0"},
    {"REM", "MIN", "-1", "Int:0"},
    {"REM", "7", "0", "!Division by 0 error."},
    {"REM", "5.5", "2.0", "Float:-0.5"},
    {"REM", "true", "false", "!Reminder by 0 error."},
    {"REM", "7", "2.5", "Int:1"},
    {"AND", "true", "false", "Bool:false"},
    {"OR", "true", "false", "Bool:true"},
    {"AND", "1", "true", "Bool:true"},
    {"OR", "NULL", "0", "Bool:false"},
    {"LSHIFT", "1", "65", "Int:2"},
    {"LSHIFT", "1", "-1", "Int:-9223372036854775808"},
    {"RSHIFT", "-8", "1", "Int:-4"},
    {"RSHIFT", "1", "64", "Int:1"},
    {"BAND", "6", "3", "Int:2"},
    {"BOR", "true", "false", "Bool:true"},
    {"BXOR", "5", "1", "Int:4"},
    {"BXOR", "true", "true", "Bool:false"},
    {"LT", "1", "2", "Bool:true"},
    {"LT", "true", "false", "Bool:true"},
    {"EQ", "true", "true", "Bool:true"},
    {"EQ", "UNDEFINED", "NULL", "Bool:false"},
    {"NEQ", "UNDEFINED", "UNDEFINED", "Bool:false"},
    {"EQ", "3", "3.0", "Bool:true"},
    {"LT", "2", "3.5", "Bool:true"},
    {"GT", "2.5", "2", "Bool:true"},
    {"LEQ", "2.0", "2.0", "Bool:true"},
    {"EQ", "\"a\"", "\"a\"", "Bool:true"},
    {"LT", "\"a\"", "\"b\"", "Bool:true"},
    {"GEQ", "NULL", "0", "Bool:true"},
    {"EQ", "NULL", "1", "Bool:false"},
    {"EQQ", "1", "1", "Bool:true"},
    {"EQQ", "1", "1.0", "Bool:false"},
    {"NEQQ", "1", "1.0", "Bool:true"},
    {"EQQ", "[1, 2]", "[1, 2]", "Bool:true"},
    {"NEG", "2.5", nullptr, "Float:-2.5"},
    {"NEG", "MIN", nullptr, "Int:-9223372036854775808"},
    {"NEG", "true", nullptr, "Int:-1"},
    {"NOT", "true", nullptr, "Bool:false"},
    {"NOT", "NULL", nullptr, "Bool:true"},
    {"NOT", "0", nullptr, "Bool:true"},
    {"BNOT", "5", nullptr, "Int:-6"},
    {"BNOT", "\"a\"", nullptr, "!Unable to perform operator BNOT on object"},
    {"MATCH", "1", "2", "!Unable to perform operator MATCH on object"},
};

// Runs the table in one test body. The checks on the outcome are EXPECTs, so a failing row is
// reported and the loop goes on to the next one.
TEST_P(Operators, EveryKindPair) {
    // GoogleTest has already called SetUp() by now, so the flag is set before the SetUp() in the
    // loop, which runs again for the first row too.
    stress = GetParam();
    for (const binary_case &c : operator_cases) {
        // Labels a failure with the opcode and operands. The null test keeps unary rows from
        // building a std::string from a null pointer.
        SCOPED_TRACE(std::string(c.op) + " " + c.left + " " + (c.right ? c.right : ""));
        // This order keeps the calls paired: the first TearDown() closes GoogleTest's own SetUp(),
        // and GoogleTest's final TearDown() closes the last SetUp() made here.
        TearDown();
        SetUp();
        bool ok = run(binary_program(c));
        if (c.expect[0] == '!') {
            EXPECT_FALSE(ok);
            // Adding 1 skips the '!' marker, so the rest must equal the message exactly.
            EXPECT_EQ(last_error(), c.expect + 1);
        } else {
            EXPECT_TRUE(ok) << last_error();
            EXPECT_EQ(describe(result), c.expect);
        }
    }
}

// The generator turns the parameter into a readable suffix, giving names such as
// Gc/Operators.EveryKindPair/Stress.
INSTANTIATE_TEST_SUITE_P(Gc, Operators, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Stress" : "Normal"; });

class Interp : public BrindleProgramTest {};

// The sum of 0 to 99 is 99 * 100 / 2 = 4950, so one iteration too many or too few changes the
// result.
TEST_F(Interp, LoopSumsAndFusedCompareJumps) {
    ASSERT_TRUE(run(kSumBelow100)) << last_error();
    EXPECT_EQ(describe(result), "Int:4950");
}

// r2 starts at 0 and the instruction after JUMPF sets it to 1. A taken jump skips that
// instruction, so Int:0 means the jump was taken and Int:1 means execution fell through.
TEST_F(Interp, JumpfTruthiness) {
    struct {
        const char *value;
        bool jumps;
    } cases[] = {
        {"NULL", true}, {"UNDEFINED", true}, {"false", true},  {"0", true},
        {"0.0", true},  {"-0.0", true},      {"\"\"", true},   {"true", false},
        {"1", false},   {"0.5", false},      {"\"x\"", false}, {"[1]", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        TearDown();
        SetUp();
        ASSERT_TRUE(run(std::string(".function main nparam=1 ntemp=2\n  LOADK r1, ") + c.value +
                        "\n  LOADI r2, 0\n  JUMPF r1, out\n  LOADI r2, 1\nout:\n  RET r2\n.end\n"))
            << last_error();
        EXPECT_EQ(describe(result), c.jumps ? "Int:0" : "Int:1");
    }
    // With the Bool-only flag only Bool false jumps.
    TearDown();
    SetUp();
    // The value is Int 0, which jumped in the table above; with the flag it has to fall through
    // and return 1.
    ASSERT_TRUE(run(".function main nparam=1 ntemp=2\n  LOADK r1, 0\n  LOADI r2, 0\n  JUMPF r1, out, bool\n"
                    "  LOADI r2, 1\nout:\n  RET r2\n.end\n"));
    EXPECT_EQ(describe(result), "Int:1");
}

TEST_F(Interp, ConstructorsAndLoadk) {
    // The first SETLIST appends the four registers after r1, that is r2 to r5. The second has a
    // count of 0 and appends the items of a constant list instead. For the Map, a count of 1 means
    // one pair: the key in r7 and the value in r8, which is why the finished List is moved to r8
    // first.
    ASSERT_TRUE(run(R"(
.function main nparam=1 ntemp=8
  LISTNEW r1, 4
  LOADI r2, 1
  LOADK r3, "a"
  LOADK r4, TRUE
  LOADK r5, UNDEFINED
  SETLIST r1, 4
  SETLIST r1, 0, [7, 8]
  MAPNEW r6, 0
  LOADK r7, "k"
  MOVE r8, r1
  SETLIST r6, 1
  RET r6
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "Map:[k:[1,a,true,undefined,7,8]]");

    TearDown();
    SetUp();
    ASSERT_TRUE(run(
        ".function main nparam=1 ntemp=3\n  LOADI r1, 1\n  LOADI r2, 5\n  RANGENEW r3, r1, r2, exclusive\n"
        "  RET r3\n.end\n"));
    // The exclusive form leaves out the upper bound, so 1 to 5 is shown as ending at 4.
    EXPECT_EQ(describe(result), "Range:1...4");
}

TEST_F(Interp, RuntimeErrorsCarryTheirMessageAndLine) {
    struct {
        const char *body;
        const char *message;
    } cases[] = {
        {"  LOADG r1, \"nope\"\n", "Unable to find object nope"},
        {"  LOADK r1, \"x\"\n  LOADI r2, 1\n  RANGENEW r1, r1, r2\n",
         "Unable to build Range from a non Int value"},
        {"  MAPNEW r1, 0\n  LOADI r2, 1\n  LOADI r3, 2\n  SETLIST r1, 1\n",
         "Unable to build Map from a non String key"},
        // Two pairs after r1 reach r5, one past the window r0..r4.
        {"  MAPNEW r1, 0\n  LOADK r2, \"k\"\n  LOADI r3, 1\n  SETLIST r1, 2\n",
         "Unable to perform operator SETLIST on object"},
        {"  LOADI r1, 3\n  CALL r1, r1, 1\n", "Forbidden Object execution."},
        {"  SWITCH\n", "To be implemented"},
        {"  RESERVED3\n", "Opcode not implemented in this VM version."},
        // What the loader takes and the run refuses: constants that are not
        // there or not of their kind, and opcodes above the set.
        {"  LOADK r1, #4096\n", "Unknown LOADK index"},
        {"  LOADK r1, #3\n", "Unknown LOADK index"},
        {"  .word 0xE4000000\n", "Opcode not implemented in this VM version."},
        {"  .word 0xFC000000\n", "Opcode not implemented in this VM version."},
        {"  .rawpool \"f\"\n  CLOSURE r1, #0\n", "Unable to create a closure from a non function object."},
        {"  CLOSURE r1, #9\n", "Unable to create a closure from a non function object."},
        {"  .rawpool 5\n  LOADG r1, #0\n", "Unable to find object N/A"},
        {"  .rawpool 1\n  MAPNEW r1, 0\n  SETLIST r1, 0, #0\n",
         "Unable to perform operator SETLIST on object"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        // RET0 follows the body, so a faulty instruction that was let through would end in a
        // normal return and fail the EXPECT_FALSE below.
        std::string src = std::string(".function main nparam=1 ntemp=4\n  .nocheck\n  .line 7\n") + c.body +
                          "  RET0\n.end\n";
        EXPECT_FALSE(run(src));
        // An ASSERT, because the checks below index element 0 and would read past the end if
        // nothing had been reported.
        ASSERT_EQ(errors.messages.size(), 1u);
        EXPECT_EQ(errors.messages[0], c.message);
        EXPECT_EQ(errors.types[0], BRINDLE_ERROR_RUNTIME);
        EXPECT_EQ(errors.lines[0], 7u);
        EXPECT_TRUE(brindle_vm_isaborted(vm));
    }
}

// Code the verifier would refuse still fails cleanly when built by hand.
TEST_F(Interp, UnverifiedCodeFailsWithoutCrashing) {
    struct {
        std::vector<uint32_t> code;
        const char *message;
    } cases[] = {
        {{brindle_encode_an(LOADK, 1, 4096)}, "Unknown LOADK index"},
        {{0xFC000000u}, "Opcode not implemented in this VM version."},
        {{brindle_encode_an(CLOSURE, 1, 0)}, "Unable to create a closure from a non function object."},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        // The code is a single word with no return after it, so the run has to stop at that word.
        EXPECT_FALSE(run_words(c.code, 1, 0, 2));
        EXPECT_EQ(last_error(), c.message);
    }
}

// The function ends on a NOP with no RET. Running past the last instruction must return null, with
// the earlier STOREG still in effect.
TEST_F(Interp, GlobalsAndFallingOffTheEnd) {
    ASSERT_TRUE(run(R"(
.function main nparam=1 ntemp=1
  LOADI r1, 41
  STOREG r1, "answer"
  .nocheck
  NOP
.end
)")) << last_error();
    EXPECT_TRUE(brindle_value_isnull(result));
    EXPECT_EQ(describe(global("answer")), "Int:41");
}

// Keyed access of a Map, answered inline: insert, overwrite, read, miss.
TEST_F(Interp, MapKeyedAccess) {
    // STOREAT names the value first, then the Map, then the key. The program stores "three" under
    // Int 3 and 3 under "k", then overwrites "k" with 9. It reads both keys back into r3 and r4,
    // and the absent key 4 into r5, which gives null. r2 becomes the result List only after its
    // last use as a key, and SETLIST gathers r3 to r5.
    ASSERT_TRUE(run(R"(
.function main nparam=1 ntemp=5
  MAPNEW r1, 0
  LOADI r2, 3
  LOADK r3, "three"
  STOREAT r3, r1, r2
  LOADK r4, "k"
  STOREAT r2, r1, r4
  LOADI r5, 9
  STOREAT r5, r1, r4
  LOADAT r3, r1, r2
  LOADAT r4, r1, r4
  LOADI r5, 4
  LOADAT r5, r1, r5
  LISTNEW r2, 0
  SETLIST r2, 3
  RET r2
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "List:[three,9,null]");
}

// Method lookups are cached; every change to a class chain must show.
TEST_F(Interp, MethodLookupsFollowClassChanges) {
    // main creates a B by calling the class, looks up "v" on the instance and calls what it finds
    // with the instance as self. Arguments sit in the registers after the callee, hence the NULL
    // in r2 for the first call and the MOVE into r4 for the second. B has no v of its own, so the
    // first run reaches A's and returns 1.
    ASSERT_TRUE(run(R"(
.class A
  .function v nparam=1 ntemp=1
    LOADI r1, 1
    RET r1
  .end
.end
.class B super=A
  .function w nparam=1 ntemp=1
    LOADI r1, 2
    RET r1
  .end
.end
.class C
  .function v nparam=1 ntemp=1
    LOADI r1, 3
    RET r1
  .end
.end
.function main nparam=1 ntemp=4
  LOADG r1, "B"
  LOADK r2, NULL
  CALL r1, r1, 1
  LOADK r2, "v"
  LOAD r3, r1, r2
  MOVE r4, r1
  CALL r3, r3, 1
  RET r3
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "Int:1");
    brindle_class_t *b = BRINDLE_AS_CLASS(global("B"));
    // Runs the same main again in the same VM, so its LOAD meets whatever earlier runs have
    // cached.
    auto again = [&] {
        EXPECT_TRUE(brindle_vm_runmain(vm, nullptr)) << last_error();
        return describe(brindle_vm_result(vm));
    };
    // B now inherits from C, whose v returns 3. Binding w as B's own v then hides C's and gives 2,
    // and removing that entry uncovers C's 3 again.
    brindle_class_setsuper(b, BRINDLE_AS_CLASS(global("C")));
    EXPECT_EQ(again(), "Int:3");
    brindle_class_bind(b, "v", *brindle_class_lookup_cstring(b, "w"));
    EXPECT_EQ(again(), "Int:2");
    // The key is created without a VM, so the test frees it itself.
    brindle_value_t key = brindle_string_to_value(nullptr, "v", 1);
    brindle_hash_remove(b->htable, key);
    brindle_value_free(nullptr, key);
    EXPECT_EQ(again(), "Int:3");
}

// One LOAD instruction meeting receivers of several classes, and a method
// replaced in place (same key, so the class chain's shape does not change).
TEST_F(Interp, MemberLoadsFollowReceiverClassAndInPlaceRebinding) {
    // main only puts class A in the global "which". probe creates an instance of whatever class is
    // there and calls its v, so a single LOAD instruction serves both classes.
    ASSERT_TRUE(run(R"(
.class A
  .function v nparam=1 ntemp=1
    LOADI r1, 1
    RET r1
  .end
.end
.class B
  .function v nparam=1 ntemp=1
    LOADI r1, 2
    RET r1
  .end
.end
.function main nparam=1 ntemp=4
  LOADG r1, "A"
  STOREG r1, "which"
  RET0
.end
.function probe nparam=1 ntemp=4
  LOADG r1, "which"
  LOADK r2, NULL
  CALL r1, r1, 1
  LOADK r2, "v"
  LOAD r3, r1, r2
  MOVE r4, r1
  CALL r3, r3, 1
  RET r3
.end
)")) << last_error();
    brindle_closure_t *probe = BRINDLE_AS_CLOSURE(global("probe"));
    // Chooses the class through the global and not through different code, so the bytecode stays
    // the same from one call to the next.
    auto probe_with = [&](const char *cls) {
        brindle_vm_setvalue(vm, "which", global(cls));
        EXPECT_TRUE(brindle_vm_runclosure(vm, probe, brindle_value_from_null(), nullptr, 0)) << last_error();
        return describe(brindle_vm_result(vm));
    };
    // Alternating A and B means a result cached for one class would be wrong for the very next
    // call.
    EXPECT_EQ(probe_with("A"), "Int:1");
    EXPECT_EQ(probe_with("B"), "Int:2");
    EXPECT_EQ(probe_with("A"), "Int:1");
    EXPECT_EQ(probe_with("B"), "Int:2");
    brindle_class_t *a = BRINDLE_AS_CLASS(global("A")), *b = BRINDLE_AS_CLASS(global("B"));
    // A's v now refers to B's closure, so an instance of A has to return 2 although A was already
    // looked up with 1.
    brindle_class_bind(a, "v", *brindle_class_lookup_cstring(b, "v"));
    EXPECT_EQ(probe_with("A"), "Int:2");
}

namespace {
// Has the signature of a core native: the result goes into the slot given by rindex, and true
// reports success.
bool answer_42(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    brindle_vm_setslot(vm, brindle_value_from_int(42), rindex);
    return true;
}
// Reports success without storing anything, so a store routed here leaves the Map as it was.
bool ignore_store(brindle_vm *, brindle_value_t *, uint16_t, uint32_t) {
    return true;
}
// Binds a native in place of a core class member for one scope, then puts the
// core's own closure back and frees the stand-in.
struct core_member_swap {
    brindle_class_t *c;
    const char *key;
    brindle_value_t saved, stand_in;
    core_member_swap(brindle_class_t *c, const char *key, brindle_c_internal native) : c(c), key(key) {
        // Copies the value out before the bind below replaces the entry that the lookup points to.
        saved = *brindle_class_lookup_cstring(c, key);
        // The function and its closure are created without a VM, so the destructor has to free
        // both.
        brindle_function_t *f = brindle_function_new_internal(nullptr, key, native, 0);
        stand_in = brindle_value_from_object(brindle_closure_new(nullptr, f));
        brindle_class_bind(c, key, stand_in);
    }
    ~core_member_swap() {
        brindle_class_bind(c, key, saved);
        brindle_function_t *f = BRINDLE_AS_CLOSURE(stand_in)->f;
        brindle_value_free(nullptr, stand_in);
        brindle_value_free(nullptr, brindle_value_from_object(f));
    }
};
} // namespace

// List and Map keyed access is done in line only while their classes answer
// with the core natives: a member replaced in place (same key) is called.
TEST_F(Interp, ListAndMapAccessFollowTheCoreMembers) {
    // The 7 travels through three keyed accesses: a List read, a Map store and a Map read.
    // Replacing any one of those natives therefore changes the returned value.
    ASSERT_TRUE(run(R"(
.function main nparam=1 ntemp=4
  LISTNEW r1, 0
  LOADI r2, 7
  SETLIST r1, 1
  LOADI r3, 0
  LOADAT r4, r1, r3
  MAPNEW r2, 0
  STOREAT r4, r2, r3
  LOADAT r4, r2, r3
  RET r4
.end
)")) << last_error();
    auto again = [&] {
        EXPECT_TRUE(brindle_vm_runmain(vm, nullptr)) << last_error();
        return describe(brindle_vm_result(vm));
    };
    EXPECT_EQ(describe(result), "Int:7");
    {
        // The block limits the swap to one run, so the call after it checks that the core member
        // answers again.
        core_member_swap swap(brindle_class_list, "loadat", answer_42);
        EXPECT_EQ(again(), "Int:42");
    }
    EXPECT_EQ(again(), "Int:7");
    {
        core_member_swap swap(brindle_class_map, "storeat", ignore_store);
        // With the store ignored the Map stays empty, and reading key 0 gives null.
        EXPECT_EQ(again(), "Null:null");
    }
    {
        core_member_swap swap(brindle_class_map, "loadat", answer_42);
        EXPECT_EQ(again(), "Int:42");
    }
    EXPECT_EQ(again(), "Int:7");
}

// One LOADG instruction across a global's value replaced in place, and the
// global removed (its table node then reused by another name) and added back.
TEST_F(Interp, GlobalLoadsFollowReplacementAndRemoval) {
    ASSERT_TRUE(run(R"(
.function main nparam=1
  RET0
.end
.function probe nparam=1 ntemp=1
  LOADG r1, "g"
  RET r1
.end
)")) << last_error();
    brindle_closure_t *probe = BRINDLE_AS_CLOSURE(global("probe"));
    // Read without making text: freeing a String would clear the cache anyway.
    auto probe_now = [&]() -> int64_t {
        if (!brindle_vm_runclosure(vm, probe, brindle_value_from_null(), nullptr, 0)) return -1;
        brindle_value_t v = brindle_vm_result(vm);
        return v.isa == brindle_class_int ? v.n : -2;
    };
    brindle_value_t key = brindle_string_to_value(nullptr, "g", 1);
    brindle_vm_setvalue(vm, "g", brindle_value_from_int(1));
    EXPECT_EQ(probe_now(), 1);
    brindle_vm_setvalue(vm, "g", brindle_value_from_int(2));
    EXPECT_EQ(probe_now(), 2);
    ASSERT_TRUE(brindle_hash_remove(vm->context, key));
    // Adding "h" between the removal and the return of "g" gives the freed node to another name,
    // so an entry remembered by position would read 3 and not 4.
    brindle_vm_setvalue(vm, "h", brindle_value_from_int(3));
    brindle_vm_setvalue(vm, "g", brindle_value_from_int(4));
    EXPECT_EQ(probe_now(), 4);
    ASSERT_TRUE(brindle_hash_remove(vm->context, key));
    brindle_vm_setvalue(vm, "i", brindle_value_from_int(5));
    // Here "g" stays absent, so the run itself must fail. Returning 5 would mean the value of "i"
    // was read through an old entry.
    EXPECT_EQ(probe_now(), -1);
    EXPECT_EQ(last_error(), "Unable to find object g");
    brindle_value_free(nullptr, key);
}

} // namespace

namespace {

class Robustness : public BrindleProgramTest {};

TEST_F(Robustness, NativesCalledWithTooFewArgumentsFailCleanly) {
    // The call passes no arguments at all, not even self. r2, where the first argument would sit,
    // still holds the String "store", which agrees with the message naming class String.
    EXPECT_FALSE(run(R"(
.function main nparam=1 ntemp=2
  LOADG r1, "Object"
  LOADK r2, "store"
  LOAD r1, r1, r2
  CALL r1, r1, 0
  RET0
.end
)"));
    EXPECT_EQ(last_error(), "Unable to lookup non string value into class String");
}

TEST_F(Robustness, ClosuresWithEmptyUpvalueSlotsReadNull) {
    // Stores r0 into upvalue 0, reads upvalue 0 into r1 and returns r1. The words are handed to
    // the function and are not freed here.
    uint32_t *code = static_cast<uint32_t *>(malloc(3 * sizeof(uint32_t)));
    code[0] = brindle_encode_an(STOREU, 0, 0);
    code[1] = brindle_encode_an(LOADU, 1, 0);
    code[2] = brindle_encode_an(RET, 1, 0);
    brindle_function_t *f = brindle_function_new(vm, "f", 1, 0, 1, code, 3);
    // Declares one upvalue by hand without anything filling the slot.
    f->nupvalues = 1;
    // Collection stays off until the closure is retained, since nothing refers to it before that.
    // The release at the end pairs with the retain.
    brindle_gc_setenabled(vm, false);
    brindle_closure_t *c = brindle_closure_new(vm, f);
    brindle_closure_retain(vm, c);
    brindle_gc_setenabled(vm, true);
    ASSERT_TRUE(brindle_vm_runclosure(vm, c, brindle_value_from_int(1), nullptr, 0));
    // r0 held 1, so null shows that the store into the empty slot was dropped and the read did not
    // fail.
    EXPECT_EQ(describe(brindle_vm_result(vm)), "Null:null");
    brindle_closure_release(vm, c);
}

// Each Map is the other's value under "k", so a plain recursive walk would never end. The hash
// result is ignored because the test only needs the call to return.
TEST_F(Robustness, MapsHoldingEachOtherCompareAndPrint) {
    brindle_map_t *a = brindle_map_new(vm, 0), *b = brindle_map_new(vm, 0);
    brindle_value_t key = brindle_string_to_value(vm, "k", 1);
    brindle_map_insert(a, key, brindle_value_from_object(b));
    brindle_map_insert(b, key, brindle_value_from_object(a));
    EXPECT_FALSE(brindle_value_equals(brindle_value_from_object(a), brindle_value_from_object(b)));
    brindle_value_hash(brindle_value_from_object(a));
    EXPECT_TRUE(brindle_value_isstring(brindle_convert_to_string(vm, brindle_value_from_object(a))));
}

} // namespace
