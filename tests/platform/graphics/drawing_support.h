// Small helpers for pixel checks: contexts of a known size and pixel reads
// in top-row-first coordinates as 0xAARRGGBB (premultiplied).
#pragma once

#include "platform/graphics/CoreGraphics.h"

#include <cstdint>
#include <string>

namespace pavo::graphics::testing {

// A premultiplied-first RGB bitmap context with its own buffer.
inline CGContextRef rgbContext(size_t w, size_t h) {
    return CGBitmapContextCreate(nullptr, w, h, 8, 0, CGColorSpaceCreateDeviceRGB(),
                                 kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
}

// Pixel (x, row) of the context's picture, row 0 at the top.
inline uint32_t pixel(const CGContextRef &c, size_t x, size_t row) {
    return pixelAt(CGBitmapContextCreateImage(c), x, row);
}

// Pixel (x, y) of a bitmap context addressed in its y-up pixel space.
inline uint32_t pixelUp(const CGContextRef &c, size_t x, size_t y) {
    return pixel(c, x, CGBitmapContextGetHeight(c) - 1 - y);
}

inline int channel(uint32_t v, int shift) {
    return int((v >> shift) & 0xFF);
}

// Channels within tol of each other.
inline bool near(uint32_t a, uint32_t b, int tol = 2) {
    for (int s = 0; s < 32; s += 8)
        if (std::abs(channel(a, s) - channel(b, s)) > tol) return false;
    return true;
}

inline std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

} // namespace pavo::graphics::testing
