// The script classes Runtime and Console: creating and wrapping project
// objects, their failures, allocation by class names, removal and reset,
// and log output.
#include "runtime_test_support.h"

#include "platform/foundation/NSNull.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"

#include <cstdio>

namespace {

// Script classes for the calls: Plain (Load, _init_object), Bare (nothing),
// _Screen and _Device, and a bare instance in the global "bare".
std::string classes() {
    // $moduleinit calls the classes Bare and Plain and stores the new instances as globals. It
    // runs again whenever this text is loaded, which replaces "bare" and "plain". A test that
    // needs the same "plain" twice must therefore leave this text out of its second call.
    return ".class Plain\n" + rt_writer("Load", "Plain.Load") +
           rt_writer("_init_object", "Plain._init_object") + ".end\n.class Bare\n.end\n.class _Screen\n" +
           rt_writer("Load", "Screen.Load") +
           ".end\n.class _Device\n.end\n"
           ".function $moduleinit ntemp=2\n  LOADG r1, \"Bare\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n"
           "  STOREG r1, \"bare\"\n  LOADG r1, \"Plain\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n"
           "  STOREG r1, \"plain\"\n  RET0\n.end\n";
}

class RuntimeClasses : public RuntimeTest {
  protected:
    Ref<RTObject> five, six;

    // The base fixture has to be set up first, because the objects are entered into its app. The
    // entries decide what Runtime.create finds: IDs 5 and 6 are real objects, 7 is an NSNull that
    // scripts see as null, and 99 is absent.
    void SetUp() override {
        RuntimeTest::SetUp();
        five = RTObject::alloc();
        six = RTObject::alloc();
        app->objects[5] = five;
        app->objects[6] = six;
        app->objects[7] = NSNull::null();
    }
    void TearDown() override {
        five = six = nullptr;
        RuntimeTest::TearDown();
    }
    // A runtime error aborts the machine: each failing case gets a new one.
    void fresh() {
        // Goes through the overridden TearDown and SetUp, so five and six are new objects as well.
        // Pointers and globals obtained before this call must not be used after it.
        TearDown();
        SetUp();
    }
    // Runtime.method(args...) or Console.method(args...): "ok" and the result
    // kept in "out", or "!" and the error.
    std::string call(const std::string &cls, const std::string &method,
                     const std::vector<std::string> &args) {
        // Loads the script classes along with the call, which makes "G:plain" and "G:bare" usable
        // as arguments. Calls that build on earlier script state use exec with rt_call_main alone.
        return exec(rt_call_main(cls, method, args, classes()));
    }
    NSObject *outObject() {
        // When "out" holds no instance the answer is null, so a test can compare or cast the
        // result without checking the global first.
        brindle_instance_t *i = instanceGlobal("out");
        return i ? static_cast<NSObject *>(i->xdata) : nullptr;
    }
    std::string outText() { return describe(global("out")); }
};

TEST_F(RuntimeClasses, CreateWrapsTheProjectObjectWithItsIDAndRuntimeInstance) {
    // The three arguments are the object ID, an existing script instance to use, and the
    // container. With null for the second, create makes the instance itself.
    ASSERT_EQ(call("Runtime", "create", {"5", "null", "null"}), "ok");
    brindle_instance_t *out = instanceGlobal("out");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->instance_class->identifier, "RTObject");
    EXPECT_EQ(out->xdata, static_cast<NSObject *>(five.get()));
    // The ID that was asked for is written to the native object during wrapping. The test never
    // sets it.
    EXPECT_EQ(five->objectID(), 5u);
    ASSERT_TRUE(five->runtimeInstance());
    // The link runs both ways: xdata leads from the script instance to the native object, and
    // runtimeInstance leads back. Both ends must name the same pair.
    EXPECT_EQ(five->runtimeInstance()->instance(), out);
    EXPECT_EQ(five->runtimeInstance()->vm(), vm);
    // The object keeps that script identity wherever the bridge converts it.
    brindle_gc_setenabled(vm, false);
    // Comparing pointers proves that the existing instance is found again. A second wrapper for
    // the same object would look the same to a script but have its own fields and identity.
    EXPECT_EQ(bridge_objc2brindle_gcsafe(vm, five, 0).p, static_cast<void *>(out));
    EXPECT_EQ(bridge_object_to_value_untyped(vm, five).p, static_cast<void *>(out));
    brindle_gc_setenabled(vm, true);
    ASSERT_EQ(
        exec(".function main nparam=1 ntemp=4\n  LOADG r1, \"w\"\n  LOADK r2, \"takeObject\"\n"
             "  LOAD r2, r1, r2\n  MOVE r3, r1\n  LOADG r4, \"out\"\n  CALL r2, r2, 2\n  RET r2\n.end\n"),
        "ok");
    // "out" went into a native method as an argument and came back as its result, so the identity
    // survives conversion in both directions.
    EXPECT_EQ(result.p, static_cast<void *>(out));
    // The container reaches the factory as its native object.
    ASSERT_EQ(call("Runtime", "create", {"6", "null", "G:w"}), "ok");
    // The container argument was the script instance "w", but the factory must see the widget held
    // in its xdata.
    EXPECT_EQ(app->lastContainer, static_cast<NSObject *>(widget.get()));
}

TEST_F(RuntimeClasses, CreateWithAnExistingInstanceRelinksItsClassUnderTheNativeOne) {
    ASSERT_EQ(call("Runtime", "create", {"5", "G:plain", "null"}), "ok");
    // Order matters: Load runs before _init_object. Both belong to the script class of the
    // instance passed in, not to the native class.
    EXPECT_EQ(lines(), "Plain.Load|Plain._init_object");
    brindle_instance_t *plain = instanceGlobal("plain");
    // The instance passed in is filled and returned. No new one is made, so references the script
    // already holds to "plain" stay valid.
    EXPECT_EQ(instanceGlobal("out"), plain);
    ASSERT_NE(plain->instance_class->superclass, nullptr);
    EXPECT_STREQ(plain->instance_class->superclass->identifier, "RTObject");
    // Native members are reached through the script class now.
    ASSERT_EQ(exec(".function main nparam=1 ntemp=2\n  LOADG r1, \"out\"\n  LOADK r2, \"title\"\n"
                   "  LOAD r1, r1, r2\n  RET r1\n.end\n"),
              "ok");
    // Plain defines no "title". The lookup succeeds because RTObject is now its superclass.
    EXPECT_EQ(describe(result), "String:native title");
    // Wrapping another object into the same instance lets the first one go.
    uint32_t count = five->retainCount();
    ASSERT_EQ(exec(rt_call_main("Runtime", "create", {"6", "G:plain", "null"})), "ok");
    // The call above was made without classes(), so "plain" is still the instance that wrapped
    // five, and its native object is exchanged in place.
    EXPECT_EQ(plain->xdata, static_cast<NSObject *>(six.get()));
    EXPECT_FALSE(five->runtimeInstance());
    // The instance held exactly one reference to five and gives it up when six takes its place. A
    // difference of 0 would mean a leak, and of 2 a release too many.
    EXPECT_EQ(five->retainCount(), count - 1);
}

TEST_F(RuntimeClasses, CreateRefusesToLinkAClassUnderItsOwnSubclass) {
    // Sets up a cycle. After the next call "out" has class RTObject, and wrapping an RTChild into
    // it would make RTChild the superclass of RTObject, from which RTChild itself descends.
    app->objects[8] = RTChild::alloc();
    ASSERT_EQ(call("Runtime", "create", {"5", "null", "null"}), "ok");
    EXPECT_EQ(exec(rt_call_main("Runtime", "create", {"8", "G:out", "null"})),
              "!Unable to link class RTObject under class RTChild.");
}

TEST_F(RuntimeClasses, CreateWithIDOneWrapsTheApplicationObject) {
    // ID 1 has no entry in app->objects, yet it succeeds: it stands for the application, which is
    // wrapped like any project object, including the calls to Load and _init_object.
    ASSERT_EQ(call("Runtime", "create", {"1", "G:plain", "null"}), "ok");
    EXPECT_EQ(instanceGlobal("plain")->xdata, static_cast<NSObject *>(app.get()));
    ASSERT_TRUE(app->runtimeInstance());
    EXPECT_EQ(app->runtimeInstance()->instance(), instanceGlobal("plain"));
    EXPECT_EQ(lines(), "Plain.Load|Plain._init_object");
    app->setRuntimeInstance(nullptr); // the application outlives the machine
}

TEST_F(RuntimeClasses, CreateFailuresAndNull) {
    // Parameter counts in the messages include the receiver, so two arguments are reported as
    // "found 3". IDs are not converted: the text "5" and the number 5.0 are both refused.
    struct c {
        std::vector<std::string> args;
        const char *expect;
    } cases[] = {
        {{"5", "null"}, "!Method called with an invalid number of parameters (expected 4 found 3)."},
        {{"5", "null", "null", "null"},
         "!Method called with an invalid number of parameters (expected 4 found 5)."},
        {{"\"5\"", "null", "null"}, "!Expected parameter 1 to be of different type (expected 7)."},
        {{"5.0", "null", "null"}, "!Expected parameter 1 to be of different type (expected 7)."},
        {{"99", "null", "null"}, "!Unable to load object with ID 99 of type UI_CONTROL"},
        {{"5", "null", "G:bare"}, "!Unable to use a container without a native object."},
        {{"7", "null", "null"}, "ok"},
    };
    for (const c &k : cases) {
        fresh();
        EXPECT_EQ(call("Runtime", "create", k.args), k.expect) << k.args[0];
        // Just the NSNull case succeeds. A failed call stores no result, so "out" is worth reading
        // only here.
        if (std::string(k.expect) == "ok") EXPECT_EQ(outText(), "Null:null");
    }
    // The receiver must be a class.
    fresh();
    // Fetches the function from the class but calls it with 3 in the receiver's register. The
    // count of 4 is correct, so the call gets past the count check and fails on the type of
    // parameter 0.
    EXPECT_EQ(exec(".function main nparam=1 ntemp=5\n  LOADG r1, \"Runtime\"\n  LOADK r2, \"create\"\n"
                   "  LOAD r1, r1, r2\n  LOADK r2, 3\n  LOADK r3, 5\n  LOADK r4, null\n  LOADK r5, null\n"
                   "  CALL r1, r1, 4\n  RET r1\n.end\n"),
              "!Expected parameter 0 to be of different type (expected 1).");
}

TEST_F(RuntimeClasses, WithoutADelegateEveryRuntimeMethodThatNeedsOneFails) {
    struct c {
        const char *method;
        std::vector<std::string> args;
    } cases[] = {{"create", {"5", "null", "null"}}, {"remove", {"G:w", "G:w"}}, {"reset", {"G:w"}}};
    for (const c &k : cases) {
        fresh();
        // Must follow fresh(), whose SetUp builds a new machine. Done before it, the change would
        // be lost with the old one.
        useNoDelegate();
        EXPECT_EQ(call("Runtime", k.method, k.args), "!Delegate not set.") << k.method;
    }
    fresh();
    useNoDelegate();
    // Unlike the three methods above, allocate treats a missing delegate as "nothing to allocate"
    // and answers null without aborting the machine.
    EXPECT_EQ(call("Runtime", "allocate", {"\"Plain\"", "\"RTDataSet\""}), "ok");
    EXPECT_EQ(outText(), "Null:null");
}

TEST_F(RuntimeClasses, AllocateMakesANativeObjectForTheProjectUnderAScriptClass) {
    ASSERT_EQ(call("Runtime", "allocate", {"\"Plain\"", "\"RTDataSet\""}), "ok");
    auto *made = dynamic_cast<RTDataSet *>(outObject());
    ASSERT_NE(made, nullptr);
    // The two names play different parts: the first picks the script class of the instance, the
    // second the native class of the object it holds.
    EXPECT_STREQ(instanceGlobal("out")->instance_class->identifier, "Plain");
    EXPECT_EQ(made->project.get(), app->project_.get());
    // The project initializer is given 0 as the ID, but that does not become the object's
    // objectID, as the next line shows.
    EXPECT_EQ(made->givenID, 0u);
    EXPECT_EQ(made->objectID(), 0xFFFFFFFFu); // no object ID is set
    ASSERT_TRUE(made->runtimeInstance());
    EXPECT_EQ(made->runtimeInstance()->instance(), instanceGlobal("out"));
    EXPECT_EQ(lines(), "Plain.Load"); // and no "_init_object"
}

TEST_F(RuntimeClasses, AllocateRefusals) {
    // Two kinds of refusal: a wrong number or type of arguments quietly answers null, while
    // well-formed names that cannot be used raise an error.
    struct c {
        std::vector<std::string> args;
        const char *expect;
    } cases[] = {
        {{"\"Plain\""}, "Null:null"},
        {{"\"Plain\"", "\"RTDataSet\"", "1"}, "Null:null"},
        {{"1", "\"RTDataSet\""}, "Null:null"},
        {{"\"Plain\"", "2"}, "Null:null"},
        {{"\"Nope\"", "\"RTDataSet\""}, "!Unable to find class Nope"},
        {{"\"Plain\"", "\"NoSuchClass\""}, "!Unable to allocate object of class NoSuchClass."},
        // A class without the project initializer cannot be allocated for scripts.
        {{"\"Plain\"", "\"RTObject\""}, "!Unable to allocate object of class RTObject."},
    };
    for (const c &k : cases) {
        fresh();
        std::string got = call("Runtime", "allocate", k.args);
        // Puts both outcomes into one column. A successful call is judged by the value in "out", a
        // failed one by its message.
        EXPECT_EQ(got == "ok" ? outText() : got, k.expect) << k.args[0];
    }
    fresh();
    // With a delegate but no open project there is nothing to hand to the initializer, so even
    // valid names answer null.
    app->project_ = nullptr;
    ASSERT_EQ(call("Runtime", "allocate", {"\"Plain\"", "\"RTDataSet\""}), "ok");
    EXPECT_EQ(outText(), "Null:null");
}

TEST_F(RuntimeClasses, AllocateScreenAndDeviceWrapThePlatformObjectsWhateverTheNativeName) {
    // Each keeps its runtime instance, so it has one script identity from then on.
    struct c {
        // The script name alone decides in these two cases: "_Device" works with an empty native
        // name, and "_Screen" ignores RTDataSet. _Device has no Load method, hence its empty
        // expected line.
        const char *script, *native;
        NSObject *object;
        const char *lines;
    } cases[] = {{"_Screen", "RTDataSet", UIScreen::mainScreen(), "Screen.Load"},
                 {"_Device", "", UIDevice::currentDevice(), ""}};
    for (const c &k : cases) {
        fresh();
        ASSERT_EQ(call("Runtime", "allocate",
                       {std::string("\"") + k.script + "\"", std::string("\"") + k.native + "\""}),
                  "ok");
        // The existing shared object is wrapped. Allocating a second screen or device would give a
        // different pointer.
        EXPECT_EQ(outObject(), k.object) << k.script;
        EXPECT_EQ(lines(), k.lines);
        brindle_instance_t *out = instanceGlobal("out");
        EXPECT_EQ(bridge_paired_instance(k.object), out) << k.script;
        // Checks the pairing from the other side: converting the platform object to a script value
        // must yield the same instance and not a new wrapper.
        brindle_value_t again = bridge_objc2brindle_gcsafe(vm, k.object, 0);
        EXPECT_EQ(brindle_value_isinstance(again) ? BRINDLE_AS_INSTANCE(again) : nullptr, out) << k.script;
    }
}

TEST_F(RuntimeClasses, RemoveDetachesViewsAndStopsBindingsAndDataSets) {
    Class dataSet = rt_stand_in_class("PAVODataSet"), binding = rt_stand_in_class("PAVOBinding");
    if (!dataSet || !binding) GTEST_SKIP() << "the real data set and binding classes exist; test them there";
    // The parent exists so that removal can be observed: the view's superview is the parent before
    // and null after.
    Ref<UIView> parent = UIView::alloc()->initWithFrame({{0, 0}, {10, 10}});
    Ref<UIView> view = UIView::alloc()->initWithFrame({{0, 0}, {5, 5}});
    parent->addSubview(view);
    Ref<RTStandIn> others[] = {rt_stand_in(dataSet), rt_stand_in(binding)};
    NSObject *objects[] = {view.get(), others[0].get(), others[1].get()};
    const char *names[] = {"view", "dataSet", "binding"};
    // All three native objects are placed in instances of this one script class. What remove does
    // to them can therefore depend only on the native object and not on the script class.
    brindle_class_t *holder = BRINDLE_AS_CLASS(global("RTObject"));
    // A new instance is known only to a local variable until it is stored as a global. A
    // collection in between could free it, so the collector stays off for the loop.
    brindle_gc_setenabled(vm, false);
    for (int i = 0; i < 3; ++i) {
        brindle_instance_t *inst = brindle_instance_new(vm, holder);
        // Gives the script instance a reference of its own, separate from those held by view and
        // others, so that letting go of the instance does not take theirs.
        objects[i]->retain();
        brindle_instance_setxdata(inst, objects[i]);
        brindle_vm_setvalue(vm, names[i], brindle_value_from_object(inst));
    }
    brindle_gc_setenabled(vm, true);
    // Without a container, or with one that holds nothing native, nothing is removed.
    ASSERT_EQ(call("Runtime", "remove", {"G:view"}), "ok");
    // "bare" is a valid instance but has no native object, and it counts the same as leaving the
    // container out: the call succeeds and changes nothing.
    ASSERT_EQ(call("Runtime", "remove", {"G:view", "G:bare"}), "ok");
    EXPECT_EQ(view->superview(), parent.get());
    for (const char *n : names)
        ASSERT_EQ(call("Runtime", "remove", {std::string("G:") + n, "G:w"}), "ok");
    EXPECT_EQ(outText(), "Null:null");
    EXPECT_EQ(view->superview(), nullptr);
    // One stop for each of the two, although remove was called for both with the same container. A
    // count of 2 would mean that it had been stopped twice.
    EXPECT_EQ(others[0]->stopped, 1);
    EXPECT_EQ(others[1]->stopped, 1);
    // Data sets and bindings are stopped, not detached like a view, so neither may receive the
    // removal call.
    EXPECT_EQ(others[0]->removed + others[1]->removed, 0);
}

TEST_F(RuntimeClasses, ResetClearsContainerInitedOnlyOnObjectsWithARuntimeInstance) {
    ASSERT_EQ(call("Runtime", "create", {"5", "null", "null"}), "ok");
    // The flag is set natively here, so the check after reset shows a real change from YES and not
    // a value that was false from the start.
    five->runtimeInstance()->setContainerInited(YES);
    ASSERT_EQ(exec(rt_call_main("Runtime", "reset", {"G:out"})), "ok");
    EXPECT_FALSE(five->runtimeInstance()->containerInited());
    // Three arguments with nothing to reset: a native object without a runtime instance, an
    // instance without a native object, and a plain number. Each is accepted without an error.
    for (const char *arg : {"G:w", "G:bare", "3"})
        EXPECT_EQ(exec(rt_call_main("Runtime", "reset", {arg})), "ok") << arg;
}

TEST_F(RuntimeClasses, StartGarbageCollectorRunsACollection) {
    // What can be seen from outside is that a collection started from within a running script
    // neither fails nor returns a value.
    ASSERT_EQ(call("Runtime", "startGarbageCollector", {}), "ok");
    EXPECT_EQ(outText(), "Null:null");
}

TEST_F(RuntimeClasses, WriteGoesToTheLogCallbackAsText) {
    // The line is the value's text form and not its source: strings lose their quotes, and the
    // array [1, 2] is written without the space.
    struct c {
        const char *arg, *line;
    } cases[] = {{"\"hello\"", "hello"}, {"12", "12"},     {"2.5", "2.5"},
                 {"[1, 2]", "[1,2]"},    {"null", "null"}, {"UNDEFINED", "undefined"},
                 {"true", "true"}};
    for (const c &k : cases) {
        // The cases share one machine and one list of lines, so the list is emptied to leave just
        // the output of this case.
        app->lines.clear();
        ASSERT_EQ(call("Console", "write", {k.arg}), "ok") << k.arg;
        EXPECT_EQ(lines(), k.line) << k.arg;
        EXPECT_EQ(outText(), "Null:null");
    }
    fresh();
    // The receiver is counted as a parameter, so a call without arguments is reported as "found
    // 1".
    EXPECT_EQ(call("Console", "write", {}),
              "!Method called with an invalid number of parameters (expected 2 found 1).");
}

TEST_F(RuntimeClasses, WriteWithoutALogCallbackPrintsALine) {
    // Changed after SetUp and still effective, so the callback is looked up when something is
    // written and not copied when the machine is built.
    delegate.log_callback = nullptr;
    testing::internal::CaptureStdout();
    // The outcome is stored and checked later. An assertion that left the test at this point would
    // leave standard output captured for the tests that follow.
    std::string got = call("Console", "write", {"\"to stdout\""});
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, "ok");
    // The newline is added by the fallback, since the script passed none. The log callback, by
    // contrast, receives the bare text.
    EXPECT_EQ(printed, "to stdout\n");
    EXPECT_EQ(lines(), "");
}

TEST_F(RuntimeClasses, ClearReachesTheLogClearCallbackWhenThereIsOne) {
    ASSERT_EQ(call("Console", "clear", {}), "ok");
    EXPECT_EQ(app->clears, 1);
    delegate.log_clear = nullptr;
    // Without the callback, clear still succeeds and does nothing. The count staying at 1 shows
    // that the earlier callback is no longer reached.
    ASSERT_EQ(call("Console", "clear", {}), "ok");
    EXPECT_EQ(app->clears, 1);
}

} // namespace
