// Native calls on the short road (a record's invocation kept from call to
// call, scalars set without a conversion, the method found once per receiver
// class) against the plain forms they stand for: a record's first call, a
// scalar that takes the general conversion, a method list as it is now.
#include "bridge_test_util.h"

#include "bridge/bridge_closure_value.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bridge_call_road_test {

class BRMeter : public NSObject {
    PAVO_OBJC_CLASS(BRMeter, NSObject)
  public:
    BRMeter() = default;
    static void registerClass(pavo::objc::ClassBuilder<BRMeter> &b) {
        b.method("scaled:by:", &BRMeter::scaled_by)
            .method("hold:times:", &BRMeter::hold_times)
            .property("level", &BRMeter::level, &BRMeter::setLevel, "N");
    }
    long long scaled_by(long long a, long long b) { return a * 10 + b; }
    long long hold_times(NSObject *, long long n) { return n; }
    double level() const { return level_; }
    void setLevel(double v) { level_ = v; }
    double level_ = 0;
};

// The selector again, answered by a method of its own with the same types.
class BRFineMeter : public BRMeter {
    PAVO_OBJC_CLASS(BRFineMeter, BRMeter)
  public:
    BRFineMeter() = default;
    static void registerClass(pavo::objc::ClassBuilder<BRFineMeter> &b) {
        b.method("scaled:by:", &BRFineMeter::fine);
    }
    long long fine(long long a, long long b) { return a * 100 + b; }
};

// The selector again, with other types.
class BROddMeter : public BRMeter {
    PAVO_OBJC_CLASS(BROddMeter, BRMeter)
  public:
    BROddMeter() = default;
    static void registerClass(pavo::objc::ClassBuilder<BROddMeter> &b) {
        b.method("scaled:by:", &BROddMeter::odd);
    }
    double odd(double a, double b) { return a + b; }
};

// Registers nothing: what it answers is inherited, or added by a test.
class BRLateMeter : public BRMeter {
    PAVO_OBJC_CLASS(BRLateMeter, BRMeter)
  public:
    BRLateMeter() = default;
};

PAVO_OBJC_REGISTER(BRMeter)
PAVO_OBJC_REGISTER(BRFineMeter)
PAVO_OBJC_REGISTER(BROddMeter)
PAVO_OBJC_REGISTER(BRLateMeter)

using pavo::objc::MethodRecord;

// Puts a class's own methods back as they were when the test ends.
class MethodsRestored {
  public:
    explicit MethodsRestored(Class cls) : cls_(cls), saved_(cls->methods()) {}
    ~MethodsRestored() {
        for (const MethodRecord &m : saved_)
            pavo::objc::addMethodRecord(cls_, m);
    }

  private:
    Class cls_;
    std::vector<MethodRecord> saved_;
};

MethodRecord with_imp(Class cls, const char *selector, pavo::objc::Imp imp) {
    MethodRecord m = *cls->ownMethod(SEL(selector));
    m.imp = std::move(imp);
    return m;
}

class CallRoad : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        brindle_gc_setenabled(vm, false);
        for (const char *name : {"BRMeter", "BRFineMeter", "BROddMeter", "BRLateMeter"})
            bridge_expose_class(vm, name);
        meters = {BRMeter::alloc(), BRFineMeter::alloc(), BROddMeter::alloc(), BRLateMeter::alloc()};
        const char *globals[] = {"m", "fine", "odd", "late"};
        for (size_t i = 0; i < meters.size(); ++i)
            brindle_vm_setvalue(vm, globals[i], bridge_objc2brindle_gcsafe(vm, meters[i], 0));
        brindle_gc_setenabled(vm, true);
    }

    // The method record bound under `name` for the instance in `global`.
    objc_bridge_func *record(const char *global, const char *name) {
        brindle_value_t *member =
            brindle_class_lookup_cstring(brindle_value_getclass(this->global(global)), name);
        if (!member || !brindle_value_isclosure(*member)) return nullptr;
        return static_cast<objc_bridge_func *>(BRINDLE_AS_CLOSURE(*member)->f->xdata);
    }

    // A call of record r on receiver through the machine's bridge callback, as
    // the interpreter makes it; a failed call leaves the machine running, so
    // one record can be called again after an error.
    std::string direct(objc_bridge_func *r, brindle_value_t receiver, std::vector<brindle_value_t> args) {
        args.insert(args.begin(), receiver);
        brindle_gc_setenabled(vm, false);
        bool ok = bridge_execute(vm, r, receiver, args.data(), int16_t(args.size()), BRINDLE_FIBER_REGISTER);
        brindle_value_t result = brindle_vm_result(vm);
        brindle_gc_setenabled(vm, true);
        brindle_fiber_t *fiber = brindle_vm_fiber(vm);
        if (ok) return describe(result);
        std::string error = fiber->error ? fiber->error : "";
        free(fiber->error);
        fiber->error = nullptr;
        return "!" + error;
    }

    brindle_value_t text(const char *t) {
        brindle_gc_setenabled(vm, false);
        brindle_value_t v = bridge_objc2brindle_gcsafe(vm, NSString::fromUTF8(t), 23);
        brindle_vm_setvalue(vm, "text", v); // held for the next call
        brindle_gc_setenabled(vm, true);
        return v;
    }

    std::vector<Ref<BRMeter>> meters;
};

TEST_F(CallRoad, EachCallReachesTheMethodTheReceiverHasNow) {
    // One record (m's "scaled") with receivers of other classes, while the
    // method lists change between calls: a call finds what a first call would.
    Class meter = BRMeter::class_(), late = BRLateMeter::class_();
    MethodsRestored restore_meter(meter), restore_late(late);
    const MethodRecord original = *meter->ownMethod(SEL("scaled:by:"));
    auto difference = [](NSObject *, NSInvocation &inv) {
        inv.setReturnValue(inv.getArgument<long long>(2) - inv.getArgument<long long>(3));
    };
    auto thousands = [](NSObject *, NSInvocation &inv) {
        inv.setReturnValue(inv.getArgument<long long>(2) * 1000 + inv.getArgument<long long>(3));
    };
    const std::string odd_error = "!An error occurred while calling scaled:by: (signature of -[BROddMeter "
                                  "scaled:by:] is 'q@:qq' but the method's is 'd@:dd').";
    const struct {
        std::function<void()> change; // before the call, when set
        const char *receiver, *expect;
    } steps[] = {
        {nullptr, "m", "Int:42"},
        {nullptr, "fine", "Int:402"},
        {nullptr, "m", "Int:42"},
        {nullptr, "odd", odd_error.c_str()},
        {nullptr, "odd", odd_error.c_str()},
        {nullptr, "m", "Int:42"},
        {nullptr, "late", "Int:42"},
        // A subclass gains its own method after its inherited one was called.
        {[&] { pavo::objc::addMethodRecord(late, with_imp(meter, "scaled:by:", difference)); }, "late",
         "Int:2"},
        {nullptr, "m", "Int:42"},
        // The class replaces the method its receivers already reached.
        {[&] { pavo::objc::addMethodRecord(meter, with_imp(meter, "scaled:by:", thousands)); }, "m",
         "Int:4002"},
        {nullptr, "late", "Int:2"},
        {nullptr, "fine", "Int:402"},
        // A method that sets no result answers zero, not the last call's result.
        {[&] {
             pavo::objc::addMethodRecord(meter,
                                         with_imp(meter, "scaled:by:", [](NSObject *, NSInvocation &) {}));
         },
         "m", "Int:0"},
    };
    objc_bridge_func *scaled = record("m", "scaled");
    ASSERT_TRUE(scaled);
    int i = 0;
    for (const auto &s : steps) {
        if (s.change) s.change();
        EXPECT_EQ(direct(scaled, global(s.receiver), {brindle_value_from_int(4), brindle_value_from_int(2)}),
                  s.expect)
            << "step " << i;
        ++i;
    }
    // The late class's own method behaves as the inherited one again, for a repeated run.
    pavo::objc::addMethodRecord(late, original);
}

TEST_F(CallRoad, AccessorsChangedAfterTheirFirstUseAreTheOnesUsed) {
    // Reads and writes through the callbacks with one key text, as one
    // instruction of a running program makes them, around changes of the
    // accessors they found.
    Class meter = BRMeter::class_();
    MethodsRestored restore(meter);
    brindle_value_t m = global("m");
    objc_bridge_property *level = bridge_property_lookup(brindle_value_getclass(m), "level");
    ASSERT_TRUE(level);
    static const char key[] = "level";
    auto write = [&](double v) { return bridge_setvalue(vm, level, m, key, brindle_value_from_float(v)); };
    auto read = [&] {
        EXPECT_TRUE(bridge_getvalue(vm, level, m, key, BRINDLE_FIBER_REGISTER));
        return describe(brindle_vm_result(vm));
    };
    EXPECT_TRUE(write(1.5));
    EXPECT_EQ(read(), "Float:1.5");
    pavo::objc::addMethodRecord(meter, with_imp(meter, "setLevel:", [](NSObject *self, NSInvocation &inv) {
                                    static_cast<BRMeter *>(self)->level_ = inv.getArgument<double>(2) * 2;
                                }));
    EXPECT_TRUE(write(1.5));
    EXPECT_EQ(read(), "Float:3");
    pavo::objc::addMethodRecord(meter, with_imp(meter, "level", [](NSObject *self, NSInvocation &inv) {
                                    inv.setReturnValue(static_cast<BRMeter *>(self)->level_ + 1);
                                }));
    EXPECT_EQ(read(), "Float:4");
    EXPECT_EQ(meters[0]->level_, 3);
}

TEST_F(CallRoad, ScalarsOfTheirTagsOwnKindConvertAsTheGeneralRoadDoes) {
    // A value of the kind its tag converts to is set without the conversion;
    // the same number as a String takes the conversion. Both must give the
    // same answer or the same error, on a record's first call and after,
    // whatever the native slot's kind (the tags of a description file need
    // not agree with it).
    const char *selectors[] = {
        "takeChar:", "takeShort:",     "takeInt:",   "takeLongLong:", "takeUChar:", "takeUShort:",
        "takeUInt:", "takeULongLong:", "takeFloat:", "takeDouble:",   "takeBool:",  "takeString:"};
    const struct {
        std::vector<bridge_type_tag> tags;
        std::vector<std::pair<brindle_value_t, const char *>> values; // the plain value, as text
    } kinds[] = {
        {{2, 3, 4, 5, 6, 7, 8, 9, 20, 21},
         {{brindle_value_from_int(-1), "-1"},
          {brindle_value_from_int(300), "300"},
          {brindle_value_from_int(70000), "70000"},
          {brindle_value_from_int(8589934591), "8589934591"}}},
        {{10, 11}, {{brindle_value_from_float(2.75), "2.75"}, {brindle_value_from_float(-0.1), "-0.1"}}},
        {{13}, {{brindle_value_from_bool(true), "true"}, {brindle_value_from_bool(false), "false"}}},
    };
    std::map<std::pair<bridge_type_tag, std::string>, std::string> names;
    brindle_value_t receiver = global("w");
    for (const auto &kind : kinds)
        for (bridge_type_tag tag : kind.tags)
            for (const char *selector : selectors) {
                std::string name = "m" + std::to_string(names.size());
                names[{tag, selector}] = name;
                // The result by the method's own return type, as exposure binds it.
                std::string ret = BTWidget::class_()->lookupMethod(SEL(selector))->types.substr(0, 1);
                brindle_gc_setenabled(vm, false);
                objc_bridge_func *r = bridge_method_record_new(SEL(selector), name.c_str(), 1,
                                                               bridge_type_tag_from_encoding(ret.c_str()));
                r->argtags[0] = tag;
                bridge_bind_method(widget_class, name.c_str(), r);
                brindle_gc_setenabled(vm, true);
                for (const auto &[plain, number] : kind.values) {
                    std::string general = direct(r, receiver, {text(number)});
                    for (int round = 0; round < 2; ++round)
                        EXPECT_EQ(direct(r, receiver, {plain}), general)
                            << selector << " tag " << tag << " value " << number << " round " << round;
                    EXPECT_EQ(direct(r, receiver, {text(number)}), general) << selector << " tag " << tag;
                }
            }
    // Through the interpreter: both roads narrow as the tags and then the
    // slots say, and refuse a slot of another kind.
    EXPECT_EQ(call("G:w", names[{2, "takeShort:"}], {"70000"}), "Int:112");
    EXPECT_EQ(call("G:w", names[{5, "takeShort:"}], {"70000"}), "Int:4464");
    EXPECT_EQ(call("G:w", names[{5, "takeUInt:"}], {"-1"}), "Int:4294967295");
    EXPECT_EQ(call("G:w", names[{10, "takeDouble:"}], {"-0.1"}),
              describe(brindle_value_from_float(double(-0.1f))));
    EXPECT_EQ(call("G:w", names[{13, "takeInt:"}], {"true"}), "Int:1");
    const std::string &refused = names[{5, "takeString:"}];
    EXPECT_EQ(call("G:w", refused, {"1"}).rfind("!An error occurred while calling " + refused + " (", 0), 0u);
}

TEST_F(CallRoad, ACallInsideACallOfTheSameRecordHasItsOwnArguments) {
    // The native method runs a script closure that calls the same record
    // again, then reads its own arguments: they must still be its own.
    static brindle_vm *machine = nullptr;
    machine = vm;
    Class meter = BRMeter::class_();
    MethodsRestored restore(meter);
    pavo::objc::addMethodRecord(
        meter,
        MethodRecord{SEL("nest:depth:"), "q@:^{brindle_closure_s=}q", [](NSObject *, NSInvocation &inv) {
                         auto *f = bridge_closure_or_null(inv.getArgument<brindle_closure_t *>(2));
                         long long depth = inv.getArgument<long long>(3), inner = 0;
                         if (depth > 0 && f) {
                             brindle_value_t arg = brindle_value_from_int(depth - 1);
                             if (brindle_vm_runclosure(machine, f, brindle_value_from_null(), &arg, 1))
                                 inner = brindle_vm_result(machine).n;
                         }
                         inv.setReturnValue(inner * 10 + inv.getArgument<long long>(3));
                     }});
    brindle_gc_setenabled(vm, false);
    objc_bridge_func *r = bridge_method_record_new(SEL("nest:depth:"), "nest", 2, 5);
    r->argtags[0] = 40;
    r->argtags[1] = 5;
    bridge_bind_method(BRINDLE_AS_CLASS(global("BRMeter")), "nest", r);
    brindle_gc_setenabled(vm, true);
    // f(n) answers m.nest(f, n); each level answers inner * 10 + its own depth.
    const char *program = ".function main nparam=1 ntemp=6\n"
                          ".function f nparam=2 ntemp=5\n"
                          "  LOADG r2, \"m\"\n  LOADK r3, \"nest\"\n  LOAD r3, r2, r3\n  MOVE r4, r2\n"
                          "  LOADG r5, \"f\"\n  MOVE r6, r1\n  CALL r3, r3, 3\n  RET r3\n.end\n"
                          "  CLOSURE r1, @f\n  STOREG r1, \"f\"\n"
                          "  LOADG r2, \"m\"\n  LOADK r3, \"nest\"\n  LOAD r3, r2, r3\n  MOVE r4, r2\n"
                          "  MOVE r5, r1\n  LOADI r6, 3\n  CALL r3, r3, 3\n  RET r3\n.end\n";
    EXPECT_EQ(outcome(program), "Int:123");
    EXPECT_EQ(outcome(program), "Int:123");
}

TEST_F(CallRoad, NothingOutlivesItsCall) {
    // The kept invocation holds the target, argument objects and an object
    // result only during a call, also when a later argument fails.
    BRMeter *meter = meters[0];
    BTWidget *object = widget;
    uint32_t meter_count = meter->retainCount(), object_count = object->retainCount();
    brindle_gc_setenabled(vm, false);
    objc_bridge_func *hold = bridge_method_record_new(SEL("hold:times:"), "hold", 2, 5);
    hold->argtags[0] = 17;
    hold->argtags[1] = 5;
    bridge_bind_method(BRINDLE_AS_CLASS(global("BRMeter")), "hold", hold);
    // An object result the record does not convert stays in the result slot until handed back.
    objc_bridge_func *echo = bridge_method_record_new(SEL("takeObject:"), "echo", 1, 1);
    echo->argtags[0] = 17;
    bridge_bind_method(widget_class, "echo", echo);
    brindle_gc_setenabled(vm, true);
    brindle_value_t m = global("m"), w = global("w"), three = brindle_value_from_int(3);
    EXPECT_EQ(direct(hold, m, {w, three}), "Int:3");
    EXPECT_EQ(direct(hold, m, {w, global("BRMeter")}), "!Unable to convert parameter 2 to Int (in hold).");
    EXPECT_EQ(direct(record("m", "scaled"), m, {three, three}), "Int:33");
    EXPECT_EQ(direct(echo, w, {w}), describe(brindle_value_from_null()));
    EXPECT_EQ(meter->retainCount(), meter_count);
    EXPECT_EQ(object->retainCount(), object_count);
}

} // namespace bridge_call_road_test
