// Drawn shapes and the stack view: the geometry the rules give (star
// vertices, line positions, square frames), fills and strokes replacing each
// other, the stack's pass and its constraints as data, and what a window shows.
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/ImageIO.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIStackView.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace shapes_test {

template <class T> Ref<T> make(CGRect frame) {
    Ref<T> shape = pavo::objc::cast<T>(T::alloc()->init());
    shape->setFrame(frame);
    return shape;
}

// A five-pointed star in 100 x 100: top point (50, 0), first inner vertex at half the radius, 36° round.
TEST(Shapes, StarVerticesAndLinePositionsFollowTheRules) {
    Ref<PAVOPolygon> star = make<PAVOPolygon>(CGRect{{0, 0}, {100, 100}});
    star->setSides(5);
    star->setInternalRadius(0.5);
    star->setValue_forKey(NSNumber::numberWithInt(1), "shape"_ns);
    EXPECT_TRUE(star->isStar());
    EXPECT_NEAR(star->outerVertex(0).x, 50, 1e-4);
    EXPECT_NEAR(star->outerVertex(0).y, 0, 1e-4);
    const double a = M_PI / 5;
    EXPECT_NEAR(star->innerVertex(0).x, 50 - 25 * std::sin(a), 1e-4);
    EXPECT_NEAR(star->innerVertex(0).y, 50 - 25 * std::cos(a), 1e-4);

    for (auto [height, y] : {std::pair<double, double>{40, 19.5}, {41, 20.5}}) {
        Ref<PAVOLine> line = make<PAVOLine>(CGRect{{0, 0}, {100, height}});
        line->setValue_forKey(NSNumber::numberWithInt(0), "lineOrientation"_ns);
        CGPoint ends[4];
        line->linePoints(ends);
        EXPECT_EQ(ends[0].y, y) << height;
        EXPECT_EQ(ends[2].y, y + 1) << height;
    }
    Ref<PAVOLine> vertical = make<PAVOLine>(CGRect{{0, 0}, {10, 10}});
    vertical->setValue_forKey(NSNumber::numberWithInt(1), "lineOrientation"_ns);
    EXPECT_EQ(pavo::objc::cast<NSNumber>(vertical->valueForKey("lineOrientation"_ns))->intValue(), 1);
}

// Regular shapes are square at once; a colour fill replaces a gradient; a
// stroke object of no colour clears the stroke; a negative real for an
// unsigned key saturates at 0.
TEST(Shapes, FramesFillsAndStrokes) {
    Ref<PAVOOval> oval = make<PAVOOval>(CGRect{{0, 0}, {120, 80}});
    oval->setRegularShape(YES);
    EXPECT_EQ(oval->frame().size.width, 80);
    EXPECT_EQ(oval->frame().size.height, 80);
    Ref<PAVOGradient> g = pavo::objc::cast<PAVOGradient>(PAVOGradient::alloc()->init());
    oval->setFillObject(g);
    EXPECT_EQ(oval->fillGradient(), g);
    oval->setFillObject("FF0000FF"_ns);
    EXPECT_FALSE(oval->fillGradient());
    EXPECT_TRUE(oval->fillColor());
    oval->setStrokeObject(UIColor::blueColor());
    EXPECT_TRUE(oval->strokeColor());
    oval->setStrokeObject(NSNumber::numberWithInt(12345));
    EXPECT_FALSE(oval->strokeColor());
    Ref<PAVOPolygon> polygon = make<PAVOPolygon>(CGRect{{0, 0}, {10, 10}});
    polygon->setValue_forKey(NSNumber::numberWithDouble(-3), "sides"_ns);
    EXPECT_EQ(polygon->sides(), 0u);
}

// A vertical stack arranges its views top down with spacing, centred across;
// a view without intrinsic size keeps its designed size from its constraints.
TEST(StackView, ArrangesAlongItsAxisWithSpacingAndAlignment) {
    Ref<UIStackView> stack = UIStackView::alloc()->initWithArrangedSubviews(nullptr);
    stack->setFrame(CGRect{{0, 0}, {100, 10}});
    stack->setAxis(UILayoutConstraintAxisVertical);
    stack->setAlignment(UIStackViewAlignmentCenter);
    stack->setSpacing(10);
    Ref<UIView> a = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {50, 80}});
    Ref<UIView> b = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {20, 30}});
    stack->addArrangedSubview(a);
    stack->addArrangedSubview(b);
    Ref<NSLayoutConstraint> w =
        NSLayoutConstraint::constraintWithItem_attribute_relatedBy_toItem_attribute_multiplier_constant(
            b, NSLayoutAttributeWidth, NSLayoutRelationEqual, nullptr, 0, 1, 40);
    w->setPriority(UILayoutPriorityDefaultLow);
    w->setActive(YES);
    EXPECT_EQ(pavo::uikit::constraintsOf(b)->count(), 1u);
    stack->layoutIfNeeded();
    EXPECT_TRUE(CGRectEqualToRect(a->frame(), CGRect{{25, 0}, {50, 80}}));
    EXPECT_TRUE(CGRectEqualToRect(b->frame(), CGRect{{30, 90}, {40, 30}}));
    EXPECT_EQ(stack->frame().size.height, 120); // the content along the axis
    w->setActive(NO);
    EXPECT_EQ(pavo::uikit::constraintsOf(b)->count(), 0u);
}

// One PNG check: a red oval with a black outline, a blue star, a green rectangle bordered on top and left
// only.
TEST(Shapes, AWindowShowsEachShape) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(CGRect{{0, 0}, {300, 100}});
    window->setBackgroundColor(UIColor::whiteColor());
    window->setHidden(NO);
    Ref<PAVOOval> oval = make<PAVOOval>(CGRect{{0, 0}, {100, 60}});
    oval->setFillColor(UIColor::redColor());
    oval->setStrokeColor(UIColor::blackColor());
    oval->setStrokeThickness(4);
    Ref<PAVOPolygon> star = make<PAVOPolygon>(CGRect{{100, 0}, {100, 100}});
    star->setSides(5);
    star->setIsStar(YES);
    star->setInternalRadius(0.5);
    star->setFillColor(UIColor::blueColor());
    Ref<PAVORectangle> rect = make<PAVORectangle>(CGRect{{210, 10}, {80, 80}});
    rect->setFillColor(UIColor::greenColor());
    rect->setStrokeColor(UIColor::blackColor());
    rect->setStrokeThickness(4);
    rect->setBorderStyle(5);
    rect->setRadius(20);
    for (UIView *v : std::initializer_list<UIView *>{oval, star, rect})
        window->addSubview(v);
    CGImageRef shot = window->snapshotImage(1);
    ASSERT_TRUE(shot);
    std::filesystem::create_directories(PAVO_BINARY_DIR "/render-results");
    std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
    std::ofstream(PAVO_BINARY_DIR "/render-results/shapes.png", std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    using pavo::graphics::pixelAt;
    EXPECT_EQ(pixelAt(shot, 50, 30), 0xFFFF0000u);  // the oval's middle
    EXPECT_EQ(pixelAt(shot, 50, 1), 0xFF000000u);   // its outline at the top, inside the view
    EXPECT_EQ(pixelAt(shot, 2, 2), 0xFFFFFFFFu);    // outside the ellipse
    EXPECT_EQ(pixelAt(shot, 150, 50), 0xFF0000FFu); // the star's centre
    EXPECT_EQ(pixelAt(shot, 110, 90), 0xFFFFFFFFu); // between its points
    EXPECT_EQ(pixelAt(shot, 250, 11), 0xFF000000u); // top border
    EXPECT_EQ(pixelAt(shot, 211, 50), 0xFF000000u); // left border
    EXPECT_EQ(pixelAt(shot, 285, 50), 0xFF00FF00u); // no right border
    EXPECT_EQ(pixelAt(shot, 250, 85), 0xFF00FF00u); // no bottom border
}

} // namespace shapes_test
