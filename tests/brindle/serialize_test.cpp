// The program serializer: a loaded program written back loads again to the
// same program, and runs the same.
#include "brindle/brindle_serialize.h"
#include "core_call_util.h"

#include <json-parser/json.h>

#include <algorithm>

namespace {

// Classes with a superclass, static and instance variables, a struct, class
// methods, a property with getter and setter, a nested class; closures with
// captures; pools of every form; defaults, parameter names and line numbers.
const char *const program = R"(
.class Base nivar=1 sivar=1
  .function base nparam=1 ntemp=1
    LOADI r1, 10
    RET r1
  .end
  .function make nparam=1 ntemp=1 meta
    LOADI r1, 7
    RET r1
  .end
.end
.class Point super=Base nivar=2 struct
  .property size index=0
    .function $get nparam=2 ntemp=1
      LOAD r2, r0, 1
      RET r2
    .end
    .function $set nparam=3
      STORE r2, r0, 1
      RET0
    .end
  .end
  .class Inner nivar=1
    .function inner nparam=1 ntemp=1
      LOADK r1, "inner"
      RET r1
    .end
  .end
.end
.function adder nparam=2 nlocal=1 ntemp=2
.pnames x
.pvalues 5
.function add nparam=2 nup=1 ntemp=1
    LOADU r2, u0
    ADD r2, r1, r2
    RET r2
.end
.line 3
  MOVE r2, r1
  CLOSURE r3, @add
  CAPTURE r2
.line 4
  RET r3
.end
.function main nparam=1 nlocal=1 ntemp=6
.map table
  a 1
  b "two"
  c 2.5
.end
.range span 1 4
.class Local nivar=0
.end
.pool null true false 12 -3 1e-7 "text" [1, 2.5, "s", true] @table @span @Local
.line 10
  LOADG r2, "adder"
  MOVE r3, r0
  LOADI r4, 30
  CALL r2, r2, 2
  MOVE r3, r0
  LOADI r4, 12
  CALL r2, r2, 2
  LOADK r3, @table
  LOADK r4, "c"
  LOADAT r3, r3, r4
  ADD r2, r2, r3
  RET r2
.end
.function $moduleinit ntemp=1
  LOADI r1, 1
  STOREG r1, "flag"
  RET0
.end
)";

// A text form of a parsed tree that does not depend on member order or on
// the names made for anonymous functions.
std::string canonical(const json_value *v) {
    switch (v->type) {
    case json_object: {
        std::vector<std::string> parts;
        for (unsigned i = 0; i < v->u.object.length; ++i) {
            std::string key(v->u.object.values[i].name, v->u.object.values[i].name_length);
            // Done before the sort, so "$anon1" and "$anon7" both become $ and the parts, which
            // are whole key=value texts, are then ordered by content. Sorting on the generated
            // names would leave equal programs in different orders.
            if (key.rfind("$anon", 0) == 0 || key.rfind("$member", 0) == 0) key = "$";
            parts.push_back(key + "=" + canonical(v->u.object.values[i].value));
        }
        std::sort(parts.begin(), parts.end());
        std::string s = "{";
        for (const std::string &p : parts)
            s += p + ";";
        return s + "}";
    }
    case json_array: {
        std::string s = "[";
        for (unsigned i = 0; i < v->u.array.length; ++i)
            s += canonical(v->u.array.values[i]) + ",";
        return s + "]";
    }
    case json_string: {
        std::string s(v->u.string.ptr, v->u.string.length);
        // Only the $anon prefix is folded in values; a value starting with $member keeps its text.
        // The quotes keep the string "1" apart from the integer 1.
        return s.rfind("$anon", 0) == 0 ? "\"$anon\"" : "\"" + s + "\"";
    }
    case json_integer: return std::to_string(v->u.integer);
    // The d marks a float, followed by the six decimals of to_string: 2.5 becomes d2.500000.
    case json_double: return "d" + std::to_string(v->u.dbl);
    case json_boolean: return v->u.boolean ? "true" : "false";
    default: return "null";
    }
}

std::string canonical(const std::string &text) {
    json_value *v = json_parse(text.data(), text.size());
    if (!v) return "<not json>";
    std::string s = canonical(v);
    json_value_free(v);
    return s;
}

struct loaded {
    std::string text;    // the program written back
    std::string outcome; // main's result
};

// Takes a program through one machine from start to stop: load, write back, run main. Each call
// has its own runner, so the second load has to find its classes and globals in its own text.
loaded load_and_write(const std::string &json) {
    CoreRunner r;
    r.start();
    brindle_vm *vm = r.machine();
    brindle_closure_t *init = brindle_vm_loadbuffer(vm, json.data(), json.size());
    loaded out;
    size_t len = 0;
    // Written before main runs, so the text describes the program as loaded, not what running it
    // changed. The buffer is the caller's to free; a null result leaves out.text empty, which the
    // test asserts against.
    char *text = brindle_program_serialize(vm, init, &len);
    if (text) out.text.assign(text, len);
    free(text);
    // A load that aborted the machine skips main. Either failure puts the error text behind a !,
    // so it shows in the outcome comparison.
    if (!brindle_vm_isaborted(vm) && brindle_vm_runmain(vm, init))
        out.outcome = r.describe_result();
    else
        out.outcome = "!" + r.error();
    r.stop();
    return out;
}

TEST(Serialize, ProgramRoundTrip) {
    brindle_asm::result assembled = brindle_asm::assemble(program);
    ASSERT_TRUE(assembled.ok) << assembled.error_text("program");
    loaded first = load_and_write(assembled.json);
    ASSERT_FALSE(first.text.empty());
    // adder captures 30, so its closure called with 12 answers 42; the map entry c adds 2.5 and
    // makes the sum a float, 44.5. The global function, the capture and the pool map are all
    // needed for this number.
    EXPECT_EQ(first.outcome, "Float:44.5");
    loaded second = load_and_write(first.text);
    EXPECT_EQ(second.outcome, first.outcome);
    // Both texts come from the serializer, the second after loading the first, so another trip may
    // change only member order and generated names.
    EXPECT_EQ(canonical(second.text), canonical(first.text));
    // Written back, the program carries what the assembler wrote.
    for (const char *piece : {"\"lineno\"", "\"pnames\"", "\"pvalues\"", "\"sivar\":1", "\"struct\":true",
                              "\"super\":\"Base\"", "\"$get\"", "\"$set\"", "\"meta\"", "\"Inner\"", "1e-07"})
        EXPECT_NE(first.text.find(piece), std::string::npos) << piece << "\n" << first.text;
}

class SerializeValues : public BrindleProgramTest {
  protected:
    // Gives the JSON text of one value. A reported failure becomes "<failed>", to tell it from a
    // value that succeeds but writes nothing. The text is copied out of the serializer's buffer
    // before json_free.
    std::string write(brindle_value_t v, uint32_t options = 0) {
        json_t *json = json_new();
        json_set_option(json, options);
        bool ok = brindle_value_serialize(nullptr, v, json);
        uint64_t len;
        const char *buf = json_buffer(json, &len);
        std::string s = ok ? std::string(buf, len) : "<failed>";
        json->nlevels = 1;
        json_free(json);
        return s;
    }
};

TEST_F(SerializeValues, ValueForms) {
    // The maps, the class and the instance below are held only by C++ locals, so collection stays
    // off until they have been written.
    brindle_gc_setenabled(vm, false);
    EXPECT_EQ(write(brindle_value_from_undefined()), "{}");
    EXPECT_EQ(write(brindle_value_from_undefined(), JSON_OPTION_UNDEFNULL), "null");
    brindle_map_t *m = brindle_map_new(vm, 0);
    brindle_map_insert(m, brindle_string_to_value(vm, "k", 1), brindle_value_from_int(1));
    EXPECT_EQ(write(brindle_value_from_object(m)), R"({"type":"map","k":1})");
    EXPECT_EQ(write(brindle_value_from_object(m), JSON_OPTION_NOMAPTYPE), R"({"k":1})");
    brindle_class_t *c = brindle_class_new_pair(vm, "P", nullptr, 2, 0);
    brindle_instance_t *i = brindle_instance_new(vm, c);
    brindle_instance_setivar(i, 0, brindle_value_from_int(4));
    EXPECT_EQ(write(brindle_value_from_object(i)), R"({"type":"instance","class":"P","ivar":[4,null]})");
    // A fiber counts as success but writes nothing, unlike the map below, which fails.
    EXPECT_EQ(write(brindle_value_from_object(brindle_fiber_new(vm, nullptr, 0, 0))), "");
    brindle_map_t *bad = brindle_map_new(vm, 0);
    // JSON member names are strings, so the float key 1.5 makes the whole write fail.
    brindle_map_insert(bad, brindle_value_from_float(1.5), brindle_value_from_int(1));
    EXPECT_EQ(write(brindle_value_from_object(bad)), "<failed>");
    brindle_gc_setenabled(vm, true);
}

} // namespace
