/*
 * Runs the brindle machine against a native bridge made of plain functions that log or count what
 * they are asked. SetUp puts them in the delegate, stores the fixture's fake_bridge as the
 * machine's user data and registers a global class Native. Scripts then use that class or a
 * bridged closure, the machine calls back, and the callback finds its fake_bridge through
 * bridge_of. The tests compare the log, the counters, the script's result or the error text.
 */
#include "brindle_test_util.h"

#include <string>

namespace {

// A fake bridge: records what the machine asks of it.
struct fake_bridge {
    std::vector<std::string> calls;
    int blackened = 0;
    int freed = 0;
};

fake_bridge *bridge_of(brindle_vm *vm) {
    // The cast holds because SetUp stores &fb as the user data; a test that stored something else
    // would break the callbacks that log or count.
    return static_cast<fake_bridge *>(brindle_vm_getdata(vm));
}

bool fb_getvalue(brindle_vm *vm, void *, brindle_value_t, const char *key, uint32_t rindex) {
    bridge_of(vm)->calls.push_back(std::string("get ") + key);
    // The answer travels through the slot at rindex, while the returned bool reports success.
    brindle_vm_setslot(vm, brindle_value_from_int(77), rindex);
    return true;
}
bool fb_setvalue(brindle_vm *vm, void *, brindle_value_t, const char *key, brindle_value_t value) {
    // Logs the integer member n, which suits the integers the script below stores: 5 gives "set
    // width 5".
    bridge_of(vm)->calls.push_back(std::string("set ") + key + " " + std::to_string(value.n));
    return true;
}
bool fb_execute(brindle_vm *vm, void *, brindle_value_t, brindle_value_t *args, int16_t nargs,
                uint32_t rindex) {
    bridge_of(vm)->calls.push_back("exec " + std::to_string(nargs));
    // args[0] is the receiver, so a real argument needs nargs of at least 2. The integer 4 answers
    // 40, -1 sets an error and returns false, and a call with the receiver alone answers -1.
    if (nargs >= 2 && brindle_value_isint(args[1]) && args[1].n < 0) {
        brindle_vm_seterror(vm, "negative");
        return false;
    }
    brindle_vm_setslot(vm, brindle_value_from_int(nargs >= 2 ? args[1].n * 10 : -1), rindex);
    return true;
}
bool fb_initinstance(brindle_vm *vm, void *, brindle_value_t, brindle_instance_t *instance, brindle_value_t *,
                     int16_t) {
    bridge_of(vm)->calls.push_back("init");
    if (instance) brindle_instance_setxdata(instance, bridge_of(vm));
    return true;
}
void fb_blacken(brindle_vm *vm, void *) {
    bridge_of(vm)->blackened++;
}
void fb_free(brindle_vm *vm, brindle_object_t *, bool) {
    bridge_of(vm)->freed++;
}
const char *fb_string(brindle_vm *, void *, uint32_t *len) {
    *len = 6;
    return "native";
}

class Bridge : public BrindleProgramTest {
  protected:
    fake_bridge fb;
    void SetUp() override {
        BrindleProgramTest::SetUp();
        delegate.bridge_getvalue = fb_getvalue;
        delegate.bridge_setvalue = fb_setvalue;
        delegate.bridge_execute = fb_execute;
        delegate.bridge_initinstance = fb_initinstance;
        delegate.bridge_blacken = fb_blacken;
        delegate.bridge_free = fb_free;
        delegate.bridge_string = fb_string;
        brindle_vm_setdata(vm, &fb);
        // A native class: bridged load/store and a bridged method; Class construction
        // asks the bridge for the native part.
        brindle_gc_setenabled(vm, false);
        brindle_class_t *c = brindle_class_new_pair(vm, "Native", nullptr, 0, 0);
        brindle_class_setxdata(c, &fb);
        auto bridged = [&](const char *name) {
            return brindle_value_from_object(
                brindle_closure_new(vm, brindle_function_new_bridged(vm, name, &fb)));
        };
        brindle_class_bind(c, "load", bridged("load"));
        brindle_class_bind(c, "store", bridged("store"));
        brindle_class_bind(c, "twice", bridged("twice"));
        // Makes the class reachable as a global before collection is turned on again, and gives
        // scripts the name they use in LOADG.
        brindle_vm_setvalue(vm, "Native", brindle_value_from_object(c));
        brindle_gc_setenabled(vm, true);
    }
};

TEST_F(Bridge, ConstructLoadStoreAndCall) {
    ASSERT_TRUE(run(R"(
.function main nparam=1 ntemp=6
  LOADG r1, "Native"
  LOADK r2, NULL
  CALL r1, r1, 1
  LOADK r2, "width"
  LOAD r3, r1, r2
  LOADI r4, 5
  STORE r4, r1, r2
  LOADK r2, "twice"
  LOADI r4, 3
  MOVE r5, r1
  MOVE r6, r4
  STORE r4, r1, r2
  RET r3
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "Int:77");
    // CALL constructs the instance, LOAD asks for width and leaves 77 in r3, then two STOREs
    // follow. Storing to twice reaches bridge_setvalue although the class binds a method of that
    // name, and no exec entry appears.
    std::vector<std::string> expect = {"init", "get width", "set width 5", "set twice 3"};
    EXPECT_EQ(fb.calls, expect);
}

TEST_F(Bridge, BridgedMethodsAndTheirErrors) {
    brindle_gc_setenabled(vm, false);
    brindle_closure_t *twice = brindle_closure_new(vm, brindle_function_new_bridged(vm, "twice", &fb));
    brindle_vm_setvalue(vm, "twice", brindle_value_from_object(twice));
    brindle_gc_setenabled(vm, true);
    ASSERT_TRUE(run(R"(
.function main nparam=1 ntemp=3
  LOADG r1, "twice"
  LOADK r2, NULL
  LOADI r3, 4
  CALL r1, r1, 2
  RET r1
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "Int:40");
    // Starts over for the failing call. SetUp registers only Native, so the test has to make the
    // global twice again before the second run.
    TearDown();
    SetUp();
    brindle_gc_setenabled(vm, false);
    twice = brindle_closure_new(vm, brindle_function_new_bridged(vm, "twice", &fb));
    brindle_vm_setvalue(vm, "twice", brindle_value_from_object(twice));
    brindle_gc_setenabled(vm, true);
    EXPECT_FALSE(
        run(".function main nparam=1 ntemp=3\n  LOADG r1, \"twice\"\n  LOADK r2, NULL\n  LOADI r3, -1\n"
            "  CALL r1, r1, 2\n  RET r1\n.end\n"));
    EXPECT_EQ(last_error(), "negative");
}

TEST_F(Bridge, NativeBackedInstancesAreMarkedFreedAndPrinted) {
    brindle_class_t *c = BRINDLE_AS_CLASS(global("Native"));
    brindle_instance_t *i = brindle_instance_new(vm, c);
    brindle_instance_setxdata(i, &fb);
    brindle_vm_setvalue(vm, "keep", brindle_value_from_object(i));
    EXPECT_EQ(brindle_test_text(brindle_convert_to_string(vm, brindle_value_from_object(i))), "native");
    brindle_gc_collect(vm);
    // The instance is held by the global keep, so the first collection marks it, once. Nulling the
    // global makes it unreachable, and the second collection hands it to bridge_free.
    EXPECT_EQ(fb.blackened, 1);
    brindle_vm_setvalue(vm, "keep", brindle_value_from_null());
    brindle_gc_collect(vm);
    EXPECT_EQ(fb.freed, 1);
    brindle_class_setxdata(c, nullptr);
}

TEST_F(Bridge, MissingMandatorySlotIsAnErrorNotACrash) {
    // Cleared after SetUp has filled it. The missing callback must surface when the script makes
    // the call, as a failed run whose message names the slot.
    delegate.bridge_execute = nullptr;
    brindle_gc_setenabled(vm, false);
    brindle_closure_t *twice = brindle_closure_new(vm, brindle_function_new_bridged(vm, "twice", &fb));
    brindle_vm_setvalue(vm, "twice", brindle_value_from_object(twice));
    brindle_gc_setenabled(vm, true);
    EXPECT_FALSE(
        run(".function main nparam=1 ntemp=2\n  LOADG r1, \"twice\"\n  LOADK r2, NULL\n  CALL r1, r1, 1\n"
            "  RET r1\n.end\n"));
    EXPECT_EQ(last_error(), "bridge_execute delegate callback is mandatory");
    brindle_class_setxdata(BRINDLE_AS_CLASS(global("Native")), nullptr);
}

TEST_F(Bridge, FunctionWithoutCodeAnswersNull) {
    brindle_gc_setenabled(vm, false);
    // The function has null code of length 0. Calling it still succeeds, and the result is null.
    brindle_function_t *empty = brindle_function_new(vm, "empty", 1, 0, 0, nullptr, 0);
    brindle_vm_setvalue(vm, "empty", brindle_value_from_object(brindle_closure_new(vm, empty)));
    brindle_gc_setenabled(vm, true);
    ASSERT_TRUE(
        run(".function main nparam=1 ntemp=2\n  LOADG r1, \"empty\"\n  LOADK r2, NULL\n  CALL r1, r1, 1\n"
            "  RET r1\n.end\n"))
        << last_error();
    EXPECT_TRUE(brindle_value_isnull(result));
    brindle_class_setxdata(BRINDLE_AS_CLASS(global("Native")), nullptr);
}

} // namespace
