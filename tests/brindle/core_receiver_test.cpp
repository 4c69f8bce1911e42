// Core natives called with receivers and arguments of other kinds: a compiled
// program can hand any value to any member closure it got hold of, and the
// answer must be a value or a runtime error, never a crash.
#include "core_call_util.h"

namespace {

// Member closures taken from one value and called on another, through CALL.
TEST(CoreReceiver, MemberCalledOnAnotherKindIsARuntimeError) {
    auto program = [](const char *from, const char *member, const char *recv, const char *arg) {
        return std::string(".function main nparam=1 ntemp=5\n") + core_load_value("r1", from) +
               "  LOADK r2, \"" + member + "\"\n  LOAD r2, r1, r2\n" + core_load_value("r3", recv) +
               core_load_value("r4", arg) + "  CALL r2, r2, 2\n  RET r2\n.end\n";
    };
    struct {
        const char *from, *member, *recv, *arg, *expect;
    } cases[] = {
        {"[1, 2]", "contains", "\"abc\"", "1", "!Invalid receiver for List.contains"},
        {"[1, 2]", "push", "\"abc\"", "1", "!Invalid receiver for List.push"},
        {"[1, 2]", "push", "7", "1", "!Invalid receiver for List.push"},
        {"\"abc\"", "split", "[1, 2]", "\",\"", "!Invalid receiver for String.split"},
        {"\"abc\"", "+", "null", "\"d\"", "!Invalid receiver for String.+"},
        {"2.5", "floor", "[1]", "null", "!Invalid receiver for Float.floor"},
        {"3", "+", "\"abc\"", "1", "!Invalid receiver for Int.+"},
        {"true", "|", "[1]", "1", "!Invalid receiver for Bool.|"},
        // The right kind still answers.
        {"[1, 2]", "contains", "[3, 1]", "1", "Bool:true"},
        {"\"abc\"", "+", "\"x\"", "\"d\"", "String:xd"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + "." + c.member + " on " + c.recv);
        CoreRunner r;
        r.start();
        EXPECT_EQ(r.outcome(program(c.from, c.member, c.recv, c.arg)), c.expect);
        r.stop();
    }
}

// A script class whose superclass is a core class inherits its natives, but
// its instances hold no List or String: the natives refuse them.
TEST(CoreReceiver, InstanceOfASubclassOfACoreClassIsRefused) {
    const std::string classes = ".class Bag super=List\n.end\n.class Word super=String\n.end\n";
    auto program = [&](const char *cls, const std::string &body) {
        return classes + ".function main nparam=1 ntemp=5\n  LOADG r1, \"" + cls +
               "\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n" + body + ".end\n";
    };
    struct {
        const char *cls;
        std::string body, expect;
    } cases[] = {
        {"Bag", "  LOADK r2, \"count\"\n  LOAD r2, r1, r2\n  RET r2\n", "!Invalid receiver for List.count"},
        {"Bag",
         "  LOADK r2, \"push\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n  LOADI r4, 1\n  CALL r2, r2, 2\n  RET "
         "r2\n",
         "!Invalid receiver for List.push"},
        {"Bag", "  LOADI r2, 0\n  LOADAT r2, r1, r2\n  RET r2\n", "!Invalid receiver for List.loadat"},
        {"Word", "  LOADK r2, \"length\"\n  LOAD r2, r1, r2\n  RET r2\n",
         "!Invalid receiver for String.length"},
        {"Word", "  LOADK r2, \"x\"\n  ADD r2, r1, r2\n  RET r2\n", "!Invalid receiver for String.+"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.body);
        CoreRunner r;
        r.start();
        EXPECT_EQ(r.outcome(program(c.cls, c.body)), c.expect);
        r.stop();
    }
}

} // namespace
