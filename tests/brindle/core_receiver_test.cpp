// Core natives called with receivers and arguments of other kinds: a compiled
// program can hand any value to any member closure it got hold of, and the
// answer must be a value or a runtime error, never a crash.
#include "core_call_util.h"

#include "brindle/brindle_hash.h"

#include <cstring>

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

// A core member closure is one object shared by every machine: binding a
// context into it would leave it pointing at an object of one machine after
// that object is collected.
TEST(CoreReceiver, CoreMemberClosureTakesNoContext) {
    const std::string program = R"(
.function main nparam=1 ntemp=6
  LOADK r1, [1, 2]
  LOADK r2, "contains"
  LOAD r2, r1, r2
  LOADK r3, "bind"
  LOAD r3, r2, r3
  MOVE r4, r2
  LOADK r5, [3]
  CALL r3, r3, 2
  RET r3
.end
)";
    CoreRunner r;
    r.start();
    EXPECT_EQ(r.outcome(program), "!Unable to bind method to a Brindle core class.");
    brindle_value_t *contains = brindle_class_lookup_cstring(brindle_class_list, "contains");
    ASSERT_TRUE(contains && brindle_value_isclosure(*contains));
    EXPECT_EQ(BRINDLE_AS_CLOSURE(*contains)->context, nullptr);
    r.stop();
}

// Bool's bitwise operators combine the right operand's payload; an object's
// payload is its address, which must not reach the script (Bool arithmetic
// reads the payload back as a number).
TEST(CoreReceiver, BoolBitwiseOperatorsNeverExposeAnObjectAddress) {
    auto program = [](const char *op, const char *right) {
        return std::string(".function main nparam=1 ntemp=4\n  LOADK r1, true\n  LOADK r2, \"") + op +
               "\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n" + core_load_value("r4", right) +
               "  CALL r2, r2, 2\n  LOADI r3, 0\n  ADD r2, r2, r3\n  RET r2\n.end\n";
    };
    struct {
        const char *op, *right, *expect;
    } cases[] = {
        {"|", "[1]", "Int:1"},
        {"&", "\"abc\"", "Int:1"},
        {"^", "[1]", "Int:0"},
        {"|", "6", "Int:7"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.right);
        CoreRunner r;
        r.start();
        EXPECT_EQ(r.outcome(program(c.op, c.right)), c.expect);
        r.stop();
    }
}

// The sweep's program: a script class for Class and Instance values, a plain
// function for Closure values, and the calls of "fn" on "recv" with no
// arguments and with three.
const char *const sweep_program = R"(
.class Foo
.end
.function id nparam=2
  RET r1
.end
.function call0 nparam=1 ntemp=2
  LOADG r1, "fn"
  LOADG r2, "recv"
  CALL r1, r1, 1
  RET r1
.end
.function call3 nparam=1 ntemp=5
  LOADG r1, "fn"
  LOADG r2, "recv"
  LOADG r3, "a1"
  LOADG r4, "a2"
  LOADG r5, "a3"
  CALL r1, r1, 4
  RET r1
.end
.function main nparam=1
  RET0
.end
)";

struct bound_native {
    std::string name; // "List.push", "Math meta.abs"; a property's getter and setter are "get"/"set" of it
    brindle_closure_t *closure;
    bool guarded; // bound on a value kind whose natives cast their receiver to it
};

struct collect_ctx {
    brindle_class_t *c;
    std::vector<bound_native> *out;
};

void collect_member(brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
    auto *ctx = static_cast<collect_ctx *>(data);
    if (!brindle_value_isclosure(value) || !brindle_value_isstring(key)) return;
    std::string k = BRINDLE_AS_STRING(key)->s, name = std::string(ctx->c->identifier) + "." + k;
    brindle_class_t *kinds[] = {brindle_class_int,    brindle_class_float, brindle_class_bool,
                                brindle_class_string, brindle_class_list,  brindle_class_map,
                                brindle_class_range};
    bool guarded = k != "exec" && std::find(std::begin(kinds), std::end(kinds), ctx->c) != std::end(kinds);
    brindle_closure_t *closure = BRINDLE_AS_CLOSURE(value);
    brindle_function_t *f = closure->f;
    if (!f) return;
    if (f->tag == EXEC_TYPE_INTERNAL) ctx->out->push_back({name, closure, guarded});
    if (f->tag != EXEC_TYPE_SPECIAL) return;
    for (int i = 0; i < 2; ++i)
        if (f->special[i] && f->special[i]->f && f->special[i]->f->tag == EXEC_TYPE_INTERNAL)
            ctx->out->push_back({name + (i ? " set" : " get"), f->special[i], guarded});
}

// Every native bound on a core or optional class (and their meta classes) is
// called with a receiver of every kind, without arguments and with three of
// rotating kinds, through CALL and through brindle_vm_runclosure. Each call
// answers a value or an error; a native of a value kind refuses every other
// receiver with the same error.
TEST(CoreReceiver, EveryNativeAnswersAnyReceiverAndArguments) {
    CoreRunner r;
    r.start();
    brindle_vm *vm = r.machine();
    ASSERT_EQ(r.outcome(sweep_program), "Null:null");
    auto global = [&](const char *name) { return brindle_vm_getvalue(vm, name, uint32_t(strlen(name))); };
    brindle_value_t foo = global("Foo"), id = global("id");
    brindle_closure_t *call0 = BRINDLE_AS_CLOSURE(global("call0")),
                      *call3 = BRINDLE_AS_CLOSURE(global("call3"));
    brindle_gc_setenabled(vm, false);
    brindle_value_t instance = brindle_value_from_object(brindle_instance_new(vm, BRINDLE_AS_CLASS(foo)));
    brindle_value_t fiber = brindle_value_from_object(brindle_fiber_new(vm, BRINDLE_AS_CLOSURE(id), 0, 0));
    brindle_vm_setvalue(vm, "instance", instance);
    brindle_vm_setvalue(vm, "fiber", fiber);
    brindle_gc_setenabled(vm, true);

    // Value i of the kinds; containers are new for every call, so that what
    // one call stores into another (a Map into itself) stays small.
    const size_t nkinds = 12;
    auto kind = [&](size_t i) {
        switch (i) {
        case 0: return brindle_value_from_null();
        case 1: return brindle_value_from_int(3);
        case 2: return brindle_value_from_float(2.5);
        case 3: return brindle_value_from_bool(true);
        case 4: return brindle_string_to_value(vm, "abc", 3);
        case 5: {
            brindle_list_t *l = brindle_list_new(vm, 0);
            brindle_array_push(l->array, brindle_value_from_int(1));
            brindle_array_push(l->array, brindle_string_to_value(vm, "b", 1));
            return brindle_value_from_object(l);
        }
        case 6: {
            brindle_map_t *m = brindle_map_new(vm, 16);
            brindle_map_insert(m, brindle_string_to_value(vm, "k", 1), brindle_value_from_int(1));
            return brindle_value_from_object(m);
        }
        case 7: return brindle_value_from_object(brindle_range_new(vm, 1, 3, true));
        case 8: return id;
        case 9: return foo;
        case 10: return instance;
        default: return fiber;
        }
    };

    std::vector<bound_native> natives;
    brindle_class_t *classes[] = {brindle_class_object,
                                  brindle_class_class,
                                  brindle_class_int,
                                  brindle_class_float,
                                  brindle_class_bool,
                                  brindle_class_null,
                                  brindle_class_string,
                                  brindle_class_list,
                                  brindle_class_map,
                                  brindle_class_range,
                                  brindle_class_function,
                                  brindle_class_closure,
                                  brindle_class_fiber,
                                  brindle_class_system,
                                  BRINDLE_AS_CLASS(global("Math")),
                                  BRINDLE_AS_CLASS(global("JSON"))};
    for (brindle_class_t *c : classes)
        for (brindle_class_t *k : {c, brindle_class_get_meta(c)}) {
            collect_ctx ctx = {k, &natives};
            if (k) brindle_hash_iterate(k->htable, collect_member, &ctx);
        }
    ASSERT_GT(natives.size(), 150u);

    brindle_fiber_t *main_fiber = vm->fiber;
    // Each call starts as a fresh run would: a reported error aborts the
    // machine, and a fiber switch may have left another fiber current.
    auto fresh_run = [&] {
        r.errors_clear();
        vm->aborted = false;
        brindle_vm_setfiber(vm, main_fiber);
        brindle_fiber_reset(main_fiber);
        free(main_fiber->error);
        main_fiber->error = nullptr;
    };
    testing::internal::CaptureStdout(); // print and put write what they are given
    for (const bound_native &n : natives) {
        if (n.name == "System meta.exit") continue;
        bool switches = n.name.rfind("Fiber", 0) == 0;
        for (size_t ri = 0; ri < nkinds; ++ri) {
            for (size_t ai = 0; ai <= nkinds; ++ai) {
                SCOPED_TRACE(n.name + " on kind " + std::to_string(ri) + ", arguments " + std::to_string(ai));
                brindle_gc_setenabled(vm, false);
                brindle_value_t recv = kind(ri), argv[3];
                for (size_t j = 0; j < 3; ++j)
                    argv[j] = kind((ai + j) % nkinds);
                brindle_vm_setvalue(vm, "fn", brindle_value_from_object(n.closure));
                brindle_vm_setvalue(vm, "recv", recv);
                for (size_t j = 0; j < 3; ++j)
                    brindle_vm_setvalue(vm, ("a" + std::to_string(j + 1)).c_str(), argv[j]);
                brindle_gc_setenabled(vm, true);
                fresh_run();
                bool ok = brindle_vm_runclosure(vm, ai == nkinds ? call0 : call3, brindle_value_from_null(),
                                                nullptr, 0);
                EXPECT_TRUE(ok || !r.error().empty());
                if (n.guarded && recv.isa != n.closure->f->receiver)
                    EXPECT_EQ(r.error(), "Invalid receiver for " + n.name.substr(0, n.name.find(' ')));
                // The same call from the host, past the interpreter (fiber switches
                // need the interpreter that resumes the other fiber).
                if (switches) continue;
                fresh_run();
                brindle_vm_runclosure(vm, n.closure, recv, argv, ai == nkinds ? 0 : 3);
            }
        }
    }
    testing::internal::GetCapturedStdout();
    fresh_run();
    r.stop();
}

} // namespace
