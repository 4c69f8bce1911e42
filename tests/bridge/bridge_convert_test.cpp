// Type tags from encodings and objects, and value conversion both ways.
#include "bridge_test_util.h"

#include "kit/PAVOGeometry.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNull.h"

namespace {

TEST(BridgeTypeTag, FromEncodings) {
    // One leading qualifier is skipped, so r* is read as * and Vv as v, but two in a row as in rn*
    // give 0. A leading ^ decides the tag whatever it points to, while a structure by value gives
    // 0. A quoted class without a tag of its own falls back to 17, as BTWidget does. Both i and l
    // give 4, so l is taken as 32 bits wide.
    const std::pair<const char *, bridge_type_tag> cases[] = {
        {"@", 17},
        {"@?", 17},
        {"@\"NSMutableArray\"", 24},
        {"@\"UIImageView\"", 34},
        {"@\"NSDateFormatter\"", 26},
        {"@\"NSDataDetector\"", 27},
        {"@\"PAVORect\"", 29},
        {"@\"BTWidget\"", 17},
        {"r*", 15},
        {"Vv", 1},
        {"^{CGPoint=dd}", 14},
        {"{CGRect={CGPoint=dd}{CGSize=dd}}", 0},
        {"rn*", 0},
        {"c", 2},
        {"B", 13},
        {"i", 4},
        {"l", 4},
        {"Q", 9},
        {"d", 11},
        {"#", 18},
        {":", 19},
        {"", 0},
    };
    for (auto [enc, tag] : cases)
        EXPECT_EQ(bridge_type_tag_from_encoding(enc), tag) << enc;
}

TEST(BridgeTypeTag, ClassesAndObjects) {
    // Tag 17 names no class by itself, so the answer comes from the object, and NSNull counts as
    // having none. Scalar tags answer NSNumber, the class that boxes them, and a range has no
    // class to expose.
    EXPECT_EQ(bridge_type2class(17, NSString::fromUTF8("a")), pavo::objc::classNamed("NSString"));
    EXPECT_EQ(bridge_type2class(17, NSNull::null()), nullptr);
    EXPECT_EQ(bridge_type2class(33, nullptr), nullptr);
    EXPECT_EQ(bridge_type2class(4, nullptr), pavo::objc::classNamed("NSNumber"));
    EXPECT_EQ(bridge_type2class(29, nullptr), PAVORect::class_());
    EXPECT_EQ(bridge_id2type(NSNumber::numberWithInt(1)), 22u);
    EXPECT_EQ(bridge_id2type(NSMutableData::data()), 27u);
    EXPECT_EQ(bridge_id2type(PAVOSize::alloc()), 30u);
    // An NSValue is told apart by what it holds: a boxed range gives the range tag.
    EXPECT_EQ(bridge_id2type(NSValue::valueWithRange({1, 2})), 33u);
    EXPECT_EQ(bridge_id2type(NSDate::date()), 0u); // with its log line
    EXPECT_EQ(bridge_id2type(nullptr), 0u);
}

class BridgeConvert : public BridgeTest {
  protected:
    std::string to_script(NSObject *o, bridge_type_tag tag) {
        brindle_value_t v = bridge_objc2brindle_gcsafe(vm, o, tag);
        // An instance that wraps a native object is shown by that object's description, so
        // expectations can give its contents, such as {1, 2}. An instance with no xdata falls
        // through to describe.
        if (brindle_value_isinstance(v) && BRINDLE_AS_INSTANCE(v)->xdata)
            return std::string("Instance:") +
                   static_cast<NSObject *>(BRINDLE_AS_INSTANCE(v)->xdata)->description()->UTF8String();
        return describe(v);
    }
};

TEST_F(BridgeConvert, NativeToScriptByTag) {
    EXPECT_EQ(to_script(NSNumber::numberWithBool(YES), 0), "Bool:true");
    // A number made from a char reads as a Bool, just as one made from a BOOL does, even when the
    // tag is only "any object".
    EXPECT_EQ(to_script(NSNumber::numberWithChar(1), 17), "Bool:true");
    EXPECT_EQ(to_script(NSNumber::numberWithUnsignedLongLong(7), 17), "Int:7");
    // The declared tag narrows the value: 4294967295 has all 32 low bits set, which is -1 as a
    // signed 32-bit integer.
    EXPECT_EQ(to_script(NSNumber::numberWithLongLong(4294967295LL), 4), "Int:-1");
    EXPECT_EQ(to_script(NSNumber::numberWithInt(5), 23), "Int:5"); // after the log line
    // A single object under the list tag is wrapped in a list of one instead of being refused.
    EXPECT_EQ(to_script(NSString::fromUTF8("one"), 24), "List:[one]");
    EXPECT_EQ(to_script(NSValue::valueWithCGPoint({1, 2}), 17), "Instance:{1, 2}");
    // A boxed structure has to match its tag: a point declared as a rectangle reads as null, and
    // its two numbers are not reinterpreted.
    EXPECT_EQ(to_script(NSValue::valueWithCGPoint({1, 2}), 29), "Null:null");
    EXPECT_EQ(to_script(NSValue::valueWithRange({3, 5}), 17), "Range:3...5");
    EXPECT_EQ(to_script(nullptr, 23), "Null:null");
    for (bridge_type_tag t : {0u, 16u, 17u, 22u, 25u, 100u})
        EXPECT_EQ(to_script(NSNull::null(), t), "Null:null") << t;
    // The list tag wraps NSNull as well, so the result is a list holding null and not null itself.
    EXPECT_EQ(to_script(NSNull::null(), 24), "List:[null]");
    Ref<NSMutableArray> a = NSMutableArray::array();
    a->addObject(NSNumber::numberWithInt(1));
    a->addObject(NSString::fromUTF8("b"));
    EXPECT_EQ(to_script(a, 24), "List:[1,b]");
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithDouble(1.5), NSString::fromUTF8("k"));
    EXPECT_EQ(to_script(d, 25), "Map:[k:1.5]");
    uint8_t bytes[3] = {1, 2, 3};
    // Data reaches scripts as an instance of the class exposed for its tag.
    brindle_gc_setenabled(vm, false);
    ASSERT_NE(bridge_expose_class(vm, "NSMutableData"), nullptr);
    brindle_gc_setenabled(vm, true);
    EXPECT_EQ(to_script(NSData::dataWithBytes_length(bytes, 3), 27).rfind("Instance:", 0), 0u);
}

TEST_F(BridgeConvert, ScriptToNativeByTag) {
    // Collection is off for nearly the whole test because the strings, list, map and range below
    // are held only by C++ locals, which the collector does not see.
    brindle_gc_setenabled(vm, false);
    auto str = [&](const char *s) { return brindle_string_to_value(vm, s, uint32_t(strlen(s))); };
    auto text = [](NSObject *o) {
        return o ? std::string(o->description()->UTF8String()) : std::string("nil");
    };
    // Tag 2 narrows to a signed char: 300 - 256 = 44.
    EXPECT_EQ(text(brindle2obj(vm, brindle_value_from_int(300), 2)), "44");
    EXPECT_EQ(text(brindle2obj(vm, str("2.5"), 11)), "2.5");
    EXPECT_EQ(text(brindle2obj(vm, brindle_value_from_int(3), 23)), "3");
    // null under a structure tag becomes the zero structure, whereas tag 35 just below gives nil.
    // Tags 14 and 41 give nil for an Int because they stand for a pointer and a closure.
    EXPECT_EQ(text(brindle2obj(vm, brindle_value_from_null(), 29)), "NSRect: {{0, 0}, {0, 0}}");
    EXPECT_EQ(brindle2obj(vm, brindle_value_from_null(), 35), nullptr);
    EXPECT_EQ(brindle2obj(vm, brindle_value_from_int(1), 14), nullptr);
    EXPECT_EQ(brindle2obj(vm, brindle_value_from_int(1), 41), nullptr);
    // The second number crosses as the length, not as an end to subtract from: 3...5 becomes
    // location 3 and length 5.
    brindle_range_t *r = brindle_range_new(vm, 3, 5, true);
    // The Ref keeps the converted object alive. The pointer from dynamic_cast owns nothing, so it
    // may be used only while the Ref exists; the other conversions below follow the same pattern.
    Ref<NSObject> rangeObj = brindle2obj(vm, brindle_value_from_object(r), 33);
    auto *range = dynamic_cast<NSValue *>(rangeObj.get());
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->rangeValue().location, 3u);
    EXPECT_EQ(range->rangeValue().length, 5u);
    brindle_value_t items[3] = {brindle_value_from_int(1), brindle_value_from_null(), str("x")};
    brindle_list_t *l = brindle_list_from_array(vm, 3, items);
    Ref<NSObject> arrObj = brindle2obj(vm, brindle_value_from_object(l), 24);
    auto *arr = dynamic_cast<NSArray *>(arrObj.get());
    ASSERT_NE(arr, nullptr);
    // The list had three items, and the null one is left out of the array.
    EXPECT_EQ(arr->count(), 2u);
    brindle_map_t *m = brindle_map_new(vm, 2);
    brindle_map_insert(m, str("a"), brindle_value_from_int(1));
    brindle_map_insert(m, brindle_value_from_int(7), brindle_value_from_bool(true));
    Ref<NSObject> dictObj = brindle2obj(vm, brindle_value_from_object(m), 25);
    auto *dict = dynamic_cast<NSDictionary *>(dictObj.get());
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->count(), 2u);
    EXPECT_NE(dict->objectForKey(NSString::fromUTF8("7")), nullptr); // non-String keys by their text
    // Geometry text and dictionary forms convert to the boxed structure.
    Ref<NSObject> pObj = brindle2obj(vm, str("{3, 4}"), 28);
    auto *p = dynamic_cast<NSValue *>(pObj.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->CGPointValue().y, 4);
    // A native object round-trips to itself.
    brindle_value_t w = global("w");
    // The pointers are compared, so a copy with equal contents would fail.
    EXPECT_EQ(brindle2obj(vm, w, 17).get(), widget.get());
    brindle_gc_setenabled(vm, true);
}

TEST_F(BridgeConvert, ReadingAStructurePropertyBindsItToItsOwner) {
    brindle_gc_setenabled(vm, false);
    // The description file declares the frame as a rectangle; the platform runtime gives 0.
    bridge_bind_property(widget_class, "frame", bridge_property_record_new(29, nullptr), false);
    brindle_gc_setenabled(vm, true);
    widget->setFrame(CGRectMake(0, 20, 320, 44.5));
    // The program reads frame into r1, stores 7 under x in that rectangle and returns it. The
    // owner's frame is not assigned again, so the change can reach the widget only through the
    // binding made by the read.
    std::string p =
        ".function main nparam=1 nlocal=2 ntemp=2\n  LOADG r1, \"w\"\n  LOADK r2, \"frame\"\n"
        "  LOAD r1, r1, r2\n  LOADK r2, \"x\"\n  LOADI r3, 7\n  STORE r3, r1, r2\n  RET r1\n.end\n";
    EXPECT_EQ(outcome(p), "Instance:{{7, 20}, {320, 44.5}}");
    // The result above shows only the script's rectangle; this shows that the native widget
    // changed too.
    EXPECT_EQ(widget->frame().origin.x, 7);
}

TEST_F(BridgeConvert, StructurePropertyWithoutATagReadsAsNull) {
    // The encoding of a structure gives tag 0, so without a declared record as in the test above
    // the property reads as null, and no error is raised.
    EXPECT_EQ(call("G:w", ".frame", {}), "Null:null");
}

TEST(BridgeNumberHook, NumbersStayAndTextIsReadByThePOSIXDecimalFormatter) {
    // The hook is sent by selector, so the argument types are deduced from the call. The cast on
    // nullptr makes the last one an object pointer instead of nullptr_t.
    auto convert = [](NSObject *value, uint32_t tag) {
        return pavo::objc::send<Ref<NSObject>>(NSNumber::class_(),
                                               SEL("convertValue:fromType:destinationObject:"), value, tag,
                                               (NSObject *)nullptr);
    };
    auto text = [](const Ref<NSObject> &o) { return o ? o->description()->utf8() : std::string("nil"); };
    struct c {
        const char *text;
        // The comma is taken as a grouping mark, and text that holds no number gives 0 rather than
        // nil.
        const char *expect;
    } texts[] = {{"1,234.5", "1234.5"}, {"", "0"}, {"abc", "0"}, {"-7", "-7"}};
    for (const c &k : texts)
        EXPECT_EQ(text(convert(NSString::fromUTF8(k.text), 23)), k.expect) << k.text;
    Ref<NSNumber> seven = NSNumber::numberWithInt(7);
    // A number comes back as the same object for the numeric and Bool tags, without being narrowed
    // or boxed again.
    for (uint32_t tag : {2u, 4u, 11u, 13u, 20u, 21u, 22u})
        EXPECT_EQ(convert(seven, tag).get(), seven.get()) << tag;
    // For the other tags the hook answers nil, including tag 100, which lies outside the ones in
    // use here.
    for (uint32_t tag : {0u, 1u, 14u, 24u, 27u, 100u})
        EXPECT_EQ(convert(seven, tag), nullptr) << tag;
}

TEST_F(BridgeConvert, TypedConversionFindsTheValueClassHooks) {
    brindle_gc_setenabled(vm, false);
    // The hooks are looked up on the classes that the tags name, so both classes are exposed
    // before any conversion.
    ASSERT_NE(bridge_expose_class(vm, "NSNumber"), nullptr);
    ASSERT_NE(bridge_expose_class(vm, "NSMutableData"), nullptr);
    // Text where a number object is wanted: the number's own hook reads it.
    const char *grouped = "1,234.5";
    Ref<NSObject> number =
        bridge_value_to_typed_object(vm, brindle_string_to_value(vm, grouped, uint32_t(strlen(grouped))), 22);
    ASSERT_NE(dynamic_cast<NSNumber *>(number.get()), nullptr);
    // The static_cast relies on the dynamic_cast check just above, which ends the test if the
    // result is not a number.
    EXPECT_EQ(static_cast<NSNumber *>(number.get())->doubleValue(), 1234.5);
    // Immutable data where the data tag names the mutable class: the data's own hook answers it.
    Ref<NSData> data = NSData::fromBytes("hi");
    brindle_value_t script = bridge_objc2brindle_gcsafe(vm, data, 0);
    ASSERT_TRUE(brindle_value_isinstance(script));
    // Pointer equality shows that the immutable object itself is returned and no mutable copy is
    // made.
    EXPECT_EQ(bridge_value_to_typed_object(vm, script, 27).get(), data.get());
    brindle_gc_setenabled(vm, true);
}

} // namespace
