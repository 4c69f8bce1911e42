// The UIGraphics context stack: image contexts and their scale, the pixels
// they give back, refused sizes, pushing and popping, and the PNG and JPEG
// forms of an image.
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

#include "platform/uikit/image_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace pixels;

namespace {

TEST(UIGraphicsImageContext, PixelSizeIsPointsTimesScaleRoundedUp) {
    // A requested scale of 0 stands for the screen's scale, so the last row computes its
    // expectation from this value.
    CGFloat screen = pavo::uikit::mainScreenScale();
    struct {
        CGSize size;
        CGFloat scale;
        size_t width, height;
        // Kept apart from the requested scale because the two differ when 0 is asked for: the
        // image carries the scale really used.
        CGFloat imageScale;
    } cases[] = {
        {{10, 20}, 1, 10, 20, 1},
        {{10, 20}, 2, 20, 40, 2},
        {{10, 20}, 3, 30, 60, 3},
        {{10.5, 3.25}, 2, 21, 7, 2},
        {{1.0 / 3, 1.0 / 3}, 3, 1, 1, 3},
        {{10, 20}, 0, size_t(std::ceil(10 * screen)), size_t(std::ceil(20 * screen)), screen},
    };
    // A fraction of a pixel is rounded up so that nothing is cut off: 3.25 points at scale 2 are
    // 6.5 pixels and give 7 rows. A third of a point at scale 3 is exactly one pixel and must not
    // become two.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height << " @" << c.scale);
        UIGraphicsBeginImageContextWithOptions(c.size, NO, c.scale);
        ASSERT_NE(UIGraphicsGetCurrentContext(), nullptr);
        // The image has to be taken before the context is ended, since ending removes it from the
        // stack.
        Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(CGImageGetWidth(image->CGImage()), c.width);
        EXPECT_EQ(CGImageGetHeight(image->CGImage()), c.height);
        EXPECT_EQ(image->scale(), c.imageScale);
        EXPECT_EQ(image->imageOrientation(), UIImageOrientationUp);
        // Each begin has been matched by an end, so the next row starts from an empty stack.
        EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    }
}

TEST(UIGraphicsImageContext, ScaleZeroFollowsTheDeviceProfile) {
    // Two different scales, so that a fixed scale could not pass both rounds.
    for (CGFloat profileScale : {1.0, 3.0}) {
        pavo::uikit::DeviceProfile profile;
        profile.scale = profileScale;
        // The profile has to be in place before the context is begun, as scale 0 is resolved from
        // it.
        pavo::uikit::ScopedDeviceProfile scoped(profile);
        EXPECT_EQ(pavo::uikit::mainScreenScale(), profileScale);
        UIGraphicsBeginImageContextWithOptions(CGSizeMake(5, 4), NO, 0);
        Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->scale(), profileScale);
        EXPECT_EQ(CGImageGetWidth(image->CGImage()), size_t(5 * profileScale));
    }
}

TEST(UIGraphicsImageContext, PlainBeginIsScaleOneAndNotOpaque) {
    UIGraphicsBeginImageContext(CGSizeMake(4, 3));
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->scale(), 1);
    EXPECT_EQ(image->size(), CGSizeMake(4, 3));
    // Nothing was drawn, so a clear pixel shows that the context started out transparent.
    EXPECT_EQ(at(image.get(), 0, 0), kClear);
}

TEST(UIGraphicsImageContext, OriginIsTopLeftWithYDown) {
    // A square drawn at the top left of the points space is in the first rows
    // of the image, at every scale.
    for (CGFloat scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        Ref<UIImage> image = render(CGSizeMake(10, 10), scale, [] {
            UIColor::redColor()->setFill();
            CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 5, 5));
            UIColor::blueColor()->setFill();
            CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(5, 8, 5, 2));
        });
        ASSERT_NE(image, nullptr);
        // Pixels per point. At scale 2 the 5-point red square covers pixels 0 to 9, so pixel 9 is
        // its last and pixel 10 is already clear.
        size_t s = size_t(scale);
        EXPECT_TRUE(near(at(image.get(), 0, 0), kRed));
        EXPECT_TRUE(near(at(image.get(), 5 * s - 1, 5 * s - 1), kRed));
        EXPECT_EQ(at(image.get(), 5 * s, 5 * s), kClear);
        // The bottom left corner stays clear; with the origin at the bottom the red square would
        // be here.
        EXPECT_EQ(at(image.get(), 0, 10 * s - 1), kClear);
        EXPECT_TRUE(near(at(image.get(), 10 * s - 1, 10 * s - 1), kBlue));
        EXPECT_TRUE(near(at(image.get(), 5 * s, 8 * s), kBlue));
        // The blue strip starts at point 8, which is row 16 at scale 2, so row 15 just above it
        // must be untouched.
        EXPECT_EQ(at(image.get(), 5 * s, 8 * s - 1), kClear);
    }
}

TEST(UIGraphicsImageContext, OpaqueContextHasNoAlpha) {
    // The transparent context is checked first, for contrast: its image does carry an alpha
    // channel.
    Ref<UIImage> image = render(CGSizeMake(2, 2), 1, [] {});
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetAlphaInfo(image->CGImage()), kCGImageAlphaPremultipliedFirst);
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(2, 2), YES, 1);
    Ref<UIImage> opaque = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_NE(opaque, nullptr);
    CGImageAlphaInfo info = CGImageGetAlphaInfo(opaque->CGImage());
    // Three layouts count as having no alpha, so the test does not depend on where the unused byte
    // sits.
    EXPECT_TRUE(info == kCGImageAlphaNoneSkipFirst || info == kCGImageAlphaNoneSkipLast ||
                info == kCGImageAlphaNone)
        << info;
}

TEST(UIGraphicsImageContext, RefusedSizesMakeNoContextAndKeepTheStackBalanced) {
    constexpr CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    constexpr CGFloat inf = std::numeric_limits<CGFloat>::infinity();
    // The rows probe separate limits. A side of 16385 pixels is one too many, and 8193 points at
    // scale 2 make 16386, so the limit applies to pixels and not points. At 9000 by 9000 both
    // sides are within the limit, so it is the total of 81 million pixels that is refused.
    struct {
        CGSize size;
        CGFloat scale;
    } cases[] = {
        {{0, 10}, 1},    {{10, 0}, 1},    {{-1, 10}, 1},     {{nan, 10}, 1},
        {{10, inf}, 1},  {{10, 10}, nan}, {{10, 10}, inf},   {{100000, 100000}, 1},
        {{16385, 1}, 1}, {{8193, 10}, 2}, {{9000, 9000}, 1}, {{1e300, 1e300}, 1},
    };
    // An outer context is current again after each refused pair.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(1, 1), NO, 1);
    CGContextRef outer = UIGraphicsGetCurrentContext();
    ASSERT_NE(outer, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height << " @" << c.scale);
        UIGraphicsBeginImageContextWithOptions(c.size, NO, c.scale);
        // A refused begin hides the outer context instead of leaving it current. Otherwise the
        // caller's drawing would land in the outer image, and its end would close the wrong
        // context.
        EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
        EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);
        // Drawing without a context is harmless.
        UIColor::redColor()->setFill();
        // The end that belongs to the refused begin must still be called: it uncovers the outer
        // context without closing it.
        UIGraphicsEndImageContext();
        EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
    }
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
}

TEST(UIGraphicsImageContext, LargestAllowedSideIsAccepted) {
    // One pixel below the smallest refused side. The height of 1 keeps the area small, so the side
    // limit alone is tested.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(16384, 1), NO, 1);
    EXPECT_NE(UIGraphicsGetCurrentContext(), nullptr);
    UIGraphicsEndImageContext();
}

TEST(UIGraphicsStack, PushPopAndEndOnlyPopsImageContexts) {
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    UIGraphicsPopContext(); // empty stack: nothing
    // Ending and asking for an image are just as harmless on an empty stack.
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);

    UIGraphicsBeginImageContextWithOptions(CGSizeMake(2, 2), NO, 1);
    CGContextRef image = UIGraphicsGetCurrentContext();
    // Passing null data and 0 bytes per row leaves the memory and the row length to the context.
    CGContextRef bitmap = CGBitmapContextCreate(nullptr, 4, 4, 8, 0, CGColorSpaceCreateDeviceRGB(),
                                                kCGImageAlphaPremultipliedFirst);
    ASSERT_NE(bitmap, nullptr);
    UIGraphicsPushContext(bitmap);
    EXPECT_EQ(UIGraphicsGetCurrentContext(), bitmap);
    // A pushed context is no image context: no image, and end leaves it.
    EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);
    // If this popped the bitmap, the pop that follows would take away the image context beneath
    // it.
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), bitmap);
    UIGraphicsPopContext();
    // The image context beneath was untouched by the push and the ignored end, and can still be
    // ended normally.
    EXPECT_EQ(UIGraphicsGetCurrentContext(), image);
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
}

TEST(UIGraphicsStack, EachThreadHasItsOwnStack) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(2, 2), NO, 1);
    CGContextRef mine = UIGraphicsGetCurrentContext();
    // Starts as this thread's context, so finding null afterwards proves that the other thread
    // really looked and saw an empty stack.
    CGContextRef seenThere = mine;
    Ref<UIImage> madeThere;
    std::thread other([&] {
        seenThere = UIGraphicsGetCurrentContext();
        // A full begin and end on the other thread, while this thread's context is still open.
        madeThere = render(CGSizeMake(3, 3), 1, [] {});
    });
    // Both captured variables are written by the other thread, so they may be read only after the
    // join.
    other.join();
    EXPECT_EQ(seenThere, nullptr);
    ASSERT_NE(madeThere, nullptr);
    EXPECT_EQ(madeThere->size(), CGSizeMake(3, 3));
    EXPECT_EQ(UIGraphicsGetCurrentContext(), mine);
    UIGraphicsEndImageContext();
}

TEST(UIImageRepresentation, PNGDecodesBackToTheSamePixels) {
    Ref<UIImage> image =
        UIImage::imageWithCGImage_scale_orientation(quadrants(8, 6), 2, UIImageOrientationUp);
    Ref<NSData> png = UIImagePNGRepresentation(image.get());
    ASSERT_NE(png, nullptr);
    ASSERT_GT(png->length(), 8u);
    // The PNG signature has its name in bytes 1 to 3, after one non-text byte. The length check
    // above makes this read valid.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(png->bytes()) + 1, 3), "PNG");
    Ref<UIImage> back = UIImage::imageWithData(png.get());
    ASSERT_NE(back, nullptr);
    // The image was 8 by 6 pixels at scale 2, so 4 by 3 points. The scale is not restored from the
    // data: the decoded image is at scale 1 and measures 8 by 6 points.
    EXPECT_EQ(back->size(), CGSizeMake(8, 6));
    // The four corners lie one in each quadrant. PNG is lossless, so the colours must match
    // exactly.
    for (auto [x, y, colour] : {std::tuple{0, 0, kRed}, {7, 0, kGreen}, {0, 5, kBlue}, {7, 5, kWhite}})
        EXPECT_EQ(at(back.get(), x, y), colour) << x << "," << y;
}

TEST(UIImageRepresentation, JPEGDecodesBackCloseToThePixels) {
    Ref<UIImage> image = UIImage::imageWithCGImage(quadrants(32, 32));
    Ref<NSData> high = UIImageJPEGRepresentation(image.get(), 0.95);
    Ref<NSData> low = UIImageJPEGRepresentation(image.get(), 0.05);
    ASSERT_NE(high, nullptr);
    ASSERT_NE(low, nullptr);
    // FF D8 is the marker that opens a JPEG stream.
    EXPECT_EQ(high->bytes()[0], 0xFF);
    EXPECT_EQ(high->bytes()[1], 0xD8);
    // The quality argument must have an effect: the lower quality has to give fewer bytes.
    EXPECT_LT(low->length(), high->length());
    Ref<UIImage> back = UIImage::imageWithData(high.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), CGSizeMake(32, 32));
    // JPEG smears colour across sharp edges, so the samples lie well inside each quadrant and may
    // differ by up to 24.
    for (auto [x, y, colour] : {std::tuple{4, 4, kRed}, {27, 4, kGreen}, {4, 27, kBlue}, {27, 27, kWhite}})
        EXPECT_TRUE(near(at(back.get(), x, y), colour, 24)) << x << "," << y;
}

TEST(UIImageRepresentation, OrientedImagesAreWrittenUpright) {
    // Stored 32x16 with orientation right: shown 16 wide and 32 high, turned
    // a quarter clockwise, so the stored top left (red) shows at the top right.
    Ref<UIImage> image =
        UIImage::imageWithCGImage_scale_orientation(quadrants(32, 16), 1, UIImageOrientationRight);
    for (bool jpeg : {false, true}) {
        SCOPED_TRACE(jpeg ? "JPEG" : "PNG");
        Ref<NSData> data =
            jpeg ? UIImageJPEGRepresentation(image.get(), 1) : UIImagePNGRepresentation(image.get());
        Ref<UIImage> back = UIImage::imageWithData(data.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->imageOrientation(), UIImageOrientationUp);
        // The quarter turn is applied to the pixels themselves, which swaps the stored 32 by 16 to
        // 16 by 32 and leaves an upright orientation.
        EXPECT_EQ(CGImageGetWidth(back->CGImage()), 16u);
        EXPECT_EQ(CGImageGetHeight(back->CGImage()), 32u);
        int tolerance = jpeg ? 24 : 0;
        // A stored pixel (x, y) ends up at (15 - y, x), so (4, 3) in the red quadrant goes to (12,
        // 4). In the same way blue moves to the top left, green to the bottom right and white to
        // the bottom left.
        EXPECT_TRUE(near(at(back.get(), 12, 4), kRed, tolerance));
        EXPECT_TRUE(near(at(back.get(), 3, 4), kBlue, tolerance));
        EXPECT_TRUE(near(at(back.get(), 12, 27), kGreen, tolerance));
        EXPECT_TRUE(near(at(back.get(), 3, 27), kWhite, tolerance));
    }
}

TEST(UIImageRepresentation, NilImageGivesNil) {
    // A null image gives null data, not an empty data object, in both formats.
    EXPECT_EQ(UIImagePNGRepresentation(nullptr), nullptr);
    EXPECT_EQ(UIImageJPEGRepresentation(nullptr, 0.5), nullptr);
}

} // namespace
