// Small pictures with known pixels for the image and path tests, and pixel
// comparisons with a tolerance for antialiasing and rounding.
#pragma once

#include "platform/graphics/CoreGraphics.h"
#include "platform/uikit/UIImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kit_pictures {

// Premultiplied 0xAARRGGBB.
inline constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                          kBlack = 0xFF000000, kClear = 0;

// The layout of a bitmap without alpha; pictures default to premultiplied first.
inline const pavo::graphics::PixelLayout kOpaque{8, 32, kCGImageAlphaNoneSkipFirst, kCGColorSpaceModelRGB};

// A bitmap whose pixel (x, y), y down from the top row, is colour(x, y).
inline CGImageRef bitmap(size_t w, size_t h, const std::function<uint32_t(size_t, size_t)> &colour,
                         pavo::graphics::PixelLayout layout = {}) {
    std::vector<uint32_t> px(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            px[y * w + x] = colour(x, y);
    return pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(px.data()), w, h, w * 4, layout);
}

inline Ref<UIImage> picture(size_t w, size_t h, const std::function<uint32_t(size_t, size_t)> &colour,
                            CGFloat scale = 1, UIImageOrientation orientation = UIImageOrientationUp,
                            pavo::graphics::PixelLayout layout = {}) {
    return UIImage::imageWithCGImage_scale_orientation(bitmap(w, h, colour, layout), scale, orientation);
}

inline std::string hex(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", unsigned(c));
    return buf;
}

// Every channel within `tolerance` of the expected one.
inline testing::AssertionResult near(uint32_t actual, uint32_t expected, int tolerance = 3) {
    for (int shift = 0; shift < 32; shift += 8) {
        int a = int(actual >> shift & 0xFF), e = int(expected >> shift & 0xFF);
        if (std::abs(a - e) > tolerance)
            return testing::AssertionFailure() << "pixel " << hex(actual) << ", expected " << hex(expected);
    }
    return testing::AssertionSuccess();
}

inline uint32_t pixel(const UIImage *image, size_t x, size_t y) {
    return pavo::graphics::pixelAt(image->CGImage(), x, y);
}

inline size_t pixelWidth(const UIImage *image) {
    return CGImageGetWidth(image->CGImage());
}
inline size_t pixelHeight(const UIImage *image) {
    return CGImageGetHeight(image->CGImage());
}

} // namespace kit_pictures
