// Events fired into script closures: lookup through the class chain,
// arguments and results, nil and aborted cases, and the container
// initialisation order of runtime instances.
#include "runtime_test_support.h"

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSArray.h"

namespace {

// Base has the closures; Derived declares a variable "Action" over Base's
// closure of that name; "Boom" fails at run time.
std::string world() {
    // The error in "Boom" comes from reading the global "nothing", which this program does not
    // define. "Action" takes two values besides the receiver, so one call of it writes three log
    // lines: its own text and then both values. main passes the class as receiver of its own
    // constructor call and leaves the new instance in the global "it", where the tests look it up.
    return ".class Base\n" + rt_writer("Action", "Base.Action", 2) + rt_writer("Unload", "Unload") +
           ".function Answer nparam=1 ntemp=1\n  LOADK r1, 42\n  RET r1\n.end\n"
           ".function Boom nparam=1 ntemp=1\n  LOADG r1, \"nothing\"\n  RET r1\n.end\n"
           ".end\n"
           ".class Derived super=Base nivar=1\n"
           "  .property Action index=0\n  .end\n" +
           rt_writer("Other", "Derived.Other") +
           ".end\n"
           ".function main nparam=1 ntemp=2\n"
           "  LOADG r1, \"Derived\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n";
}

// Fires events by hand at a single Derived instance. No native object is paired with it, so fire()
// hands over a nil sender.
class RuntimeEvents : public RuntimeTest {
  protected:
    Ref<PAVORuntimeInstance> ri;
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_EQ(exec(world()), "ok");
        // This has to follow exec(), because "it" is set by main. If the assertion above fails,
        // SetUp returns there and ri stays nil.
        ri = PAVORuntimeInstance::runtimeInstanceWith(instanceGlobal("it"), vm);
    }
    void TearDown() override {
        // ri was made with vm, so it is let go before the base fixture's teardown runs.
        ri = nullptr;
        RuntimeTest::TearDown();
    }
    void fire(const char *name, std::vector<brindle_value_t> args = {}) {
        runtime_fire_event(ri, nullptr, name, args.data(), uint16_t(args.size()));
    }
};

TEST_F(RuntimeEvents, ClosureFoundPastAVariableOfTheSameNameRunsWithItsArguments) {
    brindle_value_t text = brindle_string_to_value(vm, "x", 1);
    // Until the closure receives it, the new string is referred to from this C++ local alone,
    // which the collector does not see. The temporary root keeps it alive through the call, and
    // the pop below must match this push.
    brindle_gc_temp_push(vm, static_cast<brindle_object_t *>(text.p));
    fire("Action", {brindle_value_from_int(4), text});
    brindle_gc_temp_pop(vm, static_cast<brindle_object_t *>(text.p));
    fire("Other");
    // A lookup that stopped at Derived's variable "Action" would lose the first three entries.
    // "Other" comes from Derived itself, so both levels of the chain are covered.
    EXPECT_EQ(lines(), "Base.Action|4|x|Derived.Other");
}

TEST_F(RuntimeEvents, NamesNoClassDefinesRunNothing) {
    // Wrong case, an unknown name, the empty name and a trailing blank: a name has to match
    // exactly. Firing an unknown event is not an error either, hence the check of the error list.
    for (const char *name : {"action", "Missing", "", "Action "})
        fire(name);
    EXPECT_EQ(lines(), "");
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(RuntimeEvents, ClosureResultIsLeftWithTheMachine) {
    brindle_closure_t *answer = runtime_lookup_event(instanceGlobal("it"), "Answer");
    ASSERT_NE(answer, nullptr);
    // The event name is nil here, and the closure still runs. Its result is read from the machine
    // afterwards, before another closure can replace it.
    runtime_run_closure(ri, nullptr, answer, nullptr, nullptr, 0);
    EXPECT_EQ(describe(brindle_vm_result(vm)), "Int:42");
}

TEST_F(RuntimeEvents, NilRuntimeInstanceOrClosureOrInstanceDoesNothing) {
    runtime_fire_event(nullptr, nullptr, "Action", nullptr, 0);
    // The closure passed here is a real one that would write "Derived.Other", so what stops it is
    // the missing runtime instance.
    runtime_run_closure(nullptr, nullptr, runtime_lookup_event(instanceGlobal("it"), "Other"), "Other",
                        nullptr, 0);
    runtime_run_closure(ri, nullptr, nullptr, "Other", nullptr, 0);
    // A wrapper may exist around no script instance. Firing, loaded() and unloaded() must all cope
    // with that.
    Ref<PAVORuntimeInstance> empty = PAVORuntimeInstance::runtimeInstanceWith(nullptr, vm);
    runtime_fire_event(empty, nullptr, "Other", nullptr, 0);
    empty->loaded();
    empty->unloaded();
    EXPECT_EQ(lines(), "");
}

TEST_F(RuntimeEvents, AfterARuntimeErrorNoClosureRuns) {
    fire("Boom");
    ASSERT_EQ(errors.messages.size(), 1u);
    // The abort is a lasting state of the machine, not of the one call. "Other" and the inherited
    // "Unload" both exist and would write lines, so the empty log below shows that they were
    // refused, and the count of 1 shows that refusing adds no second error.
    EXPECT_TRUE(brindle_vm_isaborted(vm));
    fire("Other");
    runtime_run_closure(ri, nullptr, runtime_lookup_event(instanceGlobal("it"), "Other"), "Other", nullptr,
                        0);
    ri->unloaded();
    EXPECT_EQ(lines(), "");
    EXPECT_EQ(errors.messages.size(), 1u);
}

TEST_F(RuntimeEvents, UsageHookIgnoresSendersWithObjectIDZeroAndAcceptsEveryOther) {
    // The facility has no receiver: the hook must run to its end without effect.
    Ref<RTObject> sender = RTObject::alloc();
    // 0xFFFFFFFF is the ID an RTObject starts with; 7 is an ordinary one.
    for (unsigned int id : {0u, 7u, 0xFFFFFFFFu}) {
        sender->setObjectID(id);
        runtime_analytics_hook(sender, RUNTIME_EVENT_DID_BECOME_ACTIVE, nullptr);
        runtime_analytics_hook(sender, RUNTIME_EVENT_DID_ENTER_BACKGROUND, nullptr);
        runtime_analytics_hook(sender, RUNTIME_EVENT_DID_SHOW, nullptr);
        // The hook is handed a closure but must not run it, or "Derived.Other" would appear in the
        // log.
        runtime_analytics_hook(sender, nullptr, runtime_lookup_event(instanceGlobal("it"), "Other"));
        runtime_analytics_hook(sender, nullptr, nullptr);
    }
    EXPECT_EQ(lines(), "");
}

TEST(RuntimeNavigationPath, NamesTheWindowThenEachNavigationStackBelowItNearestFirst) {
    Class window = rt_stand_in_class("PAVOWindowController");
    Class nav = rt_stand_in_class("UINavigationController");
    if (!window || !nav) GTEST_SKIP() << "the real controller classes exist; test them there";
    auto make = [](Class c, const char *name) {
        Ref<RTStandIn> o = rt_stand_in(c);
        o->name = name;
        return o;
    };
    Ref<RTStandIn> root = make(window, "Root"), middle = make(window, "Middle"), top = make(window, "Top");
    Ref<RTStandIn> inner = make(nav, "Inner"), outer = make(nav, "Outer"), tabs = make(window, "Tabs");
    // The stack is listed from the bottom up, so top is at index 2 with middle and root below it.
    inner->stack = NSArray::arrayWithObjects({root, middle, top});
    top->parent = inner;
    inner->parent = tabs;
    tabs->parent = outer;
    outer->stack = NSArray::arrayWithObjects({tabs});
    // Going down from top in inner's stack gives Middle and Root, then Inner itself. tabs is not a
    // navigation controller, so it is passed through without being named, and as the bottom entry
    // of outer's stack it has nothing below it; Outer ends the path.
    Ref<NSArray> path = runtime_navigation_path(top);
    EXPECT_EQ(path->componentsJoinedByString(NSString::fromUTF8("/"))->utf8(), "Top/Middle/Root/Inner/Outer");
    // A controller missing from its parent's stack adds nothing of that stack.
    inner->stack = NSArray::arrayWithObjects({root});
    path = runtime_navigation_path(top);
    EXPECT_EQ(path->componentsJoinedByString(NSString::fromUTF8("/"))->utf8(), "Top/Inner/Outer");
    top->parent = nullptr;
    // parent and stack are both strong references, so tabs and outer hold each other until this
    // link is cut. top and inner did the same until inner's stack was replaced above.
    tabs->parent = nullptr;
}

// ---- runtime instances on objects: Load, containers, attachment ----

// Screen waits for its container; Plain does not.
std::string screens() {
    // What makes the difference is whether the class defines "_init_container": with it, "Load" is
    // held back until the container is initialised. Plain also has no "Unload", so detaching it
    // leaves no trace in the log.
    return ".class Screen\n" + rt_writer("Load", "Load") + rt_writer("Unload", "Unload") +
           rt_writer("_init_container", "_init_container") + rt_writer("_free_container", "_free_container") +
           rt_writer("_init_object", "_init_object") + ".end\n.class Plain\n" +
           rt_writer("Load", "Plain.Load") + rt_writer("_init_object", "Plain._init_object") +
           rt_writer("_free_container", "Plain.free") + ".end\n";
}

// main: Runtime.create(id, <cls>(), null) into the global "out".
std::string create_with(const std::string &cls, int id) {
    // For the outer call r1 holds the method, r2 the receiver, r3 the ID, r4 the new instance and
    // r5 null, which makes the count 4. r5 first carries the class as receiver of the constructor
    // call and is overwritten with null after it.
    return ".function main nparam=1 ntemp=6\n  LOADG r1, \"Runtime\"\n  LOADK r2, \"create\"\n"
           "  LOAD r1, r1, r2\n  LOADG r2, \"Runtime\"\n  LOADK r3, " +
           std::to_string(id) + "\n  LOADG r4, \"" + cls +
           "\"\n  MOVE r5, r4\n  CALL r4, r4, 1\n  LOADK r5, null\n  CALL r1, r1, 4\n  STOREG r1, \"out\"\n"
           "  RET r1\n.end\n";
}

// Pairs script instances with one native object. The delegate answers ID 5 with it, so a program
// from create_with(cls, 5) acts on this same object.
class RuntimeContainers : public RuntimeTest {
  protected:
    Ref<RTObject> object = RTObject::alloc();
    void SetUp() override {
        RuntimeTest::SetUp();
        // The table belongs to app, which the base SetUp creates, so the base has to run first.
        app->objects[5] = object;
    }
    void TearDown() override {
        object = nullptr;
        RuntimeTest::TearDown();
    }
};

TEST_F(RuntimeContainers, ContainerInitialisationRunsOncePerResetBeforeLoad) {
    ASSERT_EQ(exec(screens() + create_with("Screen", 5)), "ok");
    EXPECT_EQ(lines(), "_init_object");
    Ref<PAVORuntimeInstance> ri = object->runtimeInstance();
    ASSERT_TRUE(ri);
    EXPECT_FALSE(ri->containerInited());
    ri->initContainer(object);
    EXPECT_TRUE(ri->containerInited());
    EXPECT_EQ(lines(), "_init_object|_init_container|Load");
    // Views run it only while not inited; reset re-arms it.
    ASSERT_EQ(exec(rt_call_main("Runtime", "reset", {"G:out"})), "ok");
    // The reset program stores its own result in "out" as well, so the test goes on through ri and
    // not through that global.
    EXPECT_FALSE(ri->containerInited());
    ri->initContainer(object);
    EXPECT_EQ(lines(), "_init_object|_init_container|Load|_init_container|Load");
    ri->freeContainer(object);
    EXPECT_EQ(lines(), "_init_object|_init_container|Load|_init_container|Load|_free_container");
}

TEST_F(RuntimeContainers, WithoutInitContainerLoadFiresAtOnceAndContainersOnlyMark) {
    ASSERT_EQ(exec(screens() + create_with("Plain", 5)), "ok");
    EXPECT_EQ(lines(), "Plain.Load|Plain._init_object");
    Ref<PAVORuntimeInstance> ri = object->runtimeInstance();
    ri->initContainer(object);
    // The mark is set although Plain has no container closure, and "Load" does not fire a second
    // time.
    EXPECT_TRUE(ri->containerInited());
    EXPECT_EQ(lines(), "Plain.Load|Plain._init_object");
}

TEST_F(RuntimeContainers, AbortedMachineSkipsContainerClosuresButStillMarks) {
    ASSERT_EQ(exec(screens() + create_with("Screen", 5)), "ok");
    // Screen defines all the closures asked for below, so it is the abort that keeps the log at
    // "_init_object".
    brindle_vm_setaborted(vm);
    Ref<PAVORuntimeInstance> ri = object->runtimeInstance();
    ri->initContainer(object);
    ri->freeContainer(object);
    ri->loaded();
    EXPECT_TRUE(ri->containerInited());
    EXPECT_EQ(lines(), "_init_object");
}

TEST_F(RuntimeContainers, AttachingAnotherInstanceUnloadsTheOldAndLoadsTheNew) {
    ASSERT_EQ(exec(screens() + create_with("Plain", 5)), "ok");
    Ref<PAVORuntimeInstance> first = object->runtimeInstance();
    ASSERT_EQ(exec(".function main nparam=1 ntemp=2\n  LOADG r1, \"Plain\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n"
                   "  STOREG r1, \"other\"\n  RET r1\n.end\n"),
              "ok");
    // Drops the lines that create wrote, so that what follows shows the effect of attaching alone.
    app->lines.clear();
    bridge_attach_runtime_instance(vm, object, instanceGlobal("other"));
    ASSERT_TRUE(object->runtimeInstance());
    // Since first still holds the old runtime instance, its address cannot be reused and the
    // comparison is reliable.
    EXPECT_NE(object->runtimeInstance(), first);
    EXPECT_EQ(object->runtimeInstance()->instance(), instanceGlobal("other"));
    // The first Plain has no "Unload"; the new one loads.
    EXPECT_EQ(lines(), "Plain.Load");
    bridge_attach_runtime_instance(vm, object, nullptr);
    EXPECT_FALSE(object->runtimeInstance());
}

TEST_F(RuntimeContainers, ScriptSubclassOfANativeClassLoadsWhenConstructedAndUnloadsWhenReplaced) {
    ASSERT_EQ(exec(".class Sub super=RTObject\n" + rt_writer("Load", "Sub.Load") +
                   rt_writer("Unload", "Sub.Unload") +
                   ".end\n.function main nparam=1 ntemp=2\n  LOADG r1, \"Sub\"\n  MOVE r2, r1\n"
                   "  CALL r1, r1, 1\n  STOREG r1, \"sub\"\n  RET r1\n.end\n"),
              "ok");
    brindle_instance_t *sub = instanceGlobal("sub");
    ASSERT_NE(sub, nullptr);
    // xdata is an untyped pointer: it is read back as NSObject, and dynamic_cast then checks that
    // it really is an RTObject.
    auto *native = dynamic_cast<RTObject *>(static_cast<NSObject *>(sub->xdata));
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(native->runtimeInstance());
    EXPECT_EQ(native->runtimeInstance()->instance(), sub);
    // Its "Load" waits for the main queue's turn, in case the script pairs it with another object first.
    EXPECT_EQ(lines(), "");
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(lines(), "Sub.Load");
    // Unlike "Load", "Unload" runs inside this call, without a turn of the run loop.
    bridge_attach_runtime_instance(vm, native, nullptr);
    EXPECT_EQ(lines(), "Sub.Load|Sub.Unload");
}

// Handed straight to Runtime.create, a script subclass of a native class
// hears "Load" once, for the object create gives it; the object made for it
// as it was constructed neither loads nor unloads.
TEST_F(RuntimeContainers, ScriptSubclassHandedToCreateLoadsOnceForTheCreatedObject) {
    ASSERT_EQ(exec(".class Sub super=RTObject\n" + rt_writer("Load", "Sub.Load") +
                   rt_writer("Unload", "Sub.Unload") + ".end\n" + create_with("Sub", 5)),
              "ok");
    // Gives a "Load" still queued from the construction the chance to run; a second entry in the
    // log would show it.
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(lines(), "Sub.Load");
    brindle_instance_t *out = instanceGlobal("out");
    ASSERT_NE(out, nullptr);
    // create has pointed the script instance at the delegate's object for ID 5, in place of the
    // one made at construction.
    EXPECT_EQ(out->xdata, static_cast<void *>(object.get()));
    ASSERT_TRUE(object->runtimeInstance());
    EXPECT_EQ(object->runtimeInstance()->instance(), out);
}

// A constructed instance that a script uses at once has heard "Load" by then.
TEST_F(RuntimeContainers, ScriptSubclassLoadsBeforeItsFirstBridgedUse) {
    // Reading the native property "title" is the first bridged use. The log is checked before the
    // run loop turns, so the "Load" seen there was not the queued one; the turn after it must add
    // nothing.
    ASSERT_EQ(exec(".class Sub super=RTObject\n" + rt_writer("Load", "Sub.Load") +
                   ".end\n.function main nparam=1 ntemp=3\n  LOADG r1, \"Sub\"\n  MOVE r2, r1\n"
                   "  CALL r1, r1, 1\n  LOADK r2, \"title\"\n  LOAD r2, r1, r2\n"
                   "  STOREG r1, \"sub\"\n  RET r1\n.end\n"),
              "ok");
    EXPECT_EQ(lines(), "Sub.Load");
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(lines(), "Sub.Load");
}

TEST_F(RuntimeContainers, CollectedScriptInstanceDropsItsPairingWithoutRunningScript) {
    ASSERT_EQ(exec(screens() + create_with("Screen", 5)), "ok");
    Ref<PAVORuntimeInstance> held = object->runtimeInstance();
    // Taken while the pairing stands, so that the drop by exactly one below is the reference the
    // script instance had on the object.
    uint32_t count = object->retainCount();
    brindle_vm_setvalue(vm, "out", brindle_value_from_null());
    // As the host does after main: the main fiber keeps no stale registers.
    brindle_vm_reset(vm);
    brindle_gc_collect(vm);
    EXPECT_FALSE(object->runtimeInstance());
    EXPECT_EQ(object->retainCount(), count - 1);
    // A holder that outlived the pairing fires nothing.
    EXPECT_EQ(held->instance(), nullptr);
    runtime_fire_event(held, object, "Load", nullptr, 0);
    EXPECT_EQ(lines(), "_init_object");
}

} // namespace
