/*
 * Exercises the static regular-expression helpers with literal patterns: first counting, listing,
 * locating and replacing matches, then what comes back when the pattern or template is unusable.
 * Failures reach the caller as a zero count or a null result together with a log line, not as an
 * exception, so the second test captures stderr around its calls.
 */
#include "kit/PAVORegEx.h"

#include <gtest/gtest.h>

namespace {

// The cast is unchecked, so the array must hold strings and nothing else.
std::vector<std::string> texts(NSArray *array) {
    std::vector<std::string> out;
    for (auto &o : *array)
        out.push_back(static_cast<NSString *>(o.get())->utf8());
    return out;
}

TEST(PAVORegEx, CountListRangeReplace) {
    EXPECT_EQ(PAVORegEx::countMatches_target_options("a"_ns.get(), "banana"_ns.get(), 0), 3u);
    Ref<NSArray> list = PAVORegEx::listMatches_target_options("[0-9]+"_ns.get(), "x1y22z333"_ns.get(), 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(texts(list.get()), (std::vector<std::string>{"1", "22", "333"}));
    Ref<NSArray> ranges = PAVORegEx::rangeMatches_target_options("[0-9]+"_ns.get(), "x1y22z333"_ns.get(), 0);
    ASSERT_TRUE(ranges);
    std::vector<NSRange> got;
    for (auto &v : *ranges)
        got.push_back(static_cast<NSValue *>(v.get())->rangeValue());
    // In "x1y22z333" the digits start at offsets 1, 3 and 6, with lengths 1, 2 and 3.
    EXPECT_EQ(got, (std::vector<NSRange>{{1, 1}, {3, 2}, {6, 3}}));
    EXPECT_EQ(PAVORegEx::replaceMatches_target_template_options("(\\w+)-(\\w+)"_ns.get(),
                                                                "left-right"_ns.get(), "$2+$1"_ns.get(), 0)
                  ->utf8(),
              "right+left");
    // Option 1 makes matching ignore case; with 0 the same pair does not match.
    EXPECT_EQ(PAVORegEx::countMatches_target_options("A"_ns.get(), "a"_ns.get(), 1), 1u);
    EXPECT_EQ(PAVORegEx::countMatches_target_options("A"_ns.get(), "a"_ns.get(), 0), 0u);
    // Ranges count UTF-16 units.
    EXPECT_EQ(texts(PAVORegEx::listMatches_target_options("\\S+"_ns.get(), "😀é x"_ns.get(), 0).get()),
              (std::vector<std::string>{"😀é", "x"}));
}

TEST(PAVORegEx, BadPatternsLogOnceAndGiveTheFailureValue) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(PAVORegEx::countMatches_target_options("("_ns.get(), "banana"_ns.get(), 0), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(log.rfind("NSRegularExpression ", 0), 0u) << log;

    testing::internal::CaptureStderr();
    EXPECT_FALSE(PAVORegEx::listMatches_target_options("("_ns.get(), "x"_ns.get(), 0));
    EXPECT_FALSE(PAVORegEx::rangeMatches_target_options("[a"_ns.get(), "x"_ns.get(), 0));
    EXPECT_FALSE(
        PAVORegEx::replaceMatches_target_template_options("("_ns.get(), "x"_ns.get(), "y"_ns.get(), 0));
    // A missing pattern raises inside; the class catches it.
    EXPECT_FALSE(PAVORegEx::createRegExWithWithPattern_options(nullptr, 0));
    // The pattern is valid here; the lone "$" in the template is what makes the replacement fail.
    EXPECT_FALSE(
        PAVORegEx::replaceMatches_target_template_options("a"_ns.get(), "a"_ns.get(), "$"_ns.get(), 0));
    testing::internal::GetCapturedStderr();
}

} // namespace
