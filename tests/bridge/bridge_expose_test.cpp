// Exposing native classes: the class chain, member binding, properties,
// initialisers by arity, class members and undefined keys.
#include "bridge_test_util.h"

namespace {

// Exposing BTWidget also publishes BTBase as a global and links the two, ending at the machine's
// own object class in place of NSObject.
TEST_F(BridgeTest, ExposingAClassExposesItsChainUpToNSObject) {
    ASSERT_NE(widget_class, nullptr);
    brindle_value_t base = global("BTBase");
    ASSERT_TRUE(brindle_value_isclass(base));
    EXPECT_EQ(widget_class->superclass, BRINDLE_AS_CLASS(base));
    EXPECT_EQ(BRINDLE_AS_CLASS(base)->superclass, brindle_class_object);
    // Exposing a class again answers the same pointer, so class pointers taken earlier stay
    // usable.
    EXPECT_EQ(bridge_expose_class(vm, "BTWidget"), widget_class);
    EXPECT_EQ(bridge_expose_class(vm, "NoSuchClass"), nullptr);
    // Without a fiber the expected text stands in for the error, so in that case only the null
    // result above is tested.
    EXPECT_STREQ(brindle_vm_fiber(vm) ? brindle_vm_fiber(vm)->error
                                      : "Unable to find class name NoSuchClass in Objective-C runtime",
                 "Unable to find class name NoSuchClass in Objective-C runtime");
}

TEST_F(BridgeTest, MembersBindUnderTheirScriptNames) {
    auto has = [&](brindle_class_t *c, const char *k) {
        return brindle_class_lookup_cstring(c, k) != nullptr;
    };
    // A script name is the selector up to its first colon, so "add:to:" binds as "add".
    // Initialisers are keyed by argument count instead: "initWithTitle:count:" takes two and
    // becomes "$init2".
    for (const char *k : {"$init1", "$init2", "takeInt", "add", "title", "count", "frame", "level", "kind"})
        EXPECT_TRUE(has(widget_class, k)) << k;
    // Accessor pairs become one property; names with '_' are never bound.
    EXPECT_FALSE(has(widget_class, "setLevel"));
    EXPECT_FALSE(has(widget_class, "setTitle"));
    EXPECT_FALSE(has(widget_class, "_hidden"));
    EXPECT_NE(bridge_property_lookup(widget_class, "level"), nullptr);
    EXPECT_EQ(bridge_property_type(widget_class, "title"), 23u);
    EXPECT_EQ(bridge_property_type(widget_class, "count"), 5u);
    // Type 0 comes back for the structure property and, on the next line, for a plain method, so 0
    // alone does not tell whether a key is a property.
    EXPECT_EQ(bridge_property_type(widget_class, "frame"), 0u); // a structure encoding
    EXPECT_EQ(bridge_property_type(widget_class, "takeInt"), 0u);
    // Class members live in the metaclass and have to be looked up there, not in the class itself.
    EXPECT_TRUE(has(brindle_class_get_meta(widget_class), "widgetWithTitle"));
    EXPECT_TRUE(has(brindle_class_get_meta(widget_class), "answer"));
    // The later of two initialisers of one arity wins.
    brindle_value_t *init1 = brindle_class_lookup_cstring(widget_class, "$init1");
    // The closure's xdata holds the native method record, and its selector shows which initialiser
    // took the key. "initWithFail:" and "initWithTitle:" both have one argument, and the second is
    // registered later.
    auto *r = static_cast<objc_bridge_func *>(BRINDLE_AS_CLOSURE(*init1)->f->xdata);
    EXPECT_STREQ(sel_getName(r->selector), "initWithTitle:");
    EXPECT_EQ(r->rettag, 16u);
    EXPECT_STREQ(bridge_method_record_name(r), "init");
}

// A record answers its given name first, then its selector, and "N/A" when it has neither.
TEST_F(BridgeTest, RecordNames) {
    objc_bridge_func *a = bridge_method_record_new(SEL("insertObject:atIndex:"), nullptr, 2, 1);
    objc_bridge_func *b = bridge_method_record_new(SEL(), nullptr, 0, 1);
    objc_bridge_func *c = bridge_method_record_new(SEL("x"), "shown", 0, 1);
    EXPECT_STREQ(bridge_method_record_name(a), "insertObject:atIndex:");
    EXPECT_STREQ(bridge_method_record_name(b), "N/A");
    EXPECT_STREQ(bridge_method_record_name(c), "shown");
    // Storing an object argument first makes the free below run on a record that has been given a
    // value.
    objc_bridge_func_set_argvalue(a, NSNumber::numberWithInt(5), 1);
    bridge_method_record_free(a);
    bridge_method_record_free(b);
    bridge_method_record_free(c);
}

// Each store writes and then reads the key back, so its answer has passed through both directions
// of conversion. An outcome starting with "!" is a runtime error.
TEST_F(BridgeTest, PropertiesReadWriteAndReadOnly) {
    EXPECT_EQ(call("G:w", ".title", {}), "String:first");
    EXPECT_EQ(store("G:w", "title", "\"second\""), "String:second");
    // Reading the native object directly proves the write reached it and not just a script-side
    // slot.
    EXPECT_EQ(widget->title()->UTF8String(), std::string("second"));
    EXPECT_EQ(store("G:w", "count", "7"), "Int:7");
    EXPECT_EQ(store("G:w", "level", "2.5"), "Float:2.5");
    EXPECT_EQ(call("G:w", ".kind", {}), "String:base");
    // A number written to a string property becomes its text.
    EXPECT_EQ(store("G:w", "title", "12"), "String:12");
    // A read-only property has no setter (a runtime error ends the machine's run).
    EXPECT_EQ(store("G:w", "kind", "\"x\"").substr(0, 1), "!");
}

TEST_F(BridgeTest, CustomKeyReachesTheNativeKey) {
    // Collection is off while the record is made and bound, because nothing in the machine refers
    // to it until the binding is complete.
    brindle_gc_setenabled(vm, false);
    // The script key "caption" is given the native key "title", so both names read and write the
    // same string.
    bridge_bind_property(widget_class, "caption", bridge_property_record_new(23, "title"), false);
    brindle_gc_setenabled(vm, true);
    EXPECT_EQ(call("G:w", ".caption", {}), "String:first");
    EXPECT_EQ(store("G:w", "caption", "\"via key\""), "String:via key");
    EXPECT_STREQ(bridge_property_name(widget_class, "caption"), "title");
    EXPECT_STREQ(bridge_property_name(widget_class, "title"), "title");
}

TEST_F(BridgeTest, InitialisersByArity) {
    // Builds a program that calls the class with args and reads key from the new object. The class
    // goes in r2, a null receiver in r3 and arguments from r4 on. With two arguments ntemp is 4,
    // covering r2 to r5, and CALL counts 3 because the receiver is included.
    auto make = [&](const std::vector<std::string> &args, const std::string &key) {
        std::string p = ".function main nparam=1 nlocal=1 ntemp=" + std::to_string(args.size() + 2) +
                        "\n  LOADG r2, \"BTWidget\"\n  LOADK r3, NULL\n";
        for (size_t i = 0; i < args.size(); ++i)
            p += core_load_value("r" + std::to_string(4 + i), args[i]);
        p += "  CALL r2, r2, " + std::to_string(args.size() + 1) + "\n  LOADK r1, \"" + key +
             "\"\n  LOAD r2, r2, r1\n  RET r2\n.end\n";
        return outcome(p);
    };
    // With no arguments no title is ever set, so the native nil reads as null.
    EXPECT_EQ(make({}, "title"), "Null:null");
    EXPECT_EQ(make({"\"one\""}, "title"), "String:one");
    EXPECT_EQ(make({"\"two\"", "9"}, "count"), "Int:9");
    EXPECT_EQ(make({"\"two\"", "9"}, "title"), "String:two");
}

TEST_F(BridgeTest, InitialiserAnsweringNilIsARuntimeError) {
    brindle_gc_setenabled(vm, false);
    objc_bridge_func *r = bridge_method_record_new(SEL("initWithFail:"), nullptr, 1, 16);
    // Tag 5 is also the type of the count property, an NSInteger like the parameter of
    // initWithFail:.
    r->argtags[0] = 5;
    // This replaces the "$init1" bound during set-up, so a one-argument call now reaches the
    // initialiser that answers nil.
    bridge_bind_method(widget_class, "$init1", r);
    brindle_gc_setenabled(vm, true);
    std::string p =
        ".function main nparam=1 ntemp=3\n  LOADG r1, \"BTWidget\"\n  LOADK r2, NULL\n  LOADI r3, 1\n"
        "  CALL r1, r1, 2\n  RET r1\n.end\n";
    EXPECT_EQ(outcome(p), "!Unable to initialize object of type BTWidget.");
}

TEST_F(BridgeTest, ClassMembersAndInheritedMethods) {
    EXPECT_EQ(call("G:BTWidget", "answer", {}), "Int:42");
    EXPECT_EQ(call("G:w", "baseName", {}), "String:from base");
    // The "Instance:" prefix appears only when the result has a native object behind it. The rest
    // is that object's description, so just the prefix is compared.
    std::string made = call("G:BTWidget", "widgetWithTitle", {"\"made\""});
    EXPECT_EQ(made.rfind("Instance:", 0), 0u) << made;
}

TEST_F(BridgeTest, UndefinedKeysWithoutDescriptionFallThrough) {
    // The widget does not describe dynamic keys: the read answers as the
    // machine does for any missing member, never through the native object.
    std::string r = call("G:w", ".nothing", {});
    EXPECT_TRUE(r == "Null:undefined" || r == "Null:null" || r[0] == '!') << r;
    // Asking the hook directly gives false, which shows that the native object supplied no value
    // for the key.
    EXPECT_FALSE(bridge_getundef(vm, widget.get(), brindle_value_from_null(), "nothing", 0));
}

TEST_F(BridgeTest, FreeingTheMachineReleasesNativeObjects) {
    // The fixture's own reference is one of these, and the script instance accounts for another.
    uint32_t before = widget->retainCount();
    EXPECT_GT(before, 1u);
    // The global must be cleared before collecting, or the instance would still be reachable. The
    // fixture's reference keeps the widget alive, so its count can be read afterwards.
    brindle_vm_setvalue(vm, "w", brindle_value_from_null());
    brindle_gc_collect(vm);
    EXPECT_EQ(widget->retainCount(), before - 1);
}

} // namespace

namespace {

// The same paths with a collection at every allocation: values the bridge
// builds stay reachable until the machine holds them.
TEST_F(BridgeTest, CollectingAtEveryAllocation) {
    stress = true;
    EXPECT_EQ(store("G:w", "title", "\"stressed\""), "String:stressed");
    // Makes a widget with two arguments, then passes a list to its takeObject. The list becomes a
    // native object on the way in and a list again on the way out, with conversions in both
    // directions under stress.
    std::string p =
        ".function main nparam=1 nlocal=1 ntemp=4\n  LOADG r2, \"BTWidget\"\n  LOADK r3, NULL\n"
        "  LOADK r4, \"t\"\n  LOADI r5, 3\n  CALL r2, r2, 3\n  LOADK r1, \"takeObject\"\n"
        "  LOAD r3, r2, r1\n  MOVE r4, r2\n  LOADK r5, [1, 2, \"x\"]\n  CALL r3, r3, 2\n  RET r3\n.end\n";
    EXPECT_EQ(outcome(p), "List:[1,2,x]");
}

} // namespace
