#include "drawing_support.h"

#include <cairo.h>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace pavo::graphics::testing;
using pavo::graphics::pixelAt;

namespace {
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

TEST(Drawing, EvenOddLeavesTheDoughnutHoleNonzeroFillsIt) {
    for (bool evenOdd : {false, true}) {
        CGContextRef c = rgbContext(40, 40);
        CGContextSetRGBFillColor(c, 1, 0, 0, 1);
        CGContextAddEllipseInRect(c, CGRectMake(0, 0, 40, 40));
        CGContextAddEllipseInRect(c, CGRectMake(10, 10, 20, 20)); // same direction as the outer ring
        if (evenOdd)
            CGContextEOFillPath(c);
        else
            CGContextFillPath(c);
        EXPECT_TRUE(CGContextIsPathEmpty(c)) << "filling consumes the path";
        EXPECT_EQ(pixelUp(c, 20, 20), evenOdd ? 0u : kRed);
        EXPECT_EQ(pixelUp(c, 20, 5), kRed); // in the ring
        EXPECT_EQ(pixelUp(c, 1, 1), 0u);    // outside the outer circle
    }
}

TEST(Drawing, ClockwiseArcsFollowTheYUpScreenDirection) {
    // A pie from angle 0 to π/2. Counter-clockwise (0) in a y-up space sweeps the
    // upper-right quarter; clockwise (1) takes the other three quarters.
    for (int clockwise : {0, 1}) {
        CGContextRef c = rgbContext(40, 40);
        CGContextSetRGBFillColor(c, 0, 0, 1, 1);
        CGContextMoveToPoint(c, 20, 20);
        CGContextAddArc(c, 20, 20, 18, 0, std::numbers::pi / 2, clockwise);
        CGContextClosePath(c);
        CGContextFillPath(c);
        SCOPED_TRACE(clockwise);
        EXPECT_EQ(pixelUp(c, 28, 28), clockwise ? 0u : kBlue); // upper right
        EXPECT_EQ(pixelUp(c, 12, 12), clockwise ? kBlue : 0u); // lower left
        EXPECT_EQ(pixelUp(c, 28, 12), clockwise ? kBlue : 0u); // lower right
    }
    // In an image context (y down) the same call appears mirrored: the quarter is below the centre.
    CGContextRef c = pavo::graphics::createImageContext(CGSizeMake(40, 40), false, 1);
    CGContextSetRGBFillColor(c, 0, 0, 1, 1);
    CGContextMoveToPoint(c, 20, 20);
    CGContextAddArc(c, 20, 20, 18, 0, std::numbers::pi / 2, 0);
    CGContextFillPath(c);
    EXPECT_EQ(pixel(c, 28, 28), kBlue); // row 28 from the top: below the centre
    EXPECT_EQ(pixel(c, 28, 12), 0u);
}

TEST(Drawing, CTMTransformsUserSpaceAndFlipMakesYDown) {
    CGContextRef c = rgbContext(10, 10);
    CGContextSaveGState(c);
    CGContextTranslateCTM(c, 0, 10);
    CGContextScaleCTM(c, 1, -1); // now y goes down from the top
    EXPECT_EQ(CGContextGetCTM(c), CGAffineTransformMake(1, 0, 0, -1, 0, 10));
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 2, 2));
    CGContextRestoreGState(c);
    EXPECT_EQ(CGContextGetCTM(c), CGAffineTransformIdentity);
    EXPECT_EQ(pixel(c, 0, 0), kRed); // top-left
    EXPECT_EQ(pixel(c, 0, 9), 0u);

    // Rotating a quarter turn about the origin maps x onto y.
    CGContextRotateCTM(c, std::numbers::pi / 2);
    CGContextSetRGBFillColor(c, 0, 1, 0, 1);
    CGContextFillRect(c, CGRectMake(4, -2, 2, 2)); // lands at x 0..2, y 4..6
    EXPECT_EQ(pixelUp(c, 1, 5), kGreen);
    EXPECT_EQ(pixelUp(c, 5, 1), 0u);
}

TEST(Drawing, StrokeUsesWidthInUserSpaceAndCapsAndDashes) {
    CGContextRef c = rgbContext(20, 20);
    CGContextSetRGBStrokeColor(c, 1, 0, 0, 1);
    CGContextSetLineWidth(c, 4);
    CGContextMoveToPoint(c, 5, 10);
    CGContextAddLineToPoint(c, 15, 10);
    CGContextStrokePath(c);
    EXPECT_EQ(pixelUp(c, 10, 11), kRed);
    EXPECT_EQ(pixelUp(c, 10, 8), kRed);
    EXPECT_EQ(pixelUp(c, 10, 13), 0u);
    EXPECT_EQ(pixelUp(c, 3, 10), 0u); // butt cap stops at the end point

    CGContextSetLineCap(c, kCGLineCapSquare);
    CGContextMoveToPoint(c, 5, 3);
    CGContextAddLineToPoint(c, 15, 3);
    CGContextStrokePath(c);
    EXPECT_EQ(pixelUp(c, 3, 3), kRed); // square cap reaches half the width past the end

    CGContextRef d = rgbContext(20, 4);
    CGContextSetRGBStrokeColor(d, 0, 0, 1, 1);
    CGContextSetLineWidth(d, 2);
    CGFloat dash[] = {4, 4};
    CGContextSetLineDash(d, 0, dash, 2);
    CGContextMoveToPoint(d, 0, 2);
    CGContextAddLineToPoint(d, 20, 2);
    CGContextStrokePath(d);
    EXPECT_EQ(pixelUp(d, 1, 2), kBlue);
    EXPECT_EQ(pixelUp(d, 5, 2), 0u);
    EXPECT_EQ(pixelUp(d, 9, 2), kBlue);
}

TEST(Drawing, DrawPathModesFillAndStroke) {
    CGContextRef c = rgbContext(20, 20);
    CGContextSetRGBFillColor(c, 0, 0, 1, 1);
    CGContextSetRGBStrokeColor(c, 1, 0, 0, 1);
    CGContextSetLineWidth(c, 2);
    CGContextAddRect(c, CGRectMake(4, 4, 12, 12));
    CGContextDrawPath(c, kCGPathFillStroke);
    EXPECT_EQ(pixelUp(c, 10, 10), kBlue);
    EXPECT_EQ(pixelUp(c, 4, 10), kRed);
    EXPECT_EQ(pixelUp(c, 1, 1), 0u);
}

TEST(Drawing, GradientEndsAndExtension) {
    auto gradient = [] {
        CGFloat components[] = {1, 0, 0, 1, 0, 0, 1, 1};
        return CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), components, nullptr, 2);
    }();
    ASSERT_TRUE(gradient);
    struct Case {
        CGGradientDrawingOptions options;
        uint32_t before, after;
    } cases[] = {
        {0, 0, 0},
        {kCGGradientDrawsBeforeStartLocation, kRed, 0},
        {kCGGradientDrawsAfterEndLocation, 0, kBlue},
        {kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation, kRed, kBlue},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options);
        CGContextRef c = rgbContext(100, 4);
        CGContextDrawLinearGradient(c, gradient, CGPointMake(20, 0), CGPointMake(80, 0), k.options);
        EXPECT_TRUE(near(pixelUp(c, 21, 1), kRed, 12)) << hex(pixelUp(c, 21, 1));
        EXPECT_TRUE(near(pixelUp(c, 79, 1), kBlue, 12)) << hex(pixelUp(c, 79, 1));
        EXPECT_TRUE(near(pixelUp(c, 50, 1), 0xFF800080, 8)) << hex(pixelUp(c, 50, 1));
        EXPECT_EQ(pixelUp(c, 5, 1), k.before);
        EXPECT_EQ(pixelUp(c, 95, 1), k.after);
    }
    // Radial: the start colour at the centre, the end colour on the rim, extension outside it.
    for (CGGradientDrawingOptions options : {0u, kCGGradientDrawsAfterEndLocation}) {
        CGContextRef c = rgbContext(100, 100);
        CGContextDrawRadialGradient(c, gradient, CGPointMake(50, 50), 0, CGPointMake(50, 50), 40, options);
        EXPECT_TRUE(near(pixelUp(c, 50, 50), kRed, 12)) << hex(pixelUp(c, 50, 50));
        EXPECT_TRUE(near(pixelUp(c, 89, 50), kBlue, 12)) << hex(pixelUp(c, 89, 50));
        EXPECT_EQ(pixelUp(c, 2, 2), options ? kBlue : 0u);
    }
}

TEST(Drawing, GradientStopsWithLocationsAndGreyColours) {
    CGFloat components[] = {0, 1, 1, 1, 1, 1}; // grey: black, white, white
    CGFloat locations[] = {0, 0.5, 1};
    auto g = CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceGray(), components, locations, 3);
    ASSERT_TRUE(g);
    CGContextRef c = rgbContext(100, 2);
    CGContextDrawLinearGradient(c, g, CGPointMake(0, 0), CGPointMake(100, 0), 0);
    EXPECT_TRUE(near(pixelUp(c, 25, 0), 0xFF808080, 8)) << hex(pixelUp(c, 25, 0));
    EXPECT_EQ(pixelUp(c, 75, 0), kWhite);
    EXPECT_FALSE(CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), components, nullptr, 0));
}

TEST(Drawing, ShadowOffsetIsInBaseSpaceWhateverTheCTM) {
    // Bitmap context: +y is up, and a flipped CTM does not turn the shadow over.
    for (bool flipped : {false, true}) {
        CGContextRef c = rgbContext(40, 40);
        if (flipped) {
            CGContextTranslateCTM(c, 0, 40);
            CGContextScaleCTM(c, 1, -1);
        }
        CGContextSetShadowWithColor(c, CGSizeMake(10, 10), 0, CGColorMakeRGB(0, 0, 1, 1));
        CGContextSetRGBFillColor(c, 1, 0, 0, 1);
        CGContextFillRect(c, CGRectMake(10, 15, 10, 10)); // the same pixels under the flip
        SCOPED_TRACE(flipped);
        EXPECT_EQ(pixelUp(c, 15, 20), kRed);
        EXPECT_EQ(pixelUp(c, 25, 30), kBlue); // up and to the right
        EXPECT_EQ(pixelUp(c, 25, 10), 0u);
    }
    // Image context: base space is UIKit's, +y is down, offsets are in points.
    CGContextRef c = pavo::graphics::createImageContext(CGSizeMake(20, 20), false, 2);
    CGContextSetShadowWithColor(c, CGSizeMake(5, 5), 0, CGColorMakeRGB(0, 0, 1, 1));
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(5, 5, 5, 5));
    EXPECT_EQ(pixel(c, 25, 25), kBlue); // (12.5, 12.5) points: below and right
    EXPECT_EQ(pixel(c, 25, 5), 0u);
    // A blurred shadow spreads beyond the offset rectangle and fades.
    CGContextRef b = rgbContext(60, 60);
    CGContextSetShadowWithColor(b, CGSizeMake(0, 0), 8, CGColorMakeRGB(0, 0, 0, 1));
    CGContextSetRGBFillColor(b, 1, 1, 1, 1);
    CGContextFillRect(b, CGRectMake(20, 20, 20, 20));
    uint32_t edge = pixelUp(b, 42, 30);
    EXPECT_GT(channel(edge, 24), 0);
    EXPECT_LT(channel(edge, 24), 255);
    EXPECT_EQ(pixelUp(b, 30, 30), kWhite);
}

TEST(Drawing, BlendModesOnKnownPixels) {
    // Destination: left half opaque (0.8, 0.4, 0.2), right half transparent.
    auto base = [] {
        CGContextRef c = rgbContext(20, 10);
        CGContextSetRGBFillColor(c, 0.8, 0.4, 0.2, 1);
        CGContextFillRect(c, CGRectMake(0, 0, 10, 10));
        return c;
    };
    struct Case {
        CGBlendMode mode;
        CGFloat alpha; // of the source (0.5, 0.5, 1)
        uint32_t onDestination, onEmpty, outsideShape;
    } cases[] = {
        // Multiply: 0.8×0.5, 0.4×0.5, 0.2×1; over transparency the source shows.
        {kCGBlendModeMultiply, 1, 0xFF663333, 0xFF8080FF, 0xFFCC6633},
        // Copy: the source replaces the destination, its alpha included.
        {kCGBlendModeCopy, 0.5, 0x80404080, 0x80404080, 0xFFCC6633},
        // Destination-in: the destination keeps source alpha × its own, only under the shape.
        {kCGBlendModeDestinationIn, 0.5, 0x80663319, 0, 0xFFCC6633},
        {kCGBlendModeNormal, 1, 0xFF8080FF, 0xFF8080FF, 0xFFCC6633},
        {kCGBlendModeClear, 1, 0, 0, 0xFFCC6633},
        {kCGBlendModeSourceIn, 1, 0xFF8080FF, 0, 0xFFCC6633},
        {kCGBlendModePlusLighter, 1, 0xFFFFE6FF, 0xFF8080FF, 0xFFCC6633},
        {kCGBlendModePlusDarker, 1, 0xFF4D0033, 0xFF8080FF, 0xFFCC6633},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.mode);
        CGContextRef c = base();
        CGContextSetBlendMode(c, k.mode);
        CGContextSetRGBFillColor(c, 0.5, 0.5, 1, k.alpha);
        CGContextFillRect(c, CGRectMake(5, 0, 10, 5)); // bottom half, across both halves
        EXPECT_TRUE(near(pixelUp(c, 7, 2), k.onDestination, 3)) << hex(pixelUp(c, 7, 2));
        EXPECT_TRUE(near(pixelUp(c, 12, 2), k.onEmpty, 3)) << hex(pixelUp(c, 12, 2));
        EXPECT_TRUE(near(pixelUp(c, 2, 7), k.outsideShape, 3)) << hex(pixelUp(c, 2, 7));
    }
}

TEST(Drawing, AlphaScalesEverythingDrawn) {
    CGContextRef c = rgbContext(4, 4);
    CGContextSetAlpha(c, 0.5);
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 4, 4));
    EXPECT_TRUE(near(pixel(c, 1, 1), 0x80800000, 1)) << hex(pixel(c, 1, 1));
}

TEST(Drawing, ClipsIntersectAndRestoreWithTheState) {
    CGContextRef c = rgbContext(20, 20);
    CGContextSaveGState(c);
    CGContextClipToRect(c, CGRectMake(0, 0, 10, 20));
    CGContextAddEllipseInRect(c, CGRectMake(0, 0, 20, 20));
    CGContextClip(c);
    EXPECT_EQ(CGContextGetClipBoundingBox(c), CGRectMake(0, 0, 10, 20));
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 20, 20));
    EXPECT_EQ(pixelUp(c, 5, 10), kRed);
    EXPECT_EQ(pixelUp(c, 15, 10), 0u); // outside the rectangle clip
    EXPECT_EQ(pixelUp(c, 1, 1), 0u);   // outside the circle
    CGContextRestoreGState(c);
    CGContextFillRect(c, CGRectMake(0, 0, 20, 20)); // the colour was set inside the saved state
    EXPECT_EQ(pixelUp(c, 15, 10), 0xFF000000u);
}

TEST(Drawing, ClipToMaskUsesGreyLevelsOrAlpha) {
    // A 2 × 1 grey mask: white on the left (paints), black on the right.
    uint8_t grey[] = {255, 0};
    CGImageRef mask =
        CGImageCreate(2, 1, 8, 8, 2, CGColorSpaceCreateDeviceGray(), kCGImageAlphaNone,
                      CGDataProviderCreateWithData(grey, 2), nullptr, false, kCGRenderingIntentDefault);
    ASSERT_TRUE(mask);
    CGContextRef c = rgbContext(20, 20);
    CGContextClipToMask(c, CGRectMake(0, 0, 20, 10), mask);
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 20, 20));
    EXPECT_EQ(pixelUp(c, 5, 5), kRed);
    EXPECT_EQ(pixelUp(c, 15, 5), 0u);
    EXPECT_EQ(pixelUp(c, 5, 15), 0u); // outside the mask's rectangle nothing paints

    // An image mask paints where its samples are 0; drawn, it paints the fill colour.
    uint8_t samples[] = {0, 255};
    CGImageRef imageMask =
        CGImageMaskCreate(2, 1, 8, 8, 2, CGDataProviderCreateWithData(samples, 2), nullptr, false);
    ASSERT_TRUE(CGImageIsMask(imageMask));
    CGContextRef d = rgbContext(20, 10);
    CGContextSetRGBFillColor(d, 0, 0, 1, 1);
    CGContextDrawImage(d, CGRectMake(0, 0, 20, 10), imageMask);
    EXPECT_EQ(pixelUp(d, 5, 5), kBlue);
    EXPECT_EQ(pixelUp(d, 15, 5), 0u);
}

// A 2 × 2 image: top row red, green; bottom row blue, white.
CGImageRef quadrants(bool interpolate = false) {
    uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    return CGImageCreate(2, 2, 8, 32, 8, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedLast,
                         CGDataProviderCreateWithData(rgba, sizeof rgba), nullptr, interpolate,
                         kCGRenderingIntentDefault);
}

TEST(Drawing, ImagesDrawUprightScaledIntoTheRect) {
    CGImageRef image = quadrants();
    ASSERT_TRUE(image);
    CGContextRef c = rgbContext(30, 30);
    CGContextSetInterpolationQuality(c, kCGInterpolationNone);
    CGContextDrawImage(c, CGRectMake(10, 10, 20, 20), image);
    EXPECT_EQ(pixelUp(c, 12, 28), kRed);   // top left of the rect
    EXPECT_EQ(pixelUp(c, 28, 28), kGreen); // top right
    EXPECT_EQ(pixelUp(c, 12, 12), kBlue);  // bottom left
    EXPECT_EQ(pixelUp(c, 28, 12), kWhite);
    EXPECT_EQ(pixelUp(c, 5, 5), 0u);

    // At its own size with the default quality every pixel is copied exactly.
    CGImageRef smooth = quadrants(true);
    CGContextRef same = rgbContext(2, 2);
    CGContextDrawImage(same, CGRectMake(0, 0, 2, 2), smooth);
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 2; ++x)
            EXPECT_EQ(pixel(same, x, y), pixelAt(smooth, x, y)) << x << "," << y;

    // In an image context the CTM is flipped, so the image appears upside down, as on the platform.
    CGContextRef u = pavo::graphics::createImageContext(CGSizeMake(2, 2), false, 1);
    CGContextDrawImage(u, CGRectMake(0, 0, 2, 2), image);
    EXPECT_EQ(pixel(u, 0, 0), kBlue);
    EXPECT_EQ(pixel(u, 0, 1), kRed);
}

TEST(Drawing, ImageCropIsClippedToTheImage) {
    CGImageRef image = quadrants();
    CGImageRef right = CGImageCreateWithImageInRect(image, CGRectMake(1, 0, 5, 5));
    ASSERT_TRUE(right);
    EXPECT_EQ(CGImageGetWidth(right), 1u);
    EXPECT_EQ(CGImageGetHeight(right), 2u);
    EXPECT_EQ(pixelAt(right, 0, 0), kGreen);
    EXPECT_EQ(pixelAt(right, 0, 1), kWhite);
    EXPECT_EQ(CGImageGetAlphaInfo(right), kCGImageAlphaPremultipliedLast);
    // Fractional rectangles grow to whole pixels.
    CGImageRef grown = CGImageCreateWithImageInRect(image, CGRectMake(0.5, 0.5, 0.2, 0.2));
    ASSERT_TRUE(grown);
    EXPECT_EQ(CGImageGetWidth(grown), 1u);
    EXPECT_EQ(pixelAt(grown, 0, 0), kRed);
    EXPECT_FALSE(CGImageCreateWithImageInRect(image, CGRectNull));
    EXPECT_FALSE(CGImageCreateWithImageInRect(image, CGRectMake(5, 5, 2, 2)));
    EXPECT_FALSE(CGImageCreateWithImageInRect(nullptr, CGRectMake(0, 0, 1, 1)));
}

TEST(Drawing, ImageCreateReadsEachLayout) {
    struct Case {
        const char *name;
        CGColorSpaceRef space;
        CGBitmapInfo info;
        size_t bitsPerPixel;
        std::vector<uint8_t> bytes;
        uint32_t expected;
    } cases[] = {
        {"straight RGBA", CGColorSpaceCreateDeviceRGB(), kCGImageAlphaLast, 32, {255, 0, 0, 128}, 0x80800000},
        {"straight ARGB",
         CGColorSpaceCreateDeviceRGB(),
         kCGImageAlphaFirst,
         32,
         {128, 255, 0, 0},
         0x80800000},
        {"BGRA little",
         CGColorSpaceCreateDeviceRGB(),
         kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little,
         32,
         {0x30, 0x20, 0x10, 0xFF},
         0xFF102030},
        {"RGB 24", CGColorSpaceCreateDeviceRGB(), kCGImageAlphaNone, 24, {1, 2, 3}, 0xFF010203},
        {"grey", CGColorSpaceCreateDeviceGray(), kCGImageAlphaNone, 8, {0x40}, 0xFF404040},
        {"grey alpha", CGColorSpaceCreateDeviceGray(), kCGImageAlphaLast, 16, {255, 0x40}, 0x40404040},
        {"alpha only", nullptr, kCGImageAlphaOnly, 8, {0x40}, 0x40000000},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        CGImageRef image = CGImageCreate(1, 1, 8, k.bitsPerPixel, k.bytes.size(), k.space, k.info,
                                         CGDataProviderCreateWithData(k.bytes.data(), k.bytes.size()),
                                         nullptr, true, kCGRenderingIntentDefault);
        ASSERT_TRUE(image);
        EXPECT_TRUE(near(pixelAt(image, 0, 0), k.expected, 1)) << hex(pixelAt(image, 0, 0));
        EXPECT_EQ(CGImageGetBitmapInfo(image), k.info);
        // The provider answers the bytes back in the same layout.
        auto back = CGDataProviderCopyData(CGImageGetDataProvider(image));
        for (size_t i = 0; i < k.bytes.size(); ++i)
            EXPECT_NEAR(back[i], k.bytes[i], 1) << i;
    }
    uint8_t few[3] = {};
    EXPECT_FALSE(CGImageCreate(2, 1, 8, 32, 8, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaLast,
                               CGDataProviderCreateWithData(few, 3), nullptr, true,
                               kCGRenderingIntentDefault))
        << "too few bytes";
    EXPECT_FALSE(CGImageCreate(2, 3, 8, 32, SIZE_MAX / 2, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaLast,
                               CGDataProviderCreateWithData(few, 3), nullptr, true,
                               kCGRenderingIntentDefault))
        << "a row length whose product wraps around";
    EXPECT_FALSE(CGImageCreate(100000, 100000, 8, 32, 400000, CGColorSpaceCreateDeviceRGB(),
                               kCGImageAlphaLast, CGDataProviderCreateWithData(few, 3), nullptr, true,
                               kCGRenderingIntentDefault));
}

TEST(Drawing, TransparencyLayerCompositesAsOne) {
    // Two overlapping squares at alpha 0.5 inside a layer: the overlap is not darker.
    CGContextRef c = rgbContext(30, 10);
    CGContextSetAlpha(c, 0.5);
    CGContextBeginTransparencyLayer(c);
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 20, 10));
    CGContextFillRect(c, CGRectMake(10, 0, 20, 10));
    CGContextEndTransparencyLayer(c);
    EXPECT_TRUE(near(pixelUp(c, 5, 5), 0x80800000, 1)) << hex(pixelUp(c, 5, 5));
    EXPECT_EQ(pixelUp(c, 15, 5), pixelUp(c, 5, 5));

    // A shadow set before the layer falls from the layer as a whole.
    CGContextRef s = rgbContext(30, 30);
    CGContextSetShadowWithColor(s, CGSizeMake(5, -5), 0, CGColorMakeRGB(0, 0, 1, 1));
    CGContextBeginTransparencyLayer(s);
    CGContextSetRGBFillColor(s, 1, 0, 0, 1);
    CGContextFillRect(s, CGRectMake(5, 10, 10, 10));
    CGContextFillRect(s, CGRectMake(10, 10, 10, 10));
    CGContextEndTransparencyLayer(s);
    EXPECT_EQ(pixelUp(s, 12, 15), kRed); // the shadow is under the drawing, not on it
    EXPECT_EQ(pixelUp(s, 22, 7), kBlue); // right and down
    EXPECT_EQ(pixelUp(s, 2, 25), 0u);
}

TEST(Drawing, ClearRectAndCairoDrawingHonourTheState) {
    CGContextRef c = rgbContext(10, 10);
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 10, 10));
    CGContextSetAlpha(c, 0.5); // ignored by clearing
    CGContextClearRect(c, CGRectMake(0, 0, 5, 10));
    EXPECT_EQ(pixelUp(c, 2, 2), 0u);
    EXPECT_EQ(pixelUp(c, 7, 2), kRed);
    // Cairo drawing through the context sees its CTM and alpha.
    CGContextTranslateCTM(c, 5, 0);
    pavo::graphics::drawWithCairo(c, [](cairo_t *cr) {
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_rectangle(cr, -5, 0, 5, 10);
        cairo_fill(cr);
    });
    EXPECT_TRUE(near(pixelUp(c, 2, 2), 0x80000080, 1)) << hex(pixelUp(c, 2, 2));
    EXPECT_EQ(pixelUp(c, 7, 2), kRed);
}

TEST(Drawing, CopyOfAnImageAtHalfAlphaReplacesTheDestination) {
    CGImageRef image = quadrants();
    CGContextRef c = rgbContext(4, 4);
    CGContextSetRGBFillColor(c, 0, 1, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 4, 4));
    CGContextSetBlendMode(c, kCGBlendModeCopy);
    CGContextSetAlpha(c, 0.5);
    CGContextSetInterpolationQuality(c, kCGInterpolationNone);
    CGContextDrawImage(c, CGRectMake(0, 0, 2, 2), image);
    EXPECT_TRUE(near(pixelUp(c, 0, 1), 0x80800000, 1))
        << hex(pixelUp(c, 0, 1));        // red at half alpha, no green
    EXPECT_EQ(pixelUp(c, 3, 3), kGreen); // outside the image rect
}

TEST(Drawing, LayersAndClipsKeepDeviceCoordinatesForShapeBlends) {
    // Destination-in inside a transparency layer under an offset clip gives the
    // same pixels as without the layer.
    auto draw = [](bool layer) {
        CGContextRef c = rgbContext(20, 20);
        CGContextClipToRect(c, CGRectMake(5, 5, 10, 10));
        if (layer) CGContextBeginTransparencyLayer(c);
        CGContextSetRGBFillColor(c, 1, 0, 0, 1);
        CGContextFillRect(c, CGRectMake(0, 0, 20, 20));
        CGContextSetBlendMode(c, kCGBlendModeDestinationIn);
        CGContextSetRGBFillColor(c, 0, 0, 0, 0.5);
        CGContextFillRect(c, CGRectMake(8, 8, 4, 4));
        if (layer) CGContextEndTransparencyLayer(c);
        return c;
    };
    for (bool layer : {false, true}) {
        SCOPED_TRACE(layer);
        CGContextRef c = draw(layer);
        EXPECT_TRUE(near(pixelUp(c, 10, 10), 0x80800000, 1)) << hex(pixelUp(c, 10, 10));
        EXPECT_EQ(pixelUp(c, 6, 6), kRed); // in the clip, outside the shape
        EXPECT_EQ(pixelUp(c, 1, 1), 0u);   // outside the clip
    }
}

TEST(Drawing, AntialiasingAndInterpolationSettings) {
    for (bool antialias : {true, false}) {
        CGContextRef c = rgbContext(10, 10);
        CGContextSetShouldAntialias(c, antialias);
        CGContextSetRGBFillColor(c, 1, 1, 1, 1);
        CGContextFillRect(c, CGRectMake(2.5, 2.5, 5, 5));
        uint32_t edge = pixelUp(c, 2, 5);
        SCOPED_TRACE(antialias);
        if (antialias)
            EXPECT_TRUE(near(edge, 0x80808080, 2)) << hex(edge); // half covered
        else
            EXPECT_TRUE(edge == 0 || edge == kWhite) << hex(edge);
    }
    // Scaling a 2 × 2 image up: no interpolation keeps hard edges, high quality blends.
    CGImageRef image = quadrants(true);
    for (CGInterpolationQuality q : {kCGInterpolationNone, kCGInterpolationHigh}) {
        CGContextRef c = rgbContext(40, 40);
        CGContextSetInterpolationQuality(c, q);
        EXPECT_EQ(CGContextGetInterpolationQuality(c), q);
        CGContextDrawImage(c, CGRectMake(0, 0, 40, 40), image);
        uint32_t nearCentre = pixelUp(c, 18, 30); // top row, just left of the middle
        if (q == kCGInterpolationNone)
            EXPECT_EQ(nearCentre, kRed);
        else
            EXPECT_GT(channel(nearCentre, 8), 0) << hex(nearCentre); // some green mixed in
    }
    // An image made not to interpolate stays sharp whatever the quality.
    CGContextRef sharp = rgbContext(40, 40);
    CGContextSetInterpolationQuality(sharp, kCGInterpolationHigh);
    CGContextDrawImage(sharp, CGRectMake(0, 0, 40, 40), quadrants(false));
    EXPECT_EQ(pixelUp(sharp, 18, 30), kRed);
}

TEST(Drawing, DegenerateInputDrawsNothingAndKeepsTheContextUsable) {
    CGContextRef c = rgbContext(10, 10);
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(NAN, 0, 5, 5));
    CGContextMoveToPoint(c, 0, 0);
    CGContextAddLineToPoint(c, INFINITY, 5);
    CGContextAddLineToPoint(c, 5, 5);
    CGContextFillPath(c);
    EXPECT_EQ(pixelUp(c, 1, 1), 0u);
    CGFloat badDash[] = {-1, 2};
    CGContextSetLineDash(c, 0, badDash, 2); // refused: solid
    CGContextSaveGState(c);
    CGContextScaleCTM(c, 0, 0); // singular: nothing can be drawn
    CGContextFillRect(c, CGRectMake(0, 0, 10, 10));
    CGContextStrokeRect(c, CGRectMake(0, 0, 10, 10));
    CGContextDrawImage(c, CGRectMake(0, 0, 10, 10), quadrants());
    CGContextClipToMask(c, CGRectMake(0, 0, 10, 10), quadrants());
    CGContextRestoreGState(c);
    CGContextRestoreGState(c); // unbalanced: ignored
    // Far-away coordinates (the infinite rectangle) still cover the context.
    CGContextFillRect(c, CGRectInfinite);
    EXPECT_EQ(pixelUp(c, 1, 1), kRed);
    EXPECT_EQ(pixelUp(c, 9, 9), kRed);
    // Null handles are ignored.
    CGContextFillRect(nullptr, CGRectMake(0, 0, 1, 1));
    CGContextDrawImage(c, CGRectMake(0, 0, 1, 1), nullptr);
    CGContextDrawLinearGradient(c, nullptr, CGPointZero, CGPointMake(1, 1), 0);
    EXPECT_FALSE(CGBitmapContextCreateImage(nullptr));
}

} // namespace
