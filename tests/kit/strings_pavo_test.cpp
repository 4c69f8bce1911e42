/*
 * Checks the kit's string helpers, mostly by table: a literal becomes an NSString, goes through a
 * static NSString_PAVOKit method, and the answer is compared as UTF-8 text or as a plain value.
 * Decimals are also checked field by field, since two of them could print alike with different
 * digits and exponents. A few calls go by selector instead, to show that the runtime route gives
 * the same kind of answer.
 */
#include "kit/NSString_PAVOKit.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

namespace strings_pavo_test {
using K = NSString_PAVOKit;

// Nil reads as "<nil>", so a case can tell it from an empty string.
std::string s(const Ref<NSString> &t) {
    return t ? t->utf8() : "<nil>";
}

// Spaces and tabs become underscores and other illegal characters are dropped. A text whose first
// character may not start a name gets "file_" in front. That is judged before accents go: "Élan"
// is prefixed although its result starts with a plain E.
TEST(StringKit, SafeNames) {
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"Hello world!", "Hello_world"},
        {"_tmp", "file__tmp"},
        {"1st item", "file_1st_item"},
        {"\u00c9lan vital", "file_Elan_vital"},
        {"a-b", "ab"},
        {"caf\u00e9\tbar", "cafe_bar"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(s(K::safeNameString(NSString::fromUTF8(in).get())), out) << in;
    // The underscore is legal inside a name but not at its start, hence "_tmp" becoming
    // "file__tmp".
    EXPECT_TRUE(K::isPavoLegalCharacter('_'));
    EXPECT_FALSE(K::isPavoLegalStartCharacter('_'));
    EXPECT_TRUE(K::pavoIllegalCharacterSet()->characterIsMember('-'));
    EXPECT_FALSE(K::pavoIllegalStartCharacterSet()->characterIsMember('q'));
    // An accented letter falls back to its base letter; an ideograph has none and gives empty
    // text, not nil.
    EXPECT_EQ(s(K::pavoSanitizedCharacter(0x00F1)), "n");
    EXPECT_EQ(s(K::pavoSanitizedCharacter(0x4E2D)), "");
}

TEST(StringKit, HexAndDigitTests) {
    for (const char *yes : {"FF00AA", "ff00aa80"})
        EXPECT_TRUE(K::isHEXColor(NSString::fromUTF8(yes).get())) << yes;
    // A leading '#', a short three-digit form, a non-hex letter and empty text are all refused.
    for (const char *no : {"#FF00AA", "FFF", "GG00AA", ""})
        EXPECT_FALSE(K::isHEXColor(NSString::fromUTF8(no).get())) << no;
    EXPECT_EQ(s(K::decimalStringToHex("255"_ns.get())), "0xFF");
    EXPECT_EQ(s(K::stringToHex("AB"_ns.get())), "4142");
    // Hex is taken from the UTF-16 unit, 20AC, not from the UTF-8 bytes E2 82 AC.
    EXPECT_EQ(s(K::stringToHex("\u20ac"_ns.get())), "20AC");
    // Empty text passes because no character fails, so a caller that needs a number must check the
    // length too.
    EXPECT_TRUE(K::isAllDigits(""_ns.get()));
    EXPECT_TRUE(K::isAllDigits("0123"_ns.get()));
    EXPECT_FALSE(K::isAllDigits("12a"_ns.get()));
    for (const char *yes : {" 3.5 ", "1e5", "-2"})
        EXPECT_TRUE(K::isNumeric(NSString::fromUTF8(yes).get())) << yes;
    // The whole text has to be a number, so a trailing 'x' fails, and so does empty text, unlike
    // in isAllDigits.
    for (const char *no : {"3.5x", "", "abc"})
        EXPECT_FALSE(K::isNumeric(NSString::fromUTF8(no).get())) << no;
    EXPECT_EQ(K::occurrenceCountOfCharacter("banana"_ns.get(), 'a'), 3u);
}

TEST(StringKit, TextTransforms) {
    EXPECT_EQ(s(K::propertyStyleString("Frame"_ns.get())), "frame");
    EXPECT_EQ(s(K::propertyStyleString("X"_ns.get())), "x");
    EXPECT_EQ(s(K::propertyStyleString(""_ns.get())), "");
    // A space goes between a lower-case letter and a capital, and before the last capital of a run
    // that a lower-case letter follows: "URLString" splits before the S, while "ABC" stays whole.
    const std::pair<const char *, const char *> spacing[] = {
        {"helloWorld", "hello World"}, {"HelloWorld", "Hello World"},
        {"myURL", "my URL"},           {"ABC", "ABC"},
        {"URLString", "URL String"},   {"", ""},
    };
    for (auto [in, out] : spacing)
        EXPECT_EQ(s(K::stringBySpacingCapitalizedWords(NSString::fromUTF8(in).get())), out) << in;
    EXPECT_EQ(s(K::urlEncodeUsingEncoding("a b&c=d/é~"_ns.get(), NSUTF8StringEncoding)),
              "a%20b%26c%3Dd%2F%C3%A9~");
    // The encoding decides the escaped bytes: é is C3 A9 in UTF-8 but the single byte E9 in
    // Latin-1. ASCII cannot hold it, so the next call gives nil.
    EXPECT_EQ(s(K::urlEncodeUsingEncoding("é"_ns.get(), NSISOLatin1StringEncoding)), "%E9");
    EXPECT_FALSE(K::urlEncodeUsingEncoding("é"_ns.get(), NSASCIIStringEncoding));
}

TEST(StringKit, NumberFromTextUsesThePOSIXFormatter) {
    Ref<NSNumber> n = K::numberValue("12.5"_ns.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->doubleValue(), 12.5);
    // A grouping comma makes the text no number at all, rather than 1 or 1234.
    EXPECT_FALSE(K::numberValue("1,234"_ns.get()));
    EXPECT_FALSE(K::numberValue("x"_ns.get()));
    // Reached by selector, as the bridge and key-value coding reach it.
    Ref<NSObject> viaSelector = pavo::objc::send<Ref<NSObject>>("7"_ns.get(), SEL("NSNumber"));
    ASSERT_TRUE(dynamic_cast<NSNumber *>(viaSelector.get()));
}

TEST(StringKit, DecimalFromTextIsTheDecimalOfItsNumber) {
    using pavo::foundation::decimalText;
    // Only the lowest 16-bit word of the mantissa is compared, which is enough as 12345 is the
    // largest here. The sign is kept elsewhere, so -0.001 has mantissa 1 and exponent -3, and
    // trailing zeros move to the exponent: 1200 is 12 with exponent 2.
    struct c {
        const char *text, *decimal;
        uint16_t mantissa;
        int exponent;
    } cases[] = {
        {"1234.5", "1234.5", 12345, -1},
        {"42", "42", 42, 0},
        {"-0.001", "-0.001", 1, -3},
        {"1200", "1200", 12, 2},
        {"0", "0", 0, 0},
        {"abc", "0", 0, 0},
        {"1,234", "0", 0, 0},
    };
    for (const c &k : cases) {
        NSDecimal d = K::decimalValue(NSString::fromUTF8(k.text).get());
        EXPECT_EQ(decimalText(d), k.decimal) << k.text;
        EXPECT_EQ(d._mantissa[0], k.mantissa) << k.text;
        EXPECT_EQ(d._exponent, k.exponent) << k.text;
    }
    // Text that is no number gives the zero decimal, every field 0.
    EXPECT_EQ(K::decimalValue("x"_ns.get()), NSDecimal{});
    NSDecimal viaSelector = pavo::objc::send<NSDecimal>("2.25"_ns.get(), SEL("decimalValue"));
    EXPECT_EQ(decimalText(viaSelector), "2.25");
    EXPECT_EQ(viaSelector, NSNumber::numberWithDouble(2.25)->decimalValue());
    // Integers keep every digit; doubles give their shortest round-trip digits.
    EXPECT_EQ(decimalText(NSNumber::numberWithUnsignedLongLong(18446744073709551615ull)->decimalValue()),
              "18446744073709551615");
    EXPECT_EQ(decimalText(NSNumber::numberWithLongLong(-9223372036854775807ll - 1)->decimalValue()),
              "-9223372036854775808");
    EXPECT_EQ(decimalText(NSNumber::numberWithDouble(0.1)->decimalValue()), "0.1");
    // The exponent 300 is beyond what NSDecimal can hold, so the result is its not-a-number value.
    EXPECT_EQ(decimalText(NSNumber::numberWithDouble(1e300)->decimalValue()), "NaN");
}

TEST(StringKit, ValuesAsText) {
    EXPECT_EQ(
        s(K::convertValue_fromType_destinationObject(NSNumber::numberWithDouble(2.5).get(), 9, nullptr)),
        "2.5");
    EXPECT_EQ(s(K::convertValue_fromType_destinationObject("t"_ns.get(), 23, nullptr)), "t");
    EXPECT_EQ(s(K::convertValue_fromType_destinationObject(NSData::fromBytes("hi").get(), 27, nullptr)),
              "hi");
    // The byte FF is never valid UTF-8, so the data has no text and the answer is nil.
    EXPECT_EQ(s(K::convertValue_fromType_destinationObject(NSData::fromBytes("\xFF").get(), 27, nullptr)),
              "<nil>");
    EXPECT_EQ(
        s(K::convertValue_fromType_destinationObject(NSValue::valueWithCGPoint({1, 2.5}).get(), 28, nullptr)),
        "{1, 2.5}");
    EXPECT_EQ(s(K::convertValue_fromType_destinationObject(
                  NSValue::valueWithCGRect(CGRectMake(0, 1, 2, 3)).get(), 29, nullptr)),
              "{{0, 1}, {2, 3}}");
    // A nil value gives nil even with a type number that works for text above.
    EXPECT_EQ(s(K::convertValue_fromType_destinationObject(nullptr, 23, nullptr)), "<nil>");
}

TEST(StringKit, NullAnswersLengthZero) {
    EXPECT_EQ((pavo::objc::send<NSUInteger>(NSNull::null(), SEL("length"))), 0u);
    // "x" is already a legal name and comes back unchanged.
    EXPECT_EQ((pavo::objc::send<Ref<NSObject>>("x"_ns.get(), SEL("safeNameString")))->description()->utf8(),
              "x");
}

} // namespace strings_pavo_test
