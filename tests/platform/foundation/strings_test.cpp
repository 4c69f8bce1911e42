/*
 * Tests the string classes and their character sets: UTF-16 indexing, searching, splitting, case
 * and comparison rules, paths, formatting, encodings, number parsing and in-place editing.
 * Expected values are mostly compared as UTF-8 text through two small helpers, while ranges and
 * lengths are in UTF-16 units. Larger groups of inputs sit in tables whose rows name the input
 * when one fails. Conditions such as a bad index, range or format are expected to raise, while
 * bytes that cannot be decoded are expected to give null.
 */
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSCharacterSet.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

namespace {

// A null string shows as "<nil>", so it cannot be confused with an empty one or crash the
// comparison.
std::string s(const Ref<NSString> &text) {
    return text ? text->utf8() : "<nil>";
}
// The cast is unchecked, so the array must hold nothing but strings.
std::vector<std::string> strings(NSArray *array) {
    std::vector<std::string> out;
    for (auto &o : *array)
        out.push_back(static_cast<NSString *>(o.get())->utf8());
    return out;
}
// Cast to the unsigned type of NSRange::location, so that it can be used in ranges and
// comparisons.
constexpr NSUInteger kNotFound = NSUInteger(NSNotFound);

TEST(StringUnicode, LengthsAndIndicesCountUTF16Units) {
    // é is two UTF-8 bytes and one unit; the emoji four bytes and two units.
    Ref<NSString> text = "aé😀b"_ns;
    // The units are "a" at 0, "é" at 1, the emoji at 2 and 3, and "b" at 4.
    EXPECT_EQ(text->length(), 5u);
    EXPECT_EQ(text->characterAtIndex(1), 0xE9);
    // Indexing returns single units, so index 2 gives the first half of the emoji's surrogate
    // pair, not the whole character.
    EXPECT_EQ(text->characterAtIndex(2), 0xD83D);
    EXPECT_EQ(s(text->substringWithRange({2, 2})), "😀");
    EXPECT_EQ(s(text->substringFromIndex(4)), "b");
    EXPECT_EQ(s(text->substringToIndex(2)), "aé");
    EXPECT_EQ(text->rangeOfString("b"_ns.get()), NSMakeRange(4, 1));
    // Half a surrogate pair cannot be held as UTF-8: it becomes U+FFFD.
    EXPECT_EQ(s(text->substringWithRange({2, 1})), "\uFFFD");
    // Index 3 is the second half of the emoji; the answer widens to the full pair starting at 2.
    EXPECT_EQ(text->rangeOfComposedCharacterSequenceAtIndex(3), NSMakeRange(2, 2));
}

TEST(StringUnicode, OutOfRangeIndicesRaise) {
    Ref<NSString> text = "abc"_ns;
    EXPECT_THROW(text->characterAtIndex(3), NSException);
    // The start is valid but the end, 2 + 2 = 4, lies beyond the length of 3.
    EXPECT_THROW(text->substringWithRange({2, 2}), NSException);
    EXPECT_THROW(text->substringFromIndex(4), NSException);
    // The end of this range wraps round to 1, so a check of location + length alone would accept
    // it.
    EXPECT_THROW(text->substringWithRange({NSUInteger(-1), 2}), NSException); // overflowing range
    // An index equal to the length is still a valid start and gives an empty string; only 4 and
    // above raise.
    EXPECT_EQ(s(text->substringFromIndex(3)), "");
    // Caught by hand because EXPECT_THROW checks the type only, and here the exception's name
    // matters too.
    try {
        text->substringToIndex(9);
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSRangeException);
    }
}

TEST(StringUnicode, InvalidUTF8IsRefused) {
    // A two-byte sequence cut off after its first byte.
    EXPECT_FALSE(NSString::fromUTF8("\xC3"));
    EXPECT_FALSE(NSString::fromUTF8("\xED\xA0\x80")); // an encoded surrogate
    EXPECT_FALSE(NSString::stringWithUTF8String(nullptr));
    // Creating from bad bytes gives null, but appending them to an existing string raises.
    EXPECT_THROW(NSMutableString::string()->appendUTF8("\xFF"), NSException);
}

// One search and its answer. The options are bit flags that may be combined, and a miss is written
// as {kNotFound, 0}.
struct SearchCase {
    const char *hay, *needle;
    NSUInteger options;
    NSRange expected;
};

TEST(StringUnicode, RangeOfStringHonoursOptions) {
    // Anchored search accepts a match only at the start, or with the backwards flag only at the
    // end, which is why "bc" in "abcabc" is a miss in one row and {4, 2} in another. Ranges always
    // describe the text searched, and an empty needle is never found.
    const SearchCase cases[] = {
        {"Hello World", "world", 0, {kNotFound, 0}},
        {"Hello World", "world", NSCaseInsensitiveSearch, {6, 5}},
        {"abcabc", "bc", 0, {1, 2}},
        {"abcabc", "bc", NSBackwardsSearch, {4, 2}},
        {"abcabc", "bc", NSAnchoredSearch, {kNotFound, 0}},
        {"abcabc", "ab", NSAnchoredSearch, {0, 2}},
        {"abcabc", "bc", NSAnchoredSearch | NSBackwardsSearch, {4, 2}},
        {"résumé", "resume", NSDiacriticInsensitiveSearch, {0, 6}},
        {"ÉCOLE", "école", NSCaseInsensitiveSearch, {0, 5}},
        {"x1y22z", "[0-9]+", NSRegularExpressionSearch, {1, 1}},
        {"abc", "", 0, {kNotFound, 0}},
    };
    for (const auto &c : cases) {
        NSRange r =
            NSString::fromUTF8(c.hay)->rangeOfString_options(NSString::fromUTF8(c.needle).get(), c.options);
        EXPECT_EQ(r, c.expected) << c.hay << " / " << c.needle << " options " << c.options;
    }
    // The search begins at index 1 and so skips the first "a", yet the result 3 still counts from
    // the start of the string.
    EXPECT_EQ("abcabc"_ns->rangeOfString_options_range("a"_ns.get(), 0, {1, 5}), NSMakeRange(3, 1));
    EXPECT_THROW("abc"_ns->rangeOfString_options_range("a"_ns.get(), 0, {1, 5}), NSException);
    EXPECT_THROW("abc"_ns->rangeOfString(nullptr), NSException);
}

TEST(StringUnicode, SplitReplaceTrim) {
    // Two commas in a row produce an empty piece between them, and text without the separator
    // comes back as one piece.
    EXPECT_EQ(strings("a,b,,c"_ns->componentsSeparatedByString(","_ns.get()).get()),
              (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(strings("abc"_ns->componentsSeparatedByString(","_ns.get()).get()),
              (std::vector<std::string>{"abc"}));
    auto ws = NSCharacterSet::whitespaceAndNewlineCharacterSet();
    EXPECT_EQ(strings("a b\nc"_ns->componentsSeparatedByCharactersInSet(ws.get()).get()),
              (std::vector<std::string>{"a", "b", "c"}));
    // Only the two ends are trimmed; the blank between the words stays.
    EXPECT_EQ(s("  \t hi there \n"_ns->stringByTrimmingCharactersInSet(ws.get())), "hi there");
    EXPECT_EQ(s(" \n "_ns->stringByTrimmingCharactersInSet(ws.get())), "");
    EXPECT_EQ(s("a-b-c"_ns->stringByReplacingOccurrencesOfString_withString("-"_ns.get(), "+="_ns.get())),
              "a+=b+=c");
    // Ignoring case, all four letters match, and the blank between the pairs is kept.
    EXPECT_EQ(s("Aa aA"_ns->stringByReplacingOccurrencesOfString_withString_options_range(
                  "a"_ns.get(), "x"_ns.get(), NSCaseInsensitiveSearch, {0, 5})),
              "xx xx");
    // With the regular-expression option the search text is a pattern and the replacement a
    // template, so $1 and $2 stand for groups.
    EXPECT_EQ(s("left-right"_ns->stringByReplacingOccurrencesOfString_withString_options_range(
                  "(\\w+)-(\\w+)"_ns.get(), "$2+$1"_ns.get(), NSRegularExpressionSearch, {0, 10})),
              "right+left");
    EXPECT_EQ(s("héllo"_ns->stringByReplacingCharactersInRange_withString({1, 1}, "e"_ns.get())), "hello");
    // Three units are missing and the padding starts at index 1 of "xyz", so it runs y, z and then
    // wraps to x.
    EXPECT_EQ(s("ab"_ns->stringByPaddingToLength_withString_startingAtIndex(5, "xyz"_ns.get(), 1)), "abyzx");
    // A target shorter than the text cuts it instead of padding.
    EXPECT_EQ(s("abcdef"_ns->stringByPaddingToLength_withString_startingAtIndex(3, "x"_ns.get(), 0)), "abc");
}

TEST(StringUnicode, CaseNormalisationAndComparison) {
    // Uppercasing can change the length: "ß" becomes "SS", so six units turn into seven.
    EXPECT_EQ(s("Straße"_ns->uppercaseString()), "STRASSE");
    EXPECT_EQ(s("ÉCOLE"_ns->lowercaseString()), "école");
    // The rest of each word is lowered, and a hyphen does not begin a new word, hence
    // "World-wide".
    EXPECT_EQ(s("hello wORLD-wide"_ns->capitalizedString()), "Hello World-wide");
    // The same visible letter in two forms, one code point against a base letter with a combining
    // accent. The two mappings convert between them.
    Ref<NSString> composed = "\u00E9"_ns, decomposed = "e\u0301"_ns;
    EXPECT_EQ(s(composed->decomposedStringWithCanonicalMapping()), decomposed->utf8());
    EXPECT_EQ(s(decomposed->precomposedStringWithCanonicalMapping()), composed->utf8());
    // Compatibility mapping goes further than the canonical one and splits the single ligature
    // character into "f" and "i".
    EXPECT_EQ(s("ﬁ"_ns->precomposedStringWithCompatibilityMapping()), "fi");
    EXPECT_EQ("a"_ns->compare("b"_ns.get()), NSOrderedAscending);
    EXPECT_EQ("abc"_ns->compare("ab"_ns.get()), NSOrderedDescending);
    EXPECT_EQ("ABC"_ns->caseInsensitiveCompare("abc"_ns.get()), NSOrderedSame);
    // Compared unit by unit "1" sorts before "9"; the numeric option compares 10 with 9 and
    // reverses the order. Leading zeros do not count, so 010 equals 10.
    EXPECT_EQ("file10"_ns->compare("file9"_ns.get()), NSOrderedAscending);
    EXPECT_EQ("file10"_ns->compare_options("file9"_ns.get(), NSNumericSearch), NSOrderedDescending);
    EXPECT_EQ("file010"_ns->compare_options("file10"_ns.get(), NSNumericSearch), NSOrderedSame);
    EXPECT_EQ("file10"_ns->localizedStandardCompare("file9"_ns.get()), NSOrderedDescending);
    // Localised order puts the lowercase letter first, whereas comparing code units would put "B"
    // (0x42) before "b" (0x62).
    EXPECT_EQ("b"_ns->localizedCompare("B"_ns.get()), NSOrderedAscending);
    EXPECT_EQ("Résumé"_ns
                  ->stringByFoldingWithOptions_locale(NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch,
                                                      nullptr)
                  ->utf8(),
              "resume");
}

// One path with the expected result of each of the four component methods.
struct PathCase {
    const char *path, *last, *ext, *deletedLast, *deletedExt;
};

TEST(StringPaths, ComponentsAndExtensions) {
    // A trailing slash is ignored when finding the last component, and the root is its own last
    // component and parent. Doubled slashes collapse, only the last extension is cut, and the
    // leading dot of ".hidden" does not start an extension.
    const PathCase cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp", "/tmp/scratch"},
        {"/tmp/lock/", "lock", "", "/tmp", "/tmp/lock"},
        {"/tmp", "tmp", "", "/", "/tmp"},
        {"/", "/", "", "/", "/"},
        {"scratch.tiff", "scratch.tiff", "tiff", "", "scratch"},
        {"a//b.c.d", "b.c.d", "d", "a", "a/b.c"},
        {"/x/.hidden", ".hidden", "", "/x", "/x/.hidden"},
        {"", "", "", "", ""},
    };
    for (const auto &c : cases) {
        Ref<NSString> p = NSString::fromUTF8(c.path);
        EXPECT_EQ(s(p->lastPathComponent()), c.last) << c.path;
        EXPECT_EQ(s(p->pathExtension()), c.ext) << c.path;
        EXPECT_EQ(s(p->stringByDeletingLastPathComponent()), c.deletedLast) << c.path;
        EXPECT_EQ(s(p->stringByDeletingPathExtension()), c.deletedExt) << c.path;
    }
    // Here the trailing slash does count: it appears as a final "/" component.
    EXPECT_EQ(strings("/tmp/scratch/"_ns->pathComponents().get()),
              (std::vector<std::string>{"/", "tmp", "scratch", "/"}));
    EXPECT_EQ(s("/tmp/"_ns->stringByAppendingPathComponent("a.txt"_ns.get())), "/tmp/a.txt");
    EXPECT_EQ(s(""_ns->stringByAppendingPathComponent("a.txt"_ns.get())), "a.txt");
    // The trailing slash is dropped first, so the extension joins the name. The root has no name
    // to extend, and the result is null.
    EXPECT_EQ(s("/tmp/"_ns->stringByAppendingPathExtension("tiff"_ns.get())), "/tmp.tiff");
    EXPECT_FALSE("/"_ns->stringByAppendingPathExtension("tiff"_ns.get()));
    // "." vanishes, ".." cancels "b" and the final slashes go. In the next case ".." at the root
    // has nothing to cancel and is simply dropped.
    EXPECT_EQ(s("/a/./b/../c//"_ns->stringByStandardizingPath()), "/a/c");
    EXPECT_EQ(s("/../x"_ns->stringByStandardizingPath()), "/x");
    EXPECT_EQ(s(NSString::pathWithComponents(
                  NSArray::arrayWithObjects({"/"_ns.get(), "a"_ns.get(), "b"_ns.get()}).get())),
              "/a/b");
}

TEST(StringFormat, PrintfFormsAndObjects) {
    Ref<NSNumber> n = NSNumber::numberWithInt(42);
    EXPECT_EQ(s(NSString::stringWithFormat("%@ is %d", "answer"_ns.get(), 42)), "answer is 42");
    // A null object prints as "(null)". The cast gives the bare nullptr an object type for the
    // argument list.
    EXPECT_EQ(s(NSString::stringWithFormat("%@|%@", n.get(), (NSObject *)nullptr)), "42|(null)");
    // "%05.1f" rounds to 3.1 and fills with zeros to five characters, giving "003.1".
    EXPECT_EQ(s(NSString::stringWithFormat("%05.1f|%-4s|%x|%lld|%%|%lu", 3.14159, "ab", 255, -7LL, 9UL)),
              "003.1|ab  |ff|-7|%|9");
    EXPECT_EQ(s(NSString::stringWithFormat("%2$@ %1$@", "world"_ns.get(), "hello"_ns.get())), "hello world");
    // Each star takes its width from the arguments ahead of the value: width 4 for 7, then width
    // 3, left-aligned, for 1.
    EXPECT_EQ(s(NSString::stringWithFormat("%*d|%-*d|", 4, 7, 3, 1)), "   7|1  |");
    EXPECT_EQ(s(NSString::stringWithFormat("%C%s", unichar(0xE9), "é")), "éé");
    // Width and precision count characters, not UTF-8 bytes. "héé" has three, so width 6 adds
    // three blanks, and precision 2 keeps "hé" whole.
    EXPECT_EQ(s(NSString::stringWithFormat("[%6@][%.2@]", "héé"_ns.get(), "héé"_ns.get())), "[   héé][hé]");
    // The length modifiers narrow the values: 200 - 256 = -56 in a signed byte and 70000 - 65536 =
    // 4464 in 16 bits.
    EXPECT_EQ(s(NSString::stringWithFormat("%hhd %hu", 200, 70000)), "-56 4464");
    EXPECT_EQ(s(NSString::stringWithFormat("plain")), "plain");
    EXPECT_EQ(s(NSString::stringWithFormat("")), "");
}

TEST(StringFormat, MalformedFormatsRaise) {
    // Two integers are supplied each time, so a shortage of values is not what fails. The formats
    // end after the percent sign, use a refused conversion, mix numbered with plain arguments, or
    // name argument 2 while skipping 1.
    for (const char *bad : {"%", "abc %", "%k", "%n", "%1$d %d", "%2$d"}) {
        EXPECT_THROW(NSString::stringWithFormatValues(NSString::fromUTF8(bad).get(),
                                                      {pavo::objc::Value(1), pavo::objc::Value(2)}),
                     NSException)
            << bad;
    }
}

TEST(StringFormat, CheckedValuesRejectWrongKinds) {
    using pavo::objc::Value;
    // 2.25 is exact in binary, so one decimal is a tie that goes to the even digit, 2.2. The "%s"
    // conversion takes a string object here.
    Ref<NSString> f = "%d-%@-%.1f-%s"_ns;
    EXPECT_EQ(s(NSString::stringWithFormatValues(f.get(), {Value(7), Value(Ref<NSObject>("x"_ns)),
                                                           Value(2.25), Value(Ref<NSObject>("y"_ns))})),
              "7-x-2.2-y");
    // A number boxed in NSNumber serves an integer conversion.
    EXPECT_EQ(s(NSString::stringWithFormatValues("%d"_ns.get(),
                                                 {Value(Ref<NSObject>(NSNumber::numberWithInt(5)))})),
              "5");
    // Text is not parsed to serve "%d", a number is not printed for "%s", and a format needing
    // more values than it was given raises too.
    EXPECT_THROW(NSString::stringWithFormatValues("%d"_ns.get(), {Value(Ref<NSObject>("x"_ns))}),
                 NSException);
    EXPECT_THROW(NSString::stringWithFormatValues("%s"_ns.get(), {Value(3)}), NSException);
    EXPECT_THROW(NSString::stringWithFormatValues("%d %d"_ns.get(), {Value(3)}), NSException);
}

TEST(StringEncoding, RoundTripsAndStrictChecks) {
    Ref<NSString> text = "héllo"_ns;
    EXPECT_EQ(*text->bytesUsingEncoding(NSISOLatin1StringEncoding), "h\xE9llo");
    // The strict conversion gives no bytes at all when one character does not fit; passing true
    // below substitutes "?" instead.
    EXPECT_FALSE(text->bytesUsingEncoding(NSASCIIStringEncoding));
    EXPECT_EQ(*text->bytesUsingEncoding(NSASCIIStringEncoding, true), "h?llo");
    EXPECT_FALSE(text->canBeConvertedToEncoding(NSASCIIStringEncoding));
    // "é" takes two bytes in UTF-8, so 4 + 2 = 6, while UTF-16 needs 5 * 2 = 10.
    EXPECT_EQ(text->lengthOfBytesUsingEncoding(NSUTF8StringEncoding), 6u);
    EXPECT_EQ(text->lengthOfBytesUsingEncoding(NSUTF16BigEndianStringEncoding), 10u);
    // The output begins with the byte-order mark FF FE and then stores the low byte first. The
    // literal is split so that "A" is not read as a further hex digit, and the length keeps the
    // final NUL.
    EXPECT_EQ(*"A"_ns->bytesUsingEncoding(NSUnicodeStringEncoding), std::string("\xFF\xFE"
                                                                                "A\0",
                                                                                4));
    // The mark FE FF selects high byte first and is not part of the resulting text.
    EXPECT_EQ(s(NSString::stringWithBytes_encoding(std::string("\xFE\xFF\0A", 4), NSUnicodeStringEncoding)),
              "A");
    // Without a mark the bytes are read high byte first, so 00 41 is "A".
    EXPECT_EQ(s(NSString::stringWithBytes_encoding(std::string("\0A", 2), NSUnicodeStringEncoding)), "A");
    // The same byte 0x80 is the euro sign in this code page but is outside ASCII, so the next call
    // gives null.
    EXPECT_EQ(s(NSString::stringWithBytes_encoding("\x80", NSWindowsCP1252StringEncoding)), "€");
    EXPECT_FALSE(NSString::stringWithBytes_encoding("\x80", NSASCIIStringEncoding));
    // The first byte announces a two-byte sequence, and "(" is not a valid continuation.
    EXPECT_FALSE(NSString::stringWithBytes_encoding("\xC3(", NSUTF8StringEncoding));
    // A lone surrogate in UTF-16 input cannot become a string.
    EXPECT_FALSE(
        NSString::stringWithBytes_encoding(std::string("\xD8\x00", 2), NSUTF16BigEndianStringEncoding));
    Ref<NSData> data = text->dataUsingEncoding(NSUTF8StringEncoding);
    ASSERT_TRUE(data);
    EXPECT_EQ(s(NSString::alloc()->initWithData_encoding(data.get(), NSUTF8StringEncoding)), "héllo");
    // An encoding number that is not supported gives null instead of raising.
    EXPECT_FALSE(NSString::stringWithBytes_encoding("x", 9999));
}

// The same text read through a 32-bit unsigned and a long accessor, to show where the two differ.
struct NumberTextCase {
    const char *text;
    unsigned int uintValue;
    long longValue;
};

TEST(StringNumbers, AccessorsReadBase0AndWrap) {
    // The prefix chooses the base: "0x1F" is 31 and "010" is octal 8, while "08" stops at the
    // invalid digit and gives 0. Reading ends at the first character that does not fit. 4294967296
    // is 2^32, so its low 32 bits are 0, and -1 wraps to 4294967295.
    const NumberTextCase cases[] = {
        {"42", 42, 42},
        {"0x1F", 31, 31},
        {" 7 apples", 7, 7},
        {"abc", 0, 0},
        {"4294967296", 0, 4294967296L},
        {"-1", 4294967295u, -1},
        {"010", 8, 8},
        {"08", 0, 0},
    };
    for (const auto &c : cases) {
        Ref<NSString> t = NSString::fromUTF8(c.text);
        EXPECT_EQ(t->unsignedIntValue(), c.uintValue) << c.text;
        EXPECT_EQ(t->longValue(), c.longValue) << c.text;
    }
    // The narrow accessors keep only the low bits: 200 - 256 = -56, 300 - 256 = 44 and 70000 -
    // 65536 = 4464.
    EXPECT_EQ("200"_ns->charValue(), char(-56));
    EXPECT_EQ("300"_ns->unsignedCharValue(), 44);
    EXPECT_EQ("70000"_ns->shortValue(), 4464);
    EXPECT_EQ("-1"_ns->unsignedLongLongValue(), ~0ULL);
    EXPECT_EQ("99999999999999999999"_ns->longValue(), LONG_MAX); // saturates before narrowing
    // The platform's own accessors stay decimal.
    EXPECT_EQ("0x1F"_ns->intValue(), 0);
    // Read as decimal this is 10, where the accessors above would give octal 8.
    EXPECT_EQ("010"_ns->integerValue(), 10);
}

TEST(StringNumbers, KeyValueCodingSetsNumberPropertiesFromText) {
    // A registered selector is what KVC and the bridge reach.
    Ref<NSString> t = "0x10"_ns;
    // The key is the accessor's own name. The plain integer it returns arrives boxed in an
    // NSNumber, and "0x10" gives 16.
    Ref<NSObject> r = t->valueForKey("unsignedIntValue"_ns.get());
    auto *n = dynamic_cast<NSNumber *>(r.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->unsignedIntValue(), 16u);
}

TEST(CharacterSet, StandardSetsAndInversion) {
    auto digits = NSCharacterSet::decimalDigitCharacterSet();
    EXPECT_TRUE(digits->characterIsMember('7'));
    EXPECT_TRUE(digits->characterIsMember(0x0663)); // Arabic-Indic three
    EXPECT_FALSE(digits->characterIsMember('a'));
    EXPECT_TRUE(digits->invertedSet()->characterIsMember('a'));
    // The tab belongs to this set but the line feed does not; the whitespace-and-newline set used
    // earlier covers both.
    EXPECT_TRUE(NSCharacterSet::whitespaceCharacterSet()->characterIsMember('\t'));
    EXPECT_FALSE(NSCharacterSet::whitespaceCharacterSet()->characterIsMember('\n'));
    EXPECT_TRUE(NSCharacterSet::newlineCharacterSet()->characterIsMember(0x2028));
    // The "long" form takes a full code point, needed for characters above 0xFFFF that do not fit
    // in one UTF-16 unit.
    EXPECT_TRUE(NSCharacterSet::letterCharacterSet()->longCharacterIsMember(0x1D400)); // mathematical A
    // A question mark may appear inside a query but would end a path, and "#" would end the query,
    // so the sets differ on them.
    EXPECT_TRUE(NSCharacterSet::URLQueryAllowedCharacterSet()->characterIsMember('?'));
    EXPECT_FALSE(NSCharacterSet::URLQueryAllowedCharacterSet()->characterIsMember('#'));
    EXPECT_FALSE(NSCharacterSet::URLPathAllowedCharacterSet()->characterIsMember('?'));
    auto custom = NSCharacterSet::characterSetWithCharactersInString("ab😀"_ns.get());
    // The emoji is a member as one code point, not as two separate surrogate halves.
    EXPECT_TRUE(custom->longCharacterIsMember(0x1F600));
    // The match has length 2 because the found character occupies two units.
    EXPECT_EQ("xx😀"_ns->rangeOfCharacterFromSet(custom.get()), NSMakeRange(2, 2));
    // Searching backwards in the inverted set finds the last character that is not in the custom
    // set, the "x" at 2.
    EXPECT_EQ("abxab"_ns->rangeOfCharacterFromSet_options(custom->invertedSet().get(), NSBackwardsSearch),
              NSMakeRange(2, 1));
    Ref<NSMutableCharacterSet> m = NSMutableCharacterSet::alloc();
    // The pair is a start and a length, so {'a', 3} adds a, b and c; b is then taken out again.
    m->addCharactersInRange({'a', 3});
    m->removeCharactersInString("b"_ns.get());
    EXPECT_TRUE(m->characterIsMember('c'));
    EXPECT_FALSE(m->characterIsMember('b'));
    EXPECT_TRUE(
        custom->isSupersetOfSet(NSCharacterSet::characterSetWithCharactersInString("a"_ns.get()).get()));
}

TEST(MutableString, EditsInUTF16Units) {
    Ref<NSMutableString> m = NSMutableString::stringWithString("h😀llo"_ns.get());
    // The range {1, 2} covers the emoji's whole surrogate pair; a length of 1 would split it.
    m->replaceCharactersInRange_withString({1, 2}, "e"_ns.get());
    EXPECT_EQ(m->utf8(), "hello");
    m->insertString_atIndex(">"_ns.get(), 0);
    // After the insertion "h" sits at index 1, so this leaves ">ello".
    m->deleteCharactersInRange({1, 1});
    m->appendFormat(" %d", 5);
    EXPECT_EQ(m->utf8(), ">ello 5");
    // Returns the number of replacements made and edits the string itself.
    EXPECT_EQ(m->replaceOccurrencesOfString_withString_options_range("l"_ns.get(), "L"_ns.get(), 0,
                                                                     {0, m->length()}),
              2u);
    EXPECT_EQ(m->utf8(), ">eLLo 5");
    EXPECT_THROW(m->insertString_atIndex("x"_ns.get(), 99), NSException);
    // The failed insertion must leave the text exactly as it was.
    EXPECT_EQ(m->utf8(), ">eLLo 5");
}

} // namespace
