/*
 * Feeds program texts to the loader and inspects what it builds: functions, classes, constant
 * pools and reported errors. The usual path is to write or assemble a JSON text, pass it to load()
 * and then look at the published globals or at the module init closure it answers. Errors reach
 * the fixture through the delegate, whose xdata points back at the test object. Programs are
 * loaded but not executed, apart from one attempt on an aborted machine. A table of faulty
 * programs drives a parameterized test that checks the message, the aborted flag, the collector
 * state and that main stays unpublished.
 */
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_loader.h"
#include "brindle/brindle_opcodes.h"
#include "brindle/brindle_vm.h"
#include "brindle_asm.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Fixture with a fresh machine for each test. Unlike the fixture of the run tests it leaves the
// collector at its defaults, so tests may compare the state before and after a load.
class Loader : public testing::Test {
  protected:
    // Keeps the error type next to the text, because the refusal tests also require that a bad
    // program is reported as a runtime error.
    struct reported {
        brindle_error_type_t type;
        std::string message;
    };
    std::vector<reported> errors;
    brindle_delegate_t delegate{};
    brindle_vm *vm = nullptr;

    static void on_error(brindle_vm *, brindle_error_type_t type, const char *message, brindle_error_desc_t,
                         void *xdata) {
        static_cast<Loader *>(xdata)->errors.push_back({type, message});
    }

    void SetUp() override {
        // The delegate must be complete before brindle_vm_new receives its address. It is a
        // member, so it stays valid until TearDown has freed the machine.
        delegate.xdata = this;
        delegate.error_callback = on_error;
        vm = brindle_vm_new(&delegate);
        ASSERT_TRUE(vm);
    }
    void TearDown() override {
        brindle_vm_free(vm);
        brindle_core_free();
    }

    // Answers the $moduleinit closure, or null when the program has none or was refused. A test
    // that expects null therefore has to look at errors as well to know which of the two it got.
    brindle_closure_t *load(const std::string &json) {
        return brindle_vm_loadbuffer(vm, json.data(), json.size());
    }

    // A source that does not assemble fails the test here, with the assembler's own text, instead
    // of showing up later as a puzzling loader error.
    std::string assemble(const std::string &src) {
        brindle_asm::result r = brindle_asm::assemble(src);
        EXPECT_TRUE(r.ok) << r.error_text("src");
        return r.json;
    }

    brindle_value_t global(const char *name) { return brindle_vm_getvalue(vm, name, uint32_t(strlen(name))); }

    // Looks through the published closure to the function inside it. A missing global and one of
    // another type both give null, so tests assert the pointer before reading its fields.
    brindle_function_t *global_function(const char *name) {
        brindle_value_t v = global(name);
        return brindle_value_isclosure(v) ? BRINDLE_AS_CLOSURE(v)->f : nullptr;
    }

    // Like global_function, gives null when the name is unset or holds something other than a
    // class.
    brindle_class_t *global_class(const char *name) {
        brindle_value_t v = global(name);
        return brindle_value_isclass(v) ? BRINDLE_AS_CLASS(v) : nullptr;
    }
};

TEST_F(Loader, OnlyMainRegistersTheGlobalAndAnswersNoModuleInit) {
    // Null together with an empty error list means a successful load of a program without module
    // init.
    EXPECT_EQ(load(assemble(".function main\n  RET0\n.end\n")), nullptr);
    EXPECT_TRUE(errors.empty());
    brindle_function_t *main = global_function("main");
    ASSERT_TRUE(main);
    EXPECT_STREQ(main->identifier, "main");
    EXPECT_EQ(main->ninsts, 1u);
}

TEST_F(Loader, ModuleInitIsAnsweredAndNotAGlobal) {
    // The init closure is handed to the caller, who decides when to run it, and is not reachable
    // as a global. main is published beside it as usual.
    brindle_closure_t *init =
        load(assemble(".function $moduleinit\n  RET0\n.end\n.function main\n  RET0\n.end\n"));
    ASSERT_TRUE(init);
    EXPECT_STREQ(init->f->identifier, "$moduleinit");
    EXPECT_FALSE(brindle_value_isclosure(global("$moduleinit")));
    EXPECT_TRUE(global_function("main"));
}

// Eight hex digits make one 32-bit instruction. The single lower-case digit in the second function
// makes its whole text unusable, which gives a function without code and not an error; a null
// bytecode does the same.
TEST_F(Loader, BytecodeTextDecodesUpperCaseOnly) {
    ASSERT_EQ(load(R"({"main": {"type": "function", "identifier": "main", "bytecode": "04000000"},
                       "lower": {"type": "function", "identifier": "lower", "bytecode": "0400000a",
                                 "lineno": "00000001"},
                       "none": {"type": "function", "identifier": "none", "bytecode": null}})"),
              nullptr);
    EXPECT_TRUE(errors.empty());
    brindle_function_t *main = global_function("main");
    ASSERT_TRUE(main);
    ASSERT_EQ(main->ninsts, 1u);
    EXPECT_EQ(main->bytecode[0], 0x04000000u);
    EXPECT_EQ(brindle_op(main->bytecode[0]), uint32_t(HALT));
    for (const char *name : {"lower", "none"}) {
        brindle_function_t *f = global_function(name);
        ASSERT_TRUE(f) << name;
        // The second function also brings a line table with one entry. With no instructions to
        // match, that table is dropped and the pointer stays null.
        EXPECT_EQ(f->ninsts, 0u) << name;
        EXPECT_EQ(f->lineno, nullptr) << name; // a line table never outgrows the code
    }
}

TEST_F(Loader, LineTableFollowsTheCodeLength) {
    // Sixteen digits of bytecode give two instructions. The first table has three entries, one too
    // many; the second has one, hex 0C, which is 12. The result is the second table with a zero
    // added for the other instruction.
    load(R"({"f": {"type": "function", "identifier": "f", "bytecode": "0000000000000000",
                   "lineno": "000000070000000800000009", "lineno": "0000000C"}})");
    brindle_function_t *f = global_function("f");
    ASSERT_TRUE(f);
    ASSERT_EQ(f->ninsts, 2u);
    ASSERT_TRUE(f->lineno);
    EXPECT_EQ(f->lineno[0], 12u); // the last table wins, padded to the code
    EXPECT_EQ(f->lineno[1], 0u);
}

// The classes come in the order Leaf, Middle, Root, so each superclass is still unknown when the
// class naming it is read. The links can be made only after all three exist.
TEST_F(Loader, ClassesLinkToSuperclassesDefinedLater) {
    load(assemble(R"(
.class Leaf super=Middle nivar=1
.end
.class Middle super=Root nivar=2 sivar=1
.end
.class Root nivar=3 sivar=2
  .function hello
    RET0
  .end
  .function make meta
    RET0
  .end
.end
.function main
  RET0
.end
)"));
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    brindle_class_t *leaf = global_class("Leaf"), *middle = global_class("Middle"),
                    *root = global_class("Root");
    ASSERT_TRUE(leaf && middle && root);
    // All three pointers were asserted first, since the checks below follow the chain through
    // them.
    EXPECT_EQ(leaf->superclass, middle);
    EXPECT_EQ(middle->superclass, root);
    // A class that names no superclass is placed directly under the built-in Object class.
    EXPECT_EQ(root->superclass, brindle_class_object);
    // Inherited ivars are counted once the whole chain is resolved.
    EXPECT_EQ(leaf->nivars, 6u);
    // Class-level variables add up along the metaclasses in the same way: none for Leaf, 1 for
    // Middle and 2 for Root make 3.
    EXPECT_EQ(brindle_class_get_meta(leaf)->nivars, 3u);
    // hello is defined on Root alone, so finding it from Leaf shows that method lookup climbs the
    // linked chain. make was declared meta and therefore sits on the metaclass of Root.
    EXPECT_TRUE(brindle_class_lookup_closure(leaf, brindle_string_to_value(vm, "hello", 5)));
    EXPECT_TRUE(brindle_class_lookup_cstring(brindle_class_get_meta(root), "make"));
}

// Both classes are constants of $moduleinit, and Derived stands before its superclass. Neither is
// a global while loading, so the name Base has to be resolved among the classes of the same
// program, or the load would report a missing superclass.
TEST_F(Loader, PoolClassesResolveSuperclassesFromTheLinkStack) {
    load(assemble(R"(
.function $moduleinit ntemp=1
  LOADK r0, @Derived
  STOREG r0, "Derived"
  LOADK r0, @Base
  STOREG r0, "Base"
  RET0
  .class Derived super=Base nivar=1
  .end
  .class Base nivar=2
  .end
.end
)"));
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    EXPECT_FALSE(global_class("Derived")); // published only when the code runs
}

// One pool with each form a constant can take, followed by repeats that must merge with earlier
// entries. The checks go by index and so also fix the order in which constants are kept.
TEST_F(Loader, PoolHoldsEveryConstantFormOnce) {
    load(R"({"main": {"type": "function", "identifier": "main", "bytecode": "00000000",
       "pool": [null, 1, 2.5, "s", true, [1, 2.5, "x", false], {"type": "map", "a": 1},
                {"type": "range", "from": 2, "to": 4}, {"type": "function", "identifier": "inner"},
                {"type": "class", "identifier": "K", "nivar": 1}, "s", 2.5000001, {"type": "range", "from": 2, "to": 4},
                {"b": "no type"}]}})");
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    brindle_function_t *main = global_function("main");
    ASSERT_TRUE(main);
    // The text lists 14 constants and three of them merge, which leaves 11. Floats merge when they
    // are merely close: 2.5000001 falls together with 2.5. Entries after a merged one move down,
    // so the last object, at position 13 in the text, is found at index 10.
    ASSERT_EQ(main->cpool.count, 11u); // the second "s", 2.5000001 and range 2..4 merged
    brindle_value_t *k = main->cpool.items;
    EXPECT_TRUE(brindle_value_isnull(k[0]));
    EXPECT_EQ(k[1].n, 1);
    EXPECT_DOUBLE_EQ(k[2].f, 2.5);
    EXPECT_TRUE(brindle_value_isstring(k[3]));
    EXPECT_TRUE(brindle_value_isbool(k[4]));
    ASSERT_TRUE(brindle_value_islist(k[5]));
    // The items of a constant list are not merged or dropped; false counts like the others.
    EXPECT_EQ(BRINDLE_AS_LIST(k[5])->array.count, 4u);
    ASSERT_TRUE(brindle_value_ismap(k[6]));
    EXPECT_EQ(brindle_hash_count(BRINDLE_AS_MAP(k[6])->hash), 2u); // "type" and "a"
    ASSERT_TRUE(brindle_value_isrange(k[7]));
    EXPECT_EQ(BRINDLE_AS_RANGE(k[7])->to, 4);
    ASSERT_TRUE(brindle_value_isfunction(k[8]));
    EXPECT_STREQ(BRINDLE_AS_FUNCTION(k[8])->identifier, "inner");
    ASSERT_TRUE(brindle_value_isclass(k[9]));
    EXPECT_EQ(BRINDLE_AS_CLASS(k[9])->nivars, 1u);
    ASSERT_TRUE(brindle_value_ismap(k[10]));
    // An object without a type member is taken as a Map.
    EXPECT_TRUE(brindle_hash_lookup_cstring(BRINDLE_AS_MAP(k[10])->hash, "b", 1));
}

TEST_F(Loader, DuplicatePoolStringsKeepOneConstantAndCodeAgrees) {
    load(assemble(R"(
.function main ntemp=2
  LOADK r0, "same"
  LOADK r1, "other"
  LOADK r1, "same"
  RET0
.end
)"));
    brindle_function_t *main = global_function("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->cpool.count, 2u);
    // The first and third instructions load the same string, so their index operands must be
    // equal. Together with the count of 2 this shows that merging constants does not leave code
    // pointing at a wrong entry.
    EXPECT_EQ(brindle_n(main->bytecode[0]), brindle_n(main->bytecode[2]));
}

// Calls the Map reader directly on a parsed tree, without a surrounding program. The tree belongs
// to the test and must be freed here.
TEST_F(Loader, MapDeserializerKeepsTheTypeMember) {
    const char *text = R"({"type": "map", "a": 1})";
    json_value *json = json_parse(text, strlen(text));
    brindle_map_t *m = brindle_map_deserialize(vm, json);
    // Freed before the checks, so the keys and values in the Map must not point into the tree.
    json_value_free(json);
    ASSERT_TRUE(m);
    // The type member selects the reader and is stored as an ordinary entry as well: "type" and
    // "a" make 2.
    EXPECT_EQ(brindle_hash_count(m->hash), 2u);
    brindle_value_t *type = brindle_hash_lookup_cstring(m->hash, "type", 4);
    ASSERT_TRUE(type && brindle_value_isstring(*type));
    EXPECT_STREQ(BRINDLE_AS_STRING(*type)->s, "map");
}

// Short keys stand for longer ones: n, nl, nt, a, p and pv fill the parameter, local and temporary
// counts, the argument flag, and the parameter names and values. Even the type "f" is accepted for
// a function. An unknown key in a function is ignored whatever it holds, here an array.
TEST_F(Loader, KeysMatchByPrefixAndPropertiesTakeGetterAndSetter) {
    load(R"({"C": {"type": "class", "identifier": "C", "nivar": 1,
                   "count": {"type": "function", "identifier": "count", "tag": 3, "index": 0,
                             "$getter": {"type": "function", "identifier": "get", "n": 1, "bytecode": "00000000"},
                             "$set": {"type": "function", "identifier": "set", "nparam": 2}}},
              "f": {"type": "f", "identifier": "f", "n": 3, "nl": 2, "nt": 1, "a": true, "p": ["a", "b"],
                    "pv": [7], "unknown": [1, 2], "purity": 0.5}})");
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    brindle_function_t *f = global_function("f");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->nparams, 3u);
    EXPECT_EQ(f->nlocals, 2u);
    EXPECT_EQ(f->ntemps, 1u);
    EXPECT_TRUE(f->useargs);
    EXPECT_EQ(f->pname.count, 2u);
    // n is 3 and counts the receiver, which leaves two parameters that can have a default. The
    // text gives one value, 7, and the missing one becomes undefined.
    ASSERT_EQ(f->pvalue.count, 2u); // padded to every parameter after the receiver
    EXPECT_EQ(f->pvalue.items[0].n, 7);
    EXPECT_TRUE(brindle_value_isundefined(f->pvalue.items[1]));

    brindle_class_t *c = global_class("C");
    ASSERT_TRUE(c);
    brindle_value_t *p = brindle_class_lookup_cstring(c, "count");
    ASSERT_TRUE(p && brindle_value_isclosure(*p));
    // A property is stored as a closure under its own name, and its function carries the two
    // accessors in place of code.
    brindle_function_t *prop = BRINDLE_AS_CLOSURE(*p)->f;
    EXPECT_EQ(prop->tag, uint32_t(EXEC_TYPE_SPECIAL));
    EXPECT_EQ(prop->index, 0u);
    // Slot 0 holds the getter and slot 1 the setter. "$getter" is accepted for the getter although
    // other programs here write "$get".
    ASSERT_TRUE(prop->special[0] && prop->special[1]);
    EXPECT_STREQ(prop->special[0]->f->identifier, "get");
    EXPECT_STREQ(prop->special[1]->f->identifier, "set");
}

// An empty object, null, 0, an empty string and false are passed over without an error. Other
// values that are not objects are refused, as the table below shows for 5 and even for an empty
// array.
TEST_F(Loader, EmptyTopLevelMembersAreSkipped) {
    EXPECT_EQ(load(R"({"a": {}, "b": null, "c": 0, "d": "", "e": false, "main": {"type": "function",
                       "identifier": "main"}})"),
              nullptr);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(global_function("main"));
}

// The lookup uses the identifier, not the member key x, because globals are named by the
// identifier.
TEST_F(Loader, AnonymousFunctionsAreNotPublished) {
    load(R"({"x": {"type": "function", "identifier": "$anon_1"}})");
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(brindle_value_isclosure(global("$anon_1")));
}

// One refused program. An entry fills either json or assembly and leaves the other null; assembly
// is used whenever it is set.
struct bad_program {
    const char *name;
    const char *json;     // used when asm is null
    const char *assembly; // assembled first (its .nocheck and raw escapes write the fault)
    const char *message;  // expected start of the reported message
};

// Joins the loader fixture with a table entry, so each faulty program gets its own machine.
class LoaderRefuses : public Loader, public testing::WithParamInterface<bad_program> {};

TEST_P(LoaderRefuses, WithOneClearRuntimeErrorAndNothingPublished) {
    const bad_program &p = GetParam();
    std::string text = p.assembly ? assemble(p.assembly) : std::string(p.json);
    // Saved because a load that fails halfway must put the collector back as it found it. Without
    // that, one refused program would change collection for the rest of the machine's life.
    int before = vm->gcenabled;
    EXPECT_EQ(load(text), nullptr);
    // Exactly one report is allowed: the first fault ends the load and must not set off further
    // messages. The size is asserted because the next lines read errors[0].
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, BRINDLE_ERROR_RUNTIME);
    // A search from the end limited to position 0 matches just the beginning, so table entries may
    // leave out the tail of a long message.
    EXPECT_EQ(errors[0].message.rfind(p.message, 0), 0u) << errors[0].message;
    EXPECT_TRUE(brindle_vm_isaborted(vm));
    EXPECT_EQ(vm->gcenabled, before);
    EXPECT_FALSE(brindle_value_isclosure(global("main")));
}

// The single message for faults in the shape of the text, whether the JSON is broken or a member
// has a wrong type or is repeated. It names no member.
const char *const parse = "Unable to parse JSON executable file.";

// Faults in the text come first, then ivar limits and superclasses, then tags and bytecode. An
// ivar count of 768 is itself refused, and inherited ones count: 700 in A plus 100 in B give 800.
// With nlocal=1 the frame has two registers, r0 and r1, so writing r2 fails. With ntemp=2 it has
// three, so a call whose window runs from 1 to 3 goes one too far. The position in a message is
// the index of the instruction, which is why a NOP in front moves it to 1.
const bad_program bad_programs[] = {
    {"NotJson", "{\"main\": ", nullptr, parse},
    {"TopLevelArray", "[1, 2]", nullptr, parse},
    {"MemberNotObject", R"({"main": 5})", nullptr, parse},
    {"MemberArray", R"({"main": []})", nullptr, parse},
    {"UnknownType", R"({"main": {"type": "functions", "identifier": "main"}})", nullptr, parse},
    {"TypeNotString", R"({"main": {"type": 1, "identifier": "main"}})", nullptr, parse},
    {"NparamNotInteger", R"({"main": {"type": "function", "identifier": "main", "nparam": "1"}})", nullptr,
     parse},
    {"NparamTwice", R"({"main": {"type": "function", "identifier": "main", "nparam": 1, "n": 2}})", nullptr,
     parse},
    {"IdentifierNotString", R"({"main": {"type": "function", "identifier": 3}})", nullptr, parse},
    {"ArgsNotBool", R"({"main": {"type": "function", "identifier": "main", "args": 1}})", nullptr, parse},
    {"BytecodeNumber", R"({"main": {"type": "function", "identifier": "main", "bytecode": 4}})", nullptr,
     parse},
    {"PoolTwice", R"({"main": {"type": "function", "identifier": "main", "pool": [], "pool": []}})", nullptr,
     parse},
    {"PoolListOfNull", R"({"main": {"type": "function", "identifier": "main", "pool": [[null]]}})", nullptr,
     parse},
    {"PnamesOfNumbers", R"({"main": {"type": "function", "identifier": "main", "pnames": [1]}})", nullptr,
     parse},
    {"IndexWithoutTag3", R"({"main": {"type": "function", "identifier": "main", "index": 1}})", nullptr,
     parse},
    {"GetterOnTag0", R"({"main": {"type": "function", "identifier": "main", "$get": {"type": "function"}}})",
     nullptr, parse},
    {"TagAboveThree", R"({"main": {"type": "function", "identifier": "main", "tag": 4}})", nullptr, parse},
    {"CodeOnSpecial", R"({"main": {"type": "function", "identifier": "main", "tag": 3, "pool": [1]}})",
     nullptr, parse},
    {"ClassTooShort", R"({"C": {"type": "class", "identifier": "C"}})", nullptr, parse},
    {"ClassIdentifierNotSecond", R"({"C": {"type": "class", "nivar": 1, "identifier": "C"}})", nullptr,
     parse},
    {"ClassKeyNotObject", R"({"C": {"type": "class", "identifier": "C", "extra": 1}})", nullptr, parse},
    {"ClassNivarTwice", R"({"C": {"type": "class", "identifier": "C", "nivar": 1, "nivar": 1}})", nullptr,
     parse},
    {"ClassBadMember", R"({"C": {"type": "class", "identifier": "C", "m": {"type": "nothing"}}})", nullptr,
     parse},
    {"MapWithArray", R"({"main": {"type": "function", "identifier": "main", "pool": [{"a": [1]}]}})", nullptr,
     parse},
    {"RangeBoundNotInteger", R"({"main": {"type": "function", "identifier": "main",
        "pool": [{"type": "range", "from": 1.5}]}})",
     nullptr, parse},
    {"IvarLimit", R"({"C": {"type": "class", "identifier": "C", "nivar": 768}})", nullptr,
     "Maximum number of allowed ivars (768) reached for class C."},
    {"InheritedIvarLimit", R"({"A": {"type": "class", "identifier": "A", "nivar": 700},
                               "B": {"type": "class", "identifier": "B", "super": "A", "nivar": 100}})",
     nullptr, "Maximum number of allowed ivars (768) reached for class B."},
    {"MissingSuperclass", R"({"C": {"type": "class", "identifier": "C", "super": "Nowhere"}})", nullptr,
     "Unable to find superclass Nowhere of class C."},
    {"SuperclassCycle", R"({"A": {"type": "class", "identifier": "A", "super": "B"},
                            "B": {"type": "class", "identifier": "B", "super": "A"}})",
     nullptr, "Superclass"},
    {"OwnSuperclass", R"({"A": {"type": "class", "identifier": "A", "super": "A"}})", nullptr,
     "Superclass A of class A"},
    {"TopLevelRange", R"({"r": {"type": "range", "from": 1, "to": 2}})", nullptr,
     "Unable to recognize object type."},
    {"InternalTag", R"({"main": {"type": "function", "identifier": "main", "tag": 1}})", nullptr,
     "Invalid function main: a program cannot carry functions of tag 1."},
    {"BridgedTag", R"({"C": {"type": "class", "identifier": "C", "method": {"type": "function", "identifier": "m",
        "tag": 2}}})",
     nullptr, "Invalid function m: a program cannot carry functions of tag 2."},
    {"RegisterOutsideWindow", nullptr, ".function main nlocal=1\n  .nocheck\n  MOVE r2, r1\n  RET0\n.end\n",
     "Invalid bytecode in function main at 0: target register 2 is outside the frame window of 2"},
    {"CallWindow", nullptr, ".function main ntemp=2\n  .nocheck\n  NOP\n  CALL r0, r1, 2\n  RET0\n.end\n",
     "Invalid bytecode in function main at 1: argument window 1..3"},
    {"KeyRegister", nullptr, ".function main\n  .nocheck\n  LOAD r0, r0, r9\n  RET0\n.end\n",
     "Invalid bytecode in function main at 0: key register 9"},
    {"UpvalueIndex", nullptr, ".function main\n  .nocheck\n  LOADU r0, u0\n  RET0\n.end\n",
     "Invalid bytecode in function main at 0: upvalue 0 is not below the function's 0"},
    {"JumpOutside", nullptr, ".function main\n  .nocheck\n  JUMP #2\n  RET0\n.end\n",
     "Invalid bytecode in function main at 0: jump target 2 is outside"},
    {"JumpfOutside", nullptr, ".function main\n  .nocheck\n  JUMPF r0, #9, bool\n  RET0\n.end\n",
     "Invalid bytecode in function main at 0: jump target 9"},
    {"JumpIntoCapture", nullptr,
     ".function main ntemp=1\n  .nocheck\n  CLOSURE r1, @g\nc:\n  CAPTURE r0\n  JUMP c\n  RET0\n"
     "  .function g nup=1\n    RET0\n  .end\n.end\n",
     "Invalid bytecode in function main at 2: jump target 1 is a capture word"},
    {"TooFewCaptures", nullptr,
     ".function main ntemp=1\n  .nocheck\n  CLOSURE r1, @g\n  CAPTURE r0\n  RET0\n"
     "  .function g nup=2\n    RET0\n  .end\n.end\n",
     "Invalid bytecode in function main at 2: capture word 2 of CLOSURE is not a MOVE"},
    {"CapturesPastTheEnd", nullptr,
     ".function main ntemp=1\n  .nocheck\n  CLOSURE r1, @g\n  .function g nup=1\n    RET0\n  .end\n.end\n",
     "Invalid bytecode in function main at 0: CLOSURE needs 1 capture words"},
    {"CaptureOutsideWindow", nullptr,
     ".function main ntemp=1\n  .nocheck\n  CLOSURE r1, @g\n  CAPTURE r7\n  RET0\n"
     "  .function g nup=1\n    RET0\n  .end\n.end\n",
     "Invalid bytecode in function main at 1: captured register 7"},
    {"CapturedUpvalueMissing", nullptr,
     ".function main ntemp=1\n  .nocheck\n  CLOSURE r1, @g\n  CAPTURE u0\n  RET0\n"
     "  .function g nup=1\n    RET0\n  .end\n.end\n",
     "Invalid bytecode in function main at 1: captured upvalue 0 is not below the function's 0"},
    {"SetlistWindow", nullptr, ".function main ntemp=1\n  .nocheck\n  SETLIST r1, 1\n  RET0\n.end\n",
     "Invalid bytecode in function main at 0: items 2..2"},
    {"RangeUpperRegister", nullptr,
     ".function main ntemp=1\n  .nocheck\n  RANGENEW r1, r0, r5\n  RET0\n.end\n",
     "Invalid bytecode in function main at 0: upper bound register 5"},
    {"NestedFunction", nullptr,
     ".function main ntemp=1\n  CLOSURE r1, @inner\n  RET0\n  .function inner\n    .nocheck\n    RET r4\n  "
     ".end\n.end\n",
     "Invalid bytecode in function inner at 0: result register 4"},
    {"MethodOfClass", nullptr,
     ".class C\n  .function m meta\n    .nocheck\n    NEG r0, r3\n    RET0\n  .end\n.end\n",
     "Invalid bytecode in function m at 0: operand register 3"},
    {"Getter", nullptr,
     ".class C\n  .property p index=0\n    .function $get\n      .nocheck\n      RET r1\n    .end\n  "
     ".end\n.end\n",
     "Invalid bytecode in function $get at 0: result register 1"},
    {"BridgePropertyIndex", nullptr,
     ".class C\n  .property p index=65535\n    .function $get\n      RET0\n    .end\n  .end\n.end\n",
     "Invalid function p: property index 65535 is reserved."},
};

// Test names are taken from the name field. GoogleTest wants them unique and made of letters,
// digits and underscores, so a new entry needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Cases, LoaderRefuses, testing::ValuesIn(bad_programs),
                         [](const testing::TestParamInfo<bad_program> &i) {
                             return std::string(i.param.name);
                         });

// The compiler writes "purity" for its own use; no value of it, nor a repeat,
// changes what loads.
TEST_F(Loader, PurityIsIgnoredWhateverItHolds) {
    for (const char *purity :
         {R"("purity": 0.5)", R"("purity": "high")", R"("purity": [1, {"a": 2}])", R"("purity": null)",
          R"("purity": {"type": "map"})", R"("purity": 1, "purity": 2.5)", R"("pu": false)"}) {
        // Adds the purity text to each failure message, as all the variants share the same checks.
        SCOPED_TRACE(purity);
        // Each variant needs a new machine, or main from the round before would satisfy the
        // checks. The calls still pair up with the SetUp and TearDown that GoogleTest makes around
        // the whole test. The error list is not emptied, so it has to stay empty over all rounds.
        TearDown();
        SetUp();
        load(std::string(R"({"main": {"type": "function", "identifier": "main", "nparam": 1, )") + purity +
             R"(, "bytecode": "00000000"}})");
        EXPECT_TRUE(errors.empty()) << errors[0].message;
        brindle_function_t *main = global_function("main");
        ASSERT_TRUE(main);
        // nparam stands before purity in the text and bytecode after it. Checking both shows that
        // reading goes on past the ignored member.
        EXPECT_EQ(main->nparams, 1u);
        EXPECT_EQ(main->ninsts, 1u);
    }
}

TEST_F(Loader, DeeplyNestedObjectsAreRefusedWithoutExhaustingTheStack) {
    // Builds a function whose pool holds a function whose pool holds another, 5000 levels down.
    // Brackets are closed in matching order, so the text is well-formed JSON and its depth is what
    // gets it refused.
    std::string text = R"({"main": {"type": "function", "identifier": "main", "pool": [)";
    for (int i = 0; i < 5000; i++)
        text += R"({"type": "function", "pool": [)";
    for (int i = 0; i < 5000; i++)
        text += "]}";
    text += "]}}";
    EXPECT_EQ(load(text), nullptr);
    // The refusal must come as one ordinary parse error and not as one report for each level.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, parse);
}

TEST_F(Loader, AbortedMachineFromAFailedLoadRunsNothing) {
    // MOVE r2, r0 in a function without registers.
    load(R"({"main": {"type": "function", "identifier": "main", "bytecode": "30080000"}})");
    ASSERT_EQ(errors.size(), 1u);
    // The failed load has left the machine aborted. Running main must answer false at once and add
    // no second report, so the error count stays at 1.
    EXPECT_FALSE(brindle_vm_runmain(vm, nullptr));
    EXPECT_EQ(errors.size(), 1u);
}

} // namespace
