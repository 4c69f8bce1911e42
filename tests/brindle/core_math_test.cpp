// Members of the optional class Math.
#include "core_call_util.h"

namespace {

// Rows give receiver, member, arguments and expected text. A leading dot reads the member without
// calling it, and an expected text starting with ! is an error message. The type prefix counts
// too: 3 and 3.0 tie in max, and the result keeps the Int of the first.
TEST(CoreMath, Functions) {
    // Folding from the left explains the longer rows: gcf of 12, 18 and 8 goes through 6 to 2, lcm
    // of 4, 6 and 10 through 12 to 60. The random rows use ranges of one value, which makes their
    // output fixed.
    core_check({
        {"G:Math", "abs", {"-5"}, "Int:5"},
        {"G:Math", "abs", {"-2.5"}, "Float:2.5"},
        {"G:Math", "abs", {"\"x\""}, "Null:undefined"},
        {"G:Math", "abs", {"null"}, "Int:0"},
        {"G:Math", "floor", {"3"}, "Float:3"},
        {"G:Math", "floor", {"-2.5"}, "Float:-3"},
        {"G:Math", "sqrt", {}, "Null:undefined"},
        {"G:Math", "sqrt", {"16"}, "Float:4"},
        {"G:Math", "round", {"2.5"}, "Float:3"},
        {"G:Math", "round", {"-2.5"}, "Float:-3"},
        {"G:Math", "round", {"3.14159", "2"}, "Float:3.14"},
        {"G:Math", "round", {"3.14159", "2", "true"}, "String:3.14"},
        {"G:Math", "round", {"1.23456789", "8", "true"}, "String:1.234568"},
        {"G:Math", "round", {"7"}, "Float:7"},
        {"G:Math", "max", {"1", "2.5", "\"x\""}, "Float:2.5"},
        {"G:Math", "max", {"3", "3.0"}, "Int:3"},
        {"G:Math", "min", {"3", "-1", "2"}, "Int:-1"},
        {"G:Math", "max", {}, "Null:null"},
        {"G:Math", "pow", {"2", "10"}, "Float:1024"},
        {"G:Math", "pow", {"2"}, "Null:undefined"},
        {"G:Math", "xrt", {"3", "27"}, "Float:3"},
        {"G:Math", "xrt", {"3.0", "27.0"}, "Float:3"},
        {"G:Math", "logx", {"2", "8"}, "Float:3"},
        {"G:Math", "log10", {"100"}, "Float:2"},
        {"G:Math", "atan2", {"0", "1"}, "Float:0"},
        {"G:Math", "lerp", {"0", "10", "0.5"}, "Float:5"},
        {"G:Math", "lerp", {"0", "10"}, "Null:undefined"},
        {"G:Math", "gcf", {"12", "18"}, "Int:6"},
        {"G:Math", "gcf", {"12", "18", "8"}, "Int:2"},
        {"G:Math", "gcf", {"0", "5"}, "Int:5"},
        {"G:Math", "gcf", {"12"}, "Null:undefined"},
        {"G:Math", "gcf", {"12", "1.5"}, "Null:undefined"},
        // Mixed signs: the subtraction method never ends; the answer is the
        // mathematical one, never negative.
        {"G:Math", "gcf", {"-12", "18"}, "Int:6"},
        {"G:Math", "gcf", {"-12", "-18"}, "Int:6"},
        {"G:Math", "lcm", {"4", "6"}, "Int:12"},
        {"G:Math", "lcm", {"4", "6", "10"}, "Int:60"},
        {"G:Math", "lcm", {"-4", "6"}, "Int:12"},
        {"G:Math", "lcm", {"0", "6"}, "Int:0"},
        {"G:Math", "lcm", {"4"}, "!2 or more arguments expected"},
        {"G:Math", "lcm", {"4", "\"6\""}, "Null:undefined"},
        {"G:Math", ".PI", {}, "Float:3.14159"},
        {"G:Math", ".SQRT1_2", {}, "Float:0.707107"},
        {"G:Math", "random", {"0"}, "Int:0"},
        {"G:Math", "random", {"4", "4"}, "Int:4"},
    });
}

TEST(CoreMath, RandomBounds) {
    struct bounds {
        std::vector<std::string> args;
        const char *kind;
        double lo, hi;
    };
    // Arguments are literals as text, so 1 and 1.0 select different result types. An Int mixed
    // with a Float gives the same 0 to 1 range as no arguments.
    const bounds cases[] = {
        {{"6"}, "Int:", 0, 6},          {{"-6"}, "Int:", -6, 0},
        {{"1", "6"}, "Int:", 1, 6},     {{"1.0", "2.0"}, "Float:", 1, 2},
        {{"1", "2.0"}, "Float:", 0, 1}, {{}, "Float:", 0, 1},
    };
    for (const bounds &b : cases)
        for (int i = 0; i < 10; ++i) {
            std::string r = core_eval("G:Math", "random", b.args);
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix. A mismatch has to end the test here, because stod throws on text without a
            // number.
            ASSERT_EQ(r.rfind(b.kind, 0), 0u) << r;
            double v = std::stod(r.substr(strlen(b.kind)));
            // Both limits are inclusive because the value has been through printing, which can
            // round a draw just below 2 up to 2.
            EXPECT_GE(v, b.lo) << r;
            EXPECT_LE(v, b.hi) << r;
        }
}

} // namespace
