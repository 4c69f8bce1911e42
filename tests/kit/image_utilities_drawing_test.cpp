/*
 * Checks the two rectangle fills against the current graphics context: without one they do
 * nothing, and with one the plain fill replaces pixels while the other blends them by the given
 * mode. The second test paints a single 20x10 bitmap red, changes parts of it, and then reads one
 * pixel from each 5-wide strip, so the order of its fills matters.
 */
#include "image_utilities_pictures.h"

#include "kit/PAVODrawing.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"

#include <gtest/gtest.h>

using namespace kit_pictures;

namespace {

TEST(RectFill, WithoutAContextDoesNothing) {
    ASSERT_FALSE(UIGraphicsGetCurrentContext());
    UIRectFill(CGRectMake(0, 0, 10, 10));
    UIRectFillUsingBlendMode(CGRectMake(0, 0, 10, 10), kCGBlendModeMultiply);
    EXPECT_FALSE(UIGraphicsGetCurrentContext());
}

TEST(RectFill, CopiesTheFillColourAndRestoresTheState) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(20, 10), NO, 1);
    CGContextRef c = UIGraphicsGetCurrentContext();
    ASSERT_TRUE(c);
    UIColor::redColor()->setFill();
    UIRectFillUsingBlendMode(CGRectMake(0, 0, 20, 10), kCGBlendModeNormal);
    // Copy replaces what is there, alpha included: a clear fill punches a hole.
    UIColor::clearColor()->setFill();
    // Under multiply a clear source would leave the red as it is. Reading 0 at pixel 2 therefore
    // shows that UIRectFill copied, and the check after it that multiply was put back.
    CGContextSetBlendMode(c, kCGBlendModeMultiply);
    UIRectFill(CGRectMake(0, 0, 5, 10));
    EXPECT_EQ(pavo::graphics::blendModeOf(c), kCGBlendModeMultiply);
    // A normal fill with a clear colour changes nothing.
    UIRectFillUsingBlendMode(CGRectMake(15, 0, 5, 10), kCGBlendModeNormal);
    // Half-transparent blue copied leaves exactly that colour.
    UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 0.5)->setFill();
    UIRectFill(CGRectMake(5, 0, 5, 10));
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(image);
    EXPECT_EQ(pixel(image.get(), 2, 5), 0u);
    EXPECT_TRUE(near(pixel(image.get(), 7, 5), 0x80000080));
    EXPECT_TRUE(near(pixel(image.get(), 12, 5), kRed));
    EXPECT_TRUE(near(pixel(image.get(), 17, 5), kRed));
}

} // namespace
