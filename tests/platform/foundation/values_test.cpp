// The minimal Foundation values: numbers, strings, boxed structs, arrays,
// dictionaries and the null object.
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::string text(const NSObject *o) {
    return pavo::objc::describe(o);
}
} // namespace

TEST(Values, NumbersKeepTheKindTheyWereMadeWith) {
    const std::vector<std::pair<Ref<NSNumber>, const char *>> cases = {
        {NSNumber::numberWithChar('a'), "c"},   {NSNumber::numberWithUnsignedChar(1), "C"},
        {NSNumber::numberWithShort(1), "s"},    {NSNumber::numberWithUnsignedShort(1), "S"},
        {NSNumber::numberWithInt(1), "i"},      {NSNumber::numberWithUnsignedInt(1), "I"},
        {NSNumber::numberWithLong(1), "q"},     {NSNumber::numberWithUnsignedLong(1), "Q"},
        {NSNumber::numberWithLongLong(1), "q"}, {NSNumber::numberWithUnsignedLongLong(1), "Q"},
        {NSNumber::numberWithInteger(1), "q"},  {NSNumber::numberWithUnsignedInteger(1), "Q"},
        {NSNumber::numberWithFloat(1), "f"},    {NSNumber::numberWithDouble(1), "d"},
        {NSNumber::numberWithBool(YES), "c"},
    };
    for (auto &[n, type] : cases)
        EXPECT_STREQ(n->objCType(), type);
    EXPECT_TRUE(NSNumber::numberWithBool(NO)->isBoolean());
    EXPECT_FALSE(NSNumber::numberWithChar(0)->isBoolean());
    EXPECT_TRUE(NSNumber::numberWithBool(YES)->isKindOfClass(NSValue::class_()));
}

TEST(Values, NumberAccessorsConvertLikeC) {
    Ref<NSNumber> d = NSNumber::numberWithDouble(-3.75);
    EXPECT_EQ(d->intValue(), -3);
    EXPECT_EQ(d->doubleValue(), -3.75);
    EXPECT_TRUE(d->boolValue());
    EXPECT_FALSE(NSNumber::numberWithDouble(0.25 - 0.25)->boolValue());
    EXPECT_TRUE(NSNumber::numberWithDouble(0.5)->boolValue());
    Ref<NSNumber> big = NSNumber::numberWithUnsignedLongLong(18446744073709551615ull);
    EXPECT_EQ(big->unsignedLongLongValue(), 18446744073709551615ull);
    EXPECT_EQ(big->longLongValue(), -1);
    EXPECT_EQ(NSNumber::numberWithInt(300)->unsignedCharValue(), 44);
}

TEST(Values, NumbersCompareByValueAcrossKinds) {
    EXPECT_TRUE(NSNumber::numberWithInt(1)->isEqual(NSNumber::numberWithDouble(1.0)));
    EXPECT_EQ(NSNumber::numberWithInt(1)->hash(), NSNumber::numberWithDouble(1.0)->hash());
    EXPECT_TRUE(NSNumber::numberWithBool(YES)->isEqual(NSNumber::numberWithInt(1)));
    EXPECT_FALSE(NSNumber::numberWithInt(1)->isEqual(NSNumber::numberWithDouble(1.5)));
    // -1 is below the largest unsigned value, not equal to it.
    Ref<NSNumber> minus = NSNumber::numberWithInt(-1), max = NSNumber::numberWithUnsignedLongLong(~0ull);
    EXPECT_EQ(minus->compare(max), NSOrderedAscending);
    EXPECT_EQ(max->compare(minus), NSOrderedDescending);
    EXPECT_EQ(NSNumber::numberWithDouble(2.5)->compare(NSNumber::numberWithInt(2)), NSOrderedDescending);
    EXPECT_FALSE(minus->isEqual("-1"_ns));
}

TEST(Values, NumberDescriptions) {
    const std::vector<std::pair<Ref<NSNumber>, const char *>> cases = {
        {NSNumber::numberWithDouble(0.1), "0.1"},
        {NSNumber::numberWithDouble(1e20), "1e+20"},
        {NSNumber::numberWithDouble(2), "2"},
        {NSNumber::numberWithDouble(100), "100"},
        {NSNumber::numberWithDouble(4000), "4000"},
        {NSNumber::numberWithDouble(-1500), "-1500"},
        {NSNumber::numberWithDouble(1e16), "10000000000000000"},
        {NSNumber::numberWithDouble(1e17), "1e+17"},
        {NSNumber::numberWithDouble(0.0001), "0.0001"},
        {NSNumber::numberWithDouble(1e-5), "1e-05"},
        {NSNumber::numberWithFloat(0.1f), "0.1"},
        {NSNumber::numberWithFloat(4000.f), "4000"},
        {NSNumber::numberWithBool(YES), "1"},
        {NSNumber::numberWithInt(-42), "-42"},
        {NSNumber::numberWithUnsignedLongLong(~0ull), "18446744073709551615"},
    };
    for (auto &[n, want] : cases)
        EXPECT_EQ(n->description()->utf8(), want);
}

// A double's text is the "%.*g" text of the fewest digits that read back, and
// no fewer than its integer digits below 10^17, as a search from there up
// finds it; the search starts at the shortest round-trip digit count, so it is
// held to the plain search here.
TEST(Values, DoubleDescriptionsAreTheShortestGeneralTextThatReadsBack) {
    auto plain = [](double v) {
        int first = 1;
        if (std::isfinite(v) && std::fabs(v) >= 1 && std::fabs(v) < 1e17)
            first = int(std::floor(std::log10(std::fabs(v)))) + 1;
        for (int digits = first; digits <= 17; ++digits) {
            char text[64];
            std::snprintf(text, sizeof text, "%.*g", digits, v);
            if (std::strtod(text, nullptr) == v) return std::string(text);
        }
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(text);
    };
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.1,
                                  1.0 / 3,
                                  48.012345,
                                  1e21,
                                  1e-7,
                                  123456789012345680.0,
                                  9007199254740993.0,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  HUGE_VAL,
                                  -HUGE_VAL,
                                  std::nan(""),
                                  -std::nan(""),
                                  0x1p-1022,
                                  0x1p60};
    uint64_t bits = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back(double(int64_t(bits % 2000001) - 1000000) / 100); // prices: two decimals
        values.push_back(double(bits >> 40) * 1e-6);                       // coordinates
    }
    for (double v : values)
        ASSERT_EQ(NSNumber::numberWithDouble(v)->description()->utf8(), plain(v)) << std::hexfloat << v;
}

TEST(Values, StringLengthsCountUTF16Units) {
    const std::vector<std::pair<const char *, NSUInteger>> cases = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},
        {"\xE2\x82\xAC", 1},
        {"\xF0\x9F\x98\x80", 2},
        {"a\xF0\x9F\x98\x80z", 4},
    };
    for (auto &[s, n] : cases)
        EXPECT_EQ(NSString::stringWithUTF8String(s)->length(), n) << s;
}

TEST(Values, StringsRefuseInvalidUTF8) {
    for (const char *bad :
         {"\xC0\x80", "\x80", "a\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"})
        EXPECT_FALSE(NSString::stringWithUTF8String(bad)) << bad;
    EXPECT_FALSE(NSString::stringWithUTF8String(nullptr));
    Ref<NSMutableString> m = NSMutableString::string();
    EXPECT_THROW(m->appendUTF8("\xC0"), NSException);
    EXPECT_EQ(m->utf8(), "");
}

TEST(Values, StringNumberAccessors) {
    struct Case {
        const char *text;
        int i;
        double d;
        bool b;
    };
    const std::vector<Case> cases = {
        {"  42abc", 42, 42, true}, {"-7", -7, -7, true},
        {"x", 0, 0, false},        {"017", 17, 17, true},
        {"2.5e1", 2, 25, true},    {"yes", 0, 0, true},
        {" T", 0, 0, true},        {"000", 0, 0, false},
        {"NO", 0, 0, false},       {"99999999999", 2147483647, 99999999999.0, true},
    };
    for (const Case &c : cases) {
        Ref<NSString> s = NSString::stringWithUTF8String(c.text);
        EXPECT_EQ(s->intValue(), c.i) << c.text;
        EXPECT_EQ(s->doubleValue(), c.d) << c.text;
        EXPECT_EQ(s->boolValue(), c.b) << c.text;
    }
}

TEST(Values, StringEqualityAndCopies) {
    Ref<NSMutableString> m = NSMutableString::stringWithString("ab"_ns);
    Ref<NSObject> frozen = m->copy();
    m->appendString("c"_ns);
    EXPECT_EQ(text(frozen), "ab");
    EXPECT_FALSE(dynamic_cast<NSMutableString *>(frozen.get()));
    EXPECT_TRUE("abc"_ns->isEqual(m));
    EXPECT_EQ("abc"_ns->hash(), m->hash());
    Ref<NSString> s = "same"_ns;
    EXPECT_EQ(s->copy(), s); // immutable copies are the object itself
    EXPECT_TRUE(dynamic_cast<NSMutableString *>(s->mutableCopy().get()));
    EXPECT_THROW(m->appendString(nullptr), NSException);
}

TEST(Values, BoxedStructsRoundTripAndRefuseOtherTypes) {
    EXPECT_EQ(NSValue::valueWithCGPoint({1, 2})->CGPointValue(), CGPointMake(1, 2));
    EXPECT_EQ(NSValue::valueWithCGSize({3, 4})->CGSizeValue(), CGSizeMake(3, 4));
    EXPECT_EQ(NSValue::valueWithCGRect(CGRectMake(1, 2, 3, 4))->CGRectValue(), CGRectMake(1, 2, 3, 4));
    EXPECT_EQ(NSValue::valueWithUIEdgeInsets({1, 2, 3, 4})->UIEdgeInsetsValue(),
              UIEdgeInsetsMake(1, 2, 3, 4));
    EXPECT_EQ(NSValue::valueWithUIOffset({5, 6})->UIOffsetValue(), UIOffsetMake(5, 6));
    EXPECT_EQ(NSValue::valueWithRange({7, 8})->rangeValue(), NSMakeRange(7, 8));
    EXPECT_EQ(NSValue::valueWithCGAffineTransform(CGAffineTransformIdentity)->CGAffineTransformValue(),
              CGAffineTransformIdentity);
    int x;
    EXPECT_EQ(NSValue::valueWithPointer(&x)->pointerValue(), &x);
    EXPECT_STREQ(NSValue::valueWithRange({0, 1})->objCType(), "{_NSRange=QQ}");
    EXPECT_THROW(NSValue::valueWithCGPoint({1, 2})->CGSizeValue(), NSException);
    EXPECT_TRUE(NSValue::valueWithCGPoint({1, 2})->isEqual(NSValue::valueWithCGPoint({1, 2})));
    EXPECT_FALSE(NSValue::valueWithCGPoint({1, 2})->isEqual(NSValue::valueWithUIOffset({1, 2})));
    EXPECT_EQ(text(NSValue::valueWithCGRect(CGRectMake(1, 2, 3, 4))), "NSRect: {{1, 2}, {3, 4}}");
}

TEST(Values, ArraysCheckIndicesAndElements) {
    Ref<NSMutableArray> a = NSMutableArray::array();
    a->addObject("a"_ns);
    a->addObject("c"_ns);
    a->insertObject_atIndex("b"_ns, 1);
    EXPECT_EQ(text(a), "(\n    a,\n    b,\n    c\n)");
    try {
        a->objectAtIndex(3);
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSRangeException);
        EXPECT_EQ(e.reason(), "*** -[NSArray objectAtIndex:]: index 3 beyond bounds [0 .. 2]");
    }
    EXPECT_THROW(a->addObject(nullptr), NSException);
    EXPECT_THROW(a->insertObject_atIndex("x"_ns, 9), NSException);
    EXPECT_THROW(a->removeObjectAtIndex(3), NSException);
    EXPECT_THROW(a->replaceObjectAtIndex_withObject(0, nullptr), NSException);
    EXPECT_EQ(a->count(), 3u);
    EXPECT_EQ(a->indexOfObject("b"_ns), 1u);
    EXPECT_EQ(a->indexOfObject("z"_ns), NSUInteger(NSNotFound));
    a->removeObject("b"_ns);
    a->replaceObjectAtIndex_withObject(0, "A"_ns);
    EXPECT_TRUE(a->isEqual(NSArray::arrayWithObjects({"A"_ns, "c"_ns})));
    a->addObjectsFromArray(a);
    EXPECT_EQ(a->count(), 4u);
    Ref<NSObject> frozen = a->copy();
    a->removeAllObjects();
    EXPECT_EQ(pavo::objc::cast<NSArray>(frozen)->count(), 4u);
    EXPECT_THROW(NSArray::arrayWithObjects({"a"_ns, nullptr}), NSException);
}

TEST(Values, DictionariesEnumerateInInsertionOrder) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (const char *k : {"zeta", "alpha", "mid"})
        d->setObject_forKey(NSString::stringWithUTF8String(k), NSString::stringWithUTF8String(k));
    d->setObject_forKey("ALPHA"_ns, "alpha"_ns); // keeps its place
    d->removeObjectForKey("zeta"_ns);
    d->setObject_forKey("again"_ns, "zeta"_ns); // goes to the end
    std::vector<std::string> keys;
    for (auto &[k, v] : *d)
        keys.push_back(text(k) + "=" + text(v));
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha=ALPHA", "mid=mid", "zeta=again"}));
    EXPECT_EQ(text(d->allKeys()), "(\n    alpha,\n    mid,\n    zeta\n)");
    EXPECT_EQ(text(d->objectForKey("mid"_ns)), "mid");
}

TEST(Values, DictionaryKeysAreCopiedAndComparedByValue) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    Ref<NSMutableString> key = NSMutableString::stringWithString("k"_ns);
    d->setObject_forKey("v"_ns, key);
    key->appendString("2"_ns);
    EXPECT_EQ(text(d->objectForKey("k"_ns)), "v");
    EXPECT_EQ(d->objectForKey(key), nullptr);
    d->setObject_forKey("one"_ns, NSNumber::numberWithInt(1));
    EXPECT_EQ(text(d->objectForKey(NSNumber::numberWithDouble(1.0))), "one");
    EXPECT_THROW(d->setObject_forKey(nullptr, "x"_ns), NSException);
    EXPECT_THROW(d->setObject_forKey("x"_ns, nullptr), NSException);
    EXPECT_EQ(d->count(), 2u);
    Ref<NSDictionary> same =
        NSDictionary::dictionaryWithPairs({{NSNumber::numberWithInt(1), "one"_ns}, {"k"_ns, "v"_ns}});
    EXPECT_TRUE(d->isEqual(same));
    EXPECT_THROW(
        NSDictionary::dictionaryWithObjects_forKeys(NSArray::arrayWithObjects({"a"_ns}), NSArray::array()),
        NSException);
}

TEST(Values, NullIsOneSharedObject) {
    EXPECT_EQ(NSNull::null(), NSNull::null());
    EXPECT_EQ(text(NSNull::null()), "<null>");
    EXPECT_EQ(NSNull::null()->copy().get(), NSNull::null());
    EXPECT_EQ(NSClassFromString("NSNull"_ns), NSNull::class_());
}
