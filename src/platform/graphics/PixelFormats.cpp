/*
 * Converts rows of 8-bit pixels between caller-facing layouts and premultiplied ARGB32 words.
 * checkLayout comes first: it decides whether a layout is accepted and fills in the colour model,
 * which isNativeARGB32, importPixels and exportPixels then read without validating again. Import
 * and export branch on the same cases in the same order, alpha only, grey, 24-bit and 32-bit, and
 * orderOf reduces the 32-bit case to four byte positions. No state is kept and nothing is
 * allocated; the caller supplies both buffers and their strides.
 */
#include "platform/graphics/PixelFormats.h"

#include <bit>
#include <cstring>

namespace pavo::graphics {
namespace {
// Byte positions of A, R, G, B inside a 4-byte pixel (-1: skipped or absent).
struct Order {
    // Offsets in memory, 0 to 3, after any byte-order swap. orderOf gives a skipped alpha byte its
    // real position too, so that exports can fill it.
    int a, r, g, b;
    bool straight;  // alpha not premultiplied
    bool skipAlpha; // a byte that carries nothing
};

// Meaningful for 32-bit pixels only. Every order other than 32Little is read as bytes in the
// sequence the alpha info names.
Order orderOf(const PixelLayout &layout) {
    CGImageAlphaInfo info = layout.alphaInfo();
    bool little = (layout.bitmapInfo & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little;
    bool first = info == kCGImageAlphaPremultipliedFirst || info == kCGImageAlphaFirst ||
                 info == kCGImageAlphaNoneSkipFirst;
    Order o = first ? Order{0, 1, 2, 3, false, false} : Order{3, 0, 1, 2, false, false};
    // A little-endian word stores its bytes reversed, so position p becomes 3 - p: alpha first,
    // {0, 1, 2, 3}, turns into {3, 2, 1, 0}, which is B, G, R, A in memory. This assignment resets
    // both flags, so they have to be set after it.
    if (little) o = {3 - o.a, 3 - o.r, 3 - o.g, 3 - o.b, false, false};
    o.straight = info == kCGImageAlphaFirst || info == kCGImageAlphaLast;
    o.skipAlpha = info == kCGImageAlphaNoneSkipFirst || info == kCGImageAlphaNoneSkipLast;
    return o;
}

// Adding 127 rounds to the nearest value: c = 200 at a = 128 gives 25727 / 255 = 100. Alpha 255
// leaves c unchanged and alpha 0 gives 0.
inline uint8_t premultiply(uint8_t c, uint8_t a) {
    return uint8_t((c * a + 127) / 255);
}
// Rounded inverse of premultiply, exact only up to the precision lost there: 100 at alpha 128
// comes back as 199, not 200. With alpha 0 the colour is gone, so the result is 0.
inline uint8_t unpremultiply(uint8_t c, uint8_t a) {
    if (a == 0) return 0;
    unsigned v = (c * 255u + a / 2) / a;
    // A colour larger than its alpha would overflow the byte: 200 at alpha 100 computes 510 and is
    // held at 255.
    return uint8_t(v > 255 ? 255 : v);
}
inline uint32_t pack(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}
// The weights add up to 1000, so white stays 255; the 500 rounds to nearest.
inline uint8_t luminance(uint8_t r, uint8_t g, uint8_t b) {
    return uint8_t((299u * r + 587u * g + 114u * b + 500) / 1000);
}
} // namespace

bool hasAlpha(CGImageAlphaInfo info) {
    return info == kCGImageAlphaPremultipliedFirst || info == kCGImageAlphaPremultipliedLast ||
           info == kCGImageAlphaFirst || info == kCGImageAlphaLast || info == kCGImageAlphaOnly;
}

size_t bytesPerPixel(const PixelLayout &layout) {
    return layout.bitsPerPixel / 8;
}

// The model is written before the layout is fully judged, so a rejected layout may come back with
// it changed.
bool checkLayout(PixelLayout &layout, const CGColorSpaceRef &space, LayoutUse use) {
    if (layout.bitsPerComponent != 8 || (layout.bitmapInfo & kCGBitmapFloatComponents)) return false;
    // Bits outside the alpha and byte-order fields reject the layout, because the converters would
    // ignore them.
    if (layout.bitmapInfo & ~(kCGBitmapAlphaInfoMask | kCGBitmapByteOrderMask)) return false;
    CGImageAlphaInfo info = layout.alphaInfo();
    uint32_t order = layout.bitmapInfo & kCGBitmapByteOrderMask;
    if (info == kCGImageAlphaOnly) {
        layout.model = CGColorSpaceGetModel(space);
        return layout.bitsPerPixel == 8 && order == kCGBitmapByteOrderDefault;
    }
    layout.model = CGColorSpaceGetModel(space);
    bool image = use == LayoutUse::Image;
    if (layout.model == kCGColorSpaceModelMonochrome) {
        if (order != kCGBitmapByteOrderDefault) return false;
        // Eight-bit grey without alpha suits both uses; grey with an alpha byte is for images
        // only.
        if (layout.bitsPerPixel == 8) return info == kCGImageAlphaNone;
        return image && layout.bitsPerPixel == 16 &&
               (info == kCGImageAlphaPremultipliedLast || info == kCGImageAlphaLast);
    }
    if (layout.model != kCGColorSpaceModelRGB) return false;
    if (layout.bitsPerPixel == 24)
        return image && info == kCGImageAlphaNone && order == kCGBitmapByteOrderDefault;
    if (layout.bitsPerPixel != 32) return false;
    if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Big &&
        order != kCGBitmapByteOrder32Little)
        return false;
    switch (info) {
    case kCGImageAlphaPremultipliedFirst:
    case kCGImageAlphaPremultipliedLast:
    case kCGImageAlphaNoneSkipFirst:
    case kCGImageAlphaNoneSkipLast: return true;
    // Straight alpha is accepted for images, which are converted on import, but not for contexts.
    case kCGImageAlphaFirst:
    case kCGImageAlphaLast: return image;
    default: return false;
    }
}

bool isNativeARGB32(const PixelLayout &layout) {
    if (layout.model != kCGColorSpaceModelRGB || layout.bitsPerPixel != 32 || layout.bitsPerComponent != 8)
        return false;
    Order o = orderOf(layout);
    if (o.straight || o.skipAlpha) return false;
    // Rules out alpha infos such as None, which orderOf would otherwise map as if alpha came last.
    if (layout.alphaInfo() != kCGImageAlphaPremultipliedFirst &&
        layout.alphaInfo() != kCGImageAlphaPremultipliedLast)
        return false;
    // Native ARGB32 keeps B in byte 0 on little-endian hosts, A on big-endian ones.
    if constexpr (std::endian::native == std::endian::little)
        return o.b == 0 && o.g == 1 && o.r == 2 && o.a == 3;
    else
        return o.a == 0 && o.r == 1 && o.g == 2 && o.b == 3;
}

// Each row is located from its stride, so padding is neither read nor written. dst rows are
// written as 32-bit words and need matching alignment.
void importPixels(const uint8_t *src, size_t srcStride, const PixelLayout &layout, uint8_t *dst,
                  size_t dstStride, size_t width, size_t height) {
    CGImageAlphaInfo info = layout.alphaInfo();
    for (size_t y = 0; y < height; ++y) {
        const uint8_t *s = src + y * srcStride;
        uint32_t *d = reinterpret_cast<uint32_t *>(dst + y * dstStride);
        if (info == kCGImageAlphaOnly) {
            for (size_t x = 0; x < width; ++x)
                d[x] = pack(s[x], 0, 0, 0);
        } else if (layout.model == kCGColorSpaceModelMonochrome) {
            if (layout.bitsPerPixel == 8) {
                for (size_t x = 0; x < width; ++x)
                    d[x] = pack(255, s[x], s[x], s[x]);
            } else {
                bool straight = info == kCGImageAlphaLast;
                for (size_t x = 0; x < width; ++x) {
                    // Straight grey 200 with alpha 128 becomes 100 in all three channels, packed
                    // as 0x80646464.
                    uint8_t a = s[2 * x + 1], g = straight ? premultiply(s[2 * x], a) : s[2 * x];
                    d[x] = pack(a, g, g, g);
                }
            }
        } else if (layout.bitsPerPixel == 24) {
            for (size_t x = 0; x < width; ++x)
                d[x] = pack(255, s[3 * x], s[3 * x + 1], s[3 * x + 2]);
        } else {
            Order o = orderOf(layout);
            for (size_t x = 0; x < width; ++x) {
                const uint8_t *p = s + 4 * x;
                uint8_t a = o.skipAlpha ? 255 : p[o.a], r = p[o.r], g = p[o.g], b = p[o.b];
                if (o.straight) r = premultiply(r, a), g = premultiply(g, a), b = premultiply(b, a);
                d[x] = pack(a, r, g, b);
            }
        }
    }
}

// Layouts without alpha receive the premultiplied colour, as if drawn over black: half-transparent
// white, 0x80808080, exports as grey 0x80.
void exportPixels(const uint8_t *src, size_t srcStride, const PixelLayout &layout, uint8_t *dst,
                  size_t dstStride, size_t width, size_t height) {
    CGImageAlphaInfo info = layout.alphaInfo();
    Order o = orderOf(layout);
    for (size_t y = 0; y < height; ++y) {
        const uint32_t *s = reinterpret_cast<const uint32_t *>(src + y * srcStride);
        uint8_t *d = dst + y * dstStride;
        for (size_t x = 0; x < width; ++x) {
            uint32_t v = s[x];
            uint8_t a = v >> 24, r = v >> 16, g = v >> 8, b = v;
            if (info == kCGImageAlphaOnly) {
                d[x] = a;
            } else if (layout.model == kCGColorSpaceModelMonochrome) {
                if (layout.bitsPerPixel == 8) {
                    d[x] = luminance(r, g, b);
                } else {
                    // Luminance is taken from premultiplied channels and divided by alpha
                    // afterwards, which needs one division instead of three.
                    uint8_t l = luminance(r, g, b);
                    d[2 * x] = info == kCGImageAlphaLast ? unpremultiply(l, a) : l;
                    d[2 * x + 1] = a;
                }
            } else if (layout.bitsPerPixel == 24) {
                d[3 * x] = r, d[3 * x + 1] = g, d[3 * x + 2] = b;
            } else {
                uint8_t *p = d + 4 * x;
                if (o.straight) r = unpremultiply(r, a), g = unpremultiply(g, a), b = unpremultiply(b, a);
                p[o.a] = o.skipAlpha ? 255 : a;
                p[o.r] = r, p[o.g] = g, p[o.b] = b;
            }
        }
    }
}
} // namespace pavo::graphics
