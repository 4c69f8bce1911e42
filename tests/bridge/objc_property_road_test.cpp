// Script reads and writes of native properties: scalars of every kind on the
// short road through the accessor give what key-value coding gives, declared
// tags still rule the conversion, observers still hear every write, and
// accessors that raise still fail as runtime errors.
#include "bridge_test_util.h"

#include "platform/objc/ClassBuilder.h"

namespace {

class BTScalars : public NSObject {
    PAVO_OBJC_CLASS(BTScalars, NSObject)
  public:
    BTScalars() = default;
    static void registerClass(pavo::objc::ClassBuilder<BTScalars> &b) {
        b.ivarProperty("small", &BTScalars::small_, "N")
            .ivarProperty("wide", &BTScalars::wide_, "N")
            .ivarProperty("big", &BTScalars::big_, "N")
            .ivarProperty("ratio", &BTScalars::ratio_, "N")
            .ivarProperty("on", &BTScalars::on_, "N")
            .readonlyProperty("fragile", &BTScalars::fragile, "N")
            .method("level", &BTScalars::level)
            .method("setLevel:", &BTScalars::setLevel);
    }
    long long fragile() const { throw NSException(NSInvalidArgumentException, "broken"); }
    // An accessor pair without a declared property: only key-value coding announces its changes.
    double level() const { return level_; }
    void setLevel(double v) { level_ = v; }

    char small_ = 0;
    unsigned int wide_ = 0;
    long long big_ = 0;
    float ratio_ = 0;
    bool on_ = false;
    double level_ = 0;
};

class BTListener : public NSObject {
  public:
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *, NSDictionary *,
                                                        void *) override {
        heard += keyPath->utf8() + " ";
    }
    std::string heard;
};

} // namespace

PAVO_OBJC_REGISTER(BTScalars)

namespace {

class PropertyRoad : public BridgeTest {
  protected:
    Ref<BTScalars> scalars;
    void SetUp() override {
        BridgeTest::SetUp();
        brindle_gc_setenabled(vm, false);
        bridge_expose_class(vm, "BTScalars");
        scalars = BTScalars::alloc();
        brindle_vm_setvalue(vm, "s", bridge_objc2brindle_gcsafe(vm, scalars, 0));
        brindle_gc_setenabled(vm, true);
    }
};

TEST_F(PropertyRoad, ScalarsOfEveryKindBothWays) {
    const struct {
        const char *key, *value, *expect;
    } cases[] = {
        {"small", "-1", "Int:-1"},
        {"small", "300", "Int:44"},
        {"wide", "-1", "Int:4294967295"},
        {"big", "0x7FFFFFFFFFFF", "Int:140737488355327"},
        {"ratio", "0.5", "Float:0.5"},
        {"on", "true", "Bool:true"},
        {"level", "2.25", "Float:2.25"},
        // Other kinds of script values take the general road and convert as before.
        {"big", "\"12\"", "Int:12"},
        {"big", "2.9", "Int:2"},
        {"ratio", "3", "Float:3"},
        {"on", "1", "Bool:true"},
        {"big", "null", "Int:0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(store("G:s", c.key, c.value), c.expect) << c.key << " = " << c.value;
    EXPECT_EQ(scalars->big_, 0);
    EXPECT_EQ(scalars->level_, 2.25);
}

TEST_F(PropertyRoad, ADeclaredTagRulesOverTheAccessorsType) {
    brindle_class_t *c = BRINDLE_AS_CLASS(global("BTScalars"));
    bridge_bind_property(c, "big", bridge_property_record_new(11, nullptr), false); // as a double
    scalars->big_ = 7;
    EXPECT_EQ(call("G:s", ".big", {}), "Float:7");
    EXPECT_EQ(store("G:s", "big", "5"), "Float:5");
    EXPECT_EQ(scalars->big_, 5);
}

TEST_F(PropertyRoad, ObserversHearWritesOfEveryKindOfSetter) {
    Ref<BTListener> listener = Ref<BTListener>::adopt(new BTListener());
    scalars->addObserver_forKeyPath_options_context(listener, NSString::fromUTF8("level"),
                                                    NSKeyValueObservingOptionNew, nullptr);
    scalars->addObserver_forKeyPath_options_context(listener, NSString::fromUTF8("big"),
                                                    NSKeyValueObservingOptionNew, nullptr);
    EXPECT_EQ(store("G:s", "level", "1.5"), "Float:1.5");
    EXPECT_EQ(store("G:s", "big", "3"), "Int:3");
    EXPECT_EQ(listener->heard, "level big ");
    scalars->removeObserver_forKeyPath(listener, NSString::fromUTF8("level"));
    scalars->removeObserver_forKeyPath(listener, NSString::fromUTF8("big"));
}

TEST_F(PropertyRoad, AGetterThatRaisesIsARuntimeError) {
    for (int i = 0; i < 2; ++i) { // the second machine's read finds the accessor already known
        TearDown();
        SetUp();
        EXPECT_EQ(call("G:s", ".fragile", {}), "!An error occurred while reading key fragile (broken).");
    }
}

TEST_F(PropertyRoad, ClassesShareNoAccessors) {
    // The same key on another class reaches that class's own accessor.
    EXPECT_EQ(store("G:w", "count", "4"), "Int:4");
    EXPECT_EQ(store("G:s", "count", "1").rfind("!", 0), 0u);
    TearDown();
    SetUp();
    EXPECT_EQ(store("G:s", "big", "9"), "Int:9");
}

TEST_F(PropertyRoad, ACallKeepsNoObjectOfItsArguments) {
    // Method records keep their invocation between calls, but nothing that passed through it:
    // the array made for the list argument holds the native object only during the call.
    const char *program =
        ".function main nparam=1 nlocal=2 ntemp=4\n"
        "  LOADG r1, \"w\"\n  LOADK r2, \"takeArray\"\n  LOAD r3, r1, r2\n  MOVE r4, r1\n"
        "  LISTNEW r5, 1\n  LOADG r6, \"s\"\n  SETLIST r5, 1\n  CALL r3, r3, 2\n  RET r3\n.end\n";
    uint32_t before = scalars->retainCount();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(outcome(program), "Int:101");
    EXPECT_EQ(scalars->retainCount(), before);
    EXPECT_EQ(call("G:w", "add", {"4", "2"}), "Int:42");
}

} // namespace
