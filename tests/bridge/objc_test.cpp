// The script class ObjC: exposing native classes by name and calling any
// instance method of a bridged object by its selector text.
#include "bridge_test_util.h"

#include "brindle/brindle_value.h"
#include "platform/objc/ClassBuilder.h"

namespace {

// Exposed only through ObjC.register in these tests.
class BTGadget : public NSObject {
    PAVO_OBJC_CLASS(BTGadget, NSObject)
  public:
    BTGadget() = default;
    static void registerClass(pavo::objc::ClassBuilder<BTGadget> &b) {
        b.method("gadgetName", &BTGadget::gadgetName);
    }
    Ref<NSString> gadgetName() const { return NSString::fromUTF8("gadget"); }
};

} // namespace

PAVO_OBJC_REGISTER(BTGadget)

namespace {

class ObjCTest : public BridgeTest {
  protected:
    std::string send(const std::vector<std::string> &args) { return call("G:ObjC", "send", args); }
};

TEST_F(ObjCTest, IsAGlobalClassAfterTheBridgeIsInstalled) {
    brindle_value_t objc = global("ObjC");
    ASSERT_TRUE(brindle_value_isclass(objc));
    EXPECT_STREQ(BRINDLE_AS_CLASS(objc)->identifier, "ObjC");
    EXPECT_STREQ(brindle_class_get_meta(BRINDLE_AS_CLASS(objc))->identifier, "ObjC meta");
}

TEST_F(ObjCTest, RegisterAnswersTheSameClassTwiceWithoutBindingAgain) {
    ASSERT_FALSE(brindle_value_isclass(global("BTGadget")));
    ASSERT_EQ(call("G:ObjC", "register", {"\"BTGadget\""}), "Class:BTGadget");
    brindle_value_t first = result;
    ASSERT_TRUE(brindle_value_isclass(first));
    EXPECT_EQ(global("BTGadget").p, first.p);
    brindle_value_t *slot = brindle_class_lookup_cstring(BRINDLE_AS_CLASS(first), "gadgetName");
    ASSERT_NE(slot, nullptr);
    brindle_object_t *bound = slot->p;

    ASSERT_EQ(call("G:ObjC", "register", {"\"BTGadget\""}), "Class:BTGadget");
    EXPECT_EQ(result.p, first.p);
    EXPECT_EQ(brindle_class_lookup_cstring(BRINDLE_AS_CLASS(first), "gadgetName")->p, bound);

    // The registered class is usable at once.
    EXPECT_EQ(outcome(".function main nparam=1 nlocal=1 ntemp=3\n"
                      "  LOADG r1, \"BTGadget\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n"
                      "  LOADK r2, \"gadgetName\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n  CALL r2, r2, 1\n"
                      "  RET r2\n.end\n"),
              "String:gadget");
}

TEST_F(ObjCTest, RegisterFailures) {
    const struct {
        std::vector<std::string> args;
        const char *expect;
    } cases[] = {
        {{"\"NoSuchClass\""}, "!Unable to find class name NoSuchClass in Objective-C runtime"},
        {{"5"}, "!ObjC.register parameter must be a string with a class name"},
        {{}, "!ObjC.register parameter must be a string with a class name"},
        {{"null"}, "!ObjC.register parameter must be a string with a class name"},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(call("G:ObjC", "register", c.args), c.expect) << (c.args.empty() ? "()" : c.args[0]);
        EXPECT_TRUE(brindle_vm_isaborted(vm));
    }
}

TEST_F(ObjCTest, SendReachesSettersAndGetters) {
    EXPECT_EQ(send({"G:w", "\"setTitle:\"", "\"sent\""}), "Null:null");
    EXPECT_STREQ(widget->title()->UTF8String(), "sent");
    EXPECT_EQ(send({"G:w", "\"title\""}), "String:sent");
    EXPECT_EQ(send({"G:w", "\"add:to:\"", "4", "2"}), "Int:42");
    EXPECT_EQ(send({"G:w", "\"takeString:\"", "\"x\""}), "String:<x>");
    // Members the bridge binds under other names or not at all are reached by selector.
    EXPECT_EQ(send({"G:w", "\"kind\""}), "String:base");
    EXPECT_EQ(send({"G:w", "\"_hidden\""}), "String:hidden");
}

TEST_F(ObjCTest, SendWithoutTheArgumentPassesNull) {
    // An object parameter from the platform runtime's encodings has tag 17: null arrives as nil.
    EXPECT_EQ(send({"G:w", "\"setTitle:\""}), "Null:null");
    EXPECT_EQ(widget->title(), nullptr);
    EXPECT_EQ(send({"G:w", "\"takeInt:\""}), "Int:0");
}

TEST_F(ObjCTest, AnInitializerThroughSendAnswersItsObject) {
    std::string got = send({"G:w", "\"initWithTitle:\"", "\"again\""});
    EXPECT_EQ(got.rfind("Instance:", 0), 0u) << got;
    ASSERT_TRUE(brindle_value_isinstance(result));
    EXPECT_EQ(BRINDLE_AS_INSTANCE(result)->xdata, static_cast<void *>(widget.get()));
    EXPECT_STREQ(widget->title()->UTF8String(), "again");
}

TEST_F(ObjCTest, SendFailuresAndTheirMessages) {
    const struct {
        std::vector<std::string> args;
        const char *expect;
    } cases[] = {
        {{}, "!objc.exec 1st parameter must be an instance"},
        {{"G:BTWidget", "\"answer\""}, "!objc.exec 1st parameter must be an instance"},
        {{"\"w\"", "\"title\""}, "!objc.exec 1st parameter must be an instance"},
        {{"G:w"}, "!objc.exec 2nd parameter must be a string"},
        {{"G:w", "3"}, "!objc.exec 2nd parameter must be a string"},
        {{"G:p", "\"title\""}, "!objc.exec 1st parameter must be an objc object"},
        {{"G:w", "\"nothing\""}, "!objc object does not respond to given selector"},
        {{"G:w", "\"\""}, "!objc object does not respond to given selector"},
        // A class method is not an instance method of the target.
        {{"G:w", "\"answer\""}, "!objc object does not respond to given selector"},
        {{"G:w", "\"add:to:\"", "4"},
         "!Unable to call add:to: because of missing parameters (passed 1, required 2)"},
        // Failures of the call itself pass through unchanged.
        {{"G:w", "\"raise\""}, "!An error occurred while calling raise (refused)."},
        {{"G:w", "\"takeInt:\"", "[1]"}, "!Unable to convert parameter 1 to Int (in takeInt:)."},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        // A script instance without a native object.
        brindle_gc_setenabled(vm, false);
        brindle_class_t *plain = brindle_class_new_pair(vm, "Plain", nullptr, 0, 0);
        brindle_vm_setvalue(vm, "Plain", brindle_value_from_object(plain));
        brindle_vm_setvalue(vm, "p", brindle_value_from_object(brindle_instance_new(vm, plain)));
        brindle_gc_setenabled(vm, true);
        std::string call_text;
        for (const std::string &a : c.args)
            call_text += a + " ";
        EXPECT_EQ(send(c.args), c.expect) << call_text;
    }
}

TEST_F(ObjCTest, SendLeavesNothingBehind) {
    // Each call builds and frees its own record; repeated calls under the
    // sanitizers show neither leaks nor reuse of a freed invocation.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send({"G:w", "\"add:to:\"", std::to_string(i), "1"}), "Int:" + std::to_string(i * 10 + 1));
}

} // namespace
