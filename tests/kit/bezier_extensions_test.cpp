/*
 * Checks the additions to UIBezierPath: stroke and fill colours kept with a path, drawing with
 * them, rendering a path to an image, appending shapes and listing elements. Drawing is judged by
 * pixels from a small offscreen context, and geometry by copying a path's elements into a
 * comparable list. Colours are set on the path before a draw or image call, which then uses them.
 * The drawing calls need a current graphics context and do nothing without one, while the image
 * call works with none open.
 */
#include "image_utilities_pictures.h"

#include "kit/UIBezierPath_PAVOKit.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIScreen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace bezier_extensions_test {

using K = UIBezierPath_PAVOKit;
using namespace kit_pictures;

// What `draw` leaves in a transparent 20x20 image context at scale 1.
Ref<UIImage> drawn(const std::function<void()> &draw) {
    // At scale 1 a point is a pixel, so path coordinates can be used directly in pixel checks. The
    // context is not opaque, so an untouched pixel reads 0.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(20, 20), NO, 1);
    draw();
    // The image has to be taken before the context is ended, as it comes from the current one.
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// Holds its own copy of the points, so paths can be compared after the walk over them has ended.
// The comparison is exact, with no tolerance.
struct Element {
    CGPathElementType type;
    std::vector<CGPoint> points;
    friend bool operator==(const Element &, const Element &) = default;
};

std::vector<Element> elements(const UIBezierPath *path) {
    std::vector<Element> out;
    CGPathApplyWithBlock(path->CGPath(), [&](const CGPathElement *e) {
        // The element does not say how many points it has; that follows from its type: three for a
        // cubic curve, two for a quadratic one, none for a close and one for a move or a line.
        size_t n = e->type == kCGPathElementAddCurveToPoint       ? 3
                   : e->type == kCGPathElementAddQuadCurveToPoint ? 2
                   : e->type == kCGPathElementCloseSubpath        ? 0
                                                                  : 1;
        out.push_back({e->type, std::vector<CGPoint>(e->points, e->points + n)});
    });
    return out;
}

TEST(BezierColours, StrokeIsBlackUntilSetAndNilMeansNone) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPath();
    // The defaults differ: a path never given colours strokes in black but has no fill.
    Ref<UIColor> fresh = K::strokeColor(path.get());
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->isEqual(UIColor::blackColor().get()));
    EXPECT_FALSE(K::fillColor(path.get()));

    K::setStrokeColor(path.get(), UIColor::redColor().get());
    K::setFillColor(path.get(), UIColor::blueColor().get());
    EXPECT_TRUE(K::strokeColor(path.get())->isEqual(UIColor::redColor().get()));
    EXPECT_TRUE(K::fillColor(path.get())->isEqual(UIColor::blueColor().get()));

    // nil is kept as a marker, so no stroke does not fall back to black.
    K::setStrokeColor(path.get(), nullptr);
    K::setFillColor(path.get(), nullptr);
    EXPECT_FALSE(K::strokeColor(path.get()));
    EXPECT_FALSE(K::fillColor(path.get()));
}

TEST(BezierColours, AreReachedByKeyValueCoding) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPath();
    path->setValue_forKey(UIColor::greenColor().get(), "fillColor"_ns);
    EXPECT_TRUE(K::fillColor(path.get())->isEqual(UIColor::greenColor().get()));
    // A nil through key-value coding has to mean no stroke, as it does through the setter, and not
    // bring back the default black.
    path->setValue_forKey(nullptr, "strokeColor"_ns);
    EXPECT_FALSE(path->valueForKey("strokeColor"_ns));
    EXPECT_TRUE(path->getClass()->lookupProperty("strokeColor"));
}

TEST(BezierDrawing, StrokeAndFillUseThePathsOwnColours) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRect(CGRectMake(5, 5, 10, 10));
    path->setLineWidth(2);

    Ref<UIImage> stroked = drawn([&] { K::pavoStroke(path.get()); });
    ASSERT_TRUE(stroked);
    // The left edge is at x = 5 and the line is 2 wide, so the stroke covers 4 to 6 and pixel 5 is
    // inside it. The centre stays clear because stroking does not fill.
    EXPECT_TRUE(near(pixel(stroked.get(), 5, 10), kBlack));
    EXPECT_EQ(pixel(stroked.get(), 10, 10), 0u);

    // Without a fill colour, filling draws nothing.
    Ref<UIImage> unfilled = drawn([&] { K::pavoFill(path.get()); });
    EXPECT_EQ(pixel(unfilled.get(), 10, 10), 0u);

    K::setFillColor(path.get(), UIColor::blueColor().get());
    K::setStrokeColor(path.get(), nullptr);
    Ref<UIImage> filled = drawn([&] {
        K::pavoStroke(path.get());
        K::pavoFill(path.get());
    });
    EXPECT_TRUE(near(pixel(filled.get(), 10, 10), kBlue));
    EXPECT_EQ(pixel(filled.get(), 3, 10), 0u);
    // No stroke: the edge outside the fill stays clear.
    EXPECT_EQ(pixel(filled.get(), 4, 10), 0u);

    // The colour becomes the context's, as setting it on the platform does.
    K::setStrokeColor(path.get(), UIColor::redColor().get());
    // The image is not needed; the check runs inside the block because the context is current only
    // there.
    drawn([&] {
        K::pavoStroke(path.get());
        EXPECT_EQ(CGContextGetStrokeColor(UIGraphicsGetCurrentContext()), UIColor::redColor()->CGColor());
    });
}

TEST(BezierDrawing, BlendModeAndAlphaForms) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRect(CGRectMake(0, 0, 20, 20));
    K::setFillColor(path.get(), UIColor::redColor().get());
    Ref<UIImage> half = drawn([&] { K::pavoFillWithBlendMode_alpha(path.get(), kCGBlendModeNormal, 0.5); });
    // Pixels hold alpha first, with colours multiplied by it: red at 0.5 gives 0x80 for both alpha
    // and red. The last argument is the tolerance for rounding.
    EXPECT_TRUE(near(pixel(half.get(), 10, 10), 0x80800000, 3));

    // Destination-in keeps the ground by the colour's alpha, only under the path.
    Ref<UIBezierPath> inner = UIBezierPath::bezierPathWithRect(CGRectMake(5, 5, 10, 10));
    K::setFillColor(inner.get(), UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 0.5).get());
    Ref<UIImage> kept = drawn([&] {
        // The red ground must be there first, since the next call only scales what is already
        // drawn. Red times the alpha 0.5 gives 0x80800000, and none of the blue appears.
        K::pavoFill(path.get());
        K::pavoFillWithBlendMode_alpha(inner.get(), kCGBlendModeDestinationIn, 1);
    });
    EXPECT_TRUE(near(pixel(kept.get(), 10, 10), 0x80800000));
    EXPECT_TRUE(near(pixel(kept.get(), 2, 2), kRed));

    // No colour is set, so the default black is used. The line covers y from 8 to 12, and black at
    // 0.25 leaves just the alpha, 0x40.
    Ref<UIBezierPath> line = UIBezierPath::bezierPath();
    line->moveToPoint(CGPointMake(0, 10));
    line->addLineToPoint(CGPointMake(20, 10));
    line->setLineWidth(4);
    Ref<UIImage> stroked =
        drawn([&] { K::pavoStrokeWithBlendMode_alpha(line.get(), kCGBlendModeNormal, 0.25); });
    EXPECT_TRUE(near(pixel(stroked.get(), 10, 10), 0x40000000, 3));
}

TEST(BezierDrawing, WithoutAContextNothingHappens) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRect(CGRectMake(0, 0, 5, 5));
    K::setFillColor(path.get(), UIColor::redColor().get());
    // A context left open elsewhere would make the calls below draw into it and prove nothing.
    // They have no checks of their own: the test passes if they return.
    ASSERT_FALSE(UIGraphicsGetCurrentContext());
    K::pavoStroke(path.get());
    K::pavoFill(path.get());
    K::pavoFillWithBlendMode_alpha(path.get(), kCGBlendModeCopy, 1);
}

TEST(BezierImage, TheRectangleSitsLineWidthInFromEveryEdge) {
    pavo::uikit::DeviceProfile profile;
    profile.scale = 2;
    // Set before the image is made, since the image takes its scale from the device profile.
    pavo::uikit::ScopedDeviceProfile scoped(profile);
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRect(CGRectMake(30, 40, 10, 20));
    path->setLineWidth(2);
    Ref<UIImage> image = K::image(path.get());
    ASSERT_TRUE(image);
    // Width 10 and height 20 each grow by the line width 2 on both sides, giving 14 by 24 points,
    // or 28 by 48 pixels. The path's origin at 30, 40 has no part in the size.
    EXPECT_EQ(image->size(), CGSizeMake(14, 24));
    EXPECT_EQ(image->scale(), 2);
    ASSERT_EQ(pixelWidth(image.get()), 28u);
    ASSERT_EQ(pixelHeight(image.get()), 48u);
    // The stroke runs from 1 to 3 points in: pixels 2 to 5 at scale 2.
    for (auto [x, y] : {std::pair<size_t, size_t>{3, 24}, {4, 24}, {24, 24}, {14, 3}, {14, 44}})
        EXPECT_TRUE(near(pixel(image.get(), x, y), kBlack)) << x << "," << y;
    // These pixels are the outer margins on each side and, at 14,24, the middle, which is clear
    // because the path has no fill.
    for (auto [x, y] : {std::pair<size_t, size_t>{0, 24}, {1, 24}, {14, 24}, {27, 24}, {14, 0}, {14, 47}})
        EXPECT_EQ(pixel(image.get(), x, y), 0u) << x << "," << y;
}

TEST(BezierImage, FillGoesUnderTheStroke) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPathWithOvalInRect(CGRectMake(0, 0, 16, 16));
    path->setLineWidth(4);
    K::setFillColor(path.get(), UIColor::redColor().get());
    K::setStrokeColor(path.get(), UIColor::blueColor().get());
    Ref<UIImage> image = K::image(path.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), CGSizeMake(24, 24));
    // No device profile is set in this test, so the scale is read from the image and the points
    // are turned into pixels with it.
    CGFloat s = image->scale();
    EXPECT_TRUE(near(pixel(image.get(), size_t(12 * s), size_t(12 * s)), kRed));
    // On the path itself the stroke covers the fill's edge.
    EXPECT_TRUE(near(pixel(image.get(), size_t(12 * s), size_t(4 * s)), kBlue));

    K::setStrokeColor(path.get(), nullptr);
    Ref<UIImage> fillOnly = K::image(path.get());
    ASSERT_TRUE(fillOnly);
    // The oval's top is 4 points down, so row 3 is outside the fill. A stroke of width 4 would
    // have covered rows 2 to 6.
    EXPECT_EQ(pixel(fillOnly.get(), size_t(12 * s), size_t(3 * s)), 0u);
}

TEST(BezierImage, EmptyAndUnusablePathsGiveNil) {
    EXPECT_FALSE(K::image(UIBezierPath::bezierPath().get()));
    Ref<UIBezierPath> huge = UIBezierPath::bezierPathWithRect(CGRectMake(0, 0, 1e9, 1e9));
    // A billion points a side is far more than a bitmap can hold, and the answer is nil rather
    // than a crash.
    EXPECT_FALSE(K::image(huge.get()));
    EXPECT_FALSE(UIGraphicsGetCurrentContext()); // the refused context was closed
}

TEST(BezierShapes, EachShapeIsAppendedAsANewSubpath) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPath();
    path->moveToPoint(CGPointMake(0, 0));
    path->addLineToPoint(CGPointMake(5, 5));
    // The rectangle starts with its own move, so no line joins it to the open one ending at 5, 5.
    // Its corners go from 10, 20 to 40, 20, then 40, 60 and 10, 60.
    K::addRect(path.get(), CGRectMake(10, 20, 30, 40));
    std::vector<Element> want = {
        {kCGPathElementMoveToPoint, {{0, 0}}},      {kCGPathElementAddLineToPoint, {{5, 5}}},
        {kCGPathElementMoveToPoint, {{10, 20}}},    {kCGPathElementAddLineToPoint, {{40, 20}}},
        {kCGPathElementAddLineToPoint, {{40, 60}}}, {kCGPathElementAddLineToPoint, {{10, 60}}},
        {kCGPathElementCloseSubpath, {}},
    };
    EXPECT_EQ(elements(path.get()), want);
    // Closing returns the current point to where the subpath began, not to the last corner at 10,
    // 60.
    EXPECT_EQ(path->currentPoint(), CGPointMake(10, 20));

    // Every add form gives the same elements as the shape's own path.
    const struct {
        const char *name;
        std::function<void(UIBezierPath *)> add;
        Ref<UIBezierPath> shape;
    } cases[] = {
        {"oval", [](UIBezierPath *p) { K::addOval(p, CGRectMake(0, 0, 10, 6)); },
         UIBezierPath::bezierPathWithOvalInRect(CGRectMake(0, 0, 10, 6))},
        {"rounded", [](UIBezierPath *p) { K::addRoundedRect_cornerRadius(p, CGRectMake(1, 2, 30, 20), 4); },
         UIBezierPath::bezierPathWithRoundedRect_cornerRadius(CGRectMake(1, 2, 30, 20), 4)},
        {"corners",
         [](UIBezierPath *p) {
             // The mask 1 | 8 is the top left and bottom right corners, as named in the expected
             // shape below.
             K::addRoundedRectWithCorners_byRoundingCorners_cornerRadii(p, CGRectMake(0, 0, 30, 20), 1 | 8,
                                                                        {5, 3});
         },
         UIBezierPath::bezierPathWithRoundedRect_byRoundingCorners_cornerRadii(
             CGRectMake(0, 0, 30, 20), UIRectCorner(UIRectCornerTopLeft | UIRectCornerBottomRight), {5, 3})},
        {"arc",
         [](UIBezierPath *p) {
             K::addArc_radius_startAngle_endAngle_clockwise(p, {10, 10}, 5, 0, 3, YES);
         },
         UIBezierPath::bezierPathWithArcCenter_radius_startAngle_endAngle_clockwise({10, 10}, 5, 0, 3, YES)},
    };
    for (const auto &c : cases) {
        // Starting from a path that already has elements shows that the shape is added after them
        // and replaces nothing.
        Ref<UIBezierPath> p = UIBezierPath::bezierPathWithRect(CGRectMake(0, 0, 1, 1));
        size_t before = elements(p.get()).size();
        c.add(p.get());
        std::vector<Element> got = elements(p.get()), shape = elements(c.shape.get());
        // This has to stop the test on a wrong count, because the slice below would run past the
        // end if fewer elements were added.
        ASSERT_EQ(got.size(), before + shape.size()) << c.name;
        EXPECT_EQ(std::vector<Element>(got.begin() + long(before), got.end()), shape) << c.name;
        EXPECT_EQ(p->currentPoint(), c.shape->currentPoint()) << c.name;
    }
}

TEST(BezierDebug, ListsEveryElementInPointText) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPath();
    path->moveToPoint(CGPointMake(1, 2));
    path->addLineToPoint(CGPointMake(10.5, -3));
    path->addQuadCurveToPoint_controlPoint(CGPointMake(20, 0), CGPointMake(15, 8));
    path->addCurveToPoint_controlPoint1_controlPoint2(CGPointMake(30, 30), CGPointMake(22, 1),
                                                      CGPointMake(28, 2));
    path->closePath();
    testing::internal::CaptureStderr();
    K::debug(path.get());
    // Control points are printed before the end point, the reverse of the order in which the calls
    // above take them. Reading the captured text also ends the capture, so the empty path needs a
    // new one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MoveToPoint {1, 2}\n"
                                                      "LineToPoint {10.5, -3}\n"
                                                      "QuadCurveToPoint {15, 8} {20, 0}\n"
                                                      "CurveToPoint {22, 1} {28, 2} {30, 30}\n"
                                                      "CloseSubpath\n");

    testing::internal::CaptureStderr();
    K::debug(UIBezierPath::bezierPath().get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BezierPath is empty\n");
}

TEST(BezierMessages, ExtensionsAnswerBySelector) {
    Ref<UIBezierPath> path = UIBezierPath::bezierPath();
    pavo::objc::send(path.get(), SEL("addRect:"), CGRectMake(0, 0, 4, 4));
    // The cast gives the nil an object type, which a bare nullptr does not have when the message
    // is sent.
    pavo::objc::send(path.get(), SEL("setStrokeColor:"), static_cast<NSObject *>(nullptr));
    EXPECT_FALSE(pavo::objc::send<Ref<NSObject>>(path.get(), SEL("strokeColor")));
    auto image = pavo::objc::send<Ref<UIImage>>(path.get(), SEL("image"));
    ASSERT_TRUE(image);
    // The line width was never set, and its default of 1 on each side makes 4 into 6. An image is
    // made even though there is neither stroke nor fill to draw.
    EXPECT_EQ(image->size(), CGSizeMake(6, 6));
}

} // namespace bezier_extensions_test
