/*
 * Checks NSIndexPath as a list of indexes in which a two-part path stands for a section followed
 * by a row or item. The tests build paths through the different factories and compare them by
 * content, by order and through key-value coding. Misuse must raise an exception, but reading past
 * the end with indexAtIndex gives NSNotFound.
 */
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassRecord.h"

#include <gtest/gtest.h>

namespace {

TEST(IndexPathTest, SectionComesFirstThenRowOrItem) {
    // The arguments come in the opposite order to storage: item 3 in section 1 is kept as 1, 3.
    Ref<NSIndexPath> p = NSIndexPath::indexPathForItem_inSection(3, 1);
    EXPECT_EQ(p->length(), 2u);
    EXPECT_EQ(p->indexAtIndex(0), 1u);
    EXPECT_EQ(p->indexAtIndex(1), 3u);
    EXPECT_EQ(p->section(), 1);
    EXPECT_EQ(p->item(), 3);
    EXPECT_EQ(p->indexAtIndex(2), NSUInteger(NSNotFound));
    EXPECT_TRUE(p->isEqual(NSIndexPath::indexPathForRow_inSection(3, 1)));
    EXPECT_EQ(p->hash(), NSIndexPath::indexPathForRow_inSection(3, 1)->hash());
    EXPECT_NE(p->description()->utf8().find("{length = 2, path = 1 - 3}"), std::string::npos);
}

TEST(IndexPathTest, GrowsShrinksAndOrders) {
    const NSUInteger raw[] = {2, 0, 5};
    Ref<NSIndexPath> p = NSIndexPath::indexPathWithIndexes_length(raw, 3);
    // Dropping the last index of 2, 0, 5 leaves 2, 0, which equals row 0 in section 2. Adding 5
    // back restores the original.
    EXPECT_TRUE(p->indexPathByRemovingLastIndex()->isEqual(NSIndexPath::indexPathForRow_inSection(0, 2)));
    EXPECT_TRUE(p->indexPathByRemovingLastIndex()->indexPathByAddingIndex(5)->isEqual(p));
    // Shortening an empty path gives an empty path again, not an error.
    EXPECT_EQ(NSIndexPath::indexPathWithVector({})->indexPathByRemovingLastIndex()->length(), 0u);
    struct Case {
        std::vector<NSUInteger> a, b;
        NSComparisonResult expected;
    } cases[] = {
        {{1, 2}, {1, 3}, NSOrderedAscending},
        {{1, 2}, {1, 2}, NSOrderedSame},
        {{2}, {1, 9}, NSOrderedDescending},
        {{1}, {1, 0}, NSOrderedAscending},
    };
    // The first differing index decides before length does, so 2 comes after 1, 9. When one path
    // is the start of the other, the shorter comes first, so 1 comes before 1, 0.
    for (const auto &c : cases)
        EXPECT_EQ(NSIndexPath::indexPathWithVector(c.a)->compare(NSIndexPath::indexPathWithVector(c.b)),
                  c.expected);
}

TEST(IndexPathTest, MisuseRaisesInsteadOfReadingGarbage) {
    // A path with a single index has no row to give.
    EXPECT_THROW(NSIndexPath::indexPathWithIndex(4)->row(), NSException);
    // A null pointer is refused when the length says there is something to read, but accepted with
    // length 0, as the last check shows.
    EXPECT_THROW(NSIndexPath::indexPathWithIndexes_length(nullptr, 2), NSException);
    EXPECT_THROW(NSIndexPath::indexPathWithIndex(4)->compare(nullptr), NSException);
    EXPECT_EQ(NSIndexPath::indexPathWithIndexes_length(nullptr, 0)->length(), 0u);
}

TEST(IndexPathTest, RowAndSectionAreKeyValueCodingKeys) {
    Ref<NSIndexPath> p = NSIndexPath::indexPathForRow_inSection(7, 2);
    EXPECT_EQ(pavo::objc::cast<NSNumber>(p->valueForKey("row"_ns).get())->integerValue(), 7);
    EXPECT_EQ(pavo::objc::cast<NSNumber>(p->valueForKey("section"_ns).get())->integerValue(), 2);
    EXPECT_TRUE(NSClassFromString("NSIndexPath"_ns));
}

} // namespace
