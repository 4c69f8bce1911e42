/*
 * Checks that an attributed string keeps its attribute runs in line with its text through
 * attribute changes, edits, slices and copies. The helper attrs builds one-entry dictionaries, and
 * runs flattens a string into (length, value) pairs, so that one comparison covers the complete
 * run layout. Most expectations depend on the edits made earlier in the same test, so steps can't
 * be reordered or dropped on their own.
 */
#include "platform/foundation/NSAttributedString.h"
#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

namespace {

Ref<NSDictionary> attrs(const char *key, int value) {
    return NSDictionary::dictionaryWithPairs(
        {{NSString::fromUTF8(key).get(), NSNumber::numberWithInt(value).get()}});
}

// The runs as (length, value of "w" or -1) pairs.
std::vector<std::pair<NSUInteger, int>> runs(NSAttributedString *s) {
    std::vector<std::pair<NSUInteger, int>> out;
    s->enumerateAttributesInRange_options_usingBlock(
        {0, s->length()}, 0, [&](NSDictionary *d, NSRange r, BOOL *) {
            // A run without a numeric "w" is reported as -1, so tests can't use -1 as a real
            // value.
            auto *n = dynamic_cast<NSNumber *>(d->objectForKey("w"_ns.get()));
            out.push_back({r.length, n ? n->intValue() : -1});
        });
    return out;
}

using Runs = std::vector<std::pair<NSUInteger, int>>;

TEST(AttributedString, RunsSplitAndMerge) {
    Ref<NSMutableAttributedString> s = NSMutableAttributedString::alloc();
    s->initWithString("héllo 😀 world"_ns.get());
    // Lengths count UTF-16 units: 5 for "héllo", 2 for the two spaces, 2 for the emoji's surrogate
    // pair and 5 for "world".
    EXPECT_EQ(s->length(), 14u);
    s->addAttribute_value_range("w"_ns.get(), NSNumber::numberWithInt(1).get(), {2, 4});
    EXPECT_EQ(runs(s.get()), (Runs{{2, -1}, {4, 1}, {8, -1}}));
    // This range starts at 6, just where the first ended (2 + 4), and carries an equal value, so
    // the two runs must merge into one of length 7.
    s->addAttribute_value_range("w"_ns.get(), NSNumber::numberWithInt(1).get(), {6, 3});
    EXPECT_EQ(runs(s.get()), (Runs{{2, -1}, {7, 1}, {5, -1}}));
    NSRange effective;
    Ref<NSDictionary> d = s->attributesAtIndex_effectiveRange(7, &effective);
    EXPECT_EQ(effective, NSMakeRange(2, 7));
    s->removeAttribute_range("w"_ns.get(), {0, s->length()});
    EXPECT_EQ(runs(s.get()), (Runs{{14, -1}}));
    // The last valid index is 13; an index equal to the length already throws.
    EXPECT_THROW(s->attributesAtIndex_effectiveRange(14, nullptr), NSException);
    // 10 + 5 = 15 passes the end at 14. The runs are compared again afterwards to show that the
    // refused call changed nothing.
    EXPECT_THROW(s->addAttribute_value_range("w"_ns.get(), NSNumber::numberWithInt(1).get(), {10, 5}),
                 NSException);
    EXPECT_EQ(runs(s.get()), (Runs{{14, -1}}));
}

TEST(AttributedString, AttributeEffectiveRangeSpansEqualValues) {
    Ref<NSMutableAttributedString> s = NSMutableAttributedString::alloc();
    s->initWithString_attributes("abcdef"_ns.get(), attrs("w", 1).get());
    // Covers indexes 2 and 3, which leaves three runs of two characters that all hold "w" = 1.
    s->addAttribute_value_range("x"_ns.get(), NSNumber::numberWithInt(9).get(), {2, 2});
    NSRange r;
    Ref<NSObject> w = s->attribute_atIndex_effectiveRange("w"_ns.get(), 0, &r);
    EXPECT_EQ(r, NSMakeRange(0, 6)); // "x" splits runs but not the value of "w"
    EXPECT_TRUE(w);
    // A missing attribute still yields a range: the stretch around index 5 without "x", which
    // begins at 4 where the "x" run ends.
    EXPECT_FALSE(s->attribute_atIndex_effectiveRange("x"_ns.get(), 5, &r));
    EXPECT_EQ(r, NSMakeRange(4, 2));
    int spans = 0;
    s->enumerateAttribute_inRange_options_usingBlock("w"_ns.get(), {0, 6}, 0,
                                                     [&](NSObject *, NSRange, BOOL *) { ++spans; });
    EXPECT_EQ(spans, 1);
}

TEST(AttributedString, EditingKeepsRunsInStep) {
    Ref<NSMutableAttributedString> s = NSMutableAttributedString::alloc();
    s->initWithString_attributes("abc"_ns.get(), attrs("w", 1).get());
    Ref<NSAttributedString> tail =
        NSAttributedString::alloc()->initWithString_attributes("XY"_ns.get(), attrs("w", 2).get());
    s->appendAttributedString(tail.get());
    EXPECT_EQ(s->string()->utf8(), "abcXY");
    EXPECT_EQ(runs(s.get()), (Runs{{3, 1}, {2, 2}}));
    // Inserted plain text takes the attributes of the character before it.
    s->replaceCharactersInRange_withString({3, 0}, "--"_ns.get());
    // Position 3 is the border between the runs. The first grows from 3 to 5 and the second keeps
    // its length.
    EXPECT_EQ(runs(s.get()), (Runs{{5, 1}, {2, 2}}));
    // Replacing a non-empty range keeps the attributes of the replaced text, so "z" has the value
    // 2 although the character before it has 1.
    s->replaceCharactersInRange_withString({5, 2}, "z"_ns.get());
    EXPECT_EQ(s->string()->utf8(), "abc--z");
    EXPECT_EQ(runs(s.get()), (Runs{{5, 1}, {1, 2}}));
    // All four deleted characters lie in the first run, which shrinks from 5 to 1 but doesn't
    // vanish.
    s->deleteCharactersInRange({1, 4});
    EXPECT_EQ(s->string()->utf8(), "az");
    EXPECT_EQ(runs(s.get()), (Runs{{1, 1}, {1, 2}}));
    Ref<NSAttributedString> sub = s->attributedSubstringFromRange({1, 1});
    EXPECT_EQ(sub->string()->utf8(), "z");
    EXPECT_EQ(runs(sub.get()), (Runs{{1, 2}}));
    s->deleteCharactersInRange({0, 2});
    EXPECT_EQ(s->length(), 0u);
    EXPECT_TRUE(runs(s.get()).empty());
    // An empty string has no character to inherit from, so the new text starts without attributes.
    s->replaceCharactersInRange_withString({0, 0}, "new"_ns.get());
    EXPECT_EQ(runs(s.get()), (Runs{{3, -1}}));
    // The range starts inside the text but ends at 4, past the length of 3.
    EXPECT_THROW(s->deleteCharactersInRange({2, 2}), NSException);
}

TEST(AttributedString, EqualityAndCopies) {
    Ref<NSAttributedString> a =
        NSAttributedString::alloc()->initWithString_attributes("ab"_ns.get(), attrs("w", 1).get());
    Ref<NSAttributedString> b =
        NSAttributedString::alloc()->initWithString_attributes("ab"_ns.get(), attrs("w", 1).get());
    // The two strings were built from separate dictionaries, so equality has to go by content.
    EXPECT_TRUE(a->isEqual(b.get()));
    Ref<NSObject> m = a->mutableCopy();
    auto *ms = dynamic_cast<NSMutableAttributedString *>(m.get());
    ASSERT_TRUE(ms);
    // A null dictionary clears the attributes of the first character. The text stays "ab", so only
    // the runs make the strings unequal, and the source of the copy must not change with it.
    ms->setAttributes_range(nullptr, {0, 1});
    EXPECT_FALSE(a->isEqual(ms));
    EXPECT_EQ(runs(a.get()), (Runs{{2, 1}}));
}

} // namespace
