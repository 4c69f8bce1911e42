// An image through a chain of filters: each filter takes the last one's
// output, a step a filter refuses is skipped, and a zero rectangle renders
// the last output's extent or, when that is infinite, the image's own bitmap.
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSNumber.h"
#include "project/UIImage_MKProject.h"
#include "views/CIFilter_PAVOKit.h"

#include <gtest/gtest.h>

namespace image_with_filters_test {

Ref<UIImage> redBlue(double scale = 1, UIImageOrientation orientation = UIImageOrientationUp) {
    const uint32_t px[2] = {0xFFFF0000, 0xFF0000FF};
    return UIImage::imageWithCGImage_scale_orientation(
        pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(px), 2, 1, 8), scale, orientation);
}

Ref<NSObject> named(const char *name) {
    return CIFilter::filterWithName(NSString::fromUTF8(name));
}

Ref<UIImage> filtered(UIImage *image, std::vector<Ref<NSObject>> filters, CGRect rect = CGRectZero) {
    return UIImage_MKProject::imageWithFilters_completionClosure_rectToRender(
        image, NSArray::arrayWithVector(std::move(filters)).get(), nullptr, rect);
}

class ImageWithFilters : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::project::installImageAndColorExtensions();
        pavo::views::installFilterExtensions();
    }
};

// Order matters: inverted then sepia is not sepia then inverted. The result
// keeps the receiver's scale and orientation.
TEST_F(ImageWithFilters, FiltersRunInOrderOnTheReceiversPixels) {
    Ref<UIImage> out =
        filtered(redBlue(2, UIImageOrientationLeft).get(), {named("CIColorInvert"), named("CISepiaTone")});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->scale(), 2);
    EXPECT_EQ(out->imageOrientation(), UIImageOrientationLeft);
    ASSERT_EQ(CGImageGetWidth(out->CGImage()), 2u);
    EXPECT_EQ(pavo::graphics::pixelAt(out->CGImage(), 0, 0), 0xFFF4DAAAu) << "sepia of cyan";
    out = filtered(redBlue().get(), {named("CISepiaTone"), named("CIColorInvert")});
    EXPECT_EQ(pavo::graphics::pixelAt(out->CGImage(), 0, 0), 0xFF9BA6BAu) << "inverted sepia of red";
    // A given rectangle is rendered as it is.
    out = filtered(redBlue().get(), {named("CIColorInvert")}, CGRectMake(1, 0, 1, 1));
    ASSERT_EQ(CGImageGetWidth(out->CGImage()), 1u);
    EXPECT_EQ(pavo::graphics::pixelAt(out->CGImage(), 0, 0), 0xFFFFFF00u);
}

// An empty chain, or one of no filters, gives nil.
TEST_F(ImageWithFilters, NoFiltersGiveNil) {
    EXPECT_FALSE(filtered(redBlue().get(), {}));
    EXPECT_FALSE(UIImage_MKProject::imageWithFilters_completionClosure_rectToRender(redBlue().get(), nullptr,
                                                                                    nullptr, CGRectZero));
    EXPECT_FALSE(filtered(redBlue().get(), {"CIColorInvert"_ns, NSNumber::numberWithInt(3)}));
}

// A generator refuses the input image and its output goes on; an infinite
// last extent renders the receiver's whole bitmap, at any scale.
TEST_F(ImageWithFilters, AnInfiniteOutputRendersTheReceiversWholeBitmap) {
    Ref<NSObject> green = named("CIConstantColorGenerator");
    static_cast<CIFilter *>(green.get())
        ->setValue_forKey(CIColor::colorWithRed_green_blue(0, 1, 0).get(), "inputColor"_ns);
    Ref<UIImage> out = filtered(redBlue(2).get(), {named("CIColorInvert"), green});
    ASSERT_TRUE(out);
    ASSERT_EQ(CGImageGetWidth(out->CGImage()), 2u);
    ASSERT_EQ(CGImageGetHeight(out->CGImage()), 1u);
    EXPECT_EQ(pavo::graphics::pixelAt(out->CGImage(), 1, 0), 0xFF00FF00u);

    // Clamped to its edges the receiver is infinite too, and comes back whole.
    out = filtered(redBlue(2).get(), {named("CIAffineClamp")});
    ASSERT_TRUE(out);
    ASSERT_EQ(CGImageGetWidth(out->CGImage()), 2u);
    EXPECT_EQ(pavo::graphics::pixelAt(out->CGImage(), 0, 0), 0xFFFF0000u);
    EXPECT_EQ(pavo::graphics::pixelAt(out->CGImage(), 1, 0), 0xFF0000FFu);
}

} // namespace image_with_filters_test
