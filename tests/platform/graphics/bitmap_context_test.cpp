#include "drawing_support.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <vector>

using namespace pavo::graphics::testing;

namespace {

struct LayoutCase {
    const char *name;
    CGColorSpaceRef space;
    CGBitmapInfo info;
    size_t bytesPerPixel;
    // The bytes of an opaque pixel of colour (0x33, 0x66, 0x99), in memory order.
    std::vector<uint8_t> filled;
};

TEST(BitmapContext, FilledRectIsWrittenInEachLayoutBottomRowFirstInY) {
    auto rgb = CGColorSpaceCreateDeviceRGB();
    auto grey = CGColorSpaceCreateDeviceGray();
    // Grey level of (0x33, 0x66, 0x99): 0.299*51 + 0.587*102 + 0.114*153 = 92.6.
    std::vector<LayoutCase> cases = {
        {"premultiplied first", rgb, kCGImageAlphaPremultipliedFirst, 4, {0xFF, 0x33, 0x66, 0x99}},
        {"premultiplied first big",
         rgb,
         kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Big,
         4,
         {0xFF, 0x33, 0x66, 0x99}},
        {"premultiplied first little",
         rgb,
         kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little,
         4,
         {0x99, 0x66, 0x33, 0xFF}},
        {"premultiplied last", rgb, kCGImageAlphaPremultipliedLast, 4, {0x33, 0x66, 0x99, 0xFF}},
        {"premultiplied last little",
         rgb,
         kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Little,
         4,
         {0xFF, 0x99, 0x66, 0x33}},
        {"none skip first", rgb, kCGImageAlphaNoneSkipFirst, 4, {0xFF, 0x33, 0x66, 0x99}},
        {"none skip first little",
         rgb,
         kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little,
         4,
         {0x99, 0x66, 0x33, 0xFF}},
        {"none skip last", rgb, kCGImageAlphaNoneSkipLast, 4, {0x33, 0x66, 0x99, 0xFF}},
        {"grey", grey, kCGImageAlphaNone, 1, {93}},
        {"alpha only", nullptr, kCGImageAlphaOnly, 1, {0xFF}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const size_t w = 4, h = 3;
        std::vector<uint8_t> buffer(w * h * k.bytesPerPixel + 8, 0xEE); // 0xEE: untouched by anything below
        CGContextRef c = CGBitmapContextCreate(buffer.data(), w, h, 8, w * k.bytesPerPixel, k.space, k.info);
        ASSERT_TRUE(c);
        EXPECT_EQ(CGBitmapContextGetBitsPerPixel(c), k.bytesPerPixel * 8);
        EXPECT_EQ(CGBitmapContextGetBitmapInfo(c), k.info);
        CGContextSetRGBFillColor(c, 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1);
        CGContextFillRect(c, CGRectMake(0, 0, 1, 1)); // the bottom-left pixel
        CGContextFlush(c);
        const uint8_t *bottomLeft = buffer.data() + (h - 1) * w * k.bytesPerPixel;
        EXPECT_EQ(std::vector<uint8_t>(bottomLeft, bottomLeft + k.bytesPerPixel), k.filled);
        // Pixels not drawn keep the caller's colour bytes (skip bytes are written as 0xFF).
        EXPECT_EQ(buffer[k.bytesPerPixel == 4 ? 1 : 0], 0xEE);
        EXPECT_EQ(buffer[w * h * k.bytesPerPixel], 0xEE) << "wrote past the buffer";
    }
}

TEST(BitmapContext, OwnBufferStartsTransparentAndRowsDefaultToTight) {
    CGContextRef c = rgbContext(5, 2);
    ASSERT_TRUE(c);
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(c), 20u);
    EXPECT_EQ(CGBitmapContextGetWidth(c), 5u);
    EXPECT_EQ(CGBitmapContextGetHeight(c), 2u);
    const uint8_t *data = static_cast<const uint8_t *>(CGBitmapContextGetData(c));
    for (size_t i = 0; i < 40; ++i)
        ASSERT_EQ(data[i], 0) << i;
    EXPECT_EQ(CGColorSpaceGetModel(CGBitmapContextGetColorSpace(c)), kCGColorSpaceModelRGB);
}

TEST(BitmapContext, CallerPixelsAreTheStartingPictureAndLaterWritesCount) {
    // RGBA premultiplied last is converted; BGRA premultiplied first little-endian is drawn in place.
    struct Case {
        CGBitmapInfo info;
        std::array<uint8_t, 4> blue, red;
    } cases[] = {
        {kCGImageAlphaPremultipliedLast, {0, 0, 255, 255}, {255, 0, 0, 255}},
        {kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little, {255, 0, 0, 255}, {0, 0, 255, 255}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.info);
        std::vector<uint8_t> buffer;
        for (int i = 0; i < 4; ++i)
            buffer.insert(buffer.end(), k.blue.begin(), k.blue.end());
        CGContextRef c =
            CGBitmapContextCreate(buffer.data(), 2, 2, 8, 8, CGColorSpaceCreateDeviceRGB(), k.info);
        ASSERT_TRUE(c);
        EXPECT_EQ(pixel(c, 1, 1), 0xFF0000FFu); // blue from the caller
        auto *data = static_cast<uint8_t *>(CGBitmapContextGetData(c));
        std::copy(k.red.begin(), k.red.end(), data); // the top-left pixel becomes red
        CGContextSetRGBFillColor(c, 0, 1, 0, 1);
        CGContextFillRect(c, CGRectMake(1, 0, 1, 1)); // bottom-right green
        EXPECT_EQ(pixel(c, 0, 0), 0xFFFF0000u);
        EXPECT_EQ(pixel(c, 1, 1), 0xFF00FF00u);
        EXPECT_EQ(pixel(c, 0, 1), 0xFF0000FFu);
    }
}

TEST(BitmapContext, ReleasingTheContextWritesPendingDrawing) {
    std::vector<uint8_t> buffer(4 * 4 * 4, 0);
    {
        CGContextRef c = CGBitmapContextCreate(buffer.data(), 4, 4, 8, 16, CGColorSpaceCreateDeviceRGB(),
                                               kCGImageAlphaPremultipliedLast);
        ASSERT_TRUE(c);
        CGContextSetRGBFillColor(c, 1, 0, 0, 1);
        CGContextFillRect(c, CGRectMake(0, 0, 4, 4));
    }
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(buffer[3], 255);
    EXPECT_EQ(buffer[63], 255);
}

TEST(BitmapContext, ImageReportsTheContextLayout) {
    CGContextRef c = CGBitmapContextCreate(nullptr, 3, 2, 8, 16, CGColorSpaceCreateDeviceRGB(),
                                           kCGImageAlphaNoneSkipLast | kCGBitmapByteOrder32Big);
    ASSERT_TRUE(c);
    CGContextSetRGBFillColor(c, 0, 0, 1, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 3, 2));
    CGImageRef image = CGBitmapContextCreateImage(c);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 3u);
    EXPECT_EQ(CGImageGetHeight(image), 2u);
    EXPECT_EQ(CGImageGetBitsPerComponent(image), 8u);
    EXPECT_EQ(CGImageGetBitsPerPixel(image), 32u);
    EXPECT_EQ(CGImageGetBytesPerRow(image), 16u);
    EXPECT_EQ(CGImageGetAlphaInfo(image), kCGImageAlphaNoneSkipLast);
    EXPECT_EQ(CGImageGetBitmapInfo(image), kCGImageAlphaNoneSkipLast | kCGBitmapByteOrder32Big);
    EXPECT_EQ(CGColorSpaceGetModel(CGImageGetColorSpace(image)), kCGColorSpaceModelRGB);
    EXPECT_EQ(pavo::graphics::pixelAt(image, 2, 1), 0xFF0000FFu);
    // The image is a snapshot: later drawing does not change it.
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 3, 2));
    EXPECT_EQ(pavo::graphics::pixelAt(image, 2, 1), 0xFF0000FFu);
    // Its data provider answers the pixels in that layout.
    auto bytes = CGDataProviderCopyData(CGImageGetDataProvider(image));
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(BitmapContext, RefusesLayoutsAndSizesItCannotDraw) {
    auto rgb = CGColorSpaceCreateDeviceRGB();
    auto grey = CGColorSpaceCreateDeviceGray();
    struct Case {
        const char *name;
        size_t w, h, bpc, bytesPerRow;
        CGColorSpaceRef space;
        CGBitmapInfo info;
    } cases[] = {
        {"zero width", 0, 10, 8, 0, rgb, kCGImageAlphaPremultipliedLast},
        {"side above 16384", 16385, 1, 8, 0, rgb, kCGImageAlphaPremultipliedLast},
        {"area above 64 Mi pixels", 10000, 10000, 8, 0, rgb, kCGImageAlphaPremultipliedLast},
        {"huge claimed size", size_t(1) << 40, size_t(1) << 40, 8, 0, rgb, kCGImageAlphaPremultipliedLast},
        {"rgb without alpha or skip", 4, 4, 8, 0, rgb, kCGImageAlphaNone},
        {"straight alpha", 4, 4, 8, 0, rgb, kCGImageAlphaLast},
        {"16 bits per component", 4, 4, 16, 0, rgb, kCGImageAlphaPremultipliedLast},
        {"row shorter than the pixels", 4, 4, 8, 15, rgb, kCGImageAlphaPremultipliedLast},
        {"grey with alpha", 4, 4, 8, 0, grey, kCGImageAlphaPremultipliedLast},
        {"no colour space", 4, 4, 8, 0, nullptr, kCGImageAlphaPremultipliedLast},
        {"16-bit byte order", 4, 4, 8, 0, rgb, kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder16Little},
        {"float components", 4, 4, 8, 0, rgb, kCGImageAlphaPremultipliedLast | kCGBitmapFloatComponents},
    };
    for (const auto &k : cases)
        EXPECT_FALSE(CGBitmapContextCreate(nullptr, k.w, k.h, k.bpc, k.bytesPerRow, k.space, k.info))
            << k.name;
    // The largest allowed side still works.
    EXPECT_TRUE(CGBitmapContextCreate(nullptr, 16384, 1, 8, 0, rgb, kCGImageAlphaPremultipliedLast));
}

TEST(ImageContext, TopLeftOriginScaleAndOpacity) {
    CGContextRef c = pavo::graphics::createImageContext(CGSizeMake(3, 2.5), false, 2);
    ASSERT_TRUE(c);
    EXPECT_EQ(CGBitmapContextGetWidth(c), 6u);
    EXPECT_EQ(CGBitmapContextGetHeight(c), 5u); // rounded up
    EXPECT_EQ(pavo::graphics::scaleOf(c), 2);
    EXPECT_EQ(CGContextGetCTM(c), CGAffineTransformMake(2, 0, 0, -2, 0, 5));
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 1, 1)); // one point at the top left: 2 × 2 pixels
    EXPECT_EQ(pixel(c, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixel(c, 1, 1), 0xFFFF0000u);
    EXPECT_EQ(pixel(c, 2, 0), 0u);
    EXPECT_EQ(pixel(c, 0, 2), 0u);
    EXPECT_EQ(CGImageGetAlphaInfo(CGBitmapContextCreateImage(c)), kCGImageAlphaPremultipliedFirst);

    CGContextRef opaque = pavo::graphics::createImageContext(CGSizeMake(2, 2), true, 1);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(pixel(opaque, 1, 1), 0xFF000000u); // no alpha: starts opaque black
    EXPECT_EQ(CGImageGetAlphaInfo(CGBitmapContextCreateImage(opaque)), kCGImageAlphaNoneSkipFirst);
    CGContextClearRect(opaque, CGRectMake(0, 0, 2, 2));
    EXPECT_EQ(pixel(opaque, 0, 0), 0xFF000000u);

    EXPECT_FALSE(pavo::graphics::createImageContext(CGSizeMake(0, 2), false, 1));
    EXPECT_FALSE(pavo::graphics::createImageContext(CGSizeMake(2, 2), false, 0));
    EXPECT_FALSE(pavo::graphics::createImageContext(CGSizeMake(9000, 9000), false, 2));
    EXPECT_FALSE(pavo::graphics::createImageContext(CGSizeMake(1e300, 1), false, 1));
}

} // namespace
