/*
 * Checks the conversions of brindle values to String, Int, Float and Bool, mostly called straight
 * from C++. Results are compared as the text of describe(), whose prefix names the type, so a
 * wrong result type fails as well as a wrong value. The later tests first run a script to define
 * classes, then look at when a class's own String or Bool method decides the conversion; the last
 * one reaches Bool through a JUMPF instruction.
 */
#include "brindle_test_util.h"

#include <cmath>
#include <limits>

namespace {

class Convert : public BrindleProgramTest {
  protected:
    brindle_value_t str(const char *s) { return brindle_string_to_value(vm, s, 0xFFFFFFFF); }
    std::string text(brindle_value_t v) { return describe(brindle_convert_to_string(vm, v)); }
};

TEST_F(Convert, TextForms) {
    double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Floats show up to six significant digits without trailing zeros: 100.0 gives 100, 1e6 gives
    // 1e+06 and a third gives 0.333333. Negative zero keeps its sign.
    struct {
        brindle_value_t v;
        const char *expect;
    } cases[] = {
        {brindle_value_from_int(-12), "String:-12"},
        {brindle_value_from_float(2.5), "String:2.5"},
        {brindle_value_from_float(100.0), "String:100"},
        {brindle_value_from_float(1e6), "String:1e+06"},
        {brindle_value_from_float(1.0 / 3.0), "String:0.333333"},
        {brindle_value_from_float(0.00001), "String:1e-05"},
        {brindle_value_from_float(-0.0), "String:-0"},
        {brindle_value_from_float(inf), "String:inf"},
        {brindle_value_from_float(nan), "String:nan"},
        {brindle_value_from_bool(false), "String:false"},
        {brindle_value_from_null(), "String:null"},
        {brindle_value_from_undefined(), "String:undefined"},
        {brindle_value_from_object(brindle_range_new(vm, 1, 5, true)), "String:1...5"},
        {brindle_value_from_object(brindle_class_int), "String:Int"},
    };
    for (auto &c : cases)
        EXPECT_EQ(text(c.v), c.expect);
}

TEST_F(Convert, ListsAndMaps) {
    brindle_list_t *inner = brindle_list_new(vm, 0);
    brindle_array_push(inner->array, brindle_value_from_int(2));
    brindle_list_t *l = brindle_list_new(vm, 0);
    brindle_array_push(l->array, brindle_value_from_int(1));
    brindle_array_push(l->array, str("a"));
    brindle_array_push(l->array, brindle_value_from_object(inner));
    EXPECT_EQ(text(brindle_value_from_object(l)), "String:[1,a,[2]]");
    // A list met again inside itself prints N/A instead of recursing.
    brindle_array_push(l->array, brindle_value_from_object(l));
    EXPECT_EQ(text(brindle_value_from_object(l)), "String:[1,a,[2],N/A]");
    // An indirect cycle ends too.
    brindle_array_push(inner->array, brindle_value_from_object(l));
    // Now l holds inner and inner holds l. Only the type is checked: the conversion has to end
    // with a string, whatever it prints at the cycle.
    EXPECT_EQ(brindle_value_isstring(brindle_convert_to_string(vm, brindle_value_from_object(l))), true);

    brindle_map_t *m = brindle_map_new(vm, 0);
    brindle_map_insert(m, str("a"), brindle_value_from_int(1));
    EXPECT_EQ(text(brindle_value_from_object(m)), "String:[a:1]");
    // The key is already there, so the insert replaces the 1 and the map keeps one entry. A map
    // inside itself prints null, where a list prints N/A.
    brindle_map_insert(m, str("a"), brindle_value_from_object(m));
    EXPECT_EQ(text(brindle_value_from_object(m)), "String:[a:null]");
}

TEST_F(Convert, ToIntFloatBool) {
    // Text is read as far as it forms a number, so 12abc gives 12 and abc gives 0. The target type
    // matters: 017 is octal 15 as Int but 17 as Float, and 1e3 stops at the e as Int but is 1000
    // as Float. Numbers too large for Int clamp to the ends of its 64-bit range.
    struct {
        brindle_value_t v;
        const char *as_int, *as_float, *as_bool;
    } cases[] = {
        {str("0x1F"), "Int:31", "Float:31", "Bool:true"},
        {str("0xFFFFFFFFFFFFFFFF"), "Int:9223372036854775807", "Float:9.22337e+18", "Bool:true"},
        {str("-0b101"), "Int:-5", "Float:-5", "Bool:true"},
        {str("017"), "Int:15", "Float:17", "Bool:true"},
        {str("12abc"), "Int:12", "Float:12", "Bool:true"},
        {str("abc"), "Int:0", "Float:0", "Bool:true"},
        {str("1e3"), "Int:1", "Float:1000", "Bool:true"},
        {str("false"), "Int:0", "Float:0", "Bool:false"},
        {str(""), "Int:0", "Float:0", "Bool:false"},
        {brindle_value_from_float(-2.9), "Int:-2", "Float:-2.9", "Bool:true"},
        {brindle_value_from_float(1e300), "Int:9223372036854775807", "Float:1e+300", "Bool:true"},
        {brindle_value_from_float(-1e300), "Int:-9223372036854775808", "Float:-1e+300", "Bool:true"},
        {brindle_value_from_float(std::nan("")), "Int:0", "Float:nan", "Bool:true"},
        {brindle_value_from_float(0.0), "Int:0", "Float:0", "Bool:false"},
        {brindle_value_from_null(), "Int:0", "Float:0", "Bool:false"},
        {brindle_value_from_bool(true), "Int:1", "Float:1", "Bool:true"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(describe(brindle_convert_to_int(vm, c.v)), c.as_int) << describe(c.v);
        EXPECT_EQ(describe(brindle_convert_to_float(vm, c.v)), c.as_float) << describe(c.v);
        // Truth does not follow the number: abc converts to 0 yet is true, and so is NaN. Of the
        // strings in the table only "false" and the empty one are false.
        EXPECT_EQ(describe(brindle_convert_to_bool(vm, c.v)), c.as_bool) << describe(c.v);
    }
    brindle_value_t s = str("3.5");
    // No target type is named here, so the text decides: 3.5 becomes a Float, 3 an Int.
    EXPECT_EQ(describe(brindle_convert_string_to_number(BRINDLE_AS_STRING(s), 0)), "Float:3.5");
    s = str("3");
    EXPECT_EQ(describe(brindle_convert_string_to_number(BRINDLE_AS_STRING(s), 0)), "Int:3");
}

TEST_F(Convert, InstancesAndScriptOverrides) {
    ASSERT_TRUE(run(R"(
.class Plain
.end
.class Named
  .function String nparam=1 ntemp=1
    LOADK r1, "I am named"
    RET r1
  .end
  .function Bool nparam=1 ntemp=1
    LOADK r1, false
    RET r1
  .end
.end
.class Odd
  .function String nparam=1 ntemp=1
    LOADI r1, 5
    RET r1
  .end
.end
.function main nparam=1 ntemp=2
  RET0
.end
)")) << last_error();
    // main does nothing; the run above is there to define the classes that global() finds.
    auto make = [&](const char *name) {
        return brindle_value_from_object(brindle_instance_new(vm, BRINDLE_AS_CLASS(global(name))));
    };
    brindle_value_t plain = make("Plain");
    char expect[64];
    // The text form contains the object's address, so the expected string can only be built at run
    // time.
    snprintf(expect, sizeof(expect), "String:instance of Plain (%p)", static_cast<void *>(plain.p));
    EXPECT_EQ(text(plain), expect);
    EXPECT_EQ(describe(brindle_convert_to_bool(vm, plain)), "Bool:true");
    EXPECT_TRUE(brindle_value_iserror(brindle_convert_to_int(vm, plain)));
    EXPECT_EQ(text(make("Named")), "String:I am named");
    EXPECT_EQ(describe(brindle_convert_to_bool(vm, make("Named"))), "Bool:false");
    // Odd's String method returns the integer 5; a result that is not a string gives null.
    EXPECT_EQ(text(make("Odd")), "String:null");
}

TEST_F(Convert, JumpfAsksTheClassBoolMethod) {
    ASSERT_TRUE(run(R"(
.class No
  .function Bool nparam=1 ntemp=1
    LOADK r1, false
    RET r1
  .end
.end
.function main nparam=1 ntemp=3
  LOADG r1, "No"
  LOADK r2, NULL
  CALL r1, r1, 1
  LOADI r3, 0
  JUMPF r1, out
  LOADI r3, 1
out:
  RET r3
.end
)")) << last_error();
    // The instance's Bool answers false, so JUMPF skips the second LOADI and r3 keeps its 0. An
    // instance without that method is true, like Plain above, and would give 1.
    EXPECT_EQ(describe(result), "Int:0");
}

} // namespace
