// Object and Class reflection and binding, Func and Closure members, Fiber
// resume and yield, System settings and output, through assembled programs.
#include "core_call_util.h"

namespace {

// Classes Base and Foo (Foo extends Base), two instances a and b of Foo, and
// a closure "hello" answering the text hi.
const char *const world = R"(
.class Base nivar=1
  .function base nparam=1 ntemp=1
    LOADK r1, "base"
    RET r1
  .end
.end
.class Foo super=Base nivar=1
  .function greet nparam=1 ntemp=1
    LOADK r1, "greet"
    RET r1
  .end
.end
.function hello nparam=1 ntemp=1
  LOADK r1, "hi"
  RET r1
.end
.function $moduleinit ntemp=3
  LOADG r1, "Foo"
  MOVE r2, r1
  CALL r1, r1, 1
  STOREG r1, "a"
  LOADG r1, "Foo"
  MOVE r2, r1
  CALL r1, r1, 1
  STOREG r1, "b"
  RET0
.end
)";

TEST(CoreObject, Members) {
    struct c {
        const char *recv, *method;
        std::vector<std::string> args;
        const char *expect;
    };
    const c cases[] = {
        {"G:a", "respondTo", {"\"greet\""}, "Bool:true"},
        {"G:a", "respondTo", {"\"base\""}, "Bool:true"},
        {"G:a", "respondTo", {"\"nope\""}, "Bool:false"},
        {"G:a", "respondTo", {"1"}, "Bool:false"},
        {"G:a", "methods", {}, "List:[greet]"},
        {"G:Foo", "name", {}, "String:Foo"},
        {"G:a", "clone", {}, "Instance:instance"},
        {"5", "clone", {}, "!Unable to clone non instance object."},
        {"5", "_size", {}, "Int:16"},
        {"5", ".meta", {}, "Class:Int meta"},
        {"5", ".class", {}, "Class:Int"},
        {"G:a", "bind", {"\"x\""}, "!Incorrect number of arguments."},
        {"G:a", "bind", {"1", "G:hello"}, "!First argument must be a String."},
        {"G:a", "bind", {"\"x\"", "1"}, "!Second argument must be a Closure."},
        {"5", "bind", {"\"x\"", "G:hello"}, "!bind method can be applied only to instances or classes."},
        {"G:Int", "bind", {"\"x\"", "G:hello"}, "!Unable to bind method to a Brindle core class."},
        {"G:a", "unbind", {}, "!Incorrect number of arguments."},
        {"G:a", "unbind", {"1"}, "!Argument must be a String."},
        {"G:Object", "exec", {}, "!Forbidden Object execution."},
        {"G:a", "nope", {}, "!Unable to find nope into class Foo"},
    };
    for (const c &k : cases) {
        std::string got = core_eval_with(world, k.recv, k.method, k.args);
        // Instances print with their address: compare the kind only.
        if (std::string(k.expect) == "Instance:instance") got = got.substr(0, 17);
        EXPECT_EQ(got, k.expect) << k.recv << "." << k.method;
    }
}

// bind adds a method to one object only; the other instance of the class,
// and the class itself, do not answer it.
TEST(CoreObject, BindChangesOneObject) {
    std::string program = std::string(world) + R"(
.function main nparam=1 ntemp=14
  LOADG r1, "a"
  LOADK r10, "bind"
  LOAD r10, r1, r10
  MOVE r11, r1
  LOADK r12, "extra"
  LOADG r13, "hello"
  CALL r10, r10, 3
  LOADK r10, "extra"
  LOAD r10, r1, r10
  MOVE r11, r1
  CALL r10, r10, 1
  MOVE r2, r10
  LOADG r5, "b"
  LOADK r10, "respondTo"
  LOAD r10, r5, r10
  MOVE r11, r5
  LOADK r12, "extra"
  CALL r10, r10, 2
  MOVE r3, r10
  LOADK r10, "greet"
  LOAD r10, r1, r10
  MOVE r11, r1
  CALL r10, r10, 1
  MOVE r4, r10
  LISTNEW r1, 3
  SETLIST r1, 3
  RET r1
.end
)";
    EXPECT_EQ(core_run(program), "List:[hi,false,greet]");
}

// introspection(true, true) of an instance: members of every class up to
// Object, each with its info map.
TEST(CoreObject, IntrospectionReachesObject) {
    std::string prefix = std::string(world) + R"(
.function main nparam=1 ntemp=5
  LOADG r1, "a"
  LOADK r2, "introspection"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADK r4, true
  LOADK r5, true
  CALL r2, r2, 3
  MOVE r1, r2
  LOADK r2, "greet"
  LOADAT r3, r1, r2
  LOADK r2, "base"
  LOADAT r4, r1, r2
  LOADK r2, "meta"
  LOADAT r5, r1, r2
  LISTNEW r2, 3
  MOVE r1, r2
  MOVE r2, r3
  MOVE r3, r4
  MOVE r4, r5
  SETLIST r1, 3
  RET r1
.end
)";
    std::string got = core_run(prefix);
    EXPECT_NE(got.find("name:greet"), std::string::npos) << got;
    EXPECT_NE(got.find("name:base"), std::string::npos) << got;
    EXPECT_NE(got.find("name:meta"), std::string::npos) << got;
    EXPECT_NE(got.find("readonly:true"), std::string::npos) << got;
}

const char *const funcs = R"(
.function add1 nparam=2 ntemp=1
  LOADI r2, 1
  ADD r2, r1, r2
  RET r2
.end
.function sum nparam=3 ntemp=1
  ADD r3, r1, r2
  RET r3
.end
.function me nparam=1
  RET r0
.end
)";

TEST(CoreFunc, Members) {
    core_check(
        {
            {"@add1", "apply", {"null", "[41]"}, "Int:42"},
            {"@sum", "apply", {"null", "[1, 2]"}, "Int:3"},
            {"@me", "apply", {"\"self\"", "[]"}, "String:self"},
            {"@sum", "apply", {"null"}, "!Two arguments are needed by the apply function."},
            {"@sum", "apply", {"null", "1"}, "!A list of arguments is required in the apply function."},
            {"@me", "bind", {}, "!An argument is required by the bind function."},
            {"[1]", ".push", {}, "Closure:push"},
            {"G:Fiber", "create", {"1"}, "!A function is expected as argument to Fiber.create."},
            {"G:Fiber", "abort", {"\"stop\""}, "!stop"},
            {"G:Fiber", "abort", {"5"}, "!Fiber.abort expects a string as argument."},
            {"G:Fiber", "yield", {}, "Null:null"},
        },
        funcs);
    // The listing of a native method is null, that of a script closure text.
    EXPECT_EQ(core_run(R"(
.function main nparam=1 ntemp=3
  LOADK r1, [1]
  LOADK r2, "push"
  LOAD r1, r1, r2
  LOADK r2, "disassemble"
  LOAD r2, r1, r2
  MOVE r3, r1
  CALL r2, r2, 1
  RET r2
.end
)"),
              "Null:null");
    std::string listing = core_eval("@add1", "disassemble", {}, funcs);
    EXPECT_NE(listing.find("RET"), std::string::npos) << listing;
}

// Calling a Func value makes a closure of it and runs it with the call's
// arguments; a bound closure runs with its object as receiver wherever called.
TEST(CoreFunc, FuncCallAndClosureBind) {
    EXPECT_EQ(
        core_run(std::string(".function main nparam=1 ntemp=3\n") + core_used_blocks(funcs, "@add1") + R"(
  LOADK r1, @add1
  MOVE r2, r0
  LOADI r3, 41
  CALL r1, r1, 2
  RET r1
.end
)"),
        "Int:42");
    EXPECT_EQ(core_run(std::string(".function main nparam=1 ntemp=4\n") + core_used_blocks(funcs, "@me") + R"(
  CLOSURE r1, @me
  LOADK r2, "bind"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADK r4, [7]
  CALL r2, r2, 2
  LOADK r3, "other"
  MOVE r2, r1
  CALL r2, r2, 1
  RET r2
.end
)"),
              "List:[7]");
}

// Resume and yield: a fiber that yields twice needs three calls.
TEST(CoreFiber, YieldTwiceNeedsThreeCalls) {
    auto call_and_status = [](int reg) {
        std::string r = "r" + std::to_string(reg);
        // Calls sit above the registers that keep results: a callee's frame
        // may overlay every register past its call window.
        return "  LOADK r12, \"call\"\n  LOAD r12, r1, r12\n  MOVE r13, r1\n  CALL r12, r12, 1\n"
               "  LOADK r12, \"status\"\n  LOAD r12, r1, r12\n  MOVE r13, r1\n  CALL r12, r12, 1\n  MOVE " +
               r + ", r12\n" +
               "  LOADK r12, \"isDone\"\n  LOAD r12, r1, r12\n  MOVE r13, r1\n  CALL r12, r12, 1\n  MOVE r" +
               std::to_string(reg + 3) + ", r12\n";
    };
    std::string program = R"(
.function gen nparam=1 ntemp=3
  LOADG r1, "Fiber"
  LOADK r2, "yield"
  LOAD r2, r1, r2
  MOVE r3, r1
  CALL r2, r2, 1
  LOADG r1, "Fiber"
  LOADK r2, "yield"
  LOAD r2, r1, r2
  MOVE r3, r1
  CALL r2, r2, 1
  RET0
.end
.function main nparam=1 nlocal=1 ntemp=15
  LOADG r1, "Fiber"
  LOADK r2, "create"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADG r4, "gen"
  CALL r2, r2, 2
  MOVE r1, r2
)" + call_and_status(6) + call_and_status(7) +
                          call_and_status(8) + R"(
  LISTNEW r5, 6
  SETLIST r5, 6
  RET r5
.end
)";
    EXPECT_EQ(core_run(program), "List:[3,3,2,false,false,true]");
}

// A resume that comes before the waiting time has passed does nothing.
TEST(CoreFiber, WaitingFiberIsNotResumedEarly) {
    std::string program = R"(
.function gen nparam=1 ntemp=4
  LOADG r1, "Fiber"
  LOADK r2, "yieldWaitTime"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADK r4, 100.0
  CALL r2, r2, 2
  LOADI r1, 1
  STOREG r1, "after"
  RET0
.end
.function main nparam=1 nlocal=1 ntemp=4
  LOADI r1, 0
  STOREG r1, "after"
  LOADG r1, "Fiber"
  LOADK r2, "create"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADG r4, "gen"
  CALL r2, r2, 2
  MOVE r1, r2
  LOADK r3, "call"
  LOAD r3, r1, r3
  MOVE r4, r1
  CALL r3, r3, 1
  LOADK r3, "call"
  LOAD r3, r1, r3
  MOVE r4, r1
  CALL r3, r3, 1
  LOADG r1, "after"
  RET r1
.end
)";
    EXPECT_EQ(core_run(program), "Int:0");
}

TEST(CoreSystem, SettingsReadAndWrite) {
    auto setting = [](const std::string &key, const std::string &value) {
        return ".function main nparam=1 ntemp=3\n  LOADG r1, \"System\"\n  LOADK r2, \"" + key + "\"\n" +
               (value.empty() ? "" : "  LOADK r3, " + value + "\n  STORE r3, r1, r2\n") +
               "  LOAD r3, r1, r2\n  RET r3\n.end\n";
    };
    EXPECT_EQ(core_run(setting("gcEnabled", "")), "Int:1");
    EXPECT_EQ(core_run(setting("gcEnabled", "false")), "Int:0");
    EXPECT_EQ(core_run(setting("gcRatio", "1")), "!Unable to apply System setting.");
    EXPECT_EQ(core_run(setting("gcRatio", "0.75")), "Float:0.75");
    EXPECT_EQ(core_run(setting("maxBlock", "4294967296")), "Int:0");
    EXPECT_EQ(core_run(setting("maxRecursionDepth", "12")), "Int:12");
    EXPECT_EQ(core_run(setting("maxCCalls", "")), "Int:100");
}

TEST(CoreSystem, PrintWritesStandardOutput) {
    testing::internal::CaptureStdout();
    std::string r1 = core_eval("G:System", "print", {"1", "\"a\"", "2.5"});
    std::string r2 = core_eval("G:System", "put", {"1"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "1a2.5\n1");
    // The result register is left as it was: here the called closure.
    EXPECT_EQ(r1, "Closure:print");
    EXPECT_EQ(r2, "Closure:put");
}

} // namespace

namespace {

// A fiber resuming itself (it is running, so it is on the chain of callers)
// is refused instead of looping.
TEST(CoreFiber, ResumingARunningFiberFails) {
    std::string program = R"(
.function gen nparam=1 ntemp=3
  LOADG r1, "f"
  LOADK r2, "call"
  LOAD r2, r1, r2
  MOVE r3, r1
  CALL r2, r2, 1
  RET0
.end
.function main nparam=1 ntemp=4
  LOADG r1, "Fiber"
  LOADK r2, "create"
  LOAD r2, r1, r2
  MOVE r3, r1
  LOADG r4, "gen"
  CALL r2, r2, 2
  STOREG r2, "f"
  LOADK r3, "call"
  LOAD r3, r2, r3
  MOVE r4, r2
  CALL r3, r3, 1
  RET0
.end
)";
    EXPECT_EQ(core_run(program), "!Fiber has already been called.");
}

} // namespace
