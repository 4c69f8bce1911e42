// Fused instruction sequences against the plain words: every program runs
// once with fusing off and once with it on, and must give the same result,
// the same errors and the same lines either way.
#include "brindle/brindle_fuse.h"
#include "brindle/brindle_serialize.h"
#include "brindle_test_util.h"

#include <regex>
#include <string>
#include <vector>

namespace {

// One parameter, r0, and seven temporaries, r1 to r7. It expands to a string literal, so a case
// glues its body on by literal concatenation, and a case that needs more registers must write its
// own header, as the helper function in "global call" does.
#define MAIN ".function main nparam=1 nlocal=0 ntemp=7\n"

// One program for both runs. A null expect means that the two runs only have to agree with each
// other.
struct fuse_case {
    const char *name;
    std::string src;
    const char *expect; // describe() text, or "!message@line" for a runtime error
};

// OP r2 = r1 against 2, then a branch on it: "yes" or "no".
std::string compare_branch(const char *op, const char *left, const char *jumpf_extra = "") {
    return std::string(MAIN ".line 1\n  LOADK r1, ") + left + "\n.line 2\n  LOADI r2, 2\n.line 3\n  " + op +
           " r2, r1, r2\n.line 4\n  JUMPF r2, no" + jumpf_extra +
           "\n  LOADK r3, \"yes\"\n  RET r3\nno:\n  LOADK r3, \"no\"\n  RET r3\n.end\n";
}

std::vector<fuse_case> cases() {
    // Some of the expected values, worked out: "loop float" adds 0.5, 1.5 up to 9.5, ten terms
    // that make 50; "global replaced" and "global alone" read g as 1, 2 and 4, so a stale value of
    // g would not give 7; "jump into compare" skips the LOADI of 5 and compares 1 < 0, hence "no".
    std::vector<fuse_case> c = {
        {"addi int",
         MAIN ".line 1\n LOADK r1, 40\n.line 2\n LOADI r2, 2\n.line 3\n ADD r1, r1, r2\n RET r1\n.end\n",
         "Int:42"},
        {"addi float", MAIN "  LOADK r1, 1.5\n  LOADI r2, 2\n  ADD r1, r1, r2\n  RET r1\n.end\n",
         "Float:3.5"},
        {"addi string", MAIN "  LOADK r1, \"a\"\n  LOADI r2, 2\n  ADD r1, r1, r2\n  RET r1\n.end\n",
         "String:a2"},
        {"addi null", MAIN "  LOADK r1, NULL\n  LOADI r2, 2\n  ADD r1, r1, r2\n  RET r1\n.end\n", "Int:2"},
        {"addi wraps",
         MAIN "  LOADK r1, 9223372036854775807\n  LOADI r2, 1\n  ADD r1, r1, r2\n  RET r1\n.end\n",
         "Int:-9223372036854775808"},
        {"addi error",
         MAIN ".line 1\n  LOADG r1, \"main\"\n.line 2\n  LOADI r2, 2\n.line 3\n  ADD r1, r1, r2\n"
              "  RET r1\n.end\n",
         "!Unable to perform operator ADD on object@3"},
        // The loaded register is also the left operand; and kept when the sum goes elsewhere.
        {"addi same register", MAIN "  LOADI r2, 3\n  ADD r1, r2, r2\n  RET r1\n.end\n", "Int:6"},
        {"addi keeps the loaded register",
         MAIN "  LOADK r1, 5\n  LOADI r2, -3\n  ADD r3, r1, r2\n  ADD r3, r3, r2\n  RET r3\n.end\n",
         "Int:-1"},
        {"subi", MAIN "  LOADK r1, 10\n  LOADI r2, 3\n  SUB r2, r1, r2\n  RET r2\n.end\n", "Int:7"},
        {"subi float", MAIN "  LOADK r1, 0.5\n  LOADI r2, 3\n  SUB r2, r1, r2\n  RET r2\n.end\n",
         "Float:-2.5"},
        {"subi error",
         MAIN ".line 1\n  LOADG r1, \"main\"\n.line 2\n  LOADI r2, 3\n.line 5\n  SUB r2, r1, r2\n"
              "  RET r2\n.end\n",
         "!Unable to perform operator SUB on object@5"},
        // Counted loops: the back jump after the increment, with Int and Float counters.
        {"loop int",
         MAIN "  LOADI r1, 0\n  LOADI r3, 0\nloop:\n  LOADI r2, 10\n  LT r2, r1, r2\n"
              "  JUMPF r2, done\n  ADD r3, r3, r1\n  LOADI r2, 1\n  ADD r1, r1, r2\n  JUMP loop\n"
              "done:\n  RET r3\n.end\n",
         "Int:45"},
        {"loop float",
         MAIN "  LOADK r1, 0.5\n  LOADI r3, 0\nloop:\n  LOADI r2, 10\n  LT r2, r1, r2\n"
              "  JUMPF r2, done\n  ADD r3, r3, r1\n  LOADI r2, 1\n  ADD r1, r1, r2\n  JUMP loop\n"
              "done:\n  RET r3\n.end\n",
         "Float:50"},
        // Jumps onto the second word of a fused pair run that word alone.
        {"jump into addi",
         MAIN "  LOADI r1, 10\n  LOADI r2, 100\n  JUMP mid\n  LOADI r2, 1\nmid:\n"
              "  ADD r1, r1, r2\n  RET r1\n.end\n",
         "Int:110"},
        {"jump into compare",
         MAIN "  LOADI r1, 1\n  LOADI r2, 0\n  JUMP mid\n  LOADI r2, 5\nmid:\n"
              "  LT r2, r1, r2\n  JUMPF r2, no\n  LOADK r3, \"yes\"\n  RET r3\nno:\n"
              "  LOADK r3, \"no\"\n  RET r3\n.end\n",
         "String:no"},
        // A compare whose result is kept, with the loaded Int beside it.
        {"compare kept",
         MAIN "  LOADK r1, 1\n  LOADI r2, 2\n  LT r3, r1, r2\n  LISTNEW r4, 2\n  MOVE r5, r2\n"
              "  MOVE r6, r3\n  SETLIST r4, 2\n  RET r4\n.end\n",
         "List:[2,true]"},
        // A JUMPF on another register still takes the compare's false branch.
        {"jumpf elsewhere",
         MAIN "  LOADK r1, 3\n  LOADK r3, true\n  LOADI r2, 2\n  LT r2, r1, r2\n"
              "  JUMPF r3, no\n  LOADK r3, \"yes\"\n  RET r3\nno:\n  LOADK r3, \"no\"\n"
              "  RET r3\n.end\n",
         "String:no"},
        {"compare error", compare_branch("LT", "@f"), nullptr},
        {"moves",
         MAIN "  LOADK r1, 7\n  MOVE r2, r1\n  MOVE r3, r2\n  MOVE r4, r3\n"
              "  ADD r4, r4, r3\n  ADD r4, r4, r2\n  RET r4\n.end\n",
         "Int:21"},
        // Capture words after CLOSURE are MOVEs read by CLOSURE itself.
        {"closure captures",
         MAIN "  LOADK r1, 40\n  LOADI r2, 2\n  CLOSURE r3, @inner\n  CAPTURE r1\n"
              "  CAPTURE r2\n  MOVE r4, r3\n  MOVE r5, r0\n  CALL r4, r4, 1\n  RET r4\n"
              "  .function inner nparam=1 ntemp=2 nup=2\n    LOADU r1, u0\n"
              "    LOADU r2, u1\n    ADD r1, r1, r2\n    RET r1\n  .end\n.end\n",
         "Int:42"},
        {"global call",
         ".function twice nparam=2 ntemp=1\n  ADD r2, r1, r1\n  RET r2\n.end\n" MAIN
         "  LOADG r2, \"twice\"\n  MOVE r3, r0\n  LOADI r4, 21\n  CALL r2, r2, 2\n  RET r2\n.end\n",
         "Int:42"},
        // The same LOADG three times, the global replaced between them.
        {"global replaced",
         MAIN "  LOADI r1, 0\n  LOADI r4, 0\n  LOADI r5, 1\n  STOREG r5, \"g\"\nloop:\n"
              "  LOADI r2, 3\n  LT r2, r1, r2\n  JUMPF r2, done\n  LOADG r2, \"g\"\n"
              "  MOVE r3, r2\n  ADD r4, r4, r3\n  ADD r5, r5, r5\n  STOREG r5, \"g\"\n"
              "  LOADI r2, 1\n  ADD r1, r1, r2\n  JUMP loop\ndone:\n  RET r4\n.end\n",
         "Int:7"},
        {"global missing",
         MAIN ".line 1\n  LOADI r1, 1\n.line 2\n  LOADG r2, \"nope\"\n.line 3\n  MOVE r3, r2\n"
              "  RET r3\n.end\n",
         "!Unable to find object nope@2"},
        {"global alone",
         MAIN "  LOADI r1, 0\n  LOADI r4, 0\n  LOADI r5, 1\n  STOREG r5, \"g\"\nloop:\n"
              "  LOADI r2, 3\n  LT r2, r1, r2\n  JUMPF r2, done\n  LOADG r3, \"g\"\n"
              "  ADD r4, r4, r3\n  ADD r5, r5, r5\n  STOREG r5, \"g\"\n  LOADI r2, 1\n"
              "  ADD r1, r1, r2\n  JUMP loop\ndone:\n  RET r4\n.end\n",
         "Int:7"},
        {"global alone missing", MAIN "  LOADI r1, 1\n.line 6\n  LOADG r2, \"nope\"\n  RET r2\n.end\n",
         "!Unable to find object nope@6"},
        {"global named by no String",
         MAIN "  .nocheck\n  .rawpool 5\n  LOADI r1, 1\n  ADD r1, r1, r1\n.line 2\n"
              "  LOADG r2, #0\n  MOVE r3, r2\n  RET r3\n.end\n",
         "!Unable to find object N/A@2"},
        {"constant then load",
         MAIN "  LOADK r1, [1, 2, 3]\n  LOADK r2, \"count\"\n  LOAD r2, r1, r2\n  RET r2\n.end\n", "Int:3"},
        {"constant missing",
         MAIN "  .nocheck\n.line 1\n  LOADK r1, [1]\n.line 2\n  LOADK r2, #4096\n.line 3\n"
              "  LOAD r2, r1, r2\n  RET r2\n.end\n",
         "!Unknown LOADK index@2"},
        {"load error",
         MAIN ".line 1\n  LOADK r1, NULL\n.line 2\n  LOADK r2, \"x\"\n.line 3\n  LOAD r2, r1, r2\n"
              "  RET r2\n.end\n",
         nullptr},
    };
    // The words the fused forms take inside the interpreter stay the program's own.
    for (const char *word : {"0xD0000000", "0xE8000000", "0xF4000000", "0xFC000000"})
        c.push_back(
            {word,
             std::string(MAIN
                         "  .nocheck\n  LOADK r1, 2\n  LOADI r2, 2\n  ADD r1, r1, r2\n.line 4\n  .word ") +
                 word + "\n  RET0\n.end\n",
             "!Opcode not implemented in this VM version.@4"});
    // Each compare with Int, Float, String, undefined and null left operands, either JUMPF form.
    for (const char *op : {"LT", "LEQ", "GT", "GEQ"})
        for (const char *left : {"1", "2", "3", "2.5", "\"a\"", "UNDEFINED", "NULL"})
            for (const char *flag : {"", ", bool"})
                c.push_back({"", compare_branch(op, left, flag), nullptr});
    // The compare loops add 4 * 7 * 2 = 56 cases with an empty name and no expected text. They are
    // told apart in a failure by their source, which the test puts into its trace.
    return c;
}

// What is kept of a run after its machine is gone. The result is held as text, not as a
// brindle_value_t, because the next run_with tears the machine down before the two outcomes are
// compared.
struct outcome {
    bool ok;
    // Empty when the run failed, so two failing runs match here and differ only through their
    // messages and lines.
    std::string value;
    std::vector<std::string> messages;
    // Read in step with messages: entry 0 of one belongs to entry 0 of the other.
    std::vector<uint32_t> lines;
    // True when main's code pointer no longer points at its own bytecode, which is how the tests
    // see that fusing took place.
    bool fused;
};

class Fuse : public BrindleProgramTest {
  protected:
    void TearDown() override {
        // The switch takes no machine, so a test that left it off would carry that over to the
        // next one.
        brindle_fuse_setenabled(true);
        BrindleProgramTest::TearDown();
    }

    // Runs src on a machine of its own, so globals such as "g" and errors of an earlier run cannot
    // leak into this one.
    outcome run_with(const std::string &src, bool fuse) {
        // The framework has already called SetUp before the test body, so that machine has to go
        // first. Ending with SetUp leaves one live machine for the fixture's final TearDown.
        TearDown();
        SetUp();
        // Must come after TearDown, which switches fusing back on, and before run, which loads and
        // executes the program.
        brindle_fuse_setenabled(fuse);
        outcome o;
        o.ok = run(src);
        o.value = o.ok ? describe(result) : "";
        o.messages = errors.messages;
        o.lines = errors.lines;
        brindle_value_t m = global("main");
        // The check keeps the cast valid if the program never got as far as defining main; fused
        // is then false.
        brindle_function_t *f = brindle_value_isclosure(m) ? BRINDLE_AS_CLOSURE(m)->f : nullptr;
        o.fused = f && f->code != f->bytecode;
        return o;
    }
};

TEST_F(Fuse, FusedSequencesRunAsTheirPlainWords) {
    // Cases share one test body, so a failing ASSERT below also ends the cases after it, while a
    // failing EXPECT lets them go on.
    for (const fuse_case &c : cases()) {
        std::string src = c.src;
        // "@f": a closure value as left operand, which no operator takes.
        size_t at = src.find("LOADK r1, @f");
        // 12 is the length of "LOADK r1, @f". Only the instruction is swapped; the .line before it
        // stays, so line numbers in errors still hold.
        if (at != std::string::npos) src.replace(at, 12, "LOADG r1, \"main\"");
        // Set after the replacement, so a failure shows the source that really ran.
        SCOPED_TRACE(std::string(c.name) + "\n" + src);
        // The two are initialized from left to right: the plain run is over and its machine gone
        // before the fused one starts.
        outcome plain = run_with(src, false), fused = run_with(src, true);
        // Without this a program in which nothing was fused would pass by comparing plain words
        // with plain words. It holds for the cases that end in an error too.
        EXPECT_TRUE(fused.fused);
        EXPECT_EQ(fused.ok, plain.ok);
        EXPECT_EQ(fused.value, plain.value);
        EXPECT_EQ(fused.messages, plain.messages);
        EXPECT_EQ(fused.lines, plain.lines);
        // Only the plain outcome is held against the expected text; the comparisons above carry
        // the answer over to the fused one.
        if (c.expect && c.expect[0] == '!') {
            std::string e = c.expect + 1;
            // The last '@' splits the text: "!Unable to find object nope@2" gives the message
            // "Unable to find object nope" and the line "2".
            size_t line = e.rfind('@');
            // Has to be an ASSERT, because the next two lines index entry 0. If the program
            // unexpectedly succeeded, its value is printed instead.
            ASSERT_EQ(plain.messages.size(), 1u) << plain.value;
            EXPECT_EQ(plain.messages[0], e.substr(0, line));
            EXPECT_EQ(std::to_string(plain.lines[0]), e.substr(line + 1));
        } else if (c.expect) {
            EXPECT_TRUE(plain.ok) << (plain.messages.empty() ? "" : plain.messages[0]);
            EXPECT_EQ(plain.value, c.expect);
        }
    }
}

// What the fused code changes is never written out: the program serialized
// after running carries the words it was loaded with.
TEST_F(Fuse, SerializedProgramKeepsItsOwnWords) {
    // Three rounds that hold a compare with its branch, a LOADG followed by a MOVE, and an
    // increment with its back jump. r1 ends at 3.
    std::string src =
        MAIN "  LOADI r1, 0\nloop:\n  LOADI r2, 3\n  LT r2, r1, r2\n  JUMPF r2, done\n"
             "  LOADG r3, \"main\"\n  MOVE r4, r3\n  LOADI r2, 1\n  ADD r1, r1, r2\n  JUMP loop\n"
             "done:\n  RET r1\n.end\n";
    // Assembled here only to have the JSON to compare with; run is given the source itself.
    brindle_asm::result r = brindle_asm::assemble(src);
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(run(src)) << last_error();
    EXPECT_EQ(describe(result), "Int:3");
    brindle_function_t *f = BRINDLE_AS_CLOSURE(global("main"))->f;
    // If main had not been rewritten, equal bytecode further down would prove nothing.
    EXPECT_NE(f->code, f->bytecode);
    size_t len = 0;
    char *text = brindle_program_serialize(vm, moduleinit, &len);
    ASSERT_TRUE(text);
    // Captures just the hex digits, so differences in spacing or in other fields between the two
    // texts do not matter.
    std::regex code("\"bytecode\"\\s*:\\s*\"([0-9A-F]+)\"");
    std::smatch in, out;
    // Named strings, because the smatch objects keep iterators into them and are read on the last
    // line. The serialized text is copied by its length before the buffer is freed.
    std::string loaded(r.json.begin(), r.json.end()), written(text, len);
    // The caller owns the buffer. Freeing it before the ASSERTs means that their early return
    // cannot leak it.
    free(text);
    ASSERT_TRUE(std::regex_search(loaded, in, code));
    ASSERT_TRUE(std::regex_search(written, out, code));
    // Group 1 is the digits of the first bytecode field found in each text.
    EXPECT_EQ(out[1], in[1]);
}

} // namespace
