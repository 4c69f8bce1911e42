// Pixel helpers shared by the image, image-context and path tests: solid
// test pictures, reading a pixel of an image, and comparing colours within a
// tolerance.
#pragma once

#include "platform/graphics/CGImage.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace pixels {

// Premultiplied 0xAARRGGBB, as pavo::graphics::pixelAt answers.
inline constexpr uint32_t kClear = 0x00000000;
inline constexpr uint32_t kRed = 0xFFFF0000;
inline constexpr uint32_t kGreen = 0xFF00FF00;
inline constexpr uint32_t kBlue = 0xFF0000FF;
inline constexpr uint32_t kWhite = 0xFFFFFFFF;
inline constexpr uint32_t kYellow = 0xFFFFFF00;

// An image whose pixel (x, y), y down from the top row, is colour(x, y).
inline CGImageRef makeImage(size_t width, size_t height,
                            const std::function<uint32_t(size_t, size_t)> &colour) {
    std::vector<uint32_t> argb(width * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            argb[y * width + x] = colour(x, y);
    return pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(argb.data()), width, height,
                                           width * 4);
}

// Quadrants: top left red, top right green, bottom left blue, bottom right
// white.
inline CGImageRef quadrants(size_t width, size_t height) {
    return makeImage(width, height, [=](size_t x, size_t y) {
        bool right = x >= width / 2, bottom = y >= height / 2;
        return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
    });
}

inline uint32_t at(const CGImageRef &image, size_t x, size_t y) {
    return pavo::graphics::pixelAt(image, x, y);
}
inline uint32_t at(const UIImage *image, size_t x, size_t y) {
    return image ? pavo::graphics::pixelAt(image->CGImage(), x, y) : 0;
}

// Every channel within tolerance.
inline ::testing::AssertionResult near(uint32_t actual, uint32_t expected, int tolerance = 2) {
    for (int shift = 0; shift < 32; shift += 8) {
        int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance) {
            char text[64];
            std::snprintf(text, sizeof text, "0x%08X, expected 0x%08X", actual, expected);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// Runs draw inside an image context of size points at scale and answers the
// context's image.
inline Ref<UIImage> render(CGSize size, CGFloat scale, const std::function<void()> &draw) {
    UIGraphicsBeginImageContextWithOptions(size, NO, scale);
    draw();
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

} // namespace pixels
