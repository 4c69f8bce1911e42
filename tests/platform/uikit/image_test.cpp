// The image value: decoding with a scale, sizes by orientation, upright
// drawing of every orientation, nine-part drawing of resizable images, files
// with scale suffixes, and data that is no image.
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"

#include "platform/uikit/image_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

using namespace pixels;

namespace {

// Wraps the bitmap in an image and encodes it as PNG. PNG is lossless, so a test that decodes the
// bytes again knows which pixels and what size to expect. The temporary image behind the raw
// pointer lives until the full expression ends, which covers the encoding call.
Ref<NSData> pngOf(const CGImageRef &image) {
    return UIImagePNGRepresentation(UIImage::imageWithCGImage(image).get());
}

TEST(UIImage, DataWithScaleGivesPointSize) {
    Ref<NSData> png = pngOf(quadrants(40, 20));
    constexpr CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    struct {
        CGFloat scale;
        // Kept apart from the scale passed in, because an unusable scale comes back as 1.
        CGFloat expectedScale;
        CGSize size;
    } cases[] = {
        {1, 1, {40, 20}}, {2, 2, {20, 10}},  {3, 3, {40.0 / 3, 20.0 / 3}}, {0.5, 0.5, {80, 40}},
        {0, 1, {40, 20}}, {-2, 1, {40, 20}}, {nan, 1, {40, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale);
        Ref<UIImage> image = UIImage::imageWithData_scale(png.get(), c.scale);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->scale(), c.expectedScale);
        // 40 / 3 has no exact binary value, so the sizes are compared with a few units of rounding
        // allowed.
        EXPECT_DOUBLE_EQ(image->size().width, c.size.width);
        EXPECT_DOUBLE_EQ(image->size().height, c.size.height);
        // The scale changes the point size alone; the decoded bitmap keeps its 40 pixels.
        EXPECT_EQ(CGImageGetWidth(image->CGImage()), 40u);
    }
    Ref<UIImage> plain = UIImage::imageWithData(png.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->scale(), 1);
    // The initializer has to agree with the class method: 40x20 pixels at scale 2 are 20x10
    // points.
    EXPECT_EQ(UIImage::alloc()->initWithData_scale(png.get(), 2)->size(), CGSizeMake(20, 10));
}

// The bitmap is 40x20 pixels at scale 2, so an unturned image is 20x10 points and one turned by 90
// degrees is 10x20. Mirroring by itself leaves the size alone.
TEST(UIImage, QuarterTurnOrientationsSwapTheSize) {
    CGImageRef bitmap = quadrants(40, 20);
    // Walks the raw enum values 0 to 7, so the test also pins the numbering that the cast relies
    // on.
    for (int o = 0; o < 8; ++o) {
        SCOPED_TRACE(o);
        Ref<UIImage> image = UIImage::imageWithCGImage_scale_orientation(bitmap, 2, UIImageOrientation(o));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->imageOrientation(), UIImageOrientation(o));
        // Raw values 2 and 3 are left and right, 6 and 7 their mirrored forms; these four exchange
        // width and height.
        bool quarter = o == 2 || o == 3 || o == 6 || o == 7;
        EXPECT_EQ(image->size(), quarter ? CGSizeMake(10, 20) : CGSizeMake(20, 10));
    }
    EXPECT_EQ(UIImage::imageWithCGImage(nullptr), nullptr);
    EXPECT_EQ(UIImage::imageWithCGImage_scale_orientation(nullptr, 2, UIImageOrientationUp), nullptr);
}

// Draws the same bitmap under each orientation and samples one pixel per quadrant. Left, for
// example, turns the picture a quarter counter-clockwise: the stored top right (green) lands top
// left and the stored top left (red) lands bottom left, which gives green, white, red, blue in the
// table's order.
TEST(UIImage, DrawInRectShowsEveryOrientationUpright) {
    // The stored picture: quadrants red | green over blue | white, 20x10.
    // Each row: what shows in the top left, top right, bottom left and
    // bottom right quadrants of the drawn image.
    struct {
        UIImageOrientation orientation;
        uint32_t tl, tr, bl, br;
    } cases[] = {
        {UIImageOrientationUp, kRed, kGreen, kBlue, kWhite},
        {UIImageOrientationDown, kWhite, kBlue, kGreen, kRed},
        {UIImageOrientationLeft, kGreen, kWhite, kRed, kBlue},
        {UIImageOrientationRight, kBlue, kRed, kWhite, kGreen},
        {UIImageOrientationUpMirrored, kGreen, kRed, kWhite, kBlue},
        {UIImageOrientationDownMirrored, kBlue, kWhite, kRed, kGreen},
        {UIImageOrientationLeftMirrored, kRed, kBlue, kGreen, kWhite},
        {UIImageOrientationRightMirrored, kWhite, kGreen, kBlue, kRed},
    };
    CGImageRef bitmap = quadrants(20, 10);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.orientation);
        Ref<UIImage> image = UIImage::imageWithCGImage_scale_orientation(bitmap, 1, c.orientation);
        CGSize size = image->size();
        // Drawing at two context scales shows that the turn does not depend on how many pixels a
        // point covers.
        for (CGFloat scale : {1.0, 2.0}) {
            SCOPED_TRACE(scale);
            Ref<UIImage> drawn = render(size, scale, [&] { image->drawInRect(CGRect{CGPointZero, size}); });
            ASSERT_NE(drawn, nullptr);
            // The context's size in pixels. The Left image is 10x20 points, so at scale 2 it is
            // sampled in a 20x40 bitmap, near the corners at 1 and 18 across and 1 and 38 down.
            size_t w = size_t(size.width * scale), h = size_t(size.height * scale);
            EXPECT_EQ(at(drawn.get(), 1, 1), c.tl);
            EXPECT_EQ(at(drawn.get(), w - 2, 1), c.tr);
            EXPECT_EQ(at(drawn.get(), 1, h - 2), c.bl);
            EXPECT_EQ(at(drawn.get(), w - 2, h - 2), c.br);
            // The uprighted bitmap (what PNG and JPEG write) agrees.
            CGImageRef upright = pavo::uikit::uprightCGImage(image.get());
            // The image has scale 1, so its point size is also the pixel size of the upright
            // bitmap and can index its last column and row.
            EXPECT_EQ(at(upright, 0, 0), c.tl);
            EXPECT_EQ(at(upright, size_t(size.width) - 1, size_t(size.height) - 1), c.br);
        }
    }
}

TEST(UIImage, DrawAtPointUsesThePointSizeAndOffset) {
    Ref<UIImage> red = UIImage::imageWithCGImage_scale_orientation(
        makeImage(8, 8, [](size_t, size_t) { return kRed; }), 2, UIImageOrientationUp);
    Ref<UIImage> drawn = render(CGSizeMake(10, 10), 1, [&] { red->drawAtPoint(CGPointMake(3, 2)); });
    // 8 pixels at scale 2 are 4 points: (3, 2) to (7, 6).
    EXPECT_EQ(at(drawn.get(), 3, 2), kRed);
    EXPECT_EQ(at(drawn.get(), 6, 5), kRed);
    // One pixel left of the picture and one just past its bottom right corner. They stay clear
    // because render opens a context that is not opaque and nothing else is drawn there.
    EXPECT_EQ(at(drawn.get(), 2, 2), kClear);
    EXPECT_EQ(at(drawn.get(), 7, 6), kClear);
}

// Both drawings first fill the context with a solid backdrop, since the blend result depends on
// what already lies beneath the image. The fill colour is set inside the closure because it
// applies to the context that render has just made current.
TEST(UIImage, DrawWithBlendModeAndAlpha) {
    Ref<UIImage> red = UIImage::imageWithCGImage(makeImage(4, 4, [](size_t, size_t) { return kRed; }));
    Ref<UIImage> drawn = render(CGSizeMake(4, 4), 1, [&] {
        UIColor::whiteColor()->setFill();
        CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 4, 4));
        red->drawAtPoint_blendMode_alpha(CGPointZero, kCGBlendModeNormal, 0.5);
    });
    // Half of red over white keeps red at 255 and leaves green and blue at 255 * 0.5, about 0x80.
    // The tolerance absorbs the rounding of alpha and blending.
    EXPECT_TRUE(near(at(drawn.get(), 2, 2), 0xFFFF8080, 3));
    // Multiply of red over green gives black.
    Ref<UIImage> multiplied = render(CGSizeMake(4, 4), 1, [&] {
        UIColor::greenColor()->setFill();
        CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 4, 4));
        red->drawInRect_blendMode_alpha(CGRectMake(0, 0, 4, 4), kCGBlendModeMultiply, 1);
    });
    // Multiplying channel by channel, (1, 0, 0) times (0, 1, 0) is zero in all three colours,
    // while alpha stays full.
    EXPECT_TRUE(near(at(multiplied.get(), 2, 2), 0xFF000000, 3));
}

// A 9x9 picture with three-pixel caps: red corners, and columns 3, 4, 5
// green, yellow, green everywhere else, so stretching and tiling of the
// middle are told apart.
CGImageRef ninePartPicture() {
    return makeImage(9, 9, [](size_t x, size_t y) {
        bool edgeX = x < 3 || x > 5, edgeY = y < 3 || y > 5;
        // Corners are decided first, then the column rule, then the row rule. The centre cell
        // therefore has vertical stripes: (3, 4) is green although it lies on the yellow row, and
        // (4, 3) is yellow.
        if (edgeX && edgeY) return kRed;
        if (!edgeX) return x == 4 ? kYellow : kGreen;
        return y == 4 ? kYellow : kGreen;
    });
}

TEST(UIImage, ResizableImageStretchesItsMiddleAndKeepsCorners) {
    Ref<UIImage> image = UIImage::imageWithCGImage(ninePartPicture())
                             ->resizableImageWithCapInsets_resizingMode(UIEdgeInsetsMake(3, 3, 3, 3),
                                                                        UIImageResizingModeStretch);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->capInsets(), UIEdgeInsetsMake(3, 3, 3, 3));
    EXPECT_EQ(image->resizingMode(), UIImageResizingModeStretch);
    // Cap insets affect drawing, not the image's own size.
    EXPECT_EQ(image->size(), CGSizeMake(9, 9));
    // The caps take 3 + 3 of the 30 points, so the three middle pixels share 24 and cover 8 each.
    Ref<UIImage> drawn = render(CGSizeMake(30, 30), 1, [&] { image->drawInRect(CGRectMake(0, 0, 30, 30)); });
    ASSERT_NE(drawn, nullptr);
    // Corners stay 3x3.
    for (auto [x, y] : {std::pair{0, 0}, {2, 2}, {27, 0}, {29, 2}, {0, 27}, {2, 29}, {27, 27}, {29, 29}})
        EXPECT_TRUE(near(at(drawn.get(), x, y), kRed)) << x << "," << y;
    // The middle three columns stretch to 8 pixels each: 3..10 green, 11..18
    // yellow, 19..26 green, along the top edge and through the centre.
    for (int y : {1, 8})
        for (auto [x, colour] : {std::pair{5, kGreen}, {7, kGreen}, {15, kYellow}, {23, kGreen}})
            EXPECT_TRUE(near(at(drawn.get(), x, y), colour, 48)) << x << "," << y;
    // Left edge rows stretch the same way.
    EXPECT_TRUE(near(at(drawn.get(), 1, 15), kYellow, 48));
    // Rows 3 to 10 come from the green source row 3, and row 7 lies inside that band. The wide
    // tolerance allows for colours mixing where stretched pixels meet.
    EXPECT_TRUE(near(at(drawn.get(), 1, 7), kGreen, 48));
    // Smaller than its caps, the corners shrink in proportion and meet.
    Ref<UIImage> small = render(CGSizeMake(4, 4), 1, [&] { image->drawInRect(CGRectMake(0, 0, 4, 4)); });
    // The caps need 6 points but have 4, so each shrinks to 3 * 4 / 6 = 2. The four 2x2 corners
    // then fill the whole picture and no green or yellow middle is left.
    for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 3}, {3, 0}})
        EXPECT_TRUE(near(at(small.get(), x, y), kRed, 48)) << x << "," << y;
}

// Leaving out the resizing mode selects tiling. The 24 points between the caps hold eight copies
// of the three-pixel middle, so column x shows source column 3 + (x - 3) % 3: x = 16 gives 4,
// yellow, and x = 17 gives 5, green. Tiles are copied without scaling, so the colours are compared
// exactly.
TEST(UIImage, ResizableImageTilesItsMiddleByDefault) {
    Ref<UIImage> image = UIImage::imageWithCGImage(ninePartPicture())
                             ->resizableImageWithCapInsets(UIEdgeInsetsMake(3, 3, 3, 3));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->resizingMode(), UIImageResizingModeTile);
    Ref<UIImage> drawn = render(CGSizeMake(30, 30), 1, [&] { image->drawInRect(CGRectMake(0, 0, 30, 30)); });
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(at(drawn.get(), 0, 0), kRed);
    EXPECT_EQ(at(drawn.get(), 29, 29), kRed);
    // Tiles repeat every three pixels from the left cap: yellow at 4, 7, 10 ...
    for (int y : {1, 15})
        for (auto [x, colour] : {std::pair{3, kGreen},
                                 {4, kYellow},
                                 {5, kGreen},
                                 {7, kYellow},
                                 {16, kYellow},
                                 {17, kGreen},
                                 {25, kYellow},
                                 {26, kGreen}})
            EXPECT_EQ(at(drawn.get(), x, y), colour) << x << "," << y;
}

// Both calls return a new image that takes over bitmap, scale and orientation and changes one
// property, so the original must still report its defaults afterwards.
TEST(UIImage, ResizableCopiesShareTheBitmapAndLeaveTheReceiver) {
    Ref<UIImage> image =
        UIImage::imageWithCGImage_scale_orientation(quadrants(4, 4), 2, UIImageOrientationDown);
    Ref<UIImage> resizable = image->resizableImageWithCapInsets(UIEdgeInsetsMake(1, -1, NAN, 1));
    Ref<UIImage> templated = image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate);
    EXPECT_EQ(image->capInsets(), UIEdgeInsetsZero);
    // Insets run top, left, bottom, right. The negative left and the NaN bottom become 0, while
    // the valid 1s are kept.
    EXPECT_EQ(resizable->capInsets(), UIEdgeInsetsMake(1, 0, 0, 1));
    EXPECT_EQ(templated->renderingMode(), UIImageRenderingModeAlwaysTemplate);
    EXPECT_EQ(image->renderingMode(), UIImageRenderingModeAutomatic);
    for (UIImage *copy : {resizable.get(), templated.get()}) {
        EXPECT_EQ(copy->CGImage(), image->CGImage());
        EXPECT_EQ(copy->scale(), 2);
        EXPECT_EQ(copy->imageOrientation(), UIImageOrientationDown);
        // Sharing a bitmap is not enough to be equal: a copy with other insets or another
        // rendering mode counts as a different image.
        EXPECT_FALSE(copy->isEqual(image.get()));
    }
    EXPECT_TRUE(image->isEqual(image.get()));
}

// A JPEG of the picture with an EXIF APP1 segment holding only the
// Orientation tag, placed after the start-of-image marker.
Ref<NSData> jpegWithEXIFOrientation(const CGImageRef &picture, int exif) {
    Ref<NSData> jpeg = UIImageJPEGRepresentation(UIImage::imageWithCGImage(picture).get(), 0.9);
    // A big-endian TIFF header whose last four bytes give 8 as the offset of the directory that
    // follows. Lengths are passed explicitly because the literals contain NUL bytes, at which a
    // plain C string would end.
    std::string tiff = std::string("MM\0\x2a\0\0\0\x08", 8) + std::string{0, 1} + // one IFD entry
                       std::string{0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, char(exif), 0, 0} + std::string(4, '\0');
    std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker: 6 bytes of Exif prefix
    // and 26 of TIFF data make 32, so 34 is written, high byte first.
    size_t length = payload.size() + 2;
    std::string segment =
        std::string{char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF)} + payload;
    std::string bytes(jpeg->view());
    // The start-of-image marker fills bytes 0 and 1, so the segment goes in at offset 2.
    bytes.insert(2, segment);
    return NSData::fromBytes(bytes);
}

// Covers the four unmirrored EXIF values. Value 6 becomes Right, and the 32x16 bitmap then reports
// 16x32 points.
TEST(UIImage, JPEGOrientationBecomesTheImageOrientation) {
    struct {
        int exif;
        UIImageOrientation orientation;
        CGSize size;
    } cases[] = {
        {1, UIImageOrientationUp, {32, 16}},
        {3, UIImageOrientationDown, {32, 16}},
        {6, UIImageOrientationRight, {16, 32}},
        {8, UIImageOrientationLeft, {16, 32}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exif);
        Ref<UIImage> image = UIImage::imageWithData(jpegWithEXIFOrientation(quadrants(32, 16), c.exif).get());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->imageOrientation(), c.orientation);
        EXPECT_EQ(image->size(), c.size);
        // The orientation is kept beside the bitmap and not baked into it: the stored picture is
        // still 32 pixels wide even when the reported width is 16.
        EXPECT_EQ(CGImageGetWidth(image->CGImage()), 32u);
    }
}

// A PNG header claiming a huge image, with valid chunk checksums.
std::string hugePNGHeader() {
    // The CRC-32 that PNG uses, computed bit by bit. Subtracting the low bit from zero gives a
    // mask of all ones or all zeros, so the polynomial is applied just when that bit is set.
    auto crc = [](const std::string &bytes) {
        uint32_t c = 0xFFFFFFFF;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return c ^ 0xFFFFFFFF;
    };
    // PNG stores its integers with the most significant byte first.
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // Claims 100000 x 100000 pixels, which at four bytes each would take 40 GB, so a decoder has
    // to refuse it from the header. The checksum covers the chunk type and data but not the
    // length, which is why the type is part of this string.
    std::string ihdr = "IHDR" + be32(100000) + be32(100000) + std::string{8, 6, 0, 0, 0};
    std::string idat = "IDAT" + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return "\x89PNG\r\n\x1a\n" + be32(13) + ihdr + be32(crc(ihdr)) + be32(8) + idat + be32(crc(idat)) +
           be32(0) + "IEND" + be32(crc("IEND"));
}

// Cases run from no bytes at all, through bare signatures and a cut-off file, to a well-formed
// header with an impossible size. Each goes through both class methods, so passing a scale does
// not get round the refusal.
TEST(UIImage, DataThatIsNoImageGivesNil) {
    // Copies the first 60 bytes of a real PNG. The cut to 20 bytes below ends inside the header
    // chunk, after the width and before the height.
    std::string png(reinterpret_cast<const char *>(pngOf(quadrants(4, 4))->bytes()), 60);
    const std::string cases[] = {
        "",
        "not an image at all",
        std::string("\x89PNG\r\n\x1a\n", 8),
        std::string("\xFF\xD8\xFF", 3),
        png.substr(0, 20),
        hugePNGHeader(),
    };
    for (const std::string &bytes : cases) {
        SCOPED_TRACE(bytes.size());
        Ref<NSData> data = NSData::fromBytes(bytes);
        EXPECT_EQ(UIImage::imageWithData(data.get()), nullptr);
        EXPECT_EQ(UIImage::imageWithData_scale(data.get(), 2), nullptr);
    }
    EXPECT_EQ(UIImage::imageWithData(nullptr), nullptr);
}

// Gives each test an empty directory of its own for image files. A test writes pictures with write
// and loads them back by path with read; the directory goes away when the test ends.
class UIImageFiles : public testing::Test {
  protected:
    // The process id and test name keep tests running at the same time apart. Removing the
    // directory first clears files left by an earlier run, which could otherwise be picked up as
    // scale variants.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("uiimage-files-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Stores a square PNG of the given pixel width and returns its full path. The stream is a
    // temporary, so the file is flushed and closed before the caller can read it.
    std::string write(const std::string &name, size_t width) {
        Ref<NSData> png = pngOf(quadrants(width, width));
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(png->bytes()), png->length());
        return path;
    }
    Ref<UIImage> read(const std::string &path) {
        return UIImage::imageWithContentsOfFile(NSString::fromUTF8(path).get());
    }
    std::filesystem::path dir_;
};

TEST_F(UIImageFiles, ScaleComesFromTheNameSuffix) {
    struct {
        const char *name;
        CGFloat scale;
    } cases[] = {{"a.png", 1}, {"b@2x.png", 2}, {"c@3x.png", 3},
                 {"d@2x", 2},  {"e@x.png", 1},  {"f@2x.y.png", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The names have different stems, so no file here can serve as the scale variant of
        // another.
        Ref<UIImage> image = read(write(c.name, 12));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->scale(), c.scale);
        // Each file is 12 pixels wide, so scales 1, 2 and 3 give 12, 6 and 4 points.
        EXPECT_DOUBLE_EQ(image->size().width, 12 / c.scale);
    }
}

// Asking for icon.png loads the file with the screen's suffix when it lies beside it, and falls
// back to the named file otherwise.
TEST_F(UIImageFiles, PlainNamePrefersTheScreenScaleVariant) {
    int screen = int(pavo::uikit::mainScreenScale());
    // On a screen of scale 1 the result could not show which of the two files was read.
    ASSERT_GT(screen, 1);
    std::string plain = write("icon.png", 10);
    // The variant has as many more pixels as its scale calls for, 30 at scale 3, so it measures
    // 10x10 points like the plain file. The scale is what tells them apart.
    write("icon@" + std::to_string(screen) + "x.png", 10 * size_t(screen));
    Ref<UIImage> image = read(plain);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->scale(), screen);
    EXPECT_EQ(image->size(), CGSizeMake(10, 10));
    // Without the variant the file itself is read at scale 1.
    Ref<UIImage> only = read(write("only.png", 10));
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->scale(), 1);
}

TEST_F(UIImageFiles, MissingOrUnreadableFilesGiveNil) {
    EXPECT_EQ(read((dir_ / "missing.png").string()), nullptr);
    // The path exists but names a directory, which has no image data to read.
    EXPECT_EQ(read(dir_.string()), nullptr);
    // The stream closes at the end of this statement, so the text is on disk before it is read as
    // an image.
    std::ofstream((dir_ / "text.png").string()) << "hello";
    EXPECT_EQ(read((dir_ / "text.png").string()), nullptr);
    EXPECT_EQ(UIImage::imageWithContentsOfFile(nullptr), nullptr);
    EXPECT_EQ(read(""), nullptr);
}

// Calls the class method and the getters by selector name through the runtime, as a message send
// would, so their registration and argument types are tested too. 8x4 pixels at scale 2 give 4x2
// points.
TEST(UIImage, RuntimeAnswersSizeScaleAndOrientation) {
    Ref<NSData> png = pngOf(quadrants(8, 4));
    Ref<UIImage> image =
        pavo::objc::send<Ref<UIImage>>(UIImage::class_(), "imageWithData:scale:", png.get(), 2.0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pavo::objc::send<CGSize>(image.get(), "size"), CGSizeMake(4, 2));
    EXPECT_EQ(pavo::objc::send<CGFloat>(image.get(), "scale"), 2);
    // The orientation is read as a plain integer; 0 is the raw value of Up.
    EXPECT_EQ(pavo::objc::send<NSInteger>(image.get(), "imageOrientation"), 0);
}

} // namespace
