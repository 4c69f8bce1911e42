/*
 * Checks affine transforms and rectangle functions against results worked out by hand. Most tests
 * build a table whose results are computed while the array is initialised, then loop over it and
 * compare, with a name or the inputs to identify a failing row. Transforms are compared through
 * expectNear with a small tolerance, because quarter turns leave rounding residue. Table
 * rectangles are compared exactly, except null ones, which are recognised with CGRectIsNull.
 */
#include "platform/graphics/CGAffineTransform.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// Compares field by field with a tolerance. The cosine of pi/2 comes out near 6e-17 in double
// arithmetic, so an exact comparison with a hand-written 0 would fail.
void expectNear(CGAffineTransform a, CGAffineTransform b) {
    EXPECT_NEAR(a.a, b.a, 1e-12);
    EXPECT_NEAR(a.b, b.b, 1e-12);
    EXPECT_NEAR(a.c, b.c, 1e-12);
    EXPECT_NEAR(a.d, b.d, 1e-12);
    EXPECT_NEAR(a.tx, b.tx, 1e-12);
    EXPECT_NEAR(a.ty, b.ty, 1e-12);
}

TEST(AffineTransform, BuildersConcatenateInPlatformOrder) {
    // A quarter turn makes cos 0 and sin 1, so the rotation matrix {cos, sin, -sin, cos} becomes
    // {0, 1, -1, 0}.
    const CGFloat q = std::numbers::pi / 2;
    struct Case {
        const char *name;
        CGAffineTransform t;
        // Fields are a, b, c, d, tx, ty, and a point maps to x' = a*x + c*y + tx, y' = b*x + d*y +
        // ty. In the invert row tx becomes -6/2 = -3 and ty becomes -8/4 = -2.
        CGAffineTransform expected;
    } cases[] = {
        {"translation", CGAffineTransformMakeTranslation(3, 4), {1, 0, 0, 1, 3, 4}},
        {"scale", CGAffineTransformMakeScale(2, -1), {2, 0, 0, -1, 0, 0}},
        {"rotation", CGAffineTransformMakeRotation(q), {0, 1, -1, 0, 0, 0}},
        // Translate then scale: the scale acts first on points.
        {"translate then scale",
         CGAffineTransformScale(CGAffineTransformMakeTranslation(10, 0), 2, 2),
         {2, 0, 0, 2, 10, 0}},
        {"scale then translate",
         CGAffineTransformTranslate(CGAffineTransformMakeScale(2, 2), 10, 0),
         {2, 0, 0, 2, 20, 0}},
        {"rotate a translation",
         CGAffineTransformRotate(CGAffineTransformMakeTranslation(5, 0), q),
         {0, 1, -1, 0, 5, 0}},
        // Concat(t1, t2) applies t1 first.
        {"concat",
         CGAffineTransformConcat(CGAffineTransformMakeTranslation(1, 0), CGAffineTransformMakeScale(3, 3)),
         {3, 0, 0, 3, 3, 0}},
        {"invert", CGAffineTransformInvert({2, 0, 0, 4, 6, 8}), {0.5, 0, 0, 0.25, -3, -2}},
        {"singular stays", CGAffineTransformInvert({0, 0, 0, 0, 1, 2}), {0, 0, 0, 0, 1, 2}},
    };
    for (const auto &k : cases) {
        // expectNear reports failures at its own lines, so the trace is what tells which row was
        // wrong.
        SCOPED_TRACE(k.name);
        expectNear(k.t, k.expected);
    }
    EXPECT_TRUE(CGAffineTransformIsIdentity(CGAffineTransformIdentity));
    // Only the y scale differs from identity here, so a check that looked at the x scale alone
    // would be caught.
    EXPECT_FALSE(CGAffineTransformIsIdentity(CGAffineTransformMakeScale(1, 2)));
    // An angle of 0.7 leaves no zero in the 2x2 part, so every term of the inverse takes part in
    // the product.
    CGAffineTransform t = CGAffineTransformRotate(CGAffineTransformMakeTranslation(3, 4), 0.7);
    expectNear(CGAffineTransformConcat(t, CGAffineTransformInvert(t)), CGAffineTransformIdentity);
}

TEST(AffineTransform, AppliesToPointsSizesAndRects) {
    // This quarter turn maps (x, y) to (-y, x), which gives all the expected values below.
    CGAffineTransform t = CGAffineTransformMakeRotation(std::numbers::pi / 2);
    CGPoint p = CGPointApplyAffineTransform(CGPointMake(1, 0), t);
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
    CGSize s = CGSizeApplyAffineTransform(CGSizeMake(2, 1), CGAffineTransformTranslate(t, 100, 100));
    EXPECT_NEAR(s.width, -1, 1e-12); // translation ignored, sign kept
    EXPECT_NEAR(s.height, 2, 1e-12);
    // The corners land on (0,0), (0,2), (-1,2) and (-1,0). The result is the box around them,
    // origin (-1,0) and size 1x2.
    CGRect r = CGRectApplyAffineTransform(CGRectMake(0, 0, 2, 1), t);
    EXPECT_NEAR(r.origin.x, -1, 1e-12);
    EXPECT_NEAR(r.origin.y, 0, 1e-12);
    EXPECT_NEAR(r.size.width, 1, 1e-12);
    EXPECT_NEAR(r.size.height, 2, 1e-12);
    // Null has to pass through as null instead of being mapped corner by corner.
    EXPECT_TRUE(CGRectIsNull(CGRectApplyAffineTransform(CGRectNull, t)));
}

TEST(RectFunctions, Table) {
    // With negative sizes the second rectangle runs back from (10,10), covering x 0 to 10 and y 5
    // to 10.
    CGRect a = CGRectMake(0, 0, 10, 10), flipped = CGRectMake(10, 10, -10, -5);
    struct Case {
        const char *name;
        // Rectangles that only share an edge intersect in null, not in a zero-width rectangle.
        // Insetting 10 by 6 on both sides would leave -2, which also gives null. The integral row
        // grows x 0.5..1.7 to 0..2 and y -0.5..0.7 to -1..1.
        CGRect got, expected;
    } cases[] = {
        {"standardize", CGRectStandardize(flipped), CGRectMake(0, 5, 10, 5)},
        {"intersection", CGRectIntersection(a, CGRectMake(5, -5, 10, 10)), CGRectMake(5, 0, 5, 5)},
        {"intersection standardizes", CGRectIntersection(a, flipped), CGRectMake(0, 5, 10, 5)},
        {"disjoint intersection", CGRectIntersection(a, CGRectMake(20, 20, 1, 1)), CGRectNull},
        {"touching intersection", CGRectIntersection(a, CGRectMake(10, 0, 5, 5)), CGRectNull},
        {"union", CGRectUnion(a, CGRectMake(20, -5, 1, 1)), CGRectMake(0, -5, 21, 15)},
        {"union with null", CGRectUnion(CGRectNull, flipped), CGRectMake(0, 5, 10, 5)},
        {"inset", CGRectInset(a, 2, 3), CGRectMake(2, 3, 6, 4)},
        {"negative inset grows", CGRectInset(a, -1, -1), CGRectMake(-1, -1, 12, 12)},
        {"inset past empty", CGRectInset(a, 6, 0), CGRectNull},
        {"offset", CGRectOffset(flipped, 1, 1), CGRectMake(1, 6, 10, 5)},
        {"integral", CGRectIntegral(CGRectMake(0.5, -0.5, 1.2, 1.2)), CGRectMake(0, -1, 2, 2)},
        {"integral of null", CGRectIntegral(CGRectNull), CGRectNull},
        {"infinite intersection", CGRectIntersection(CGRectInfinite, a), a},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Null is tested by its predicate, so these rows don't depend on what the fields of a null
        // rectangle hold.
        if (CGRectIsNull(k.expected))
            EXPECT_TRUE(CGRectIsNull(k.got));
        else
            EXPECT_EQ(k.got, k.expected);
    }
    struct Value {
        const char *name;
        // The getters answer for the standardized rectangle: width is 10 although the stored one
        // is -10, and midY is (5 + 10) / 2 = 7.5.
        CGFloat got, expected;
    } values[] = {
        {"minX", CGRectGetMinX(flipped), 0},    {"midX", CGRectGetMidX(flipped), 5},
        {"maxX", CGRectGetMaxX(flipped), 10},   {"minY", CGRectGetMinY(flipped), 5},
        {"midY", CGRectGetMidY(flipped), 7.5},  {"maxY", CGRectGetMaxY(flipped), 10},
        {"width", CGRectGetWidth(flipped), 10}, {"height", CGRectGetHeight(flipped), 5},
    };
    for (const auto &v : values)
        EXPECT_EQ(v.got, v.expected) << v.name;
    struct Test {
        const char *name;
        // Points on the minimum edges are inside and points on the maximum edges are outside. A
        // contained rectangle may still reach the maximum edge: 2 + 8 = 10 fits, 2 + 9 = 11
        // doesn't.
        bool got, expected;
    } tests[] = {
        {"contains min corner", CGRectContainsPoint(a, {0, 0}), true},
        {"max edge excluded", CGRectContainsPoint(a, {10, 5}), false},
        {"flipped contains", CGRectContainsPoint(flipped, {5, 7}), true},
        {"contains rect", CGRectContainsRect(a, CGRectMake(2, 2, 8, 8)), true},
        {"does not contain overhang", CGRectContainsRect(a, CGRectMake(2, 2, 9, 8)), false},
        {"intersects", CGRectIntersectsRect(a, CGRectMake(9, 9, 5, 5)), true},
        {"touching does not intersect", CGRectIntersectsRect(a, CGRectMake(10, 0, 5, 5)), false},
        {"null is empty", CGRectIsEmpty(CGRectNull), true},
        {"zero width is empty", CGRectIsEmpty(CGRectMake(1, 1, 0, 5)), true},
        {"negative size not empty", CGRectIsEmpty(flipped), false},
        {"null", CGRectIsNull(CGRectNull), true},
        {"zero not null", CGRectIsNull(CGRectZero), false},
        {"infinite", CGRectIsInfinite(CGRectInfinite), true},
        {"infinite contains far points", CGRectContainsPoint(CGRectInfinite, {1e300, -1e300}), true},
        {"equal after standardizing", CGRectEqualToRect(flipped, CGRectMake(0, 5, 10, 5)), true},
    };
    for (const auto &t : tests)
        EXPECT_EQ(t.got, t.expected) << t.name;
}

TEST(RectFunctions, DivideCutsFromEachEdge) {
    struct Case {
        CGRectEdge edge;
        CGFloat amount;
        // Each row cuts the same 10x4 rectangle. An amount of 50 is limited to the width, leaving
        // a zero-width remainder at x = 10, and -2 counts as 0, leaving a zero-width slice.
        CGRect slice, remainder;
    } cases[] = {
        {CGRectMinXEdge, 3, CGRectMake(0, 0, 3, 4), CGRectMake(3, 0, 7, 4)},
        {CGRectMaxXEdge, 3, CGRectMake(7, 0, 3, 4), CGRectMake(0, 0, 7, 4)},
        {CGRectMinYEdge, 1, CGRectMake(0, 0, 10, 1), CGRectMake(0, 1, 10, 3)},
        {CGRectMaxYEdge, 1, CGRectMake(0, 3, 10, 1), CGRectMake(0, 0, 10, 3)},
        {CGRectMinXEdge, 50, CGRectMake(0, 0, 10, 4), CGRectMake(10, 0, 0, 4)}, // clamped
        {CGRectMinXEdge, -2, CGRectMake(0, 0, 0, 4), CGRectMake(0, 0, 10, 4)},
    };
    for (const auto &k : cases) {
        // Both parts come back through pointers and both are compared, so a cut that loses or
        // overlaps area is noticed.
        CGRect slice, remainder;
        CGRectDivide(CGRectMake(0, 0, 10, 4), &slice, &remainder, k.amount, k.edge);
        EXPECT_EQ(slice, k.slice) << k.edge << " " << k.amount;
        EXPECT_EQ(remainder, k.remainder) << k.edge << " " << k.amount;
    }
}

} // namespace
