/*
 * Runs the image operations on small pictures of known colours and checks the size, scale, bitmap
 * layout and single pixels of what they return. It starts with plain size arithmetic and goes on
 * through scaling, cropping, rotation, orientation and colour effects to calls by selector. Sizes
 * are in points but pixels are read from the stored bitmap, so sample positions must be multiplied
 * by the result's scale. Several operations draw at the screen scale, which some tests therefore
 * pin with a ScopedDeviceProfile.
 */
#include "image_utilities_pictures.h"

#include "kit/UIImage_PAVOKit.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace image_utilities_test {

using K = UIImage_PAVOKit;
using namespace kit_pictures;

// NaN fails every ordered comparison, so a guard such as "width <= 0" lets it through, while
// infinity passes "width > 0". The tests below need both to catch a guard written one way.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Just the scale is set; the rest of the profile keeps its defaults.
pavo::uikit::DeviceProfile atScale(CGFloat scale) {
    pavo::uikit::DeviceProfile p;
    p.scale = scale;
    return p;
}

// ---- size arithmetic ----

struct SizeCase {
    // For an image and a box, fit is the size that stays inside the box and cover the size that
    // leaves none of it bare.
    CGSize image, box, fit, cover;
};

// For 400x200 in 100x100 the side ratios are 0.25 and 0.5: the smaller gives the fit 100x50, the
// larger the cover 200x100. In the 90.5 case the width comes from the full height, 100 / 300 *
// 90.5, before the height drops to 90. In the last case fitting by height would be 50 wide, more
// than 40, so the width decides and gives 40x80.
TEST(ImageSizeArithmetic, FitAndCoverKeepTheAspectRatio) {
    const SizeCase cases[] = {
        {{400, 200}, {100, 100}, {100, 50}, {200, 100}},
        {{200, 400}, {100, 100}, {50, 100}, {100, 200}},
        {{100, 100}, {30, 60}, {30, 30}, {60, 60}},
        // Portrait fits by height, whose fraction is dropped.
        {{100, 300}, {50, 90.5}, {100.0 / 300 * 90.5, 90}, {50, 150}},
        // Portrait too wide for the box falls back to the width.
        {{100, 200}, {40, 100}, {40, 80}, {50, 100}},
    };
    for (const SizeCase &c : cases) {
        CGSize fit = pavo::kit::fitSize(c.image, c.box), cover = pavo::kit::coverSize(c.image, c.box);
        // Compared within a few units in the last place, since a value like 100.0 / 300 * 90.5
        // depends on the order of the operations.
        EXPECT_DOUBLE_EQ(fit.width, c.fit.width) << c.image.width << "x" << c.image.height;
        EXPECT_DOUBLE_EQ(fit.height, c.fit.height) << c.image.width << "x" << c.image.height;
        EXPECT_DOUBLE_EQ(cover.width, c.cover.width) << c.image.width << "x" << c.image.height;
        EXPECT_DOUBLE_EQ(cover.height, c.cover.height) << c.image.width << "x" << c.image.height;
    }
}

// The room left over is 300 - 100 = 200, so an anchor puts the origin at 0, 100 or 200 on each
// axis. Modes 0 to 2 run along the top, 3 to 5 along the bottom, 6 and 7 are the middle of the
// left and right sides and 8 is the centre; unknown modes count as 0. The larger crop at the end
// gives (100 - 200) / 2 = -50 and (50 - 100) / 2 = -25.
TEST(ImageSizeArithmetic, CropOriginsFollowTheAnchor) {
    const struct {
        uint64_t mode;
        CGPoint origin;
    } cases[] = {
        {0, {0, 0}},     {1, {100, 0}},   {2, {200, 0}},          {3, {0, 200}},
        {4, {100, 200}}, {5, {200, 200}}, {6, {0, 100}},          {7, {200, 100}},
        {8, {100, 100}}, {9, {0, 0}},     {~uint64_t(0), {0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(K::cropPointFromSize_toSize_withMode({300, 300}, {100, 100}, c.mode), c.origin) << c.mode;
    // A crop larger than the image anchors outside it.
    EXPECT_EQ(K::cropPointFromSize_toSize_withMode({100, 50}, {200, 100}, 8), CGPointMake(-50, -25));
}

// ---- scaling and cropping ----

// A picture of four vertical bands: red, green, blue, white.
Ref<UIImage> bands(size_t w, size_t h, CGFloat scale = 1) {
    return picture(
        w, h,
        [w](size_t x, size_t) {
            const uint32_t colours[] = {kRed, kGreen, kBlue, kWhite};
            // Integer division picks the band: with w = 400, x = 99 gives 0, x = 100 gives 1 and x
            // = 399 gives 3. As x is below w, the index cannot reach 4.
            return colours[x * 4 / w];
        },
        scale, UIImageOrientationUp, kOpaque);
}

TEST(ImageScaling, FitGivesTheLargestSizeInside) {
    Ref<UIImage> wide = K::scaleImageToFitSize(bands(400, 200).get(), {100, 100});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), CGSizeMake(100, 50));
    Ref<UIImage> tall = K::scaleImageToFitSize(bands(200, 400).get(), {100, 100});
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->size(), CGSizeMake(50, 100));
    // The picture is scaled, not cut: all four bands are still there.
    EXPECT_TRUE(near(pixel(wide.get(), 5, 25), kRed));
    // Red and white lie at opposite ends of the source, 200 pixels apart, so a 100-pixel cut could
    // not show both.
    EXPECT_TRUE(near(pixel(wide.get(), 95, 25), kWhite));
}

TEST(ImageScaling, CoverScalesThenTakesTheMiddle) {
    Ref<UIImage> covered = K::scaleImageToCoverSize(bands(400, 200).get(), {100, 100});
    ASSERT_TRUE(covered);
    EXPECT_EQ(covered->size(), CGSizeMake(100, 100));
    // Scaled to 200x100 the bands are 50 wide; the middle 100 holds green and blue.
    EXPECT_TRUE(near(pixel(covered.get(), 10, 50), kGreen));
    // The middle is columns 50 to 149 of the scaled picture, so pixel 10 here is its column 60, in
    // the green band, and pixel 90 is its column 140, in the blue one.
    EXPECT_TRUE(near(pixel(covered.get(), 90, 50), kBlue));
}

TEST(ImageScaling, FillKeepsScaleAndLayout) {
    Ref<UIImage> src = bands(40, 20, 2); // 20x10 points
    Ref<UIImage> filled = K::scaleImageToFillSize(src.get(), {30.4, 9.6});
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->size(), CGSizeMake(30, 10)); // rounded to whole points
    EXPECT_EQ(filled->scale(), 2);
    // 30 points at scale 2 make 60 pixels, and at four bytes each a row takes 240 bytes, without
    // padding.
    EXPECT_EQ(pixelWidth(filled.get()), 60u);
    EXPECT_EQ(CGImageGetBytesPerRow(filled->CGImage()), 240u);
    // An opaque source keeps no alpha.
    EXPECT_EQ(CGImageGetAlphaInfo(filled->CGImage()), kCGImageAlphaNoneSkipFirst);

    Ref<UIImage> doubled = K::scaleImageByFactor(src.get(), 2.0f);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->size(), CGSizeMake(40, 20));
}

// A picture marked Right is shown with its stored sides swapped. To show 100x50 points the bitmap
// must therefore be 50 wide and 100 high, times the scale; without the swap the result would
// report 50x100.
TEST(ImageScaling, FillOfATurnedImageSwapsTheBitmapSides) {
    for (CGFloat scale : {1.0, 2.0}) {
        Ref<UIImage> turned = picture(
            40, 20, [](size_t, size_t) { return kRed; }, scale, UIImageOrientationRight);
        Ref<UIImage> filled = K::scaleImageToFillSize(turned.get(), {100, 50});
        ASSERT_TRUE(filled);
        EXPECT_EQ(pixelWidth(filled.get()), size_t(50 * scale));
        EXPECT_EQ(pixelHeight(filled.get()), size_t(100 * scale));
        EXPECT_EQ(filled->imageOrientation(), UIImageOrientationRight);
        EXPECT_EQ(filled->size(), CGSizeMake(100, 50));
    }
}

// A 3x3 grid of blocks, each its own colour.
uint32_t gridColour(size_t col, size_t row) {
    // The column goes into red and the row into green, as 0, 100 or 200, so a pixel tells which
    // block it came from. Alpha is full, so the premultiplied colour equals the plain one.
    return 0xFF000000 | uint32_t(col * 100) << 16 | uint32_t(row * 100) << 8 | 0x40;
}
Ref<UIImage> grid(size_t side, CGFloat scale = 1) {
    return picture(
        side, side, [side](size_t x, size_t y) { return gridColour(x * 3 / side, y * 3 / side); }, scale);
}

// Each block is 100x100 points, so a correctly placed crop holds exactly one block. The first and
// last pixels are compared with no tolerance, because being one pixel off would reach a
// neighbouring block or soften the edge.
TEST(ImageCropping, TakesThePartAtTheAnchor) {
    const struct {
        uint64_t mode;
        size_t col, row;
    } cases[] = {{8, 1, 1}, {5, 2, 2}, {0, 0, 0}, {2, 2, 0}, {3, 0, 2}, {7, 2, 1}, {42, 0, 0}};
    for (CGFloat scale : {1.0, 2.0}) {
        // At scale 2 the picture is 600 pixels wide and a block 200, while the crop is still asked
        // for in points. This catches an origin or size left in points.
        Ref<UIImage> src = grid(size_t(300 * scale), scale);
        for (const auto &c : cases) {
            Ref<UIImage> part = K::cropImageToSize_withMode(src.get(), {100, 100}, c.mode);
            ASSERT_TRUE(part) << c.mode;
            EXPECT_EQ(part->size(), CGSizeMake(100, 100));
            EXPECT_EQ(part->scale(), scale);
            size_t last = size_t(100 * scale) - 1;
            uint32_t want = gridColour(c.col, c.row);
            EXPECT_TRUE(near(pixel(part.get(), 0, 0), want, 0)) << "mode " << c.mode << " scale " << scale;
            EXPECT_TRUE(near(pixel(part.get(), last, last), want, 0))
                << "mode " << c.mode << " scale " << scale;
        }
    }
    Ref<UIImage> topLeft = K::cropImageToSize(grid(300).get(), {100, 100});
    ASSERT_TRUE(topLeft);
    EXPECT_EQ(pixel(topLeft.get(), 50, 50), gridColour(0, 0));
}

// The centred origin is (90 - 200) / 2 = -55, so the crop runs from -55 to 145 and its overlap
// with the picture is the whole 90x90.
TEST(ImageCropping, ACropLargerThanTheImageIsClippedToIt) {
    Ref<UIImage> part = K::cropImageToSize_withMode(grid(90).get(), {200, 200}, 8);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size(), CGSizeMake(90, 90));
}

// The source has scale 1, but the result takes the screen's 3: 50x20 points become 150x60 pixels,
// so pixel 146 lies close to the right edge.
TEST(ImageScaling, ResizedRedrawsAtTheScreenScale) {
    pavo::uikit::ScopedDeviceProfile profile(atScale(3));
    Ref<UIImage> src = bands(40, 20);
    Ref<UIImage> resized = K::resizedImageWithSize(src.get(), {50, 20});
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->size(), CGSizeMake(50, 20));
    EXPECT_EQ(resized->scale(), 3);
    EXPECT_TRUE(near(pixel(resized.get(), 3, 30), kRed));
    EXPECT_TRUE(near(pixel(resized.get(), 146, 30), kWhite));
    // An empty, negative or NaN size gives back the very same image here, unlike the scaling calls
    // below, which give nil. A size that is positive but far too large does give nil here too.
    for (CGSize bad : {CGSize{0, 10}, CGSize{10, -1}, CGSize{kNaN, 10}})
        EXPECT_EQ(K::resizedImageWithSize(src.get(), bad).get(), src.get());
}

// Sizes no bitmap can be made of answer nil rather than reaching an
// undefined conversion or an unbounded allocation.
TEST(ImageScaling, UnusableSizesGiveNil) {
    Ref<UIImage> src = bands(40, 20);
    // 0.4 is positive but rounds to no points at all. 20000x20000 is a valid size, yet it would
    // take 400 million pixels, or 1.6 GB at four bytes each.
    for (CGSize bad : {CGSize{kNaN, 10}, CGSize{10, kInf}, CGSize{-20, 10}, CGSize{0, 10}, CGSize{0.4, 10},
                       CGSize{1e12, 10}, CGSize{20000, 20000}})
        EXPECT_FALSE(K::scaleImageToFillSize(src.get(), bad)) << bad.width << "x" << bad.height;
    // Covering scales by the larger ratio, so one bad side is enough only when it wins.
    for (CGSize bad :
         {CGSize{kNaN, 10}, CGSize{-20, 10}, CGSize{0, 10}, CGSize{1e12, 10}, CGSize{20000, 20000}})
        EXPECT_FALSE(K::scaleImageToCoverSize(src.get(), bad)) << bad.width << "x" << bad.height;
    for (CGSize bad : {CGSize{0, 10}, CGSize{10, -5}, CGSize{kNaN, 10}})
        EXPECT_FALSE(K::cropImageToSize_withMode(src.get(), bad, 8)) << bad.width << "x" << bad.height;
    EXPECT_FALSE(K::scaleImageToFitSize(src.get(), {kNaN, 100}));
    EXPECT_FALSE(K::scaleImageToFitSize(src.get(), {-100, -100}));
    EXPECT_FALSE(K::scaleImageByFactor(src.get(), 0));
    EXPECT_FALSE(K::scaleImageByFactor(src.get(), std::numeric_limits<float>::infinity()));
    // The sine and cosine of an infinite angle are NaN, as they are for NaN itself, so no canvas
    // size can be worked out from either.
    EXPECT_FALSE(K::rotatedImage_flipHorizontal_andVertical(src.get(), kNaN, NO, NO));
    EXPECT_FALSE(K::rotatedImage_flipHorizontal_andVertical(src.get(), kInf, NO, NO));
    EXPECT_FALSE(K::resizedImageWithSize(src.get(), {1e9, 1e9}));
    // Half a point truncates to no pixel.
    EXPECT_FALSE(K::imageWithShadowColor_offset(picture(
                                                    1, 1, [](size_t, size_t) { return kRed; }, 2)
                                                    .get(),
                                                UIColor::blackColor().get(), {1, 1}));
}

// ---- rotation, flips and orientation ----

Ref<UIImage> leftRed(size_t w, size_t h) {
    // The two halves differ from left to right, so a turn or a horizontal mirror changes which
    // colour a sample meets.
    return picture(
        w, h, [w](size_t x, size_t) { return x < w / 2 ? kRed : kBlue; }, 1, UIImageOrientationUp, kOpaque);
}

// The cosine of a rounded quarter turn is not exactly zero, so a canvas side computed from it can
// land slightly off a whole number. It must still come out as exactly 100 by 200, whether the
// angle is given in degrees or in radians.
TEST(ImageRotation, QuarterTurnGivesATurnedCanvasHoldingTheWholePicture) {
    Ref<UIImage> turned = K::rotatedImageInDegrees(leftRed(200, 100).get(), 90);
    ASSERT_TRUE(turned);
    // These checks stop the test on failure because the samples below are read at positions that
    // exist just in a canvas of this size.
    ASSERT_EQ(pixelWidth(turned.get()), 100u);
    ASSERT_EQ(pixelHeight(turned.get()), 200u);
    // Counter-clockwise as stored: the left half goes to the bottom.
    EXPECT_TRUE(near(pixel(turned.get(), 50, 150), kRed));
    EXPECT_TRUE(near(pixel(turned.get(), 50, 50), kBlue));
    for (auto [x, y] : {std::pair<size_t, size_t>{0, 0}, {99, 0}, {0, 199}, {99, 199}})
        EXPECT_GE(pixel(turned.get(), x, y) >> 24, 0xF0u) << x << "," << y;

    Ref<UIImage> radians = K::rotatedImageInRadians(leftRed(200, 100).get(), float(M_PI / 2));
    ASSERT_TRUE(radians);
    EXPECT_EQ(pixelWidth(radians.get()), 100u);
    EXPECT_EQ(pixelHeight(radians.get()), 200u);
}

// The bounding box of a 100x100 square turned by 45 degrees is 100 * (0.7071 + 0.7071) = 141.4 on
// each side, which becomes 141 pixels.
TEST(ImageRotation, AnEighthTurnGrowsTheCanvasToTheBoundingBox) {
    Ref<UIImage> src = leftRed(100, 100);
    Ref<UIImage> turned = K::rotatedImageInDegrees(src.get(), 45);
    ASSERT_TRUE(turned);
    EXPECT_EQ(pixelWidth(turned.get()), 141u);
    EXPECT_EQ(pixelHeight(turned.get()), 141u);
    // The corners of the canvas lie outside the turned square: an opaque
    // picture gets a canvas without alpha, left black there.
    EXPECT_TRUE(near(pixel(turned.get(), 1, 1), kBlack));
    // The split between the halves turns with the picture: the red half now lies below left.
    EXPECT_TRUE(near(pixel(turned.get(), 50, 90), kRed));
    // Both samples lie about 28 pixels from the centre of the canvas, well within the 50 the
    // turned square reaches in those directions, and so are clear of its edges and of the seam.
    EXPECT_TRUE(near(pixel(turned.get(), 90, 50), kBlue));
    EXPECT_EQ(CGImageGetAlphaInfo(turned->CGImage()), kCGImageAlphaNoneSkipFirst);
}

TEST(ImageRotation, FlipsMirrorThePicture) {
    Ref<UIImage> h = K::horizontallyFlippedImage(leftRed(20, 10).get());
    ASSERT_TRUE(h);
    EXPECT_TRUE(near(pixel(h.get(), 2, 5), kBlue));
    EXPECT_TRUE(near(pixel(h.get(), 17, 5), kRed));

    // The flip works on the stored bitmap, not on the picture as shown. With orientation Left, a
    // flip of the shown picture from top to bottom would swap the stored left and right sides and
    // leave red on top.
    Ref<UIImage> topRed = picture(
        10, 20, [](size_t, size_t y) { return y < 10 ? kRed : kBlue; }, 2, UIImageOrientationLeft);
    Ref<UIImage> v = K::verticallyFlippedImage(topRed.get());
    ASSERT_TRUE(v);
    EXPECT_TRUE(near(pixel(v.get(), 5, 2), kBlue));
    EXPECT_TRUE(near(pixel(v.get(), 5, 17), kRed));
    // The receiver's scale and orientation stay.
    EXPECT_EQ(v->scale(), 2);
    EXPECT_EQ(v->imageOrientation(), UIImageOrientationLeft);
}

TEST(ImageOrientation, AnUprightImageIsItsOwnFix) {
    Ref<UIImage> src = leftRed(20, 10);
    // Compares pointers: nothing is redrawn when there is nothing to turn.
    EXPECT_EQ(K::fixOrientation(src.get()).get(), src.get());
}

// Right means the stored picture is shown turned clockwise, so its left side becomes the top and
// 20x10 is shown as 10x20. Once fixed, rows 0 to 9 are red and the rest blue.
TEST(ImageOrientation, RightTurnsTheStoredLeftHalfToTheTop) {
    Ref<UIImage> src = picture(
        20, 10, [](size_t x, size_t) { return x < 10 ? kRed : kBlue; }, 1, UIImageOrientationRight);
    Ref<UIImage> fixed = K::fixOrientation(src.get());
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(fixed->size(), CGSizeMake(10, 20));
    EXPECT_TRUE(near(pixel(fixed.get(), 5, 3), kRed));
    EXPECT_TRUE(near(pixel(fixed.get(), 5, 16), kBlue));
}

// Every orientation comes out as the image draws: the same pixels as the
// picture drawn upright.
TEST(ImageOrientation, FixMatchesTheUprightDrawingForEveryOrientation) {
    // Six distinct blocks of 4x4 pixels, so no turn or mirror maps the picture onto itself.
    const uint32_t colours[] = {kRed, kGreen, kBlue, kWhite, 0xFFFFFF00, 0xFF00FFFF};
    // The index runs row by row over three columns and two rows of blocks: pixel (11, 7) gives 1 *
    // 3 + 2 = 5, the last colour.
    CGImageRef stored = bitmap(12, 8, [&](size_t x, size_t y) { return colours[(y / 4) * 3 + x / 4]; });
    // Starts at 1 because 0 is Up, which comes back as the same object and has its own test.
    for (int o = 1; o < 8; ++o) {
        Ref<UIImage> src = UIImage::imageWithCGImage_scale_orientation(stored, 1, UIImageOrientation(o));
        Ref<UIImage> fixed = K::fixOrientation(src.get());
        ASSERT_TRUE(fixed) << o;
        // The expected pixels come from the platform's own upright drawing, so the test needs no
        // table of turns. The sizes are checked first because the loops run over this bitmap's
        // sides and read the other one at the same positions.
        CGImageRef upright = pavo::uikit::uprightCGImage(src.get());
        ASSERT_EQ(CGImageGetWidth(fixed->CGImage()), CGImageGetWidth(upright)) << o;
        ASSERT_EQ(CGImageGetHeight(fixed->CGImage()), CGImageGetHeight(upright)) << o;
        // Block centres, away from the seams interpolation may soften.
        for (size_t y = 2; y < CGImageGetHeight(upright); y += 4)
            for (size_t x = 2; x < CGImageGetWidth(upright); x += 4)
                EXPECT_TRUE(near(pixel(fixed.get(), x, y), pavo::graphics::pixelAt(upright, x, y)))
                    << "orientation " << o << " at " << x << "," << y;
    }
}

// A JPEG of the picture with an EXIF segment holding only the Orientation tag.
Ref<NSData> jpegWithEXIFOrientation(const UIImage *picture, int exif) {
    Ref<NSData> jpeg = UIImageJPEGRepresentation(picture, 0.95);
    // The explicit lengths matter: built from the literal alone, a string would end at its first
    // zero byte. The orientation is stored as a single char, which suffices for the small EXIF
    // values.
    std::string tiff = std::string("MM\0\x2a\0\0\0\x08", 8) + std::string{0, 1} +
                       std::string{0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, char(exif), 0, 0} + std::string(4, '\0');
    std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker before it. Here the payload
    // is 6 + 26 = 32 bytes, so 34 is written, high byte first.
    size_t length = payload.size() + 2;
    std::string bytes(jpeg->view());
    // Offset 2 is just behind the two-byte start marker of the JPEG, so the new segment comes
    // ahead of the others.
    bytes.insert(2, std::string{char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF)} + payload);
    return NSData::fromBytes(bytes);
}

TEST(ImageOrientation, ACameraPhotoComesOutUpright) {
    // Stored landscape with the left half red; EXIF 6 shows it turned right.
    Ref<UIImage> photo = UIImage::imageWithData(jpegWithEXIFOrientation(leftRed(32, 16).get(), 6).get());
    ASSERT_TRUE(photo);
    // Makes sure the decoder took the orientation from the tag; otherwise the fix would get an
    // upright picture and have nothing to do.
    ASSERT_EQ(photo->imageOrientation(), UIImageOrientationRight);
    Ref<UIImage> fixed = K::fixOrientation(photo.get());
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(fixed->size(), CGSizeMake(16, 32));
    EXPECT_FALSE(K::hasAlpha(fixed.get()));
    // The wider tolerance of 12 allows for JPEG loss, and the samples at rows 6 and 25 stay away
    // from the seam at row 16.
    EXPECT_TRUE(near(pixel(fixed.get(), 8, 6), kRed, 12));
    EXPECT_TRUE(near(pixel(fixed.get(), 8, 25), kBlue, 12));
}

TEST(ImageOrientation, FixRedrawsLayoutsABitmapCannotTake) {
    // Straight alpha, as PNG files decode, is no bitmap context layout.
    pavo::graphics::PixelLayout straight{8, 32, kCGImageAlphaLast, kCGColorSpaceModelRGB};
    CGImageRef stored = bitmap(
        4, 2, [](size_t x, size_t) { return x < 2 ? kRed : kClear; }, straight);
    // Down is a half turn, so the stored left half, red, must end up on the right and the clear
    // half on the left. Both samples would be wrong if the pixels were merely copied.
    Ref<UIImage> src = UIImage::imageWithCGImage_scale_orientation(stored, 1, UIImageOrientationDown);
    Ref<UIImage> fixed = K::fixOrientation(src.get());
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(K::hasAlpha(fixed.get()));
    EXPECT_TRUE(near(pixel(fixed.get(), 3, 0), kRed));
    EXPECT_EQ(pixel(fixed.get(), 0, 0) >> 24, 0u);
}

// A layout counts as having alpha when colour and alpha are stored together. An alpha-only bitmap
// answers false, and so do the layouts that have no alpha or skip it.
TEST(ImageAlpha, HasAlphaFollowsTheBitmapLayout) {
    const struct {
        CGImageAlphaInfo info;
        pavo::graphics::PixelLayout layout;
        bool alpha;
    } cases[] = {
        {kCGImageAlphaPremultipliedLast, {8, 32, kCGImageAlphaPremultipliedLast}, true},
        {kCGImageAlphaPremultipliedFirst, {8, 32, kCGImageAlphaPremultipliedFirst}, true},
        {kCGImageAlphaLast, {8, 32, kCGImageAlphaLast}, true},
        {kCGImageAlphaFirst, {8, 32, kCGImageAlphaFirst}, true},
        {kCGImageAlphaNone, {8, 24, kCGImageAlphaNone}, false},
        {kCGImageAlphaNoneSkipLast, {8, 32, kCGImageAlphaNoneSkipLast}, false},
        {kCGImageAlphaNoneSkipFirst, {8, 32, kCGImageAlphaNoneSkipFirst}, false},
        {kCGImageAlphaOnly, {8, 8, kCGImageAlphaOnly}, false},
    };
    for (const auto &c : cases) {
        Ref<UIImage> image = UIImage::imageWithCGImage(bitmap(
            2, 2, [](size_t, size_t) { return kRed; }, c.layout));
        ASSERT_TRUE(image);
        // Confirms that the picture really has the layout under test before the answer about it is
        // judged.
        ASSERT_EQ(CGImageGetAlphaInfo(image->CGImage()), c.info);
        EXPECT_EQ(K::hasAlpha(image.get()), c.alpha) << c.info;
        // Scaled bitmaps carry alpha exactly when the source does.
        Ref<UIImage> scaled = K::scaleImageToFillSize(image.get(), {4, 4});
        // Whatever the source layout, the scaled bitmap has one of two: premultiplied first when
        // the source has alpha, skipped first when it has not.
        ASSERT_TRUE(scaled);
        EXPECT_EQ(CGImageGetAlphaInfo(scaled->CGImage()),
                  c.alpha ? kCGImageAlphaPremultipliedFirst : kCGImageAlphaNoneSkipFirst);
    }
}

// ---- colour effects ----

// A 20x20 point icon: an opaque square from 5 to 15 on a transparent ground.
Ref<UIImage> icon(uint32_t colour) {
    return picture(20, 20, [colour](size_t x, size_t y) {
        return x >= 5 && x < 15 && y >= 5 && y < 15 ? colour : kClear;
    });
}

// At scale 2 the 20-point icon becomes 40 pixels and its square covers pixels 10 to 29. So (20,
// 20) is inside it, while (2, 2) and (38, 20) lie on the ground, which must stay fully clear.
TEST(ImageTint, TintKeepsTheIconShapeAndTheTransparentGround) {
    pavo::uikit::ScopedDeviceProfile profile(atScale(2));
    Ref<UIImage> tinted = K::imageTintedWithColor(icon(kBlack).get(), UIColor::redColor().get());
    ASSERT_TRUE(tinted);
    EXPECT_EQ(tinted->size(), CGSizeMake(20, 20));
    EXPECT_EQ(tinted->scale(), 2);
    EXPECT_TRUE(near(pixel(tinted.get(), 20, 20), kRed));
    EXPECT_EQ(pixel(tinted.get(), 2, 2), 0u);
    EXPECT_EQ(pixel(tinted.get(), 38, 20), 0u);

    // A half-transparent icon stays half transparent.
    Ref<UIImage> half =
        K::imageTintedWithColor_fraction(icon(0x80000000).get(), UIColor::blueColor().get(), 0);
    ASSERT_TRUE(half);
    // Blue at half alpha is stored premultiplied, so both the alpha and the blue channel are 0x80.
    EXPECT_TRUE(near(pixel(half.get(), 20, 20), 0x80000080, 4));
}

// Unusable effect arguments still give an image of the right size, never a crash.
TEST(ImageTint, UnusableEffectArgumentsStillGiveAnImage) {
    Ref<UIImage> src = icon(kRed);
    Ref<UIColor> blue = UIColor::blueColor();
    // The order matters: the checks after the loop pick entry 1, the blend mode 99, and entry 6,
    // the shadow without a colour, by index.
    std::vector<Ref<UIImage>> results = {
        K::imageTintedWithColor(src.get(), nullptr),
        K::imageTintedWithColor_fraction_blendMode(src.get(), blue.get(), 1, 99),
        K::imageTintedWithColor_fraction_blendMode(src.get(), blue.get(), 1, -4),
        K::imageTintedWithColor_fraction(src.get(), blue.get(), kNaN),
        K::imageByApplyingAlpha(src.get(), kNaN),
        K::imageByApplyingAlpha(src.get(), -3),
        K::imageWithShadowColor_offset(src.get(), nullptr, {kNaN, kInf}),
        K::imageWithBackgroundColor(src.get(), nullptr),
    };
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i]) << i;
        EXPECT_EQ(results[i]->size(), CGSizeMake(20, 20)) << i;
    }
    // An unknown blend mode leaves the second pass normal: the picture covers the tint.
    EXPECT_TRUE(near(pixel(results[1].get(), 20, 20), kRed));
    // Without a shadow colour there is no shadow.
    EXPECT_EQ(pixel(results[6].get(), 17, 17), 0u);
}

// The icon's grey is 0x80, and the limits 0x88 and 0x78 ask for a change of more than 8 levels, so
// rounding alone cannot pass. Alpha is checked apart, since a colour drawn over the whole canvas
// would also fill the transparent ground.
TEST(ImageTint, BrighterAndDarkerMoveTheLevelAndKeepTransparency) {
    Ref<UIImage> grey = icon(0xFF808080);
    Ref<UIImage> brighter = K::brighterImage(grey.get()), darker = K::darkerImage(grey.get());
    ASSERT_TRUE(brighter);
    ASSERT_TRUE(darker);
    uint32_t b = pixel(brighter.get(), 20, 20), d = pixel(darker.get(), 20, 20);
    EXPECT_GT(b & 0xFF, 0x88u) << hex(b);
    EXPECT_LT(d & 0xFF, 0x78u) << hex(d);
    EXPECT_EQ(b >> 24, 0xFFu);
    EXPECT_EQ(d >> 24, 0xFFu);
    EXPECT_EQ(pixel(brighter.get(), 2, 2), 0u);
    EXPECT_EQ(pixel(darker.get(), 2, 2), 0u);
}

// The bitmap of 10x20 pixels at scale 2 is 5x10 points, and the result keeps that scale. Half
// alpha halves the premultiplied colour as well, so red becomes 0x80800000. Red still on top in
// row 2 and blue in row 17 show that drawing in a y-up context did not turn the picture over.
TEST(ImageTint, AppliedAlphaFadesAndKeepsThePictureUpright) {
    Ref<UIImage> src = picture(
        10, 20, [](size_t, size_t y) { return y < 10 ? kRed : kBlue; }, 2);
    Ref<UIImage> faded = K::imageByApplyingAlpha(src.get(), 0.5);
    ASSERT_TRUE(faded);
    EXPECT_EQ(faded->scale(), 2);
    EXPECT_EQ(faded->size(), CGSizeMake(5, 10));
    EXPECT_TRUE(near(pixel(faded.get(), 5, 2), 0x80800000, 4));
    EXPECT_TRUE(near(pixel(faded.get(), 5, 17), 0x80000080, 4));
}

// The square covers pixels 5 to 14 both ways, and its shadow, moved 3 right and 3 down, covers 8
// to 17. So (17, 17) meets just the shadow, (10, 10) the picture on top of it, and (3, 3), (6, 17)
// and (17, 6) neither of them.
TEST(ImageShadow, TheShadowFallsByTheOffsetUnderThePicture) {
    Ref<UIImage> shadowed =
        K::imageWithShadowColor_offset(icon(kRed).get(), UIColor::blackColor().get(), CGSizeMake(3, -3));
    ASSERT_TRUE(shadowed);
    EXPECT_EQ(shadowed->scale(), 1);
    EXPECT_EQ(CGImageGetAlphaInfo(shadowed->CGImage()), kCGImageAlphaPremultipliedLast);
    EXPECT_TRUE(near(pixel(shadowed.get(), 10, 10), kRed));
    // y up in the bitmap: a negative vertical offset moves the shadow down.
    EXPECT_TRUE(near(pixel(shadowed.get(), 17, 17), kBlack));
    EXPECT_EQ(pixel(shadowed.get(), 3, 3), 0u);
    EXPECT_EQ(pixel(shadowed.get(), 6, 17), 0u);
    EXPECT_EQ(pixel(shadowed.get(), 17, 6), 0u);
}

TEST(ImageBackground, TheColourFillsBehindThePictureInsideTheClip) {
    pavo::uikit::ScopedDeviceProfile profile(atScale(2));
    Ref<UIImage> backed = K::imageWithBackgroundColor(icon(kRed).get(), UIColor::blueColor().get());
    ASSERT_TRUE(backed);
    EXPECT_TRUE(near(pixel(backed.get(), 2, 2), kBlue));
    EXPECT_TRUE(near(pixel(backed.get(), 20, 20), kRed));

    // Ten points are 20 pixels at scale 2. The clip cuts the picture as well as the colour: the
    // red square spans pixels 10 to 29, so it shows at x = 15 but is gone at x = 25.
    Ref<UIBezierPath> leftHalf = UIBezierPath::bezierPathWithRect(CGRectMake(0, 0, 10, 20));
    Ref<UIImage> clipped = K::imageWithBackgroundColor_clippedByPath(
        icon(kRed).get(), UIColor::blueColor().get(), leftHalf.get());
    ASSERT_TRUE(clipped);
    EXPECT_TRUE(near(pixel(clipped.get(), 2, 2), kBlue));
    EXPECT_TRUE(near(pixel(clipped.get(), 15, 20), kRed));
    EXPECT_EQ(pixel(clipped.get(), 37, 2), 0u);
    EXPECT_EQ(pixel(clipped.get(), 25, 20), 0u);
}

// ---- messages ----

TEST(ImageMessages, OperationsAnswerBySelector) {
    // Each answer must match the direct call: 400x200 fits 100x100 as 100x50, mode 5 puts the
    // origin at 300 - 100 = 200 on both axes, and a quarter turn makes the height of 200 the new
    // width.
    Ref<UIImage> src = bands(400, 200);
    auto fit = pavo::objc::send<Ref<UIImage>>(src.get(), SEL("scaleImageToFitSize:"), CGSizeMake(100, 100));
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->size(), CGSizeMake(100, 50));
    EXPECT_TRUE(pavo::objc::send<BOOL>(icon(kRed).get(), SEL("hasAlpha")));
    auto origin = pavo::objc::send<CGPoint>(src.get(), SEL("cropPointFromSize:toSize:withMode:"),
                                            CGSizeMake(300, 300), CGSizeMake(100, 100), uint64_t(5));
    EXPECT_EQ(origin, CGPointMake(200, 200));
    auto rotated = pavo::objc::send<Ref<UIImage>>(src.get(), SEL("rotatedImageInDegrees:"), 90.0f);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(pixelWidth(rotated.get()), 200u);
}

// Scaling and cropping hand the receiver's runtime on. The bridge adds
// `runtime`/`setRuntime:`; here stand-ins on the image class record them.
TEST(ImageMessages, FillAndCropCarryTheRuntime) {
    // The addresses serve as keys, not the values, so two variables that both hold 0 are still
    // different keys. Separate keys keep what the getter answers apart from what the setter was
    // given.
    static const char kSeenKey = 0;
    static const char kRuntimeKey = 0;
    // A static initialiser runs once per process, so repeating the test does not add the methods
    // twice. They stay on the image class afterwards.
    [[maybe_unused]] static const bool added = [] {
        Class cls = UIImage::class_();
        pavo::objc::addMethodRecord(cls, {SEL("runtime"), "@@:", [](NSObject *self, NSInvocation &inv) {
                                              inv.setReturnValue(self->associatedObject(&kRuntimeKey));
                                          }});
        pavo::objc::addMethodRecord(cls, {SEL("setRuntime:"), "v@:@", [](NSObject *self, NSInvocation &inv) {
                                              // Arguments 0 and 1 of a message are the receiver
                                              // and the selector, so index 2 is the first real
                                              // argument.
                                              self->setAssociatedObject(&kSeenKey,
                                                                        inv.getArgument<NSObject *>(2),
                                                                        OBJC_ASSOCIATION_RETAIN_NONATOMIC);
                                          }});
        return true;
    }();
    Ref<UIImage> src = grid(30);
    Ref<NSObject> marker = NSObject::alloc();
    // The marker is stored under the getter's key, so the source answers it for "runtime". A
    // result can hold it under the other key just by having been sent "setRuntime:", which is what
    // the loop checks.
    src->setAssociatedObject(&kRuntimeKey, marker.get(), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    for (Ref<UIImage> result :
         {K::scaleImageToFillSize(src.get(), {10, 10}), K::cropImageToSize(src.get(), {10, 10}),
          K::scaleImageToFitSize(src.get(), {10, 10})}) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->associatedObject(&kSeenKey).get(), marker.get());
    }
}

} // namespace image_utilities_test
