// Drawing a gradient: where its points land in a rectangle (y up in unit
// coordinates, y down on screen), linear and radial shading with the end
// colours extended, the clip to the rectangle, and the gradient layer.
#include "support/render_compare.h"

#include "kit/UIColor_PAVOKit.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIGraphics.h"
#include "views/PAVOGradient.h"
#include "views/PAVOGradientLayer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gradient_drawing_test {

using pavo::test::pixel;
using pavo::test::pixelNear;
using pavo::test::RGBA8;

Ref<PAVOGradient> redToBlue(NSInteger kind, CGPoint min, CGPoint max) {
    Ref<PAVOGradient> g = pavo::objc::cast<PAVOGradient>(PAVOGradient::alloc()->init());
    g->addColorStopWithColor_atLocation(UIColor_PAVOKit::colorWithRGBAHex(0xFF0000FF).get(), 0);
    g->addColorStopWithColor_atLocation(UIColor_PAVOKit::colorWithRGBAHex(0x0000FFFF).get(), 1);
    g->setGradientType(kind);
    g->setMinPosition(min);
    g->setMaxPosition(max);
    return g;
}

// Red to blue at position t of the gradient, held to [0, 1] as the extension does.
RGBA8 at(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {int(std::lround(255 * (1 - t))), 0, int(std::lround(255 * t)), 255};
}

CGImageRef draw(PAVOGradient *g, CGRect rect, CGSize size = {100, 100}) {
    CGContextRef context = pavo::graphics::createImageContext(size, false, 1);
    g->drawInContext_rect(context, rect);
    return CGBitmapContextCreateImage(context);
}

// Start and end points are unit coordinates of the rectangle with y up.
TEST(GradientDrawing, LinearRunsFromMinToMaxPosition) {
    CGImageRef across = draw(redToBlue(0, {0, 0.5}, {1, 0.5}).get(), {{0, 0}, {100, 100}});
    for (size_t x : {0, 25, 49, 75, 99})
        for (size_t y : {0, 50, 99})
            EXPECT_TRUE(pixelNear(across, x, y, at((x + 0.5) / 100)));

    // (0.5, 0) is the bottom edge: red at the bottom, blue at the top.
    CGImageRef up = draw(redToBlue(0, {0.5, 0}, {0.5, 1}).get(), {{0, 0}, {100, 100}});
    EXPECT_TRUE(pixelNear(up, 50, 99, at(0.005)));
    EXPECT_TRUE(pixelNear(up, 10, 0, at(0.995)));
    EXPECT_TRUE(pixelNear(up, 90, 74, at(0.255)));

    // Beyond both ends the end colours continue.
    CGImageRef middle = draw(redToBlue(0, {0.25, 0}, {0.75, 0}).get(), {{0, 0}, {100, 100}});
    EXPECT_TRUE(pixelNear(middle, 5, 40, at(0)));
    EXPECT_TRUE(pixelNear(middle, 95, 40, at(1)));
    EXPECT_TRUE(pixelNear(middle, 49, 40, at((49.5 - 25) / 50)));
}

// Circles about the start point, out to the end point's distance.
TEST(GradientDrawing, RadialIsCentredOnTheStartPoint) {
    CGImageRef image = draw(redToBlue(1, {0.5, 0.5}, {1, 0.5}).get(), {{0, 0}, {100, 100}});
    auto t = [](double x, double y) { return std::hypot(x + 0.5 - 50, y + 0.5 - 50) / 50; };
    for (auto [x, y] : {std::pair{50, 50}, {75, 50}, {50, 20}, {30, 70}, {90, 50}, {0, 0}, {99, 99}})
        EXPECT_TRUE(pixelNear(image, size_t(x), size_t(y), at(t(x, y)))) << x << ", " << y;
}

// The rectangle places and clips the drawing; what lies outside stays as it was.
TEST(GradientDrawing, DrawsOnlyInsideTheRectangle) {
    CGImageRef image = draw(redToBlue(0, {0, 0}, {1, 0}).get(), {{20, 10}, {40, 50}});
    EXPECT_TRUE(pixelNear(image, 20, 30, at(0.5 / 40)));
    EXPECT_TRUE(pixelNear(image, 59, 59, at(39.5 / 40)));
    EXPECT_TRUE(pixelNear(image, 39, 10, at(19.5 / 40)));
    for (auto [x, y] : {std::pair{19, 30}, {60, 30}, {30, 9}, {30, 60}, {0, 0}})
        EXPECT_EQ(pixel(image, size_t(x), size_t(y)).a, 0) << x << ", " << y;
}

// Other kinds, no stops and empty or broken rectangles leave the context untouched.
TEST(GradientDrawing, NothingToDraw) {
    Ref<PAVOGradient> kind2 = redToBlue(2, {0, 0}, {1, 1});
    Ref<PAVOGradient> noStops = redToBlue(0, {0, 0}, {1, 1});
    noStops->removeColorStopAtIndex(0);
    noStops->removeColorStopAtIndex(0);
    Ref<PAVOGradient> good = redToBlue(0, {0, 0}, {1, 1});
    const CGRect full{{0, 0}, {100, 100}};
    struct Case {
        PAVOGradient *g;
        CGRect rect;
    };
    for (const Case &c :
         {Case{kind2.get(), full}, Case{noStops.get(), full}, Case{good.get(), {{0, 0}, {0, 50}}},
          Case{good.get(), {{0, 0}, {NAN, 50}}}, Case{good.get(), {{INFINITY, 0}, {10, 10}}}}) {
        CGImageRef image = draw(c.g, c.rect);
        for (auto [x, y] : {std::pair{0, 0}, {50, 50}, {99, 99}})
            EXPECT_EQ(pixel(image, size_t(x), size_t(y)).a, 0);
    }
    good->drawInContext_rect(nullptr, full);
    good->drawInRect(full); // no current context
}

// Lower layers hold the gradient as an object and draw it by selector.
TEST(GradientDrawing, BySelectorAndIntoTheCurrentContext) {
    Ref<PAVOGradient> g = redToBlue(0, {0, 0.5}, {1, 0.5});
    CGContextRef context = pavo::graphics::createImageContext({100, 100}, false, 1);
    const CGContextRef *borrowed = &context;
    pavo::objc::send(g.get(), "drawInContext:rect:", borrowed, CGRect{{0, 0}, {50, 100}});
    CGImageRef image = CGBitmapContextCreateImage(context);
    EXPECT_TRUE(pixelNear(image, 25, 50, at(25.5 / 50)));
    EXPECT_EQ(pixel(image, 75, 50).a, 0);

    UIGraphicsBeginImageContextWithOptions({100, 100}, NO, 2);
    pavo::objc::send(g.get(), "drawInRect:", CGRect{{50, 0}, {50, 100}});
    CGImageRef current = CGBitmapContextCreateImage(UIGraphicsGetCurrentContext());
    UIGraphicsEndImageContext();
    // At scale 2 the pixel centres of (150, 100) lie at point 75.25.
    EXPECT_TRUE(pixelNear(current, 150, 100, at(25.25 / 50)));
    EXPECT_EQ(pixel(current, 20, 100).a, 0);
}

// A gradient layer fills its bounds and shows edits of the gradient it holds.
TEST(GradientDrawing, GradientLayerFillsItsBounds) {
    Ref<PAVOGradient> g = pavo::objc::cast<PAVOGradient>(PAVOGradient::alloc()->init());
    g->addColorStopWithColor_atLocation(UIColor_PAVOKit::colorWithRGBAHex(0xFFD000FF).get(), 0);
    g->addColorStopWithColor_atLocation(UIColor_PAVOKit::colorWithRGBAHex(0xE0307080).get(), 0.6);
    g->addColorStopWithColor_atLocation(UIColor_PAVOKit::colorWithRGBAHex(0x2040C0FF).get(), 1);
    g->setGradientType(1);
    g->setMinPosition({0.3, 0.7});
    g->setMaxPosition({1, 0});
    Ref<PAVOGradientLayer> layer = PAVOGradientLayer::layerWithGradient(g.get());
    layer->setBounds({{0, 0}, {120, 80}});
    EXPECT_TRUE(layer->needsDisplayOnBoundsChange());
    EXPECT_TRUE(
        pavo::test::matchesRenderFixture(pavo::test::renderLayer(layer.get(), 2), "gradient_layer_radial"));

    g->setGradientType(0);
    g->updateColorStopAtIndex_withLocation(1, 0.2);
    CGImageRef linear = pavo::test::renderLayer(layer.get(), 1);
    // Yellow at the start point (36, 24), blue at the end point, the bottom-right corner.
    EXPECT_TRUE(pixelNear(linear, 36, 24, {255, 208, 0, 255}, 6));
    EXPECT_TRUE(pixelNear(linear, 119, 79, {32, 64, 192, 255}, 6));

    layer->setGradient(nullptr);
    EXPECT_EQ(pixel(pavo::test::renderLayer(layer.get(), 1), 60, 40).a, 0);
}

} // namespace gradient_drawing_test
