// Bezier paths: the elements and bounds of each shape, which corners a
// rounded rectangle rounds, the on-screen direction of arcs, editing, and
// filling, stroking and clipping into an image context.
#include "platform/graphics/CGAffineTransform.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"

#include "platform/uikit/image_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace pixels;

namespace {

constexpr CGFloat pi = std::numbers::pi;

// An owned copy of one path element. The points given to a CGPathApply callback belong to the
// path, so copying them lets a test keep the elements after the walk, even those of a temporary
// path. Control points come first and the end point last, an order endOf relies on.
struct Element {
    CGPathElementType type;
    std::vector<CGPoint> points;
};

std::vector<Element> elementsOf(const UIBezierPath *path) {
    std::vector<Element> out;
    // The applier is a plain C function pointer, so the lambda captures nothing and receives the
    // vector through the info argument.
    CGPathApply(path->CGPath(), &out, [](void *info, const CGPathElement *e) {
        // CGPathElement carries no point count, so it has to be derived from the type: a quad
        // curve has a control point and an end, a cubic has two controls and an end, and a close
        // has none. Too large a count here would read past the element's points.
        size_t n = e->type == kCGPathElementAddQuadCurveToPoint ? 2
                   : e->type == kCGPathElementAddCurveToPoint   ? 3
                   : e->type == kCGPathElementCloseSubpath      ? 0
                                                                : 1;
        static_cast<std::vector<Element> *>(info)->push_back({e->type, {e->points, e->points + n}});
    });
    return out;
}

// "MLLLZ": one letter per element.
std::string shapeOf(const UIBezierPath *path) {
    std::string s;
    for (const Element &e : elementsOf(path))
        s += "MLQCZ"[e.type];
    return s;
}

// The end point is the last one stored. A close element has no points and answers zero, not the
// start of the subpath it returns to.
CGPoint endOf(const Element &e) {
    return e.points.empty() ? CGPointZero : e.points.back();
}

// Compares the four components separately with an absolute tolerance, for boxes that come out of
// curve arithmetic and may miss exact equality by rounding.
void expectRectNear(CGRect actual, CGRect expected, CGFloat tolerance = 1e-6) {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance);
    EXPECT_NEAR(actual.size.width, expected.size.width, tolerance);
    EXPECT_NEAR(actual.size.height, expected.size.height, tolerance);
}

void expectPointNear(CGPoint actual, CGPoint expected, CGFloat tolerance = 1e-6) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(UIBezierPath, RectRunsClockwiseOnScreenFromTheOrigin) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRect(CGRectMake(10, 20, 30, 40));
    EXPECT_EQ(shapeOf(path.get()), "MLLLZ");
    auto e = elementsOf(path.get());
    CGPoint expected[] = {{10, 20}, {40, 20}, {40, 60}, {10, 60}};
    // Stops at four because the fifth element is the close, which has no point; the left side from
    // (10, 60) back to (10, 20) is drawn by that close.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(endOf(e[i]), expected[i]) << i;
    EXPECT_EQ(path->bounds(), CGRectMake(10, 20, 30, 40));
    // A negative size is standardized.
    EXPECT_EQ(UIBezierPath::bezierPathWithRect(CGRectMake(40, 60, -30, -40))->bounds(),
              CGRectMake(10, 20, 30, 40));
}

TEST(UIBezierPath, OvalIsFourCurvesFromTheRightMiddleGoingDownFirst) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithOvalInRect(CGRectMake(0, 0, 40, 20));
    EXPECT_EQ(shapeOf(path.get()), "MCCCCZ");
    auto e = elementsOf(path.get());
    EXPECT_EQ(endOf(e[0]), CGPointMake(40, 10));
    EXPECT_EQ(endOf(e[1]), CGPointMake(20, 20)); // the bottom: clockwise with y down
    EXPECT_EQ(endOf(e[2]), CGPointMake(0, 10));
    EXPECT_EQ(endOf(e[3]), CGPointMake(20, 0));
    EXPECT_EQ(endOf(e[4]), CGPointMake(40, 10));
    // Bounds include control points, so this also requires that no control point of the four
    // curves sticks out of the rectangle.
    expectRectNear(path->bounds(), CGRectMake(0, 0, 40, 20));
    EXPECT_TRUE(path->containsPoint(CGPointMake(20, 10)));
    // Inside the rectangle but outside the ellipse: with centre (20, 10) and radii 20 and 10,
    // (19/20)² + (9/10)² is about 1.71, above 1.
    EXPECT_FALSE(path->containsPoint(CGPointMake(1, 1)));
}

TEST(UIBezierPath, RoundedRectRoundsOnlyTheChosenCorners) {
    CGRect r = CGRectMake(0, 0, 20, 20);
    // Corners are kept as an integer because combining flags with | yields one; the call casts it
    // back. The last two rows must agree: naming the four corners and asking for
    // UIRectCornerAllCorners give the same path.
    struct {
        NSUInteger corners;
        int curves;
    } cases[] = {
        {0, 0},
        {UIRectCornerTopLeft, 1},
        {UIRectCornerTopRight | UIRectCornerBottomLeft, 2},
        {UIRectCornerTopLeft | UIRectCornerTopRight | UIRectCornerBottomLeft | UIRectCornerBottomRight, 4},
        {UIRectCornerAllCorners, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.corners);
        Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRoundedRect_byRoundingCorners_cornerRadii(
            r, UIRectCorner(c.corners), CGSizeMake(8, 8));
        // A rounded corner adds exactly one cubic curve and a square one adds none, so the curve
        // count is the number of rounded corners.
        int curves = 0;
        for (const Element &e : elementsOf(path.get()))
            curves += e.type == kCGPathElementAddCurveToPoint;
        EXPECT_EQ(curves, c.curves);
        // Rounding must not shrink the box. Radius 8 on a side of 20 still leaves at least 4
        // points of straight edge touching each side.
        expectRectNear(path->bounds(), r);
        // A rounded corner leaves its extreme point outside the path.
        struct {
            UIRectCorner corner;
            CGPoint probe;
        } probes[] = {{UIRectCornerTopLeft, {0.5, 0.5}},
                      {UIRectCornerTopRight, {19.5, 0.5}},
                      {UIRectCornerBottomLeft, {0.5, 19.5}},
                      {UIRectCornerBottomRight, {19.5, 19.5}}};
        // A probe lies half a point in from its corner. The corner circle of radius 8 has its
        // centre at (8, 8), and (0.5, 0.5) is about 10.6 away from it, so the probe is outside
        // when that corner is rounded and inside when it is square.
        for (const auto &p : probes)
            EXPECT_EQ(path->containsPoint(p.probe), !(c.corners & p.corner)) << p.corner;
    }
}

TEST(UIBezierPath, RoundedCornersShowInPixels) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRoundedRect_byRoundingCorners_cornerRadii(
        CGRectMake(0, 0, 20, 20), UIRectCorner(UIRectCornerTopLeft | UIRectCornerBottomRight),
        CGSizeMake(8, 8));
    Ref<UIImage> image = render(CGSizeMake(20, 20), 1, [&] {
        UIColor::redColor()->setFill();
        path->fill();
    });
    // The whole pixel is outside the curve, not merely its middle: its nearest point to the
    // circle's centre (8, 8) is (1, 1), about 9.9 away against a radius of 8. That is why an exact
    // clear value can be expected despite antialiasing.
    EXPECT_EQ(at(image.get(), 0, 0), kClear);
    EXPECT_EQ(at(image.get(), 19, 19), kClear);
    EXPECT_EQ(at(image.get(), 19, 0), kRed);
    EXPECT_EQ(at(image.get(), 0, 19), kRed);
    EXPECT_EQ(at(image.get(), 10, 10), kRed);
}

TEST(UIBezierPath, CornerRadiusIsLimitedToHalfTheShorterSide) {
    // Zero, negative and NaN radii all fall back to square corners. That shape still has one line
    // per side, four in all, where bezierPathWithRect has three and leaves the last side to the
    // close. Radius 50 gives the same string as radius 4: once limited to 5, the short sides have
    // no length left, but their lines are still in the path.
    struct {
        CGFloat radius;
        std::string shape;
    } cases[] = {{0, "MLLLLZ"}, {-3, "MLLLLZ"}, {NAN, "MLLLLZ"}, {4, "MLCLCLCLCZ"}, {50, "MLCLCLCLCZ"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.radius);
        Ref<UIBezierPath> path =
            UIBezierPath::bezierPathWithRoundedRect_cornerRadius(CGRectMake(0, 0, 40, 10), c.radius);
        EXPECT_EQ(shapeOf(path.get()), c.shape);
        expectRectNear(path->bounds(), CGRectMake(0, 0, 40, 10));
    }
    // Radius 50 on a 10-high rectangle is 5: the left edge is one curve to the next.
    auto e =
        elementsOf(UIBezierPath::bezierPathWithRoundedRect_cornerRadius(CGRectMake(0, 0, 40, 10), 50).get());
    // The path starts just after the top left corner, at x equal to the radius, so the limited
    // radius can be read off this point. Element 2 is the top right curve, ending one radius down
    // the right side.
    EXPECT_EQ(endOf(e[0]), CGPointMake(5, 0));
    EXPECT_EQ(endOf(e[2]), CGPointMake(40, 5));
}

TEST(UIBezierPath, ArcClockwiseIsClockwiseOnScreen) {
    // From angle 0 to a quarter: clockwise on screen (y down) passes through
    // the bottom right quarter; counter-clockwise goes the long way round.
    struct {
        // The clockwise arc stays in one quarter, so its box is 10 by 10 from the centre. The
        // other direction covers three quarters and touches the circle on four sides, so its box
        // is the full 20 by 20. Its outside probe (56, 56) is about 8.5 from the centre, within
        // the radius: it is clear because the wedge is left out, not because it lies beyond the
        // circle.
        BOOL clockwise;
        CGRect bounds;
        CGPoint inside, outside;
    } cases[] = {
        {YES, {{50, 50}, {10, 10}}, {55, 55}, {45, 45}},
        {NO, {{40, 40}, {20, 20}}, {45, 45}, {56, 56}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clockwise);
        Ref<UIBezierPath> arc = UIBezierPath::bezierPathWithArcCenter_radius_startAngle_endAngle_clockwise(
            CGPointMake(50, 50), 10, 0, pi / 2, c.clockwise);
        auto e = elementsOf(arc.get());
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e[0].type, kCGPathElementMoveToPoint);
        // Start and end are the same for both directions, so these two checks cannot tell them
        // apart; the bounds and the filled pixels do.
        expectPointNear(endOf(e[0]), CGPointMake(60, 50));
        expectPointNear(arc->currentPoint(), CGPointMake(50, 60));
        expectRectNear(arc->bounds(), c.bounds, 1e-3);
        // As a pie filled on screen.
        Ref<UIBezierPath> pie = UIBezierPath::bezierPath();
        // Starting at the centre makes the arc join on with a line, and closePath adds the second
        // straight edge. Without this move the fill would be closed by the chord between (60, 50)
        // and (50, 60), not through the centre.
        pie->moveToPoint(CGPointMake(50, 50));
        pie->addArcWithCenter_radius_startAngle_endAngle_clockwise(CGPointMake(50, 50), 10, 0, pi / 2,
                                                                   c.clockwise);
        pie->closePath();
        EXPECT_EQ(shapeOf(pie.get()).substr(0, 2), "ML"); // joined to the arc's start
        Ref<UIImage> image = render(CGSizeMake(100, 100), 1, [&] {
            UIColor::blueColor()->setFill();
            pie->fill();
        });
        EXPECT_EQ(at(image.get(), size_t(c.inside.x), size_t(c.inside.y)), kBlue);
        EXPECT_EQ(at(image.get(), size_t(c.outside.x), size_t(c.outside.y)), kClear);
    }
}

TEST(UIBezierPath, BuildingElementsAndCurrentPoint) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPath();
    // An empty path has to answer plain zeros for its bounds and current point, not a null
    // rectangle.
    EXPECT_TRUE(path->isEmpty());
    EXPECT_EQ(path->bounds(), CGRectZero);
    EXPECT_EQ(path->currentPoint(), CGPointZero);
    path->moveToPoint(CGPointMake(1, 2));
    path->addLineToPoint(CGPointMake(10, 2));
    // The arguments give the end point first, while the stored element has the control point
    // first. The controls at x 30 and y 25 lie beyond the curves themselves, which is what
    // stretches the bounds checked below to 1..30 by 2..25.
    path->addQuadCurveToPoint_controlPoint(CGPointMake(10, 20), CGPointMake(30, 10));
    path->addCurveToPoint_controlPoint1_controlPoint2(CGPointMake(1, 20), CGPointMake(5, 25),
                                                      CGPointMake(2, 25));
    path->closePath();
    EXPECT_FALSE(path->isEmpty());
    EXPECT_EQ(shapeOf(path.get()), "MLQCZ");
    auto e = elementsOf(path.get());
    EXPECT_EQ(e[2].points[0], CGPointMake(30, 10)); // control point first, as CGPath keeps it
    EXPECT_EQ(e[3].points[0], CGPointMake(5, 25));
    EXPECT_EQ(e[3].points[2], CGPointMake(1, 20));
    // Bounds take the control points in.
    EXPECT_EQ(path->bounds(), CGRectMake(1, 2, 29, 23));
    path->removeAllPoints();
    EXPECT_TRUE(path->isEmpty());
}

TEST(UIBezierPath, AppendTransformAndCopyAreIndependent) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRect(CGRectMake(0, 0, 10, 10));
    // Read again after the edits below, so what CGPath() returns must stay valid and unchanged
    // while the path that gave it is modified.
    CGPathRef before = path->CGPath();
    // copy() returns a more general type, hence the cast. The new Ref is built while the temporary
    // result is still alive. The copy is taken before the line width is set, so it must keep the
    // default of 1.
    Ref<UIBezierPath> copy = Ref<UIBezierPath>(static_cast<UIBezierPath *>(path->copy().get()));
    path->setLineWidth(3);
    path->appendPath(UIBezierPath::bezierPathWithOvalInRect(CGRectMake(20, 20, 10, 10)).get());
    EXPECT_EQ(shapeOf(path.get()), "MLLLZMCCCCZ");
    expectRectNear(path->bounds(), CGRectMake(0, 0, 30, 30));
    // Appending a path to itself must take only the elements present at the start; reading the
    // list while it grows would never reach its end. Eleven elements become 22.
    path->appendPath(path.get()); // itself: doubled
    EXPECT_EQ(shapeOf(path.get()), "MLLLZMCCCCZMLLLZMCCCCZ");
    path->applyTransform(CGAffineTransformMakeTranslation(5, -5));
    expectRectNear(path->bounds(), CGRectMake(5, -5, 30, 30));
    // Neither the copy nor an earlier CGPath answer saw the edits.
    EXPECT_EQ(shapeOf(copy.get()), "MLLLZ");
    EXPECT_EQ(copy->bounds(), CGRectMake(0, 0, 10, 10));
    EXPECT_EQ(copy->lineWidth(), 1);
    EXPECT_EQ(CGPathGetBoundingBox(before), CGRectMake(0, 0, 10, 10));
    // A path made from a CGPath copies it.
    Ref<UIBezierPath> fromCG = UIBezierPath::bezierPathWithCGPath(before);
    // The added point lies far outside the old box, so if the two shared storage, the bounding box
    // of the earlier CGPath would grow.
    fromCG->addLineToPoint(CGPointMake(50, 50));
    EXPECT_EQ(CGPathGetBoundingBox(before), CGRectMake(0, 0, 10, 10));
    // A null CGPath gives a usable empty path, not a null one.
    EXPECT_TRUE(UIBezierPath::bezierPathWithCGPath(nullptr)->isEmpty());
}

TEST(UIBezierPath, FillAndStrokeUseTheContextColours) {
    Ref<UIBezierPath> square = UIBezierPath::bezierPathWithRect(CGRectMake(5, 5, 10, 10));
    // Set before the fill as well, to show that filling ignores the line width: the fill covers
    // 5..15, the stroke 3..17. Pixel (16, 10) is therefore clear in the first image and blue in
    // the second.
    square->setLineWidth(4);
    Ref<UIImage> filled = render(CGSizeMake(20, 20), 1, [&] {
        UIColor::redColor()->setFill();
        UIColor::blueColor()->setStroke();
        square->fill();
    });
    EXPECT_EQ(at(filled.get(), 10, 10), kRed);
    EXPECT_EQ(at(filled.get(), 6, 6), kRed);
    EXPECT_EQ(at(filled.get(), 2, 2), kClear);
    EXPECT_EQ(at(filled.get(), 16, 10), kClear);
    Ref<UIImage> stroked = render(CGSizeMake(20, 20), 1, [&] {
        UIColor::redColor()->setFill();
        UIColor::blueColor()->setStroke();
        square->stroke();
    });
    // The 4-point line is centred on the edge: x 3..7 at the left.
    EXPECT_EQ(at(stroked.get(), 3, 10), kBlue);
    EXPECT_EQ(at(stroked.get(), 6, 10), kBlue);
    EXPECT_EQ(at(stroked.get(), 16, 10), kBlue);
    // The inside stays clear although a red fill colour is set, since stroking uses only the
    // stroke colour.
    EXPECT_EQ(at(stroked.get(), 10, 10), kClear);
    EXPECT_EQ(at(stroked.get(), 1, 10), kClear);
    // `set` sets both; fill with alpha keeps the context's state afterwards.
    Ref<UIImage> half = render(CGSizeMake(20, 20), 1, [&] {
        UIColor::greenColor()->set();
        square->fillWithBlendMode_alpha(kCGBlendModeNormal, 0.5);
        // Drawn after the half-transparent fill in the same context; it comes out fully opaque
        // only if the alpha was put back.
        UIBezierPath::bezierPathWithRect(CGRectMake(0, 0, 2, 2))->fill();
    });
    // Colour is premultiplied, so half-opaque green has about 0x80 in both alpha and green. Half
    // of 255 is 127.5, and the tolerance of 2 allows for either rounding.
    EXPECT_TRUE(near(at(half.get(), 10, 10), 0x80008000, 2));
    EXPECT_EQ(at(half.get(), 1, 1), kGreen);
    // Stroke with alpha and the copy blend mode in a context of its own.
    Ref<UIImage> copied = render(CGSizeMake(20, 20), 1, [&] {
        UIColor::redColor()->set();
        CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 20, 20));
        UIColor::blueColor()->setStroke();
        square->strokeWithBlendMode_alpha(kCGBlendModeCopy, 0.5);
    });
    // Copy replaces what is underneath. Normal blending over the opaque red would have kept full
    // alpha and about half the red; here only half-opaque blue remains.
    EXPECT_TRUE(near(at(copied.get(), 4, 10), 0x80000080, 2));
}

TEST(UIBezierPath, DashedStrokes) {
    Ref<UIBezierPath> line = UIBezierPath::bezierPath();
    line->moveToPoint(CGPointMake(0, 5));
    line->addLineToPoint(CGPointMake(40, 5));
    line->setLineWidth(4);
    const CGFloat pattern[] = {10, 10};
    const CGFloat bad[] = {10, -1};
    struct {
        const CGFloat *pattern;
        NSInteger count;
        CGFloat phase;
        // The probes sit in the middle of the first three 10-point stretches. With phase 0 the
        // line is on for 0..10, off for 10..20 and on again for 20..30. Phase 10 starts one
        // stretch into the pattern, which swaps them. A zero count, a null pattern or a negative
        // length gives a solid line.
        bool at5, at15, at25;
    } cases[] = {
        {pattern, 2, 0, true, false, true}, {pattern, 2, 10, false, true, false},
        {pattern, 0, 0, true, true, true},  {nullptr, 2, 0, true, true, true},
        {bad, 2, 0, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " phase " << c.phase);
        // The same line is reused, so an unusable pattern must also clear the previous one. The
        // zero-count row follows the phase 10 row, and a dash left over from it would leave x 5
        // clear.
        line->setLineDash_count_phase(c.pattern, c.count, c.phase);
        // Stroking the copy checks that copying carries the dash pattern and line width along.
        Ref<UIBezierPath> copy = Ref<UIBezierPath>(static_cast<UIBezierPath *>(line->copy().get()));
        Ref<UIImage> image = render(CGSizeMake(40, 10), 1, [&] {
            UIColor::blueColor()->setStroke();
            copy->stroke();
        });
        EXPECT_EQ(at(image.get(), 5, 5), c.at5 ? kBlue : kClear);
        EXPECT_EQ(at(image.get(), 15, 5), c.at15 ? kBlue : kClear);
        EXPECT_EQ(at(image.get(), 25, 5), c.at25 ? kBlue : kClear);
    }
    line->setLineDash_count_phase(pattern, 2, 3);
    // The buffer must have room for the whole pattern, here two lengths. Count and phase start at
    // zero so that the values checked can only come from the call.
    CGFloat read[2] = {};
    NSInteger count = 0;
    CGFloat phase = 0;
    line->getLineDash_count_phase(read, &count, &phase);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(read[1], 10);
    EXPECT_EQ(phase, 3);
}

TEST(UIBezierPath, EvenOddLeavesTheInnerSquareEmpty) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRect(CGRectMake(0, 0, 20, 20));
    // Both rectangles run the same way round, so the inner square has winding number 2: inside
    // under the non-zero rule, but outside under even-odd because 2 is even. The ring between them
    // has winding 1 and is inside under both.
    path->appendPath(UIBezierPath::bezierPathWithRect(CGRectMake(5, 5, 10, 10)).get());
    for (BOOL evenOdd : {NO, YES}) {
        SCOPED_TRACE(evenOdd);
        path->setUsesEvenOddFillRule(evenOdd);
        // The hit test and the fill below must follow the same rule, so both are checked for each
        // setting.
        EXPECT_EQ(path->containsPoint(CGPointMake(10, 10)), !evenOdd);
        EXPECT_TRUE(path->containsPoint(CGPointMake(2, 2)));
        Ref<UIImage> image = render(CGSizeMake(20, 20), 1, [&] {
            UIColor::redColor()->setFill();
            path->fill();
        });
        EXPECT_EQ(at(image.get(), 10, 10), evenOdd ? kClear : kRed);
        EXPECT_EQ(at(image.get(), 2, 2), kRed);
    }
}

TEST(UIBezierPath, AddClipLimitsLaterDrawing) {
    Ref<UIImage> image = render(CGSizeMake(20, 20), 1, [] {
        // The clip belongs to the current context, so it has to be added inside the drawing block
        // and before the fill. The fill covers the full square, which leaves the clip as the only
        // thing that can keep the corners clear.
        UIBezierPath::bezierPathWithOvalInRect(CGRectMake(0, 0, 20, 20))->addClip();
        UIColor::redColor()->setFill();
        CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 20, 20));
    });
    EXPECT_EQ(at(image.get(), 10, 10), kRed);
    EXPECT_EQ(at(image.get(), 0, 0), kClear);
    EXPECT_EQ(at(image.get(), 19, 19), kClear);
}

TEST(UIBezierPath, DrawingWithoutAContextDoesNothing) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRect(CGRectMake(0, 0, 5, 5));
    // A precondition, hence ASSERT: with a context still current, the calls below would draw into
    // it and prove nothing.
    ASSERT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    path->fill();
    path->stroke();
    path->addClip();
    UIColor::redColor()->setFill();
    EXPECT_FALSE(path->isEmpty());
}

TEST(UIBezierPath, RuntimeBuildsAndMeasuresPaths) {
    // Goes through the runtime by selector name instead of calling C++ directly, so it covers the
    // registration of these methods and the passing of structs and numbers both ways.
    auto path = pavo::objc::send<Ref<UIBezierPath>>(
        UIBezierPath::class_(), "bezierPathWithRoundedRect:cornerRadius:", CGRectMake(1, 2, 30, 40), 5.0);
    // Stops the test here on failure, because the messages that follow need a real receiver.
    ASSERT_NE(path, nullptr);
    pavo::objc::send(path.get(), "setLineWidth:", 2.5);
    EXPECT_EQ(pavo::objc::send<CGFloat>(path.get(), "lineWidth"), 2.5);
    CGRect bounds = pavo::objc::send<CGRect>(path.get(), "bounds");
    expectRectNear(bounds, CGRectMake(1, 2, 30, 40));
    EXPECT_FALSE(pavo::objc::send<BOOL>(path.get(), "isEmpty"));
    EXPECT_TRUE(pavo::objc::send<BOOL>(path.get(), "containsPoint:", CGPointMake(15, 20)));
}

} // namespace
