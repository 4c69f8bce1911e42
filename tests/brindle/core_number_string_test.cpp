// Members of Int, Float, Bool and String, called through assembled programs.
#include "core_call_util.h"

namespace {

TEST(CoreNumber, MembersAndCasts) {
    // The isClose rows show that the default tolerance grows with the operands: a gap of 0.5
    // passes at 1e9, while 0.001 fails at zero unless the third argument, 0.01, allows it. The
    // "==" rows expect an ordering, not a Bool: true counts as 1, so against 1.5 it gives -1,
    // against 1.0 it gives 0 and against 0 it gives 1.
    core_check({
        {"G:Int", "exec", {"3.99"}, "Int:3"},
        {"G:Int", "exec", {"\"0x1F\""}, "Int:31"},
        {"G:Int", "exec", {}, "!A single argument is expected in Int casting."},
        {"G:Int", "exec", {"G:List"}, "!Unable to convert object to Int."},
        {"G:Float", "exec", {"\"2.5\""}, "Float:2.5"},
        {"G:Float", "exec", {"1", "2"}, "!A single argument is expected in Float casting."},
        {"G:Bool", "exec", {"\"false\""}, "Bool:false"},
        {"G:Bool", "exec", {"\"0\""}, "Bool:true"},
        {"G:Int", ".min", {}, "Int:-9223372036854775808"},
        {"G:Int", ".max", {}, "Int:9223372036854775807"},
        {"G:Float", ".min", {}, "Float:2.22507e-308"},
        {"180", ".radians", {}, "Float:3.14159"},
        {"1.5", "round", {}, "Float:2"},
        {"-2.5", "round", {}, "Float:-3"},
        {"-2.5", "floor", {}, "Float:-3"},
        {"2.1", "ceil", {}, "Float:3"},
        // Bool's "==" is Int's on the payload: a Float right operand compares as a Float.
        {"true", "==", {"1.5"}, "Int:-1"},
        {"false", "==", {"0.25"}, "Int:-1"},
        {"true", "==", {"1.0"}, "Int:0"},
        {"true", "==", {"0"}, "Int:1"},
        // Pool constants within 1e-6 of each other merge: the cases keep apart.
        {"1e9", "isClose", {"1000000000.5"}, "Bool:true"},
        {"1e9", "isClose", {"1000000002.0"}, "Bool:false"},
        {"1.0", "isClose", {"1.1"}, "Bool:false"},
        {"0.0", "isClose", {"0.001"}, "Bool:false"},
        {"0.0", "isClose", {"0.001", "1e-9", "0.01"}, "Bool:true"},
        {"1.0", "isClose", {}, "Bool:true"},
        {"G:Int", "random", {"2", "2"}, "Int:2"},
        {"G:Int", "random", {"1"}, "!Int.random() expects 2 integer arguments"},
        {"G:Int", "random", {"1", "2.0"}, "!Int.random() arguments must be integers"},
        {"5", "loop", {}, "!Incorrect number of arguments."},
        {"5", "loop", {"3"}, "!Argument must be a Closure."},
    });
}

TEST(CoreNumber, RandomStaysInBounds) {
    for (int i = 0; i < 20; ++i) {
        // The larger bound comes first on purpose: the draw must still fall between 1 and 5, both
        // included.
        std::string r = core_eval("G:Int", "random", {"5", "1"});
        // This has to abort on failure, since an error text would make the stoi below throw or
        // read a meaningless number. The 4 there is the length of "Int:".
        ASSERT_EQ(r.rfind("Int:", 0), 0u) << r;
        int v = std::stoi(r.substr(4));
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 5);
    }
}

// A closure that appends its argument to the global list "seen".
const char *const collect = R"(
.function collect nparam=2 ntemp=3
  LOADG r2, "seen"
  LOADK r3, "push"
  LOAD r3, r2, r3
  MOVE r4, r2
  MOVE r4, r2
  CALL r3, r3, 2
  RET0
.end
)";

// Puts a $moduleinit in front of the body that stores an empty list in the global "seen". Code in
// the body can then load and push to that list without creating it first.
std::string with_seen(const std::string &body) {
    return R"(
.function $moduleinit ntemp=1
  LISTNEW r1, 0
  STOREG r1, "seen"
  RET0
.end
)" + body;
}

TEST(CoreNumber, IntLoopRunsCountTimes) {
    // A call window starts just after the callee's register: receiver first, then the arguments,
    // with the receiver included in the count. So collect sets r4 to the list and r5 to its own
    // argument r1 and calls push with 2. With two parameters and four temporaries, r5 is its last
    // register.
    std::string program = with_seen(R"(
.function main nparam=1 ntemp=5
.function collect nparam=2 ntemp=4
  LOADG r2, "seen"
  LOADK r3, "push"
  LOAD r3, r2, r3
  MOVE r4, r2
  MOVE r5, r1
  CALL r3, r3, 2
  RET0
.end
  LOADI r1, 3
  LOADK r2, "loop"
  LOAD r2, r1, r2
  MOVE r3, r1
  CLOSURE r4, @collect
  CALL r2, r2, 2
  LOADG r1, "seen"
  RET r1
.end
)");
    // The program returns the global list and not the result of loop, so this checks the values
    // passed as well as the number of rounds: a count of 3 passes 0, 1 and 2, in that order.
    EXPECT_EQ(core_run(program), "List:[0,1,2]");
}

TEST(CoreString, Members) {
    // Characters and bytes are kept apart: the accented letter takes two bytes, so .length is 5
    // and .bytes is 6, yet loadat 1 returns just the first of those two bytes. "-" removes the
    // first match only, and count does not overlap matches, so "aa" occurs twice in "aaaa".
    // iterate takes null to start and returns the next position, or false at the end.
    core_check({
        {"\"abc\"", "+", {"1"}, "String:abc1"},
        {"\"abc\"", "+", {"-42"}, "String:abc-42"},
        {"\"abc\"", "+", {"1.5"}, "String:abc1.5"},
        {"\"abc\"", "+", {"\"\""}, "String:abc"},
        {"\"abc\"", "+", {"G:List"}, "String:abcList"},
        {"\"hello world\"", "-", {"\"o\""}, "String:hell world"},
        {"\"abc\"", "-", {"\"c\""}, "String:ab"},
        {"\"abc\"", "-", {"\"x\""}, "String:abc"},
        {"\"abc\"", "-", {"\"\""}, "String:abc"},
        {"\"abc\"", "-", {"1"}, "String:abc"},
        {"\"a\"", "&&", {"\"\""}, "Bool:false"},
        {"\"a\"", "||", {"\"\""}, "Bool:true"},
        {"\"h\xc3\xa9llo\"", "neg", {}, "String:oll\xc3\xa9h"},
        {"\"hello\"", "loadat", {"1"}, "String:e"},
        {"\"hello\"", "loadat", {"-1"}, "String:o"},
        {"\"hello\"", "loadat", {"5"}, "!Out of bounds error: first_index 5 beyond bounds 0...4"},
        {"\"hello\"",
         "loadat",
         {"1.5"},
         "!An integer index or index range is required to access string items."},
        {"\"h\xc3\xa9llo\"", ".length", {}, "Int:5"},
        {"\"h\xc3\xa9llo\"", ".bytes", {}, "Int:6"},
        {"\"h\xc3\xa9llo\"", "loadat", {"1"}, "String:\xc3"},
        {"\"hello\"", "index", {"\"ll\""}, "Int:2"},
        {"\"hello\"", "index", {"\"z\""}, "Null:null"},
        {"\"hello\"", "index", {"1"}, "!String.index() expects a string as an argument"},
        {"\"hello\"", "contains", {"\"ell\""}, "Bool:true"},
        {"\"hello\"", "contains", {}, "!String.index() expects a string as an argument"},
        {"\"a-b-c\"", "replace", {"\"-\"", "\"+\""}, "String:a+b+c"},
        {"\"x\"", "replace", {"\"x\"", "\"\""}, "Null:null"},
        {"\"x\"", "replace", {"\"x\""}, "!String.replace() expects 2 string arguments."},
        {"\"ababab\"", "count", {"\"ab\""}, "Int:3"},
        {"\"aab\"", "count", {"\"ab\""}, "Int:1"},
        {"\"aaaa\"", "count", {"\"aa\""}, "Int:2"},
        {"\"aaaa\"", "count", {"\"\""}, "Int:0"},
        {"\"ab\"", "repeat", {"3"}, "String:ababab"},
        {"\"ab\"", "repeat", {"0"}, "!String.repeat() expects a value >= 1 and < 4194304"},
        {"\"ab\"", "repeat", {"4194304"}, "!String.repeat() expects a value >= 1 and < 4194304"},
        {"\"ab\"", "repeat", {"\"3\""}, "!String.repeat() expects an integer argument"},
        {"\"Hello\"", "upper", {}, "String:HELLO"},
        {"\"Hello\"", "lower", {}, "String:hello"},
        {"\"hello\"", "upper", {"0", "-1"}, "String:HellO"},
        {"\"hello\"", "upper", {"5"}, "!Out of bounds error: index 5 beyond bounds 0...4"},
        {"\"hello\"", "lower", {"\"x\""}, "!lower() expects either no arguments, or integer arguments."},
        {"\"a,b,,c\"", "split", {"\",\""}, "List:[a,b,,c]"},
        {"\"a,b,\"", "split", {"\",\""}, "List:[a,b,]"},
        {"\"\"", "split", {"\",\""}, "List:[]"},
        {"\"abc\"", "split", {"\"\""}, "List:[a,b,c]"},
        {"\"abc\"", "split", {}, "!String.split() expects 1 string separator."},
        {"\"12\"", "number", {}, "Int:12"},
        {"\"1.5\"", "number", {}, "Float:1.5"},
        {"\"  x  \"", "trim", {}, "String:x"},
        {"\"  x  \"", "trim", {"1"}, "String:x  "},
        {"\"  x  \"", "trim", {"2"}, "String:  x"},
        {"\"   \"", "trim", {}, "String:"},
        {"\"A\"", "raw", {}, "Int:65"},
        {"\"\xc3\xa9\"", "raw", {}, "Int:2119"},
        {"\"\"", "raw", {}, "Int:0"},
        {"\"List\"", "toClass", {}, "Class:List"},
        {"\"nothing\"", "toClass", {}, "Null:null"},
        {"G:String", "exec", {"1.5"}, "String:1.5"},
        {"G:String", "exec", {}, "!A single argument is expected in String casting."},
        {"\"ab\"", "iterate", {"null"}, "Int:0"},
        {"\"ab\"", "iterate", {"1"}, "Bool:false"},
        {"\"ab\"", "iterate", {"\"x\""}, "!Iterator expects a numeric value here."},
        {"\"\"", "iterate", {"null"}, "Bool:false"},
        {"\"a\xc3\xb1\"", "next", {"1"}, "String:\xc3\xb1"},
    });
}

// The empty separator and for-in walks step over bytes that start no valid
// sequence (here a lone continuation byte and a cut-off lead byte).
TEST(CoreString, ConcatenationPastTheShortTextSize) {
    const std::string text(250, 'x');
    // The operands make a text of 250 + 5 = 255 characters. Building the expected value from the
    // same string means a byte lost from either part fails the comparison.
    EXPECT_EQ(core_eval("\"" + text + "\"", "+", {"12345"}), "String:" + text + "12345");
}

TEST(CoreString, InvalidUtf8MakesProgress) {
    // The double backslash leaves the escape for the assembler to decode. Written directly in C++,
    // \xA9b would take the b as a further hex digit. A stray byte counts as one character, so
    // .length is 3 and iterate moves from 0 to 1.
    core_check({
        {"\"a\\xA9b\"", "split", {"\"\""}, "List:[a,\xa9,b]"},
        {"\"a\\xA9b\"", ".length", {}, "Int:3"},
        {"\"a\\xC3\"", "split", {"\"\""}, "List:[a,\xc3]"},
        {"\"\\xA9b\"", "iterate", {"0"}, "Int:1"},
        {"\"a\\xE2\"", "iterate", {"1"}, "Bool:false"},
    });
}

TEST(CoreString, StoreatWritesInPlace) {
    // STOREAT takes the value, the target and the index, in that order. Returning r1, the target
    // register, is what makes the change to the string visible.
    const char *program = R"(
.function main nparam=1 ntemp=3
  LOADK r1, "hello"
  LOADI r2, 3
  LOADK r3, "XY"
  STOREAT r3, r1, r2
  RET r1
.end
)";
    // The two new characters replace those at indexes 3 and 4, ending exactly at the last one, so
    // this is the highest index that works for a text of two.
    EXPECT_EQ(core_run(program), "String:helXY");
    std::string past = program;
    // The 11 is the length of "LOADI r2, 3", so that text must stay in step with the program
    // above. If it were not found, replace would throw on the npos position.
    past.replace(past.find("LOADI r2, 3"), 11, "LOADI r2, 4");
    // Writing two characters at index 4 would need a length of 6, but the string has 5, so the
    // store is refused and the string does not grow.
    EXPECT_EQ(core_run(past),
              "!Out of bounds error: End of inserted string exceeds the length of the initial string");
}

// for-in over "añb": three rounds, the multi-byte character visited once.
TEST(CoreString, ForInVisitsEachCharacter) {
    // r1 holds the string, r2 the iterator state and r3 the output; the temporaries start at r4.
    // The state goes from null through byte positions 0, 1 and 3, then iterate returns false and
    // the loop ends. Position 0 must not count as false in JUMPF, or the first character would
    // never be visited.
    const char *program = R"(
.function main nparam=1 nlocal=3 ntemp=4
  LOADK r1, "a\xC3\xB1b"
  LOADK r2, NULL
  LOADK r3, ""
loop:
  LOADK r4, "iterate"
  LOAD r4, r1, r4
  MOVE r5, r1
  MOVE r6, r2
  CALL r4, r4, 2
  JUMPF r4, done, bool
  MOVE r2, r4
  LOADK r4, "next"
  LOAD r4, r1, r4
  MOVE r5, r1
  MOVE r6, r2
  CALL r4, r4, 2
  ADD r3, r3, r4
  LOADK r4, "|"
  ADD r3, r3, r4
  JUMP loop
done:
  RET r3
.end
)";
    // The bar added in each round makes the rounds countable: if the two-byte character were
    // visited byte by byte, a fourth bar would split it.
    EXPECT_EQ(core_run(program), "String:a|\xc3\xb1|b|");
}

} // namespace
