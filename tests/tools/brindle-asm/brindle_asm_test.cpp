/*
 * Assembles small textual programs with brindle_asm::assemble and checks the JSON it produces, or
 * the errors it reports. The success tests mostly parse result.json into a tree, look members up
 * by key and turn the hex bytecode back into a listing, so that encoding is checked against the
 * disassembler as well as against hand-worked words. The failure cases are a table run through one
 * parameterized test that matches line and message. No program is executed here; the checks stop
 * at the emitted form. The tests share no mutable state, and pointers into a parsed tree stay
 * valid only as long as the json_ptr that owns it.
 */
#include "brindle_asm.h"

#include "brindle/brindle_opcodes.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <json-parser/json.h>
#include <memory>
#include <string>

namespace {

// json_value_free releases the whole tree from its root, so only the root may be owned this way.
// Child pointers, such as those from get(), are borrowed and must not be freed. unique_ptr skips
// the deleter for null, so a failed parse needs no special handling.
struct json_deleter {
    void operator()(json_value *v) const { json_value_free(v); }
};
using json_ptr = std::unique_ptr<json_value, json_deleter>;

// Malformed text makes json_parse return null, which the callers see as an empty pointer.
json_ptr parse(const std::string &text) {
    return json_ptr(json_parse(text.c_str(), text.size()));
}

// Member `name` of a JSON object, or null. Fails the test on a repeated key.
const json_value *get(const json_value *o, const char *name) {
    // Accepting null or a non-object lets lookups be nested: a missing outer member gives null at
    // the end of the chain instead of a crash.
    if (!o || o->type != json_object) return nullptr;
    const json_value *found = nullptr;
    for (unsigned i = 0; i < o->u.object.length; i++)
        if (std::strcmp(o->u.object.values[i].name, name) == 0) {
            // This check is non-fatal, so the scan goes on and the last match is returned. Objects
            // that repeat a key on purpose have to be walked by index instead.
            EXPECT_EQ(found, nullptr) << "repeated key " << name;
            found = o->u.object.values[i].value;
        }
    return found;
}

std::string str(const json_value *v) {
    return v && v->type == json_string ? std::string(v->u.string.ptr, v->u.string.length) : "<none>";
}
// The -999 sentinel stands for a missing or non-integer member; no expected value in these tests
// uses it.
int64_t num(const json_value *v) {
    return v && v->type == json_integer ? v->u.integer : -999;
}
// Gives access by position, for checks on key order and for objects with repeated keys. The caller
// must pass an object and an index below its length.
const char *key_at(const json_value *o, unsigned i) {
    return o->u.object.values[i].name;
}

// Decodes the function's own "bytecode" text, one line per word: index, tab, mnemonic and raw
// operands. Operands therefore appear as encoded, not as written in the source: integer key 0
// shows as 256. Functions nested in the pool are not included and need a call of their own.
std::string listing(const json_value *fn) {
    std::string hex = str(get(fn, "bytecode"));
    char *text = brindle_disassemble(nullptr, nullptr, hex.data(), uint32_t(hex.size()), true);
    std::string s = text ? text : "<undecodable>";
    // The disassembler returns a C-allocated buffer that the caller owns, so it is copied into the
    // string first and then released with free.
    std::free(text);
    return s;
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void. A failed assembly is
// recorded with its diagnostics and the result is still returned, so the caller carries on.
brindle_asm::result assemble_ok(const std::string &src) {
    brindle_asm::result r = brindle_asm::assemble(src);
    EXPECT_TRUE(r.ok) << r.error_text("src");
    return r;
}

// The main function has 1 parameter, 3 locals and 3 temporaries, so its window is r0 to r6, with
// locals at r1 to r3 and temporaries from r4. Base and @bump are both used before they are
// declared, which covers forward references. The repeated "count" constant is there to show pool
// sharing, and TRUE to show an operand that takes no pool slot.
const char *const counter_program = R"(
; A class with a field, a method, a class method and a computed property,
; and a main with a counting loop and a closure that captures the counter.
.class Counter super=Base nivar=1 sivar=1
  .function init nparam=1 ntemp=1
    LOADI r1, 0
    STORE r1, r0, 0        ; ivar 0 as Int key
    RET0
  .end
  .function create meta nparam=1
    RET0
  .end
  .property count index=0
    .function $get nparam=1 ntemp=1
      LOAD r1, r0, 0
      RET r1
    .end
  .end
  .property stored index=0
  .end
.end

.class Base
.end

.function main nparam=1 nlocal=3 ntemp=3
  .line 7
  LOADI r1, 0
  LOADI r2, 10
  CLOSURE r3, @bump
  CAPTURE r1
loop:
  .line 8
  LT r4, r1, r2
  JUMPF r4, done
  MOVE r5, r3
  CALL r4, r5, 1
  JUMP loop
done:
  LOADK r4, "count"
  LOADK r5, "count"
  LOADK r6, TRUE
  RET r1
  .function bump nparam=1 ntemp=2 nup=1
    LOADU r1, u0
    LOADI r2, 1
    ADD r1, r1, r2
    STOREU r1, u0
    RET0
  .end
.end
)";

TEST(BrindleAsm, ProgramWithClassClosureAndLoopParsesAndListsBack) {
    brindle_asm::result r = assemble_ok(counter_program);
    json_ptr doc = parse(r.json);
    ASSERT_TRUE(doc) << r.json;
    ASSERT_EQ(doc->type, json_object);
    // Counter, Base and main; bump is nested and goes into main's pool instead of the top level.
    ASSERT_EQ(doc->u.object.length, 3u);

    const json_value *counter = get(doc.get(), "Counter");
    ASSERT_TRUE(counter);
    EXPECT_STREQ(key_at(counter, 0), "type");
    EXPECT_STREQ(key_at(counter, 1), "identifier");
    EXPECT_EQ(str(get(counter, "type")), "class");
    EXPECT_EQ(str(get(counter, "super")), "Base");
    EXPECT_EQ(num(get(counter, "nivar")), 1);
    EXPECT_EQ(num(get(counter, "sivar")), 1);
    const json_value *init = get(counter, "init");
    ASSERT_TRUE(init);
    // Integer keys are offset by 256 to keep them apart from register numbers, so ivar 0 is
    // encoded as 256.
    EXPECT_EQ(listing(init), "000000\tLOADI 1 0\n000001\tSTORE 1 0 256\n000002\tRET0\n");
    const json_value *meta = get(counter, "meta");
    ASSERT_TRUE(meta && meta->type == json_array && meta->u.array.length == 1);
    EXPECT_EQ(str(get(meta->u.array.values[0], "identifier")), "create");

    const json_value *prop = get(counter, "count");
    ASSERT_TRUE(prop);
    EXPECT_EQ(num(get(prop, "tag")), 3);
    EXPECT_STREQ(key_at(prop, 3), "index"); // right after "tag"
    // A computed property carries its code in the "$get" function, so the property object itself
    // has no bytecode.
    EXPECT_EQ(get(prop, "bytecode"), nullptr);
    EXPECT_EQ(listing(get(prop, "$get")), "000000\tLOAD 1 0 256\n000001\tRET 1\n");
    EXPECT_EQ(get(prop, "$set"), nullptr);
    const json_value *stored = get(counter, "stored");
    ASSERT_TRUE(stored);
    EXPECT_EQ(num(get(stored, "tag")), 3);
    EXPECT_EQ(get(stored, "$get"), nullptr);

    const json_value *main = get(doc.get(), "main");
    ASSERT_TRUE(main);
    EXPECT_EQ(num(get(main, "nparam")), 1);
    EXPECT_EQ(num(get(main, "nlocal")), 3);
    EXPECT_EQ(num(get(main, "ntemp")), 3);
    EXPECT_EQ(num(get(main, "nup")), 0);
    // The flag is written as a boolean even though main does not declare args.
    EXPECT_EQ(get(main, "args")->type, json_boolean);
    // CAPTURE takes up a word of its own, listed as MOVE at index 3, and labels count it. That
    // puts loop at word 4 and done at word 9, the targets seen in JUMP 4 and JUMPF 4 9. Both
    // string loads refer to pool slot 1, because bump took slot 0 when CLOSURE used it first.
    EXPECT_EQ(listing(main), "000000\tLOADI 1 0\n"
                             "000001\tLOADI 2 10\n"
                             "000002\tCLOSURE 3 0\n"
                             "000003\tMOVE 1 1\n"
                             "000004\tLT 4 1 2\n"
                             "000005\tJUMPF 4 9\n"
                             "000006\tMOVE 5 3\n"
                             "000007\tCALL 4 5 1\n"
                             "000008\tJUMP 4\n"
                             "000009\tLOADK 4 1\n"
                             "000010\tLOADK 5 1\n"
                             "000011\tLOADK 6 TRUE\n"
                             "000012\tRET 1\n");
    // The capture word and the fused branch target, word by word.
    std::string hex = str(get(main, "bytecode"));
    uint32_t n = 0;
    uint32_t *words = brindle_bytecode_from_hex(hex.data(), uint32_t(hex.size()), &n);
    ASSERT_TRUE(words);
    // Fatal, because the indexed reads below go up to words[11].
    ASSERT_EQ(n, 13u);
    EXPECT_EQ(words[2], brindle_encode_an(CLOSURE, 3, 0));
    EXPECT_EQ(words[3], brindle_encode_an(MOVE, 1, 1)); // capture register 1
    EXPECT_EQ(words[5], brindle_encode_jumpf(4, false, 9));
    EXPECT_EQ(words[8], brindle_encode_jump(4));
    EXPECT_EQ(brindle_n(words[9]), brindle_n(words[10]));
    EXPECT_EQ(words[11], brindle_encode_an(LOADK, 6, CPOOL_VALUE_TRUE));
    std::free(words);

    // Line table: one entry per word.
    EXPECT_EQ(str(get(main, "lineno")).size(), 13u * 8);
    EXPECT_EQ(str(get(main, "lineno")).substr(0, 8), "00000007");
    EXPECT_EQ(str(get(main, "lineno")).substr(4 * 8, 8), "00000008");

    // The pool: the nested function, then the string once.
    const json_value *pool = get(main, "pool");
    ASSERT_TRUE(pool && pool->type == json_array);
    ASSERT_EQ(pool->u.array.length, 2u);
    const json_value *bump = pool->u.array.values[0];
    EXPECT_EQ(str(get(bump, "type")), "function");
    EXPECT_EQ(num(get(bump, "nup")), 1);
    EXPECT_EQ(listing(bump), "000000\tLOADU 1 0\n000001\tLOADI 2 1\n000002\tADD 1 1 2\n000003\tSTOREU 1 0\n"
                             "000004\tRET0\n");
    EXPECT_EQ(str(pool->u.array.values[1]), "count");
}

TEST(BrindleAsm, PoolMergesConstantsTheVmWouldMerge) {
    brindle_asm::result r = assemble_ok(R"(
.function main nparam=1 ntemp=1
  LOADK r0, "a"
  LOADK r0, 1
  LOADK r0, 1.0
  LOADK r0, 1.0000001     ; within 1e-6 of 1.0
  LOADK r0, true
  LOADK r0, "a"
  LOADK r0, [1, "a"]
  LOADK r0, [1, "a"]
  LOADK r0, @r1
  LOADK r0, @r2
  LOADK r0, @m1
  LOADK r0, @m2
  LOADK r0, null
  RET0
  .range r1 1 5
  .range r2 1 5
  .map m1
    x 1
    y "s"
  .end
  .map m2
    y "s"
    x 1
  .end
.end
)");
    json_ptr doc = parse(r.json);
    ASSERT_TRUE(doc);
    const json_value *pool = get(get(doc.get(), "main"), "pool");
    ASSERT_TRUE(pool);
    // "a", 1, 1.0, true, [1,"a"], range, map, null
    ASSERT_EQ(pool->u.array.length, 8u);
    EXPECT_EQ(pool->u.array.values[1]->type, json_integer);
    EXPECT_EQ(pool->u.array.values[2]->type, json_double);
    EXPECT_EQ(pool->u.array.values[3]->type, json_boolean);
    EXPECT_EQ(str(get(pool->u.array.values[5], "type")), "range");
    EXPECT_EQ(num(get(pool->u.array.values[5], "to")), 5);
    const json_value *map = pool->u.array.values[6];
    // A map constant is an object whose "type" key comes first, with the map's own entries beside
    // it.
    EXPECT_STREQ(key_at(map, 0), "type");
    EXPECT_EQ(num(get(map, "x")), 1);
    EXPECT_EQ(pool->u.array.values[7]->type, json_null);
}

TEST(BrindleAsm, EncodesEveryOperandForm) {
    brindle_asm::result r = assemble_ok(R"(
.function f nparam=2 nlocal=2 ntemp=4 nup=1 args
  .pnames "a"
  .pvalues 3
  LOADI r1, -1
  LOADI r1, 131071
  LOADK r1, SUPER
  LOADK r1, _FUNC
  LOADG r1, "print"
  STOREG r1, "print"
  LOAD r1, r2, r3
  STOREAT r1, r2, 767
  RANGENEW r1, r2, r3, exclusive
  RANGENEW r1, r2, r3
  SETLIST r1, 2
  SETLIST r1, 0, [1, 2]
  MAPNEW r1, 40
  JUMPF r1, end, bool
  NOT r1, r2
  CLOSE r1
  CHECK r1
  NOP
  .word 0xE4000000
end:
  HALT
.end
)");
    json_ptr doc = parse(r.json);
    const json_value *f = get(doc.get(), "f");
    ASSERT_TRUE(f);
    EXPECT_EQ(get(f, "args")->u.boolean, 1);
    EXPECT_EQ(str(get(f, "pnames")->u.array.values[0]), "a");
    EXPECT_EQ(num(get(f, "pvalues")->u.array.values[0]), 3);
    // Several operands are packed. Key 767 becomes 767 + 256 = 1023, the top of a ten-bit field.
    // RANGENEW holds the third register times four plus the exclusive bit, so r3 gives 13 or 12.
    // JUMPF with bool adds 131072 to its target: end is word 19, giving 131091. The unlisted .word
    // still counts as word 18, so HALT stays at 19.
    EXPECT_EQ(listing(f), "000000\tLOADI 1 -1\n"
                          "000001\tLOADI 1 131071\n"
                          "000002\tLOADK 1 SUPER\n"
                          "000003\tLOADK 1 _FUNC\n"
                          "000004\tLOADG 1 0\n"
                          "000005\tSTOREG 1 0\n"
                          "000006\tLOAD 1 2 3\n"
                          "000007\tSTOREAT 1 2 1023\n"
                          "000008\tRANGENEW 1 2 13\n"
                          "000009\tRANGENEW 1 2 12\n"
                          "000010\tSETLIST 1 2\n"
                          "000011\tSETLIST 1 0\n"
                          "000012\tMAPNEW 1 40\n"
                          "000013\tJUMPF 1 131091\n"
                          "000014\tNOT 1 2\n"
                          "000015\tCLOSE 1\n"
                          "000016\tCHECK 1\n"
                          "000017\tNOP\n"
                          "000019\tHALT\n"); // word 18 (opcode 57) has no line
}

// With .nocheck, registers beyond the window, a jump to word 500 and a missing final RET are all
// accepted; the error table shows that ordinary functions are refused for these.
TEST(BrindleAsm, RawEscapesPassThroughUnchecked) {
    brindle_asm::result r = assemble_ok(R"(
.raw "extra" {"type": "range", "from": 1}
.function main nparam=1
  .nocheck
  .rawkey bytecode "0400000a"
  .rawkey nparam 1
  .rawkey nparam 2
  .rawpool "a"
  .rawpool "a"
  MOVE r9, r200
  JUMP #500
.end
.class C
  .raw m {"type": 7}
  .rawmeta 42
.end
)");
    json_ptr doc = parse(r.json);
    ASSERT_TRUE(doc) << r.json;
    EXPECT_EQ(num(get(get(doc.get(), "extra"), "from")), 1);
    // Top-level entries keep source order, so the .raw entry is at 0 and main at 1. The keys of
    // main are then scanned by index, because get() would fail the test on the deliberately
    // repeated nparam.
    const json_value *main = doc->u.object.values[1].value;
    EXPECT_STREQ(doc->u.object.values[1].name, "main");
    unsigned nparams = 0;
    for (unsigned i = 0; i < main->u.object.length; i++)
        if (std::strcmp(key_at(main, i), "nparam") == 0) nparams++;
    // Both .rawkey values survive and the generated nparam gives way to them; keeping that one too
    // would make three.
    EXPECT_EQ(nparams, 2u);
    for (unsigned i = 0; i < main->u.object.length; i++) {
        if (std::strcmp(key_at(main, i), "bytecode") == 0) {
            EXPECT_EQ(str(main->u.object.values[i].value), "0400000a");
        }
    }
    const json_value *pool = nullptr;
    for (unsigned i = 0; i < main->u.object.length; i++)
        if (std::strcmp(key_at(main, i), "pool") == 0) pool = main->u.object.values[i].value;
    ASSERT_TRUE(pool);
    // .rawpool entries skip merging, so two equal strings occupy two slots.
    EXPECT_EQ(pool->u.array.length, 2u);
    const json_value *c = get(doc.get(), "C");
    EXPECT_EQ(num(get(get(c, "m"), "type")), 7);
    // .rawmeta adds its value to the class's "meta" array as it stands, even when it is not a
    // function.
    EXPECT_EQ(get(c, "meta")->u.array.values[0]->u.integer, 42);
}

TEST(BrindleAsm, MemberKeysNeverReadAsClassKeys) {
    // The loader matches class keys by prefix: a method named "s" must not be
    // emitted under the key "s" (it would be taken for "super").
    brindle_asm::result r = assemble_ok(R"(
.class C
  .function s
    RET0
  .end
  .function s
    RET0
  .end
.end
)");
    json_ptr doc = parse(r.json);
    const json_value *c = get(doc.get(), "C");
    ASSERT_TRUE(c);
    // Starts after "type" and "identifier". Apart from nivar, what remains must be methods, whose
    // real name is kept in "identifier" whatever key they are stored under.
    for (unsigned i = 2; i < c->u.object.length; i++) {
        std::string k = key_at(c, i);
        if (k == "nivar") continue;
        // The substr call cuts "super" to the key's length, so equality means the key is a prefix:
        // "s" or "sup" would fail, while a key longer than five characters cannot match.
        EXPECT_NE(std::string("super").substr(0, k.size()), k);
        EXPECT_EQ(str(get(c->u.object.values[i].value, "identifier")), "s");
    }
    // Type, identifier, nivar and two methods: the second s is kept as a separate entry and does
    // not replace the first.
    EXPECT_EQ(c->u.object.length, 5u);
}

// One faulty program with the diagnostic it must cause. Lines count from 1 at the start of source,
// and name becomes part of the test name.
struct bad_case {
    const char *name;
    const char *source;
    int line;
    const char *message; // substring
};

class BrindleAsmErrors : public testing::TestWithParam<bad_case> {};

TEST_P(BrindleAsmErrors, ReportsTheLine) {
    const bad_case &c = GetParam();
    brindle_asm::result r = brindle_asm::assemble(c.source);
    ASSERT_FALSE(r.ok);
    // A failed assembly must not hand out partial JSON.
    EXPECT_TRUE(r.json.empty());
    ASSERT_FALSE(r.errors.empty());
    bool found = false;
    // Line and message must match within the same diagnostic. Further errors are tolerated, so a
    // case need not break exactly one rule.
    for (const auto &d : r.errors)
        found |= d.line == c.line && d.message.find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << r.error_text("src");
}

// Windows are worked out by hand: with nparam=1 and ntemp=2 there are r0 to r2, so a CALL with
// arguments r1..r3 overruns by one, and so does SETLIST r1, 2, whose items follow r1. Numeric
// cases sit one past the limit, such as 131072, 768 and tag 4. The reported line is where the
// mistake shows: CLOSURE for too few captures, the extra CAPTURE for too many, the last
// instruction for a missing RET, and the opening .function for a missing .end.
const bad_case bad_cases[] = {
    {"RegisterOutsideWindow", ".function f nparam=1 nlocal=1\n  MOVE r2, r1\n  RET0\n.end\n", 2,
     "outside the frame window of 2"},
    {"CallWindow", ".function f nparam=1 ntemp=2\n  CALL r0, r1, 2\n  RET0\n.end\n", 2,
     "argument window r1..r3"},
    {"SetlistWindow", ".function f nparam=1 ntemp=2\n  SETLIST r1, 2\n  RET0\n.end\n", 2,
     "outside the frame window"},
    {"UnknownLabel", ".function f\n  JUMP away\n  RET0\n.end\n", 2, "unknown label away"},
    {"RawTargetOutside", ".function f\n  JUMP #3\n  RET0\n.end\n", 2, "outside the function"},
    {"JumpIntoCaptures",
     ".function f ntemp=1\n  CLOSURE r0, @g\nin:\n  CAPTURE r0\n  JUMP in\n  .function g nup=1\n    RET0\n  "
     ".end\n.end\n",
     5, "capture word"},
    {"TooFewCaptures",
     ".function f ntemp=1\n  CLOSURE r0, @g\n  CAPTURE r0\n  RET0\n  .function g nup=2\n    RET0\n  "
     ".end\n.end\n",
     2, "needs 2 capture words"},
    {"TooManyCaptures",
     ".function f ntemp=1\n  CLOSURE r0, @g\n  CAPTURE r0\n  RET0\n  .function g\n    RET0\n  .end\n.end\n",
     3, "CAPTURE without a CLOSURE"},
    {"CaptureOfMissingUpvalue",
     ".function f ntemp=1\n  CLOSURE r0, @g\n  CAPTURE u0\n  RET0\n  .function g nup=1\n    RET0\n  "
     ".end\n.end\n",
     3, "not below this function's nup 0"},
    {"ClosureOfNonFunction", ".function f ntemp=1\n  CLOSURE r0, \"x\"\n  RET0\n.end\n", 2,
     "nested function"},
    {"UpvalueIndex", ".function f nup=1\n  LOADU r0, u1\n  RET0\n.end\n", 2, "upvalue 1 is not below nup 1"},
    {"NoReturnAtEnd", ".function f\n  NOP\n.end\n", 2, "does not end in RET"},
    {"DuplicatePoolEntry", ".function f\n  .pool 1.0 1.0000001\n  RET0\n.end\n", 2, "would merge them"},
    {"LoadiRange", ".function f\n  LOADI r0, 131072\n  RET0\n.end\n", 2, "-131072..131071"},
    {"KeyRange", ".function f\n  LOAD r0, r0, 768\n  RET0\n.end\n", 2, "0..767"},
    {"GlobalNameNotString", ".function f\n  LOADG r0, 5\n  RET0\n.end\n", 2, "must be a string"},
    {"UnknownInstruction", ".function f\n  FLY r0\n  RET0\n.end\n", 2, "unknown instruction FLY"},
    {"MissingEnd", "\n.function f\n  RET0\n", 2, "missing .end for f"},
    {"UnusedNested", ".function f\n  RET0\n  .range r 1 2\n.end\n", 3, "never used"},
    {"ArrayWithNull", ".function f\n  LOADK r0, [1, null]\n  RET0\n.end\n", 2, "array items"},
    {"TagOutOfRange", ".function f tag=4\n.end\n", 1, "tag must be 0..3"},
    {"IvarLimit", ".class C nivar=768\n.end\n", 1, "nivar must be 0..767"},
    {"UnterminatedString", ".function f\n  LOADK r0, \"abc\n  RET0\n.end\n", 2, "unterminated string"},
};

// The generator replaces the default numeric suffixes with the case names. GoogleTest requires
// these to be unique and made of letters and digits, so new entries must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, BrindleAsmErrors, testing::ValuesIn(bad_cases),
                         [](const testing::TestParamInfo<bad_case> &i) { return std::string(i.param.name); });

// Pins the complete rendered text, including the trailing newline, where the table above matches
// only part of a message. The line is that of the NOP, the last instruction, not of .end.
TEST(BrindleAsm, ErrorTextNamesFileAndLine) {
    brindle_asm::result r = brindle_asm::assemble(".function f\n  NOP\n.end\n");
    EXPECT_EQ(r.error_text("x.basm"), "x.basm:2: error: the code of f does not end in RET, RET0 or HALT\n");
}

} // namespace
