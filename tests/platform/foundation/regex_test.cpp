/*
 * Tests regular expressions through the NSRegularExpression interface: compiling patterns, finding
 * and counting matches inside a range, and building replacements from templates. Valid patterns go
 * through a helper that reports a compile failure, while broken ones call the factory directly.
 * Ranges count UTF-16 units from the start of the whole string, even when only part of it is
 * searched.
 */
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSRegularExpression.h"

#include <gtest/gtest.h>

namespace {

// Meant for patterns expected to compile. A failure is reported but null is still returned, so the
// caller's next use of the result would be on null.
Ref<NSRegularExpression> re(const char *pattern, NSUInteger options = 0) {
    Ref<NSError> error;
    Ref<NSRegularExpression> r = NSRegularExpression::regularExpressionWithPattern_options_error(
        NSString::fromUTF8(pattern).get(), options, &error);
    EXPECT_TRUE(r) << pattern;
    return r;
}

// Keeps only the overall range of each match, in order, so that a whole result can be compared
// with one vector. Elements must be NSTextCheckingResult objects, as the cast is unchecked.
std::vector<NSRange> ranges(NSArray *matches) {
    std::vector<NSRange> out;
    for (auto &m : *matches)
        out.push_back(static_cast<NSTextCheckingResult *>(m.get())->range());
    return out;
}

TEST(RegularExpression, MatchesReportUTF16RangesAndGroups) {
    // In UTF-16 units "é" is at 0, "1" at 1, "x" at 3, "22" at 4 and the emoji fills 7 and 8. So
    // "333" starts at 9, not at a byte or character position.
    Ref<NSString> text = "é1 x22 😀333"_ns;
    auto r = re("[0-9]+");
    EXPECT_EQ(ranges(r->matchesInString_options_range(text.get(), 0, {0, text->length()}).get()),
              (std::vector<NSRange>{{1, 1}, {4, 2}, {9, 3}}));
    EXPECT_EQ(r->numberOfMatchesInString_options_range(text.get(), 0, {0, text->length()}), 3u);
    // A range limits the search.
    EXPECT_EQ(r->rangeOfFirstMatchInString_options_range(text.get(), 0, {2, 10}), NSMakeRange(4, 2));

    // Only one alternative can take part in a match. For "xb" group 1 is reported as not found and
    // group 2 covers the "b". There are three ranges, the whole match plus two groups, so index 3
    // raises.
    auto groups = re("(a)|(b)");
    Ref<NSTextCheckingResult> m = groups->firstMatchInString_options_range("xb"_ns.get(), 0, {0, 2});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->numberOfRanges(), 3u);
    EXPECT_EQ(m->rangeAtIndex(1).location, NSUInteger(NSNotFound));
    EXPECT_EQ(m->rangeAtIndex(2), NSMakeRange(1, 1));
    EXPECT_THROW(m->rangeAtIndex(3), NSException);
    EXPECT_EQ(groups->numberOfCaptureGroups(), 2u);
}

TEST(RegularExpression, OptionsMapToICU) {
    EXPECT_EQ(re("A")->numberOfMatchesInString_options_range("aA"_ns.get(), 0, {0, 2}), 1u);
    EXPECT_EQ(re("A", NSRegularExpressionCaseInsensitive)
                  ->numberOfMatchesInString_options_range("aA"_ns.get(), 0, {0, 2}),
              2u);
    // With metacharacters ignored the dot is an ordinary character, so "axb" no longer counts and
    // only "a.b" remains.
    EXPECT_EQ(re("a.b", NSRegularExpressionIgnoreMetacharacters)
                  ->numberOfMatchesInString_options_range("axb a.b"_ns.get(), 0, {0, 7}),
              1u);
    // By default "^" matches only at the start of the text; this option lets it match after the
    // line break too, giving 2.
    EXPECT_EQ(re("^x", NSRegularExpressionAnchorsMatchLines)
                  ->numberOfMatchesInString_options_range("x\nx"_ns.get(), 0, {0, 3}),
              2u);
    EXPECT_EQ(re("a.b", NSRegularExpressionDotMatchesLineSeparators)
                  ->numberOfMatchesInString_options_range("a\nb"_ns.get(), 0, {0, 3}),
              1u);
    // Anchored matching: each match must start where the previous one ended.
    EXPECT_EQ(re("a")->numberOfMatchesInString_options_range("aaba"_ns.get(), NSMatchingAnchored, {0, 4}),
              2u);
}

TEST(RegularExpression, TemplatesReplaceGroups) {
    // Both words are captured so that the template can swap them. The ", " between the two matches
    // belongs to neither and is copied unchanged.
    auto r = re("(\\w+)-(\\w+)");
    EXPECT_EQ(r->stringByReplacingMatchesInString_options_range_withTemplate("left-right, up-down"_ns.get(),
                                                                             0, {0, 19}, "$2+$1"_ns.get())
                  ->utf8(),
              "right+left, down+up");
    // Only the range is searched; text around it stays.
    EXPECT_EQ(re("a")
                  ->stringByReplacingMatchesInString_options_range_withTemplate("aaaa"_ns.get(), 0, {1, 2},
                                                                                "[$0]"_ns.get())
                  ->utf8(),
              "a[a][a]a");
    // The template is a backslash followed by $1. The escaped dollar is literal, so no group is
    // looked up, although the pattern has none.
    EXPECT_EQ(re("a")
                  ->stringByReplacingMatchesInString_options_range_withTemplate("a"_ns.get(), 0, {0, 1},
                                                                                "\\$1"_ns.get())
                  ->utf8(),
              "$1");
    // This variant edits the mutable string in place and returns the number of replacements.
    Ref<NSMutableString> m = NSMutableString::stringWithString("a1b2"_ns.get());
    EXPECT_EQ(re("\\d")->replaceMatchesInString_options_range_withTemplate(m.get(), 0, {0, 4}, "#"_ns.get()),
              2u);
    EXPECT_EQ(m->utf8(), "a#b#");
    // The two-group pattern r is used again. $9 names a group it does not have and yields nothing,
    // so "<$2$1$9>" becomes "<cdab>".
    Ref<NSTextCheckingResult> first = r->firstMatchInString_options_range("ab-cd"_ns.get(), 0, {0, 5});
    EXPECT_EQ(r->replacementStringForResult_inString_offset_template(first.get(), "ab-cd"_ns.get(), 0,
                                                                     "<$2$1$9>"_ns.get())
                  ->utf8(),
              "<cdab>");
    // Escaping turns the dot and the star into literals, so the escaped pattern finds "a.b*c"
    // itself and passes over "axbbc".
    Ref<NSString> escaped = NSRegularExpression::escapedPatternForString("a.b*c"_ns.get());
    EXPECT_EQ(escaped->utf8(), "a\\.b\\*c");
    EXPECT_EQ(
        re(escaped->UTF8String())->numberOfMatchesInString_options_range("a.b*c axbbc"_ns.get(), 0, {0, 11}),
        1u);
}

TEST(RegularExpression, BadInputFailsCleanly) {
    Ref<NSError> error;
    EXPECT_FALSE(NSRegularExpression::regularExpressionWithPattern_options_error("("_ns.get(), 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSRegularExpressionPatternError);
    // A caller may pass no error pointer; the failure then shows only as a null result.
    EXPECT_FALSE(
        NSRegularExpression::regularExpressionWithPattern_options_error("[z-a]"_ns.get(), 0, nullptr));
    // A null pattern raises, whereas a malformed one is reported through the error above.
    EXPECT_THROW(NSRegularExpression::regularExpressionWithPattern_options_error(nullptr, 0, nullptr),
                 NSException);
    auto r = re("a");
    // The range {2, 5} ends at 7, past the three units of "abc", and must raise instead of being
    // clipped.
    EXPECT_THROW(r->numberOfMatchesInString_options_range("abc"_ns.get(), 0, {2, 5}), NSException);
    EXPECT_THROW(r->matchesInString_options_range(nullptr, 0, {0, 0}), NSException);
    // A dollar with no group number after it is a malformed template and raises, unlike the
    // unknown group $9 above.
    EXPECT_THROW(
        r->stringByReplacingMatchesInString_options_range_withTemplate("a"_ns.get(), 0, {0, 1}, "$"_ns.get()),
        NSException);
}

} // namespace
