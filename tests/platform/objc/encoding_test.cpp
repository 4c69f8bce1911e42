// Type encodings, property attribute strings and member lists in declaration order.
#include "runtime_classes.h"

#include "platform/foundation/NSArray.h"
#include "platform/objc/NSMethodSignature.h"

#include <gtest/gtest.h>

using pavo::objc::encode;
using pavo::objc::propertyEncoding;

namespace {
// The fixed underlying type decides the encoding: unsigned short gives S, where an enum class
// without one would be an int.
enum class Small : unsigned short { a };
// A handle whose definition no one sees; it says it travels as a raw pointer.
struct Opaque;
} // namespace
// The specialisation has to stand outside the unnamed namespace, in a scope that encloses
// pavo::objc, and before the first use of encode<Opaque *>. The struct is never defined, so its
// fields cannot be spelled out and the pointer encodes as ^?.
template <> struct pavo::objc::OpaquePointee<Opaque> : std::true_type {};

TEST(Encoding, EveryCppKindHasThePlatformEncoding) {
    // Each pair holds the computed encoding and the expected one. Integers go by width and sign,
    // so long and long long both give q. Structs spell out their fields recursively, as CGRect
    // does with its point and size. A const pointee shows up as r for char pointers, but const
    // NSArray * is still a plain @.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {encode<void>(), "v"},
        {encode<bool>(), "B"},
        {encode<BOOL>(), "B"},
        {encode<char>(), "c"},
        {encode<signed char>(), "c"},
        {encode<unsigned char>(), "C"},
        {encode<short>(), "s"},
        {encode<unsigned short>(), "S"},
        {encode<int>(), "i"},
        {encode<unsigned int>(), "I"},
        {encode<long>(), "q"},
        {encode<NSInteger>(), "q"},
        {encode<unsigned long>(), "Q"},
        {encode<NSUInteger>(), "Q"},
        {encode<long long>(), "q"},
        {encode<unsigned long long>(), "Q"},
        {encode<float>(), "f"},
        {encode<double>(), "d"},
        {encode<CGFloat>(), "d"},
        {encode<Small>(), "S"},
        {encode<NSObject *>(), "@"},
        {encode<Ref<NSString>>(), "@"},
        {encode<const NSArray *>(), "@"},
        {encode<GadgetDelegate *>(), "@"},
        {encode<Class>(), "#"},
        {encode<SEL>(), ":"},
        {encode<char *>(), "*"},
        {encode<const char *>(), "r*"},
        {encode<void *>(), "^v"},
        {encode<int *>(), "^i"},
        {encode<CGPoint *>(), "^{CGPoint=dd}"},
        {encode<Opaque *>(), "^?"},
        {encode<CGPoint>(), "{CGPoint=dd}"},
        {encode<CGSize>(), "{CGSize=dd}"},
        {encode<CGRect>(), "{CGRect={CGPoint=dd}{CGSize=dd}}"},
        {encode<UIEdgeInsets>(), "{UIEdgeInsets=dddd}"},
        {encode<UIOffset>(), "{UIOffset=dd}"},
        {encode<NSRange>(), "{_NSRange=QQ}"},
        {encode<CGAffineTransform>(), "{CGAffineTransform=dddddd}"},
    };
    for (auto &[got, want] : cases)
        EXPECT_EQ(got, want);
}

// Plain encode gives @ for every object pointer here; the property form adds the class name in
// quotes, or the protocol name in angle brackets. Ref, Weak and raw pointers are treated alike,
// and scalars keep their plain encoding.
TEST(Encoding, PropertyEncodingsNameTheClassOrProtocol) {
    EXPECT_EQ(propertyEncoding<Ref<NSString>>(), "@\"NSString\"");
    EXPECT_EQ(propertyEncoding<NSArray *>(), "@\"NSArray\"");
    EXPECT_EQ(propertyEncoding<Weak<Gadget>>(), "@\"Gadget\"");
    EXPECT_EQ(propertyEncoding<GadgetDelegate *>(), "@\"<GadgetDelegate>\"");
    EXPECT_EQ(propertyEncoding<NSInteger>(), "q");
}

TEST(Encoding, PropertyListKeepsDeclarationOrderAndAttributes) {
    const auto &props = Gadget::class_()->properties();
    // Attributes are separated by commas, the type first: TB,N,GisEnabled reads as type B,
    // nonatomic, with a getter called isEnabled. R marks a read-only property and V names the
    // backing variable.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"title", "T@\"NSString\",C,N,V_title"},
        {"enabled", "TB,N,GisEnabled"},
        {"frame", "T{CGRect={CGPoint=dd}{CGSize=dd}},N"},
        {"count", "Tq,N,V_count"},
        {"identifier", "Tq,R,N"},
    };
    // The loop indexes props by the size of want, so a shorter list has to stop the test here
    // instead of being read past its end.
    ASSERT_EQ(props.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(props[i].name, want[i].first);
        EXPECT_EQ(props[i].attributes, want[i].second);
    }
    EXPECT_EQ(props[1].getter, SEL("isEnabled"));
    EXPECT_EQ(props[1].setter, SEL("setEnabled:"));
    // Index 4 is identifier, the read-only property, so its setter selector is empty.
    EXPECT_FALSE(props[4].setter);
}

TEST(Encoding, MethodListKeepsDeclarationOrderWithTypes) {
    const auto &methods = Gadget::class_()->methods();
    std::vector<std::pair<std::string, std::string>> got;
    for (auto &m : methods)
        got.emplace_back(m.selector.name(), m.types);
    // Only the start of the list is compared, so Gadget may register further methods after these.
    // A type string gives the return type, the receiver @, the selector : and then the arguments:
    // v@:@q returns nothing and takes an object and an integer. Properties contribute their
    // accessors in place, and read-only identifier adds a getter alone.
    const std::vector<std::pair<std::string, std::string>> head = {
        {"title", "@@:"},
        {"setTitle:", "v@:@"},
        {"isEnabled", "B@:"},
        {"setEnabled:", "v@:B"},
        {"frame", "{CGRect={CGPoint=dd}{CGSize=dd}}@:"},
        {"setFrame:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}"},
        {"count", "q@:"},
        {"setCount:", "v@:q"},
        {"identifier", "q@:"},
        {"initWithTitle:count:", "@@:@q"},
        {"initFailing", "@@:"},
        {"combine:with:", "v@:@q"},
    };
    ASSERT_GE(got.size(), head.size());
    for (size_t i = 0; i < head.size(); ++i)
        EXPECT_EQ(got[i], head[i]) << i;
    // Class methods live on the metaclass.
    const auto &classMethods = Gadget::class_()->metaclass()->methods();
    ASSERT_EQ(classMethods.size(), 1u);
    EXPECT_EQ(classMethods[0].selector, SEL("gadgetNamed:"));
    // The receiver of a class method is encoded as @ too, although it is a class.
    EXPECT_EQ(classMethods[0].types, "@@:@");
}

TEST(Encoding, InstanceVariablesCarryTheirEncodings) {
    const auto &ivars = Gadget::class_()->ivars();
    ASSERT_EQ(ivars.size(), 2u);
    EXPECT_EQ(ivars[0].name, "_count");
    EXPECT_EQ(ivars[0].encoding, "q");
    EXPECT_EQ(ivars[1].name, "_ratio");
    EXPECT_EQ(ivars[1].encoding, "d");
}

TEST(Encoding, SignatureCountsReceiverAndSelectorAndSizesTypes) {
    struct Case {
        const char *types;
        NSUInteger arguments;
        const char *returnType;
        NSUInteger returnLength;
        std::vector<std::string> argumentTypes;
    };
    // Digits in a type string are frame offsets and are skipped, so c24@0:8r*16 yields c, @, : and
    // r*. Counts include receiver and selector, which makes v@:@Q four arguments. Return lengths
    // are byte sizes: four doubles make 32 for CGRect, two 8-byte integers 16 for the range, and
    // void is 0.
    const std::vector<Case> cases = {
        {"v@:@Q", 4, "v", 0, {"@", ":", "@", "Q"}},
        {"{CGRect={CGPoint=dd}{CGSize=dd}}@:", 2, "{CGRect={CGPoint=dd}{CGSize=dd}}", 32, {"@", ":"}},
        {"c24@0:8r*16", 3, "c", 1, {"@", ":", "r*"}},
        {"@@:@\"NSString\"^{CGPoint=dd}", 4, "@", 8, {"@", ":", "@\"NSString\"", "^{CGPoint=dd}"}},
        {"{_NSRange=QQ}@:{UIEdgeInsets=dddd}s",
         4,
         "{_NSRange=QQ}",
         16,
         {"@", ":", "{UIEdgeInsets=dddd}", "s"}},
    };
    for (const Case &c : cases) {
        Ref<NSMethodSignature> s = NSMethodSignature::signatureWithObjCTypes(c.types);
        ASSERT_TRUE(s) << c.types;
        EXPECT_EQ(s->numberOfArguments(), c.arguments) << c.types;
        EXPECT_STREQ(s->methodReturnType(), c.returnType);
        EXPECT_EQ(s->methodReturnLength(), c.returnLength) << c.types;
        for (NSUInteger i = 0; i < c.argumentTypes.size(); ++i)
            EXPECT_EQ(s->getArgumentTypeAtIndex(i), c.argumentTypes[i]) << c.types << " " << i;
    }
    // Index 2 is the first argument after receiver and selector; six doubles of 8 bytes make 48.
    EXPECT_EQ(
        NSMethodSignature::signatureWithObjCTypes("v@:{CGAffineTransform=dddddd}")->argumentLengthAtIndex(2),
        48u);
    // With two arguments the valid indexes are 0 and 1, so an index equal to the count already
    // throws.
    EXPECT_THROW(NSMethodSignature::signatureWithObjCTypes("v@:")->getArgumentTypeAtIndex(2), NSException);
}

TEST(Encoding, MalformedSignaturesAreRefused) {
    // In order: nothing at all, no receiver, no selector, a q where the selector belongs, an
    // unclosed struct, an unclosed class name, a pointer to nothing, an unknown type letter, and a
    // receiver that is no object. Each yields a null signature, not an exception.
    for (const char *bad : {"", "v", "v@", "v@q", "v@:{CGPoint=dd", "v@:@\"NSString", "v@:^", "v@:x", "vq:"})
        EXPECT_FALSE(NSMethodSignature::signatureWithObjCTypes(bad)) << bad;
    EXPECT_FALSE(NSMethodSignature::signatureWithObjCTypes(nullptr));
}
