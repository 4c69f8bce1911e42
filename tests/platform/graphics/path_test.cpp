/*
 * Builds paths call by call and checks their elements, bounds, containment and copies. Shapes are
 * mostly compared as text from describe, which visits the elements through CGPathApplyWithBlock.
 * The arc test reads the elements directly and flattens the curves to see which way round they go.
 * Since each added segment starts at the current point the earlier calls left, the order of the
 * calls is part of what is tested.
 */
#include "platform/graphics/CGPath.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

// The path's elements as text: "M x y", "L x y", "Q ...", "C ...", "Z".
std::string describe(const CGPathRef &path) {
    std::string out;
    CGPathApplyWithBlock(path, [&](const CGPathElement *e) {
        // Both tables are indexed by the element's type value, so their order must follow the
        // enum: move, line, quadratic, cubic, close. The second gives the points each type
        // carries; close has none.
        static const char *names[] = {"M", "L", "Q", "C", "Z"};
        int n[] = {1, 1, 2, 3, 0};
        if (!out.empty()) out += ' ';
        out += names[e->type];
        for (int i = 0; i < n[e->type]; ++i) {
            char buf[64];
            // Rounds to three decimals so the expected text stays short. Adding 0.0 turns a
            // negative zero into a plain one, which would otherwise print as "-0".
            std::snprintf(buf, sizeof buf, " %g %g", std::round(e->points[i].x * 1000) / 1000 + 0.0,
                          std::round(e->points[i].y * 1000) / 1000 + 0.0);
            out += buf;
        }
    });
    return out;
}

TEST(Path, ElementsOfTheBuiltInShapes) {
    auto rect = CGPathCreateMutable();
    CGPathAddRect(rect, nullptr, CGRectMake(1, 2, 3, 4));
    // The fourth side comes from the close element and not from a line back to the start.
    EXPECT_EQ(describe(rect), "M 1 2 L 4 2 L 4 6 L 1 6 Z");

    // The ellipse: four cubics from the right middle point, counter-clockwise in y-up space.
    auto ellipse = CGPathCreateMutable();
    CGPathAddEllipseInRect(ellipse, nullptr, CGRectMake(0, 0, 2, 2));
    EXPECT_EQ(describe(ellipse), "M 2 1 C 2 1.552 1.552 2 1 2 C 0.448 2 0 1.552 0 1 C 0 0.448 0.448 0 1 0 "
                                 "C 1.552 0 2 0.448 2 1 Z");

    // A transform applies to the points as they are added.
    auto moved = CGPathCreateMutable();
    CGAffineTransform t = CGAffineTransformMakeTranslation(10, 0);
    CGPathMoveToPoint(moved, &t, 0, 0);
    CGPathAddQuadCurveToPoint(moved, &t, 1, 1, 2, 0);
    // A null transform leaves the point as given, so this line ends at (0, 0) although the earlier
    // points were shifted by 10.
    CGPathAddLineToPoint(moved, nullptr, 0, 0);
    CGPathCloseSubpath(moved);
    EXPECT_EQ(describe(moved), "M 10 0 Q 11 1 12 0 L 0 0 Z");
    EXPECT_EQ(CGPathGetCurrentPoint(moved), CGPointMake(10, 0)); // back at the subpath start

    auto rounded = CGPathCreateMutable();
    CGPathAddRoundedRect(rounded, nullptr, CGRectMake(0, 0, 10, 10), 2, 2);
    CGRect box = CGPathGetPathBoundingBox(rounded);
    EXPECT_NEAR(box.size.width, 10, 1e-9);
    // The corner arc has its centre at (2, 2) and radius 2. The point is about 2.55 away from it,
    // so it lies outside the rounding.
    EXPECT_FALSE(CGPathContainsPoint(rounded, nullptr, CGPointMake(0.2, 0.2), false)); // cut corner
    EXPECT_TRUE(CGPathContainsPoint(rounded, nullptr, CGPointMake(1, 5), false));
}

TEST(Path, ArcsFollowTheClockwiseRule) {
    struct Case {
        bool clockwise;
        CGFloat start, end;
        CGPoint middle; // a point the arc passes through
        // An arc takes one cubic per quarter turn. Going clockwise from 0 to pi/2 covers three
        // quarters, hence 3, and -10 radians exceeds a full turn and stops at 4.
        size_t curves;
    } cases[] = {
        {false, 0, std::numbers::pi / 2, {std::cos(0.785398), std::sin(0.785398)}, 1},
        {true, 0, std::numbers::pi / 2, {0, -1}, 3}, // the long way round, through the bottom
        {false, std::numbers::pi / 2, 0, {-1, 0}, 3},
        {true, 0, -10, {}, 4}, // beyond a full turn: one full circle
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.clockwise);
        auto path = CGPathCreateMutable();
        CGPathAddArc(path, nullptr, 0, 0, 1, k.start, k.end, k.clockwise);
        const auto &e = path->elements();
        // One more than the curves, for the move to the arc's start.
        ASSERT_EQ(e.size(), k.curves + 1);
        EXPECT_EQ(e[0].type, kCGPathElementMoveToPoint);
        EXPECT_NEAR(e[0].points[0].x, std::cos(k.start), 1e-9);
        // A cubic stores its two control points first, so its end is the third point.
        CGPoint end = e.back().points[2];
        // A full circle ends where it began, not at the angle asked for.
        CGFloat endAngle = k.curves == 4 ? k.start : k.end;
        EXPECT_NEAR(end.x, std::cos(endAngle), 1e-9);
        EXPECT_NEAR(end.y, std::sin(endAngle), 1e-9);
        if (k.curves < 4) {
            bool passes = false;
            // The end points are the same for both directions, so the flattened curve is searched
            // for a vertex near the middle point. The margin is there because vertices needn't
            // fall exactly on it.
            auto polygons = pavo::graphics::flattenPath(*path, 0.001);
            for (const auto &p : polygons[0])
                passes = passes || std::hypot(p.x - k.middle.x, p.y - k.middle.y) < 0.05;
            EXPECT_TRUE(passes);
        }
    }
    // With a current point a line joins it to the arc's start.
    auto joined = CGPathCreateMutable();
    CGPathMoveToPoint(joined, nullptr, 5, 5);
    // The last argument is the angle to sweep, so the arc runs from (2, 0) half a turn round to
    // (-2, 0).
    CGPathAddRelativeArc(joined, nullptr, 0, 0, 2, 0, std::numbers::pi);
    EXPECT_EQ(joined->elements()[1].type, kCGPathElementAddLineToPoint);
    EXPECT_EQ(joined->elements()[1].points[0], CGPointMake(2, 0));
    EXPECT_NEAR(CGPathGetCurrentPoint(joined).x, -2, 1e-9);
}

TEST(Path, BoundingBoxesAndContainment) {
    auto curve = CGPathCreateMutable();
    CGPathMoveToPoint(curve, nullptr, 0, 0);
    CGPathAddCurveToPoint(curve, nullptr, 0, 10, 10, 10, 10, 0);
    EXPECT_EQ(CGPathGetBoundingBox(curve), CGRectMake(0, 0, 10, 10)); // control points included
    // Halfway along, both control points weigh 3/8 each, so the height is 10 * 6/8 = 7.5.
    CGRect tight = CGPathGetPathBoundingBox(curve);
    EXPECT_NEAR(tight.size.height, 7.5, 1e-9); // the curve's top is at 3/4 of its control height
    EXPECT_TRUE(CGRectIsNull(CGPathGetBoundingBox(CGPathCreateMutable())));
    EXPECT_TRUE(CGPathIsEmpty(CGPathCreateMutable()));

    // Doughnut: two circles in the same direction.
    auto ring = CGPathCreateMutable();
    CGPathAddEllipseInRect(ring, nullptr, CGRectMake(0, 0, 40, 40));
    CGPathAddEllipseInRect(ring, nullptr, CGRectMake(10, 10, 20, 20));
    // The centre lies inside both circles, so its winding number is 2. That counts as inside by
    // the nonzero rule, but as outside by the even-odd rule the last argument selects.
    EXPECT_TRUE(CGPathContainsPoint(ring, nullptr, CGPointMake(20, 20), false));
    EXPECT_FALSE(CGPathContainsPoint(ring, nullptr, CGPointMake(20, 20), true));
    EXPECT_TRUE(CGPathContainsPoint(ring, nullptr, CGPointMake(20, 5), true));
    EXPECT_FALSE(CGPathContainsPoint(ring, nullptr, CGPointMake(1, 1), false));
    CGAffineTransform shift = CGAffineTransformMakeTranslation(100, 0);
    // Shifting -80 by 100 gives (20, 5), which lies in the ring itself.
    EXPECT_TRUE(CGPathContainsPoint(ring, &shift, CGPointMake(-80, 5), false)); // point mapped first

    CGRect r;
    EXPECT_TRUE(CGPathIsRect(CGPathCreateWithRect(CGRectMake(1, 2, 3, 4), nullptr), &r));
    EXPECT_EQ(r, CGRectMake(1, 2, 3, 4));
    EXPECT_FALSE(CGPathIsRect(ring, &r));
}

TEST(Path, CopiesAreIndependentAndApplyVisitsEveryElement) {
    auto path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, 0, 0);
    CGPathAddLineToPoint(path, nullptr, 1, 1);
    // Taken before the third point is added, so the copy must still show two elements afterwards.
    CGPathRef copy = CGPathCreateCopy(path);
    CGPathAddLineToPoint(path, nullptr, 2, 0);
    EXPECT_EQ(describe(copy), "M 0 0 L 1 1");
    EXPECT_FALSE(CGPathEqualToPath(copy, path));
    // Source and target are the same object, so the list grows while it is the input. Exactly the
    // three original elements must be repeated.
    CGPathAddPath(path, nullptr, path); // adding itself doubles it
    EXPECT_EQ(describe(path), "M 0 0 L 1 1 L 2 0 M 0 0 L 1 1 L 2 0");
    std::vector<CGPathElementType> types;
    // The callback is a plain function pointer and can't capture anything, so the vector travels
    // through the info argument.
    CGPathApply(path, &types, [](void *info, const CGPathElement *e) {
        static_cast<std::vector<CGPathElementType> *>(info)->push_back(e->type);
    });
    EXPECT_EQ(types.size(), 6u);
    // A line after a close starts a new subpath at the closed one's start.
    auto closed = CGPathCreateMutable();
    CGPathMoveToPoint(closed, nullptr, 3, 3);
    CGPathAddLineToPoint(closed, nullptr, 4, 3);
    CGPathCloseSubpath(closed);
    CGPathAddLineToPoint(closed, nullptr, 5, 5);
    EXPECT_EQ(describe(closed), "M 3 3 L 4 3 Z M 3 3 L 5 5");
}

} // namespace
