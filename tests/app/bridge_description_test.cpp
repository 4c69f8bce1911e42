// The bridge description file: classes under their own names with the
// members, tags, initialisers, defaults and class members it describes, the
// tags it gives class names, and a script driving what it exposed.
#include "app_test_util.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"

namespace {

// A native chain ATNode <- ATLeaf exposed as Node <- Leaf, with tags 100 and
// above naming ATNode, for properties, results and a parameter.
const char *kChain = R"([
 {"type": "class", "name": "ATNode", "identifier": "Node",
  "var": [{"name": "title", "tag": 23},
          {"name": "title", "identifier": "caption", "tag": 23},
          {"name": "parent", "tag": "ATNode"}],
  "function": [{"name": "initWithTitle:", "init": true, "params": [{"tag": 23}]},
               {"name": "repeat:times:", "identifier": "repeat", "tag": 23,
                "params": [{"tag": 23}, {"tag": 5, "value": 2}]},
               {"name": "setParent:", "identifier": "attach", "params": [{"tag": "ATNode"}]},
               {"name": "setParent:", "identifier": "attachUnnumbered", "params": [{"tag": 57}]},
               {"name": "nodeWithTitle:", "identifier": "make", "static": true, "tag": "$ATNode",
                "params": [{"tag": 23}]}]},
 {"type": "class", "name": "ATLeaf", "identifier": "Leaf", "super": "Node",
  "var": [{"name": "weight", "tag": 11}],
  "function": [{"name": "adoptParent:", "tag": "ATNode", "params": [{"tag": 23}]}]}
])";

// Answers the bridge record behind a script method, or null when the class is null, the name isn't
// bound, or the bound value isn't a closure over a bridged function. Tests can therefore use null
// both for "not exposed here" and for "bound as something else", and a failed class lookup passed
// straight in doesn't crash.
objc_bridge_func *method_record(brindle_class_t *c, const char *name) {
    brindle_value_t *v = c ? brindle_class_lookup_cstring(c, name) : nullptr;
    if (!v || !brindle_value_isclosure(*v)) return nullptr;
    brindle_function_t *f = BRINDLE_AS_CLOSURE(*v)->f;
    return f && f->tag == EXEC_TYPE_BRIDGED ? static_cast<objc_bridge_func *>(f->xdata) : nullptr;
}

// The counterpart for properties: a property is bound as a closure over a function of the special
// kind, so a bridged method of the same name gives null here. Callers look at `special[1]` of the
// result, which is set for a writable property and null for a read-only one.
brindle_function_t *property_function(brindle_class_t *c, const char *name) {
    brindle_value_t *v = c ? brindle_class_lookup_cstring(c, name) : nullptr;
    if (!v || !brindle_value_isclosure(*v)) return nullptr;
    brindle_function_t *f = BRINDLE_AS_CLOSURE(*v)->f;
    return f && f->tag == EXEC_TYPE_SPECIAL ? f : nullptr;
}

TEST_F(AppTest, ClassesAndMembersBindUnderTheDescribedNames) {
    loadDescription(R"([{"type": "class", "name": "ATNode", "identifier": "Node", "struct": false,
      "var": [{"name": "title", "tag": 23},
              {"name": "title", "identifier": "heading", "tag": 23, "readonly": false},
              {"name": "parent", "tag": 17, "static": 1}],
      "function": [{"name": "repeat:times:", "tag": 23, "params": [{"tag": 23, "value": null}, {"tag": 5, "value": 5}]},
                   {"name": "initWithTitle:count:", "init": true, "tag": 23, "params": [{"tag": 23}, {"tag": 5}]},
                   {"name": "init", "init": true},
                   {"name": "::odd::", "tag": 1},
                   {"name": "nodeWithTitle:", "static": true, "tag": 17, "params": [{"tag": 23}]}]}])");
    EXPECT_TRUE(reports().empty());
    brindle_class_t *node = scriptClass("Node");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(scriptClass("ATNode"), nullptr);
    EXPECT_STREQ(node->identifier, "ATNode");
    EXPECT_TRUE(node->is_struct); // present, whatever its value
    EXPECT_EQ(node->xdata, ATNode::class_());
    EXPECT_EQ(app->classExposedNameByRealName("ATNode"_ns)->utf8(), "Node");

    // Properties: the native key only when the script name differs; "readonly" by presence.
    EXPECT_EQ(bridge_property_type(node, "title"), 23u);
    EXPECT_EQ(bridge_property_lookup(node, "title")->key, nullptr);
    // Two entries describe the same native property. "title" matches its script name and so
    // carries no key, while "heading" needs one to get back to "title".
    EXPECT_STREQ(bridge_property_name(node, "heading"), "title");
    ASSERT_NE(property_function(node, "title"), nullptr);
    EXPECT_NE(property_function(node, "title")->special[1], nullptr);
    ASSERT_NE(property_function(node, "heading"), nullptr);
    // The description says "readonly": false, yet the property is read-only, because the presence
    // of the key decides and not its value.
    EXPECT_EQ(property_function(node, "heading")->special[1], nullptr);
    // A "static" property goes on the meta class alone, so looking it up on the class itself must
    // fail.
    EXPECT_EQ(property_function(node, "parent"), nullptr);
    EXPECT_NE(property_function(brindle_class_get_meta(node), "parent"), nullptr);

    // Methods: colons trimmed at the ends only; initialisers by arity with result tag 16.
    objc_bridge_func *repeat = method_record(node, "repeat:times");
    ASSERT_NE(repeat, nullptr);
    EXPECT_STREQ(sel_getName(repeat->selector), "repeat:times:");
    EXPECT_EQ(repeat->nargs, 2u);
    EXPECT_EQ(repeat->rettag, 23u);
    EXPECT_EQ(repeat->argtags[0], 23u);
    EXPECT_EQ(repeat->argtags[1], 5u);
    ASSERT_NE(repeat->defaults, nullptr);
    // A JSON null is a real default and is kept as an NSNull object, which keeps it apart from a
    // parameter that has no default.
    EXPECT_NE(dynamic_cast<NSNull *>(repeat->defaults[0]), nullptr);
    ASSERT_NE(dynamic_cast<NSNumber *>(repeat->defaults[1]), nullptr);
    EXPECT_EQ(static_cast<NSNumber *>(repeat->defaults[1])->intValue(), 5);
    // The selector doesn't appear in an initialiser's script name: two parameters give "$init2"
    // and none gives plain "$init". The tag 23 written in the description is ignored in favour of
    // 16.
    objc_bridge_func *init2 = method_record(node, "$init2");
    ASSERT_NE(init2, nullptr);
    EXPECT_EQ(init2->rettag, 16u);
    EXPECT_STREQ(sel_getName(init2->selector), "initWithTitle:count:");
    ASSERT_NE(method_record(node, "$init"), nullptr);
    EXPECT_EQ(method_record(node, "$init")->nargs, 0u);
    EXPECT_EQ(method_record(node, "$init")->defaults, nullptr);
    // "::odd::" loses its colons on both sides, whereas the colon inside "repeat:times:" survives
    // as "repeat:times".
    ASSERT_NE(method_record(node, "odd"), nullptr);
    EXPECT_EQ(method_record(node, "odd")->rettag, 1u);
    EXPECT_EQ(method_record(node, "nodeWithTitle"), nullptr);
    EXPECT_NE(method_record(brindle_class_get_meta(node), "nodeWithTitle"), nullptr);
}

TEST_F(AppTest, AMethodWithoutResultTagIsVoidAndTheLastOfOneNameWins) {
    loadDescription(R"([{"type": "class", "name": "ATNode", "function": [
        {"name": "repeat:times:", "identifier": "r", "tag": 23, "params": [{"tag": 23}, {"tag": 5}]},
        {"name": "nodeWithTitle:", "identifier": "r", "params": [{"tag": 23}]}]}])");
    // Both entries bind to "r", so the second replaces the first completely: selector, argument
    // count and result tag all come from "nodeWithTitle:". Its missing tag becomes 1, the same
    // number "::odd::" gives explicitly.
    objc_bridge_func *r = method_record(scriptClass("ATNode"), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(sel_getName(r->selector), "nodeWithTitle:");
    EXPECT_EQ(r->rettag, 1u);
    EXPECT_EQ(r->nargs, 1u);
}

TEST_F(AppTest, ClassNamesAsTagsNumberTheBridgedClassesInOrder) {
    loadDescription(R"([{"type": "class", "name": "ATNode", "var": [
        {"name": "parent", "tag": "ATTool"}, {"name": "title", "tag": "$ATTool"}, {"name": "other", "tag": "ATLeaf"}],
        "function": [{"name": "adoptParent:", "tag": "ATTool", "params": [{"tag": "$ATLeaf"}]}]}])");
    EXPECT_TRUE(reports().empty());
    brindle_class_t *node = scriptClass("ATNode");
    // Numbers are handed out from 100 at the first mention of a class. "ATTool" on "parent" takes
    // 100, "$ATTool" on "title" names the same class and reuses it, and "ATLeaf" on "other" takes
    // 101. The method's tags then find both classes already numbered.
    EXPECT_EQ(bridge_property_type(node, "parent"), 100u);
    EXPECT_EQ(bridge_property_type(node, "title"), 100u);
    EXPECT_EQ(bridge_property_type(node, "other"), 101u);
    EXPECT_EQ(method_record(node, "adoptParent")->rettag, 100u);
    EXPECT_EQ(method_record(node, "adoptParent")->argtags[0], 101u);
    Ref<NSArray> table = app->bridgedClasses();
    // A class sits in the table at its tag minus 100, so the order of this array is what gives the
    // tags their meaning.
    ASSERT_EQ(table->count(), 2u);
    EXPECT_EQ(table->objectAtIndex(0), ATTool::class_());
    EXPECT_EQ(table->objectAtIndex(1), ATLeaf::class_());
    EXPECT_EQ(app->classByTag(100), ATTool::class_());
    EXPECT_EQ(app->classByTag(101), ATLeaf::class_());
    // 102 is one past the last numbered class and 0xFFFFFFFE is far beyond it. Both answer null,
    // and the check on the log below shows that such a lookup is silent.
    EXPECT_EQ(app->classByTag(102), nullptr);
    EXPECT_EQ(app->classByTag(0xFFFFFFFEu), nullptr);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(AppTest, NumberTagsAreTheirUnsigned32BitValue) {
    loadDescription(R"([{"type": "class", "name": "ATNode", "var": [
        {"name": "a", "tag": 39}, {"name": "b", "tag": 4294967297}, {"name": "c", "tag": 23.9},
        {"name": "e", "tag": -2.5}, {"name": "f", "tag": true}, {"name": "g", "tag": -2}]}])");
    EXPECT_TRUE(reports().empty());
    brindle_class_t *node = scriptClass("ATNode");
    EXPECT_EQ(bridge_property_type(node, "a"), 39u);
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
    EXPECT_EQ(bridge_property_type(node, "b"), 1u);
    EXPECT_EQ(bridge_property_type(node, "c"), 23u);
    EXPECT_EQ(bridge_property_type(node, "g"), 0xFFFFFFFEu);
    // A whole negative number wraps, as -2 does to 0xFFFFFFFE, but the fractional -2.5 becomes 0
    // instead of being cut to -2 first.
    EXPECT_EQ(bridge_property_type(node, "e"), 0u);
    EXPECT_EQ(bridge_property_type(node, "f"), 1u);
}

TEST_F(AppTest, ALaterEntryMayNameAnEarlierOneAsSuperclass) {
    loadDescription(kChain);
    EXPECT_TRUE(reports().empty());
    brindle_class_t *node = scriptClass("Node"), *leaf = scriptClass("Leaf");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(leaf, nullptr);
    // "super" in the description gives the exposed name "Node", not the native "ATNode", so the
    // superclass entry has to come earlier in the list.
    EXPECT_EQ(leaf->superclass, node);
    // A meta class stays a subclass of Class; only the instance side inherits.
    EXPECT_EQ(brindle_class_get_meta(leaf)->superclass, brindle_class_class);
    // Members of the superclass are found through the subclass.
    EXPECT_NE(bridge_property_lookup(leaf, "caption"), nullptr);
    EXPECT_EQ(app->classExposedNameByRealName("ATLeaf"_ns)->utf8(), "Leaf");
    // ATLeafVariant has no entry in the description, yet its real name still answers the exposed
    // name of ATLeaf.
    EXPECT_EQ(app->classExposedNameByRealName("ATLeafVariant"_ns)->utf8(), "Leaf");
    EXPECT_EQ(app->classByTag(100), ATNode::class_());
}

// ---- a script drives what the file exposed ----

class DescribedChain : public AppTest {
  protected:
    // Each test starts with a global "leaf" built by the script as Leaf("x"). The call passes two
    // arguments because the receiver slot, null here, counts as one. The user data has to be set
    // before this script runs, since constructing the object goes through the delegate.
    void SetUp() override {
        AppTest::SetUp();
        // The bridge finds the runtime delegate in the machine's user data.
        brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
        loadDescription(kChain);
        ASSERT_TRUE(reports().empty());
        ASSERT_EQ(outcome(".function main nparam=1 ntemp=3\n  LOADG r1, \"Leaf\"\n  LOADK r2, NULL\n"
                          "  LOADK r3, \"x\"\n  CALL r1, r1, 2\n  STOREG r1, \"leaf\"\n  RET r1\n.end\n"),
                  "Instance:ATLeaf");
    }
    // The machine's pointer to the application object is cleared before the base class tears down,
    // so the machine isn't left holding it during that work.
    void TearDown() override {
        brindle_vm_setdata(vm, nullptr);
        AppTest::TearDown();
    }
    // Gives the native object behind the script's "leaf", or null when the global is no instance
    // or wraps another class. Tests use it to confirm that a script's change reached the native
    // side.
    ATLeaf *leaf() {
        brindle_value_t v = global("leaf");
        return brindle_value_isinstance(v)
                   ? dynamic_cast<ATLeaf *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(v)->xdata))
                   : nullptr;
    }
    // Writes a property and returns what reading it back gives, since r3 is overwritten by the
    // LOAD. The key is quoted here but the value is pasted in as it stands, so a string must bring
    // its own quotes.
    std::string store(const std::string &key, const std::string &value) {
        return outcome(".function main nparam=1 nlocal=2 ntemp=2\n  LOADG r1, \"leaf\"\n  LOADK r2, \"" +
                       key + "\"\n  LOADK r3, " + value +
                       "\n  STORE r3, r1, r2\n  LOAD r3, r1, r2\n  RET r3\n.end\n");
    }
};

TEST_F(DescribedChain, ConstructsThroughTheInheritedInitialiser) {
    // Leaf describes no initialiser, so the one-argument constructor call is answered by the one
    // inherited from Node.
    ASSERT_NE(leaf(), nullptr);
    EXPECT_EQ(leaf()->title()->utf8(), "x");
    EXPECT_EQ(call("G:leaf", ".title", {}), "String:x");
    // The application object allocated the constructor's object for the bridge.
    ASSERT_FALSE(app->allocated.empty());
    EXPECT_EQ(app->allocated.back(), "ATLeaf");
}

TEST_F(DescribedChain, PropertiesReadAndWriteThroughTheirNativeKeys) {
    // "caption" is a second name for the native "title", so the write must show up in `title()`.
    EXPECT_EQ(store("caption", "\"renamed\""), "String:renamed");
    EXPECT_EQ(leaf()->title()->utf8(), "renamed");
    EXPECT_EQ(store("weight", "2.5"), "Float:2.5");
    EXPECT_EQ(leaf()->weight(), 2.5);
}

TEST_F(DescribedChain, MethodsTakeDefaultsForMissingArguments) {
    // With one argument given, the count falls back to its default of 2, so the title "x" is
    // joined twice as "x-x". An explicit 3 replaces the default.
    EXPECT_EQ(call("G:leaf", "repeat", {"\"-\""}), "String:x-x");
    EXPECT_EQ(call("G:leaf", "repeat", {"\"+\"", "3"}), "String:x+x+x");
}

TEST_F(DescribedChain, ObjectsOfTaggedClassesArriveAsInstancesOfTheirExposedClass) {
    EXPECT_EQ(call("G:leaf", "adoptParent", {"\"root\""}), "Instance:ATNode");
    // The outcome text shows the native identifier "ATNode", so the class pointer is compared as
    // well to prove that the instance belongs to the class exposed as Node.
    EXPECT_EQ(brindle_value_isinstance(result) ? BRINDLE_AS_INSTANCE(result)->instance_class : nullptr,
              scriptClass("Node"));
    EXPECT_EQ(leaf()->parent()->title()->utf8(), "root");
    EXPECT_EQ(call("G:leaf", ".parent", {}), "Instance:ATNode");
    EXPECT_EQ(
        outcome(".function main nparam=1 nlocal=1 ntemp=3\n  LOADG r1, \"leaf\"\n  LOADK r2, \"parent\"\n"
                "  LOAD r1, r1, r2\n  LOADK r2, \"caption\"\n  LOAD r1, r1, r2\n  RET r1\n.end\n"),
        "String:root");
    EXPECT_EQ(call("G:Node", "make", {"\"made\""}), "Instance:ATNode");
}

TEST_F(DescribedChain, ABridgedClassParameterTakesTheNativeObjectOfAnInstanceOfItsClass) {
    ASSERT_EQ(call("G:Node", "make", {"\"root\""}), "Instance:ATNode");
    // The result is stored as a global so that the next call can name it as "G:node". "attach" has
    // no result tag and therefore answers null.
    brindle_vm_setvalue(vm, "node", result);
    EXPECT_EQ(call("G:leaf", "attach", {"G:node"}), "Null:null");
    ASSERT_NE(leaf()->parent(), nullptr);
    EXPECT_EQ(leaf()->parent()->title()->utf8(), "root");
    // An instance of a subclass passes too.
    ASSERT_EQ(outcome(".function main nparam=1 ntemp=3\n  LOADG r1, \"Leaf\"\n  LOADK r2, NULL\n"
                      "  LOADK r3, \"other\"\n  CALL r1, r1, 2\n  STOREG r1, \"other\"\n  RET r1\n.end\n"),
              "Instance:ATLeaf");
    EXPECT_EQ(call("G:leaf", "attach", {"G:other"}), "Null:null");
    EXPECT_EQ(leaf()->parent()->title()->utf8(), "other");
}

TEST_F(DescribedChain, ABridgedClassParameterRefusesOtherValues) {
    // An instance of an unrelated class is reported by position, while values that are no instance
    // at all are reported as unconvertible. Tag 57 belongs to no numbered class, so even a
    // suitable leaf fails there. The last row passes a valid argument and fails only because the
    // delegate is gone.
    struct c {
        const char *method, *arg, *expect;
        bool delegate;
    } cases[] = {
        {"attach", "G:tool", "!Wrong parameter (position 1 of attach).", true},
        {"attach", "\"x\"", "!Unable to convert parameter x to ATNode in attach.", true},
        {"attach", "5", "!Unable to convert parameter 5 to ATNode in attach.", true},
        {"attach", "null", "!Unable to convert parameter null to ATNode in attach.", true},
        {"attachUnnumbered", "G:leaf", "!Unable to find class name for class tag 57", true},
        {"attach", "G:leaf", "!Delegate not set.", false},
    };
    for (const c &k : cases) {
        // A runtime error ends the machine: each case gets a new one.
        TearDown();
        // The test framework has already set up once and will tear down after the body, so tearing
        // down first and setting up second keeps the calls paired.
        SetUp();
        // Until it is stored in a global, the new tool is held only by native code, so collection
        // stays off to keep it from being freed in between.
        brindle_gc_setenabled(vm, false);
        ASSERT_NE(bridge_expose_class(vm, "ATTool"), nullptr);
        brindle_vm_setvalue(vm, "tool", bridge_objc2brindle_gcsafe(vm, ATTool::alloc().get(), 0));
        brindle_gc_setenabled(vm, true);
        // This must follow SetUp, which needs the delegate itself to construct the leaf.
        if (!k.delegate) brindle_vm_setdata(vm, nullptr);
        EXPECT_EQ(call("G:leaf", k.method, {k.arg}), k.expect) << k.method << " " << k.arg;
        EXPECT_EQ(leaf()->parent(), nullptr);
    }
}

TEST_F(AppTest, AnInitialiserAnsweringNilNamesTheExposedClass) {
    brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
    loadDescription(R"([{"type": "class", "name": "ATNode", "identifier": "Node",
        "function": [{"name": "initWithNothing:", "init": true, "params": [{"tag": 23}]}]}])");
    ASSERT_TRUE(reports().empty());
    // The error uses the exposed name "Node", while the allocation recorded below uses the native
    // name. That single entry also shows that the object was allocated before its initialiser
    // answered nil.
    EXPECT_EQ(outcome(".function main nparam=1 ntemp=3\n  LOADG r1, \"Node\"\n  LOADK r2, NULL\n"
                      "  LOADK r3, \"x\"\n  CALL r1, r1, 2\n  RET r1\n.end\n"),
              "!Unable to initialize object of type Node.");
    EXPECT_EQ(app->allocated, std::vector<std::string>{"ATNode"});
    brindle_vm_setdata(vm, nullptr);
}

TEST_F(DescribedChain, WrongArgumentsAreRuntimeErrors) {
    // Positions in the message count from 1, so the list is parameter 2. A wrong value that is
    // present raises an error and doesn't fall back to the default of 2.
    EXPECT_EQ(call("G:leaf", "repeat", {"\"-\"", "[1]"}),
              "!Unable to convert parameter 2 to Int (in repeat).");
}

} // namespace
