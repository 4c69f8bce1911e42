/*
 * Checks that NSJSONSerialization reads and writes JSON exactly, including where its reader may
 * share or shortcut work. Two helpers convert between text and objects, and the tests compare
 * values, number kinds, key order and error codes. Reading is covered from plain values through
 * repeated keys and leaves to the grammar, number range and nesting limits. Writing is covered for
 * its output forms and refusals, and a last test joins both directions.
 */
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "support/json_grammar_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// With options left at 0 the top level must be an array or object; a bare value needs
// NSJSONReadingFragmentsAllowed.
Ref<NSObject> parse(std::string_view text, NSUInteger options = 0, Ref<NSError> *error = nullptr) {
    return NSJSONSerialization::JSONObjectWithData_options_error(NSData::fromBytes(text), options, error);
}
// A failed write is recorded as a test failure with the error's description, and an empty string
// is returned so that the calling test can go on.
std::string write(NSObject *object, NSUInteger options = 0) {
    Ref<NSError> error;
    Ref<NSData> d = NSJSONSerialization::dataWithJSONObject_options_error(object, options, &error);
    EXPECT_TRUE(d) << (error ? error->description()->utf8() : "");
    return d ? std::string(d->view()) : "";
}

TEST(JSONTest, ReadsEveryKindWithKeysInDocumentOrder) {
    Ref<NSObject> o =
        parse(R"({"b": [1, 2.5, true, null, "x\u00e9\ud83d\ude00"], "a": {"n": -9007199254740993}})");
    auto *d = dynamic_cast<NSDictionary *>(o.get());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->allKeys()->description()->utf8(), "(\n    b,\n    a\n)");
    auto *list = dynamic_cast<NSArray *>(d->objectForKey("b"_ns));
    ASSERT_TRUE(list && list->count() == 5);
    auto *one = dynamic_cast<NSNumber *>(list->objectAtIndex(0));
    // "q" is the Objective-C type code for long long, and "d", used further down, is the one for
    // double.
    EXPECT_EQ(std::string(one->objCType()), "q");
    EXPECT_DOUBLE_EQ(dynamic_cast<NSNumber *>(list->objectAtIndex(1))->doubleValue(), 2.5);
    EXPECT_TRUE(dynamic_cast<NSNumber *>(list->objectAtIndex(2))->isBoolean());
    // Compares pointers: a JSON null must be the shared NSNull object itself, not a null pointer
    // or a copy.
    EXPECT_EQ(list->objectAtIndex(3), NSNull::null());
    EXPECT_EQ(dynamic_cast<NSString *>(list->objectAtIndex(4))->utf8(), "x\xC3\xA9\xF0\x9F\x98\x80");
    auto *inner = dynamic_cast<NSDictionary *>(d->objectForKey("a"_ns));
    EXPECT_EQ(dynamic_cast<NSNumber *>(inner->objectForKey("n"_ns))->longLongValue(), -9007199254740993LL);
    // Without the mutable option the result must not be of the mutable class, even though every
    // cast to the base class above succeeds.
    EXPECT_EQ(dynamic_cast<NSMutableDictionary *>(o.get()), nullptr);
}

TEST(JSONTest, MutabilityAndFragmentsFollowTheOptions) {
    Ref<NSObject> m = parse(R"([{"k": "v"}])", NSJSONReadingMutableContainers);
    ASSERT_TRUE(dynamic_cast<NSMutableArray *>(m.get()));
    // The option reaches nested containers, not just the outermost one.
    EXPECT_TRUE(dynamic_cast<NSMutableDictionary *>(static_cast<NSArray *>(m.get())->firstObject()));
    Ref<NSError> error;
    EXPECT_FALSE(parse("42", 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3840);
    Ref<NSObject> fragment = parse("42", NSJSONReadingFragmentsAllowed);
    EXPECT_EQ(dynamic_cast<NSNumber *>(fragment.get())->intValue(), 42);
}

// Repeated short texts and small integers are read once and shared, which
// must not show: values and kinds stay per occurrence, and mutable leaves
// stay apart.
TEST(JSONTest, RepeatedLeavesReadAsTheirOwnValues) {
    // 7 and 7.0 are equal as numbers but must stay an integer and a double, and true must stay a
    // boolean, so sharing cannot go by numeric value alone.
    Ref<NSObject> o = parse(R"([["red", "red", 0, 255, 256, -1, 7, 7.0, true], ["red", 7]])");
    auto *outer = dynamic_cast<NSArray *>(o.get());
    ASSERT_TRUE(outer && outer->count() == 2);
    auto *a = dynamic_cast<NSArray *>(outer->objectAtIndex(0));
    auto *b = dynamic_cast<NSArray *>(outer->objectAtIndex(1));
    ASSERT_TRUE(a && b && a->count() == 9 && b->count() == 2);
    EXPECT_EQ(dynamic_cast<NSString *>(b->objectAtIndex(0))->utf8(), "red");
    const long long ints[] = {0, 255, 256, -1, 7};
    for (int i = 0; i < 5; ++i) {
        // The first two entries are the texts, so the five integers sit at indexes 2 to 6.
        auto *n = dynamic_cast<NSNumber *>(a->objectAtIndex(NSUInteger(2 + i)));
        ASSERT_TRUE(n);
        EXPECT_EQ(n->longLongValue(), ints[i]);
        EXPECT_EQ(std::string(n->objCType()), "q");
    }
    EXPECT_EQ(std::string(dynamic_cast<NSNumber *>(b->objectAtIndex(1))->objCType()), "q");
    EXPECT_EQ(std::string(dynamic_cast<NSNumber *>(a->objectAtIndex(7))->objCType()), "d");
    EXPECT_TRUE(dynamic_cast<NSNumber *>(a->objectAtIndex(8))->isBoolean());

    Ref<NSObject> m = parse(R"(["red", "red"])", NSJSONReadingMutableLeaves);
    auto *leaves = dynamic_cast<NSArray *>(m.get());
    ASSERT_TRUE(leaves && leaves->count() == 2);
    auto *first = dynamic_cast<NSMutableString *>(leaves->objectAtIndex(0));
    ASSERT_TRUE(first);
    // If both places held one shared string, the second would now read "red!".
    first->appendString("!"_ns);
    EXPECT_EQ(dynamic_cast<NSString *>(leaves->objectAtIndex(1))->utf8(), "red");
}

// A key given again keeps its first place and takes the later value, in small
// objects (read straight into their dictionary) and large ones alike; records
// that change their keys at one place read their own keys.
TEST(JSONTest, RepeatedKeysAndChangingRecordsReadAsWritten) {
    // Builds k0 to k19 with their own numbers and then k3 again with 99: 21 pairs, 20 distinct
    // keys. Each pair ends in a comma, which the repeated key then follows.
    std::string large = "{";
    for (int i = 0; i < 20; ++i)
        large += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    large += "\"k3\": 99}";
    struct Case {
        std::string text;
        NSUInteger options;
        std::string keys, value; // keys joined by ",", then the description of the value for "k3"
    } cases[] = {
        {R"({"a": 1, "k3": 2, "a": 3})", 0, "a,k3", "2"},
        {R"({"k3": 1, "b": 2, "k3": 3})", 0, "k3,b", "3"},
        {R"({"k3": 1, "k3": 2})", NSJSONReadingMutableContainers, "k3", "2"},
        {large, 0, "k0,k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11,k12,k13,k14,k15,k16,k17,k18,k19", "99"},
    };
    for (const Case &c : cases) {
        Ref<NSObject> read = parse(c.text, c.options);
        auto *d = dynamic_cast<NSDictionary *>(read.get());
        ASSERT_TRUE(d) << c.text;
        std::string keys;
        // Iteration follows the dictionary's own order, so the joined text shows where a repeated
        // key ended up. For a, k3, a it is "a,k3", not "k3,a".
        for (const auto &[k, v] : *d)
            keys += (keys.empty() ? "" : ",") + static_cast<NSString *>(k.get())->utf8();
        EXPECT_EQ(keys, c.keys) << c.text;
        EXPECT_EQ(pavo::objc::describe(d->objectForKey("k3"_ns)), c.value) << c.text;
        // The same text read into mutable containers must have equal content, so both ways of
        // reading treat repeated keys alike.
        EXPECT_TRUE(d->isEqual(parse(c.text, NSJSONReadingMutableContainers).get())) << c.text;
    }

    // The second record has c where the first had b, with the same value, and the third lists its
    // keys the other way round. A reader that expected the keys of the record before would give
    // wrong names here.
    Ref<NSObject> o = parse(R"([{"a": 1, "b": 2.5}, {"a": 1, "c": 2.5}, {"b": -0.0, "a": 0.0}])");
    auto *records = dynamic_cast<NSArray *>(o.get());
    ASSERT_TRUE(records && records->count() == 3);
    auto *second = dynamic_cast<NSDictionary *>(records->objectAtIndex(1));
    EXPECT_FALSE(second->objectForKey("b"_ns));
    EXPECT_DOUBLE_EQ(dynamic_cast<NSNumber *>(second->objectForKey("c"_ns))->doubleValue(), 2.5);
    auto *third = dynamic_cast<NSDictionary *>(records->objectAtIndex(2));
    EXPECT_EQ(static_cast<NSString *>(third->entries()[0].first.get())->utf8(), "b");
    // Shared fractions keep the sign of a zero.
    EXPECT_TRUE(std::signbit(dynamic_cast<NSNumber *>(third->objectForKey("b"_ns))->doubleValue()));
    // Minus zero and zero compare equal, so only the sign bit shows that the two values were not
    // merged.
    EXPECT_FALSE(std::signbit(dynamic_cast<NSNumber *>(third->objectForKey("a"_ns))->doubleValue()));
}

// Only JSON text gives objects; every other text gives the format error.
TEST(JSONTest, ReadsExactlyJSONText) {
    for (const auto &k : pavo::test::jsonGrammarCases()) {
        std::string label = pavo::test::jsonCaseLabel(k);
        Ref<NSError> error;
        // Fragments are allowed so that a bare value among the cases is judged by its grammar and
        // not refused for its place at the top level.
        Ref<NSObject> o = parse(k.text, NSJSONReadingFragmentsAllowed, &error);
        EXPECT_EQ(bool(o), k.valid) << label;
        if (k.valid) continue;
        ASSERT_TRUE(error) << label;
        EXPECT_EQ(error->code(), 3840) << label;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It stops before the apostrophe, whose form therefore does not matter.
        EXPECT_EQ(error->localizedDescription()->utf8().rfind("The data couldn", 0), 0u) << label;
    }
}

// Numbers past 64-bit integers or doubles are valid JSON: read as doubles,
// with the rest of the text held to the grammar all the same.
TEST(JSONTest, NumbersPastSixtyFourBitsReadAsDoubles) {
    // 1e400 is above the largest double, about 1.8e308, and must read as infinity, while "1e999"
    // in quotes stays text. The last number needs more than the 53 bits of a double, so its .5 is
    // rounded away.
    Ref<NSObject> o = parse(
        R"([123456789012345678901234567890, 18446744073709551615, -1, "1e999", 1e400, 9223372036854775808.5])");
    auto *a = dynamic_cast<NSArray *>(o.get());
    ASSERT_TRUE(a && a->count() == 6);
    auto number = [&](NSUInteger i) { return dynamic_cast<NSNumber *>(a->objectAtIndex(i)); };
    EXPECT_DOUBLE_EQ(number(0)->doubleValue(), 1.2345678901234568e29);
    EXPECT_EQ(dynamic_cast<NSString *>(a->objectAtIndex(3))->utf8(), "1e999");
    EXPECT_TRUE(std::isinf(number(4)->doubleValue()));
    EXPECT_DOUBLE_EQ(number(5)->doubleValue(), 9223372036854775808.0);
    // These integers fit in 64 bits and must be exact: 2^64 - 1 as unsigned and -2^63 as signed.
    Ref<NSObject> plain = parse("[18446744073709551615, -9223372036854775808, 0.1]");
    auto *b = dynamic_cast<NSArray *>(plain.get());
    ASSERT_TRUE(b);
    EXPECT_EQ(dynamic_cast<NSNumber *>(b->objectAtIndex(0))->unsignedLongLongValue(),
              18446744073709551615ull);
    EXPECT_EQ(dynamic_cast<NSNumber *>(b->objectAtIndex(1))->longLongValue(), INT64_MIN);
    EXPECT_EQ(dynamic_cast<NSNumber *>(b->objectAtIndex(2))->doubleValue(), 0.1);
    // Each text breaks the grammar near 1e400: a trailing comma, a lone minus, a missing comma, an
    // unclosed string, an unknown escape, and text after the end. Handling the large number must
    // not hide any of them.
    const char *bad[] = {"[1e400,]", "[1e400, -]", "[1e400 2]", "[\"1e400]", "[1e400, \"\\a\"]", "[1e400] x"};
    for (const char *text : bad) {
        Ref<NSError> error;
        EXPECT_FALSE(parse(text, 0, &error)) << text;
        EXPECT_TRUE(error && error->code() == 3840) << text;
    }
}

TEST(JSONTest, NestingIsLimited) {
    // nested(2) gives [[1]], so the argument is the number of arrays around the value.
    auto nested = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    // The limit is inclusive: kMaxDepth levels are read, and one more is refused.
    EXPECT_TRUE(parse(nested(NSJSONSerialization::kMaxDepth)));
    Ref<NSError> error;
    EXPECT_FALSE(parse(nested(NSJSONSerialization::kMaxDepth + 1), 0, &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription()->utf8().find("nested"), std::string::npos);
    // Cleared so that the last check cannot pass on the error left by the read before.
    error = nullptr;
    // None of these brackets is closed. The read has to end in an error; recursion with no limit
    // could use up the stack on such text.
    EXPECT_FALSE(parse(std::string(100000, '['), 0, &error));
    EXPECT_TRUE(error);
}

TEST(JSONTest, WritesCompactAndPrettyForms) {
    auto d = NSMutableDictionary::dictionary();
    d->setObject_forKey(
        NSArray::arrayWithObjects({NSNumber::numberWithInt(1), NSNumber::numberWithDouble(0.1),
                                   NSNumber::numberWithBool(YES), NSNull::null()}),
        "z"_ns);
    d->setObject_forKey("a/\"b\"\n\x01"_ns, "a"_ns);
    // By default keys keep the order in which they were set, so z comes before a, and slashes are
    // escaped. The next check turns both around with options.
    EXPECT_EQ(write(d), R"({"z":[1,0.1,true,null],"a":"a\/\"b\"\n\u0001"})");
    EXPECT_EQ(write(d, NSJSONWritingSortedKeys | NSJSONWritingWithoutEscapingSlashes),
              R"({"a":"a/\"b\"\n\u0001","z":[1,0.1,true,null]})");
    auto small = NSDictionary::dictionaryWithPairs(
        {{"k"_ns, NSArray::arrayWithObjects({NSNumber::numberWithInt(2)})}});
    // Pretty printing indents by two spaces a level and puts a space on both sides of the colon;
    // an empty array stays on one line.
    EXPECT_EQ(write(small, NSJSONWritingPrettyPrinted), "{\n  \"k\" : [\n    2\n  ]\n}");
    EXPECT_EQ(write(NSArray::array(), NSJSONWritingPrettyPrinted), "[]");
    EXPECT_EQ(
        write(NSNumber::numberWithUnsignedLongLong(18446744073709551615ull), NSJSONWritingFragmentsAllowed),
        "18446744073709551615");
}

TEST(JSONTest, WritingRefusesWhatJSONCannotHold) {
    // NaN and infinity have no JSON form, keys must be strings, a plain NSObject has no JSON kind,
    // and a bare text is refused at the top level because no fragment option is given.
    Ref<NSObject> bad[] = {
        NSArray::arrayWithObjects({NSNumber::numberWithDouble(NAN)}),
        NSArray::arrayWithObjects({NSNumber::numberWithDouble(INFINITY)}),
        NSDictionary::dictionaryWithPairs({{NSNumber::numberWithInt(1), "v"_ns}}),
        NSArray::arrayWithObjects({NSObject::alloc().get()}),
        "top-level text"_ns,
    };
    for (auto &o : bad) {
        Ref<NSError> error;
        EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject_options_error(o, 0, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 3852);
        // The validity check must agree with the writer, so a caller can ask first instead of
        // handling the error.
        EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(o));
    }
}

TEST(JSONTest, RoundTripsThroughText) {
    // The text mixes negative and fractional numbers, a boolean, a nested null and an empty
    // string, so a kind lost in either direction makes the two objects unequal.
    Ref<NSObject> original = parse(R"({"list":[1,-2,3.25,"s",false,{"x":null}],"e":""})");
    ASSERT_TRUE(original);
    Ref<NSObject> again = parse(write(original));
    EXPECT_TRUE(original->isEqual(again));
}

} // namespace
