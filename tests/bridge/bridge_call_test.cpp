// Method calls through the bridge: every parameter tag, results, argument
// counts and defaults, and wrong kinds of arguments as runtime errors.
#include "bridge_test_util.h"

#include "kit/PAVOGeometry.h"
#include "platform/foundation/NSNull.h"

namespace {

struct call_case {
    const char *method;
    // Operands as the test program writes them: "12" is an Int, "\"12\"" a String, "G:w" the
    // global w and "@f" a function nested in the program.
    std::vector<std::string> args;
    const char *expect; // "Kind:text", a prefix ending in '*', or "!" and the error
};

// The search starts and ends at position 0, so a trailing '*' makes a prefix test: "Instance:*"
// accepts whatever instance text follows. The emptiness check comes first because back() on an
// empty string is undefined.
bool matches(const std::string &got, const std::string &want) {
    if (!want.empty() && want.back() == '*') return got.rfind(want.substr(0, want.size() - 1), 0) == 0;
    return got == want;
}

class BridgeCall : public BridgeTest {
  protected:
    void check(const std::vector<call_case> &cases) {
        for (const call_case &c : cases) {
            // The framework has already run SetUp before the test body, so each case tears that
            // down and sets up again. The last SetUp is paired with the framework's own TearDown.
            TearDown();
            SetUp();
            std::string got = call("G:w", c.method, c.args);
            EXPECT_TRUE(matches(got, c.expect)) << c.method << ": " << got << " (wanted " << c.expect << ")";
        }
    }
};

TEST_F(BridgeCall, EveryScalarParameterTag) {
    // Narrowing keeps the low bits: 300 - 256 = 44 for the char, 70000 - 65536 = 4464 for the
    // short, and -1 becomes 255, 65535 or 4294967295 by unsigned width. takeBool answers the
    // opposite of its argument, and add answers first * 10 + second, so swapped arguments would
    // show as 24 instead of 42.
    check({
        {"takeChar", {"300"}, "Int:44"},
        {"takeShort", {"70000"}, "Int:4464"},
        {"takeInt", {"-5"}, "Int:-5"},
        {"takeInt", {"\"12\""}, "Int:12"},
        {"takeInt", {"2.9"}, "Int:2"},
        {"takeLongLong", {"0x7FFFFFFFFF"}, "Int:549755813887"},
        {"takeUChar", {"-1"}, "Int:255"},
        {"takeUShort", {"-1"}, "Int:65535"},
        {"takeUInt", {"-1"}, "Int:4294967295"},
        {"takeULongLong", {"5"}, "Int:5"},
        {"takeFloat", {"0.5"}, "Float:0.5"},
        {"takeDouble", {"3"}, "Float:3"},
        {"takeBool", {"true"}, "Bool:false"},
        {"takeBool", {"0"}, "Bool:true"},
        {"add", {"4", "2"}, "Int:42"},
        {"minusOne", {}, "Int:-1"},
        {"allOnes", {}, "Int:4294967295"},
    });
}

TEST_F(BridgeCall, ObjectParametersFromThePlatformRuntimeAreAnyObject) {
    // Method encodings name no class, so object parameters take tag 17 and
    // the runtime checks the class on arrival.
    check({
        {"takeNumber", {"7"}, "Int:7"},
        {"takeNumber", {"2.5"}, "Float:2.5"},
        {"takeString", {"\"a\""}, "String:<a>"},
        {"takeString", {"null"}, "String:nil"},
        {"takeString", {"5"}, "!An error occurred while calling takeString: (*"},
        {"takeArray", {"null"}, "Int:0"},
        {"takeArray", {"\"x\""}, "!An error occurred while calling takeArray: (*"},
        {"takeObject", {"\"text\""}, "String:text"},
        {"takeObject", {"G:w"}, "Instance:*"},
        {"sibling", {}, "Instance:*"},
        // Structure parameters have no tag from the platform runtime.
        {"takePoint",
         {"null"},
         "!Unable to pass parameter 1 of takePoint:: its type cannot cross the bridge."},
    });
}

TEST_F(BridgeCall, DeclaredObjectAndStructureTags) {
    struct decl {
        const char *name, *selector;
        bridge_type_tag arg, ret;
        std::vector<std::string> args;
        const char *expect;
    };
    // The same native methods behave differently once a tag is declared. Under tag 23 null becomes
    // the text "null" and a missing argument does too, where tag 17 gave nil. Under tag 24 a lone
    // String is accepted for takeArray, which tag 17 refuses. Text that describes a structure is
    // parsed, and null or a plain number gives the zero structure. takePoint doubles its point, so
    // {2, 4} shows that the native method received {1, 2}.
    const std::vector<decl> cases = {
        {"s", "takeString:", 23, 23, {"5"}, "String:<5>"},
        {"s", "takeString:", 23, 23, {"null"}, "String:<null>"},
        {"s", "takeString:", 23, 23, {}, "String:<null>"},
        {"n", "takeNumber:", 22, 22, {"\"12\""}, "Int:12"},
        {"a", "takeArray:", 24, 9, {"\"x\""}, "Int:100"},
        {"a", "takeArray:", 24, 9, {"null"}, "Int:0"},
        {"d", "takeDictionary:", 25, 25, {"\"x\""}, "Map:[]"},
        {"p", "takePoint:", 28, 28, {"\"{1, 2}\""}, "Instance:{2, 4}"},
        {"p", "takePoint:", 28, 28, {"null"}, "Instance:{0, 0}"},
        {"p", "takePoint:", 28, 28, {"3"}, "Instance:{0, 0}"},
        {"r", "takeRect:", 29, 29, {"\"{{1, 2}, {3, 4}}\""}, "Instance:{{1, 2}, {3, 4}}"},
        {"z", "takeSize:", 30, 30, {"\"{5, 6}\""}, "Instance:{5, 6}"},
        {"i", "takeInsets:", 31, 31, {"\"{1, 2, 3, 4}\""}, "Instance:{1, 2, 3, 4}"},
        {"o", "takeOffset:", 32, 32, {"\"{7, 8}\""}, "Instance:{7, 8}"},
        // A rectangle where a point is wanted gives the zero point.
        {"p", "takePoint:", 28, 28, {"G:rect"}, "Instance:{0, 0}"},
    };
    for (const decl &c : cases) {
        TearDown();
        SetUp();
        // Collection stays off until the record is bound and the rectangle is stored as a global,
        // since before that nothing in the machine refers to them.
        brindle_gc_setenabled(vm, false);
        objc_bridge_func *r = bridge_method_record_new(SEL(c.selector), c.name, 1, c.ret);
        // The count of 1 given above covers script parameters only, and argtags is indexed from 0
        // without the receiver.
        r->argtags[0] = c.arg;
        bridge_bind_method(widget_class, c.name, r);
        Ref<PAVORect> rect = PAVORect::alloc();
        rect->initWithX_y_width_height(1, 2, 3, 4);
        // The global is made for every case because SetUp gives each one a new fixture, though
        // only the last case reads it.
        brindle_vm_setvalue(vm, "rect", bridge_objc2brindle_gcsafe(vm, rect, 29));
        brindle_gc_setenabled(vm, true);
        std::string got = call("G:w", c.name, c.args);
        EXPECT_TRUE(matches(got, c.expect)) << c.selector << ": " << got << " (wanted " << c.expect << ")";
    }
}

TEST_F(BridgeCall, RangesCrossAsLocationAndLength) {
    brindle_gc_setenabled(vm, false);
    objc_bridge_func *rec = bridge_method_record_new(SEL("takeRange:"), nullptr, 1, 33);
    rec->argtags[0] = 33;
    bridge_bind_method(widget_class, "takeRange", rec);
    brindle_gc_setenabled(vm, true);
    std::string nested = ".range r 3 5\n";
    // r3 holds the method, r4 the receiver and r5 the range constant. The count of 2 in CALL
    // includes the receiver, unlike the record's parameter count of 1.
    std::string p = ".function main nparam=1 nlocal=2 ntemp=4\n" + nested +
                    "  LOADG r1, \"w\"\n  LOADK r2, \"takeRange\"\n  LOAD r3, r1, r2\n  MOVE r4, r1\n"
                    "  LOADK r5, @r\n  CALL r3, r3, 2\n  RET r3\n.end\n";
    EXPECT_EQ(outcome(p), "Range:3...5");
}

TEST_F(BridgeCall, WrongArgumentsAreRuntimeErrorsNeverCrashes) {
    // Parameters are numbered from 1 in the messages, and the passed and required counts leave out
    // the receiver. [1] fails during conversion, before the native method is reached. The String
    // for takeDictionary passes conversion as any object and is refused only on arrival, whereas a
    // declared tag 25 turns the same String into an empty dictionary.
    check({
        {"takeInt", {"[1]"}, "!Unable to convert parameter 1 to Int (in takeInt:)."},
        {"takeDouble", {"[1]"}, "!Unable to convert parameter 1 to Float (in takeDouble:)."},
        {"add", {"1"}, "!Unable to call add:to: because of missing parameters (passed 1, required 2)"},
        {"raise", {}, "!An error occurred while calling raise (refused)."},
        // A string where the native method wants a dictionary: the runtime refuses the kind.
        {"takeDictionary", {"\"x\""}, "!An error occurred while calling takeDictionary: (*"},
        {"takeData", {"\"not data\""}, "!An error occurred while calling takeData: (*"},
    });
}

TEST_F(BridgeCall, ObjectOfTheWrongClassIsRefusedByTheRuntime) {
    // The description file may declare any tag: a parameter declared as
    // "any object" still reaches a method typed for NSData only when it is one.
    brindle_gc_setenabled(vm, false);
    objc_bridge_func *r = bridge_method_record_new(SEL("takeData:"), "takeAny", 1, 27);
    r->argtags[0] = 17;
    bridge_bind_method(widget_class, "takeAny", r);
    brindle_gc_setenabled(vm, true);
    std::string got = call("G:w", "takeAny", {"\"str\""});
    // Only the start is compared: the message carries the bound name takeAny, not the selector,
    // and the reason in brackets is left open.
    EXPECT_EQ(got.rfind("!An error occurred while calling takeAny (", 0), 0u) << got;
}

TEST_F(BridgeCall, PointerParametersOnlyGetWhatTheBridgeMade) {
    // The binding belongs to the current fixture, so this has to run again after each TearDown and
    // SetUp. The lambda captures by reference and therefore uses the new vm and widget_class.
    auto bind = [&](const char *name, bridge_type_tag tag) {
        brindle_gc_setenabled(vm, false);
        objc_bridge_func *r = bridge_method_record_new(SEL("takePointer:"), name, 1, 5);
        r->argtags[0] = tag;
        bridge_bind_method(widget_class, name, r);
        brindle_gc_setenabled(vm, true);
    };
    bind("raw", 14);
    // A non-null marker is stored first, so finding nullptr afterwards proves that the native
    // method ran and was given null, not that it was never called.
    BTWidget::lastPointer = reinterpret_cast<void *>(1);
    EXPECT_EQ(call("G:w", "raw", {"null"}), "Int:0");
    EXPECT_EQ(BTWidget::lastPointer, nullptr);
    TearDown();
    SetUp();
    bind("raw", 14);
    // An integer is never taken for an address.
    EXPECT_EQ(call("G:w", "raw", {"4096"}), "!Unable to convert parameter 1 to Pointer (in raw).");
    TearDown();
    SetUp();
    bind("ref", 40);
    // Tag 40 differs from tag 14 here: an integer is passed as null instead of raising an error. A
    // script object is passed as the machine's own object pointer, which is why lastPointer equals
    // the p of the global and not the native widget.
    EXPECT_EQ(call("G:w", "ref", {"12345"}), "Int:0");
    EXPECT_EQ(call("G:w", "ref", {"G:w"}), "Int:1");
    EXPECT_EQ(BTWidget::lastPointer, global("w").p);
}

TEST_F(BridgeCall, DefaultsFillMissingAndUndefinedArguments) {
    brindle_gc_setenabled(vm, false);
    objc_bridge_func *r = bridge_method_record_new(SEL("add:to:"), "addd", 2, 5);
    r->argtags[0] = r->argtags[1] = 5;
    // The index counts from 0, so this is the default of the second parameter only. With 3 as the
    // first argument the answer is 3 * 10 + 5 = 35.
    objc_bridge_func_set_argvalue(r, NSNumber::numberWithInt(5), 1);
    bridge_bind_method(widget_class, "addd", r);
    objc_bridge_func *s = bridge_method_record_new(SEL("takeString:"), "nulls", 1, 23);
    s->argtags[0] = 23;
    // An NSNull default reaches the method as nil, although a script null under the same tag 23
    // arrives as the text "null".
    objc_bridge_func_set_argvalue(s, NSNull::null(), 0);
    bridge_bind_method(widget_class, "nulls", s);
    brindle_gc_setenabled(vm, true);
    EXPECT_EQ(call("G:w", "addd", {"3", "UNDEFINED"}), "Int:35");
    EXPECT_EQ(call("G:w", "nulls", {}), "String:nil");
    EXPECT_EQ(call("G:w", "addd", {"3"}), "Int:35");
    // An undefined argument still counts as passed, so the message says 2 of 2. The call fails
    // because the first parameter has no default to take its place.
    EXPECT_EQ(call("G:w", "addd", {"UNDEFINED", "1"}),
              "!Unable to call addd because of missing parameters (passed 2, required 2)");
}

TEST_F(BridgeCall, ClosureParametersPassTheClosureOrNothing) {
    brindle_gc_setenabled(vm, false);
    objc_bridge_func *r = bridge_method_record_new(SEL("takePointer:"), "cb", 1, 5);
    r->argtags[0] = 41;
    bridge_bind_method(widget_class, "cb", r);
    brindle_gc_setenabled(vm, true);
    std::string nested = ".function f nparam=1\n  RET0\n.end\n";
    // takePointer answers 1 for a non-null pointer, which here is the closure itself. null is
    // passed on as no closure, while another kind such as 3 is an error, unlike under tag 40.
    EXPECT_EQ(call("G:w", "cb", {"@f"}, nested), "Int:1");
    EXPECT_EQ(call("G:w", "cb", {"null"}), "Int:0");
    EXPECT_EQ(call("G:w", "cb", {"3"}), "!Unable to convert parameter 1 to Closure (in cb).");
}

TEST_F(BridgeCall, UnpassableTagsFailAsRuntimeErrors) {
    brindle_gc_setenabled(vm, false);
    objc_bridge_func *r = bridge_method_record_new(SEL("takeInt:"), "odd", 1, 5);
    // Tag 15 is what the encoding r* gives, and no script value can be passed for it.
    r->argtags[0] = 15;
    bridge_bind_method(widget_class, "odd", r);
    brindle_gc_setenabled(vm, true);
    // Only the '!' that marks an error is compared, so the wording may change. substr on an empty
    // result gives an empty string, which fails the check without throwing.
    EXPECT_EQ(call("G:w", "odd", {"1"}).substr(0, 1), "!");
}

TEST_F(BridgeCall, MissingTargetAndMissingSelector) {
    brindle_gc_setenabled(vm, false);
    // With no name given, the record's messages use the selector in its place, so noSuchMethod
    // appears twice below and the bound name "nope" does not appear.
    objc_bridge_func *r = bridge_method_record_new(SEL("noSuchMethod"), nullptr, 0, 1);
    bridge_bind_method(widget_class, "nope", r);
    brindle_gc_setenabled(vm, true);
    EXPECT_EQ(
        call("G:w", "nope", {}),
        "!Unable to process bridge request because signature for method noSuchMethod (selector noSuchMethod) "
        "cannot be build.");
    // args[0] is the receiver, counted in the 1 passed below. An Int has no native object behind
    // it, so the call must return false before any method lookup can matter.
    brindle_value_t args[1] = {brindle_value_from_int(1)};
    EXPECT_FALSE(bridge_execute(vm, r, args[0], args, 1, 0));
}

} // namespace
