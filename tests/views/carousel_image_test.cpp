// The carousel item picture of an image: the canvas side, the picture's
// size and place on it, and the border colour around it.
#include "platform/uikit/UIGraphics.h"
#include "project/UIImage_MKProject.h"
#include "support/render_compare.h"
#include "views/UIImage_PAVOCarousel.h"

#include <gtest/gtest.h>

namespace carousel_image_test {

Ref<UIImage> solid(CGSize size, UIColor *color) {
    pavo::project::installImageAndColorExtensions();
    return UIImage_MKProject::initWithColor_size_text(UIImage::alloc().get(), color, size, nullptr);
}

// A 200 x 100 image in a 300-point carousel with a 5-point border: a
// 150-point square, the picture 140 x 70 at (5, 40) on the border colour.
TEST(CarouselImage, FitsInsideTheBorder) {
    Ref<UIImage> image = solid({200, 100}, UIColor::blueColor());
    Ref<UIImage> out =
        UIImage_PAVOCarousel::imageInCarouselOfSize_targetSize_reflection_borderColor_borderWidth(
            image.get(), {300, 300}, {0, 0}, NO, UIColor::redColor(), 5);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size().width, 150);
    EXPECT_EQ(out->size().height, 150);
    const CGFloat s = out->scale();
    EXPECT_TRUE(pavo::test::pixelNear(out->CGImage(), size_t(2 * s), size_t(2 * s), {255, 0, 0, 255}));
    EXPECT_TRUE(pavo::test::pixelNear(out->CGImage(), size_t(75 * s), size_t(75 * s), {0, 0, 255, 255}));
    EXPECT_TRUE(pavo::test::pixelNear(out->CGImage(), size_t(75 * s), size_t(38 * s), {255, 0, 0, 255}));
    EXPECT_TRUE(pavo::test::pixelNear(out->CGImage(), size_t(6 * s), size_t(41 * s), {0, 0, 255, 255}));
    EXPECT_TRUE(pavo::test::pixelNear(out->CGImage(), size_t(75 * s), size_t(111 * s), {255, 0, 0, 255}));
}

// Room for a reflection takes 0.4 of the size; no border leaves the canvas
// clear; a target size fixes the side and the picture's width.
TEST(CarouselImage, ReflectionShareTargetAndNoBorder) {
    Ref<UIImage> image = solid({100, 100}, UIColor::greenColor());
    Ref<UIImage> out =
        UIImage_PAVOCarousel::imageInCarouselOfSize_targetSize_reflection_borderColor_borderWidth(
            image.get(), {250, 400}, {0, 0}, YES, UIColor::redColor(), 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size().width, 100);
    out = UIImage_PAVOCarousel::imageInCarouselOfSize_targetSize_reflection_borderColor_borderWidth(
        solid({200, 100}, UIColor::blueColor()).get(), {0, 0}, {120, 90}, NO, nullptr, 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size().width, 90);
    const CGFloat s = out->scale();
    // A 120 x 60 picture centred on a 90-point clear square: it overhangs the sides.
    EXPECT_EQ(pavo::test::pixel(out->CGImage(), size_t(45 * s), size_t(10 * s)).a, 0);
    EXPECT_TRUE(pavo::test::pixelNear(out->CGImage(), size_t(45 * s), size_t(45 * s), {0, 0, 255, 255}));
}

} // namespace carousel_image_test
