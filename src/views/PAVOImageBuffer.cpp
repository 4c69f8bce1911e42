/*
 * Fills a block of RGBA bytes, by drawing an image into it or with zeros, and then reads or writes
 * single pixels. The colour, packed-value and byte accessors find their pixel through pixel(), so
 * the range check sits in one place and each accessor only turns its null into nil, 0 or NO. Both
 * initialisers reset the buffer first and return it even when set-up fails, so success shows in
 * whether pixels exist and not in the returned reference. The mutex covers the runtime instance
 * alone; pixel access takes no lock.
 */
#include "views/PAVOImageBuffer.h"

#include "platform/graphics/CGBitmapContext.h"
#include "platform/objc/ClassBuilder.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

PAVO_OBJC_REGISTER(PAVOImageBuffer)

namespace {
// Byte count of a w × h block, or 0 when it cannot be represented.
size_t blockLength(size_t width, size_t height) {
    if (width == 0 || height == 0) return 0;
    // Dividing keeps the test itself from overflowing. With a 32-bit size_t and height 65536 the
    // bound is 16383, so width 16384 is refused: its 2^32 bytes are one more than the type holds.
    if (width > std::numeric_limits<size_t>::max() / 4 / height) return 0;
    return width * height * 4;
}

// The integer part of component × 255, clamped to a byte: an extended-range
// component (below 0 or above 1) saturates instead of wrapping round into
// another level; NaN is 0.
uint8_t componentByte(double component) {
    double v = component * 255.0;
    // Written as a negated comparison so that NaN, which fails every comparison, also lands here.
    // Both limits come before the cast, which is undefined for values a byte cannot hold. 0.5
    // gives 127.5 and is stored as 127.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return uint8_t(v);
}

// Drawing leaves premultiplied pixels; the buffer holds straight ones, the
// form `image` reads and scripts write, so a pixel reads back as it went in.
void unpremultiply(std::vector<uint8_t> &rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        unsigned a = rgba[i + 3];
        // Alpha 0 would divide by zero, and at 255 both forms are the same.
        if (a == 0 || a == 255) continue;
        // Adding a / 2 rounds to the nearest level: 64 at alpha 128 gives (16320 + 64) / 128 =
        // 128. The cap holds a colour larger than its alpha to 255.
        for (size_t c = 0; c < 3; ++c)
            rgba[i + c] = uint8_t(std::min(255u, (rgba[i + c] * 255u + a / 2) / a));
    }
}
} // namespace

Ref<PAVOImageBuffer> PAVOImageBuffer::initWithCGImage(const CGImageRef &image) {
    pixels_.clear();
    width_ = height_ = 0;
    if (!image) return Ref<PAVOImageBuffer>(this);
    width_ = CGImageGetWidth(image);
    height_ = CGImageGetHeight(image);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    if (!space) {
        pavo::project::systemLog("Unable to create color space");
        return Ref<PAVOImageBuffer>(this);
    }
    size_t length = blockLength(width_, height_);
    // Refused sizes are never allocated: drawing could not make a context for them either.
    bool allowed = length != 0 && pavo::graphics::sizeAllowed(width_, height_);
    if (allowed) {
        try {
            pixels_.assign(length, 0);
        } catch (const std::bad_alloc &) {
            allowed = false;
        }
    }
    if (!allowed) {
        // Two 64-bit sides give at most 40 digits, which with the 48 characters of text still fit.
        char line[96];
        // The byte count as a wider number, so a count past size_t is not wrapped.
        std::snprintf(line, sizeof line, "Unable to allocate bitmap data buffer of length %.0f",
                      double(width_) * double(height_) * 4);
        pavo::project::systemLog(line);
        pixels_.clear();
        return Ref<PAVOImageBuffer>(this);
    }
    // The context draws straight into pixels_, so the vector must not be resized while it is in
    // use. Rows of width × 4 bytes with alpha last give the layout that pixel() computes offsets
    // for.
    CGContextRef context =
        CGBitmapContextCreate(pixels_.data(), width_, height_, 8, width_ * 4, space,
                              CGBitmapInfo(kCGImageAlphaPremultipliedLast) | kCGBitmapByteOrder32Big);
    if (!context) {
        pavo::project::systemLog("Unable to create bitmap context");
        pixels_.clear();
        // clear() alone would keep the whole block reserved for a buffer that holds nothing.
        pixels_.shrink_to_fit();
        return Ref<PAVOImageBuffer>(this);
    }
    CGContextDrawImage(context, CGRectMake(0, 0, CGFloat(width_), CGFloat(height_)), image);
    CGContextFlush(context);
    // Drawing has to be finished and the context let go before the bytes are rewritten in place.
    context = CGContextRef();
    unpremultiply(pixels_);
    return Ref<PAVOImageBuffer>(this);
}

Ref<PAVOImageBuffer> PAVOImageBuffer::initWithWidth_height(NSUInteger width, NSUInteger height) {
    pixels_.clear();
    width_ = height_ = 0;
    size_t length = blockLength(width, height);
    if (length == 0 || !pavo::graphics::sizeAllowed(width, height)) return Ref<PAVOImageBuffer>(this);
    try {
        pixels_.assign(length, 0);
    } catch (const std::bad_alloc &) {
        return Ref<PAVOImageBuffer>(this);
    }
    // Set only once the block exists, so every failure above leaves a size of 0 × 0.
    width_ = width;
    height_ = height;
    return Ref<PAVOImageBuffer>(this);
}

uint32_t PAVOImageBuffer::valueFrom_G_B_A(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    // Each byte is widened before its shift; as a plain int, an alpha of 128 or more would reach
    // the sign bit. (255, 128, 0, 255) packs to 0xFF0080FF.
    return uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16 | uint32_t(alpha) << 24;
}

const uint8_t *PAVOImageBuffer::pixel(NSUInteger x, NSUInteger y) const {
    if (pixels_.empty() || width_ == 0) return nullptr;
    // offset = 4 × (x + width × y), computed without wrapping.
    size_t pixels = pixels_.size() / 4;
    // For 10 × 4 (40 pixels) the last row is 39 / 10 = 3, so y = 4 is refused. (12, 1) passes,
    // since 12 is less than 40 - 10, and lands on pixel 22, which is (2, 2).
    if (y > (pixels - 1) / width_) return nullptr;
    size_t row = width_ * y; // at most pixels - 1
    if (x >= pixels - row) return nullptr;
    return pixels_.data() + 4 * (row + x);
}

uint8_t *PAVOImageBuffer::pixel(NSUInteger x, NSUInteger y) {
    // The cast to const selects the other overload; without it this method would call itself for
    // ever.
    return const_cast<uint8_t *>(static_cast<const PAVOImageBuffer *>(this)->pixel(x, y));
}

Ref<UIColor> PAVOImageBuffer::getColorAt_y(NSUInteger x, NSUInteger y) const {
    const uint8_t *p = pixel(x, y);
    if (!p) return nullptr;
    return UIColor::colorWithRed_green_blue_alpha(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0);
}

uint32_t PAVOImageBuffer::getValueAt_y(NSUInteger x, NSUInteger y) const {
    const uint8_t *p = pixel(x, y);
    // An offset out of range reads as 0, the same value as a transparent black pixel, so callers
    // cannot tell the two apart.
    return p ? valueFrom_G_B_A(p[0], p[1], p[2], p[3]) : 0;
}

BOOL PAVOImageBuffer::setColorAt_y_color(NSUInteger x, NSUInteger y, UIColor *color) {
    uint8_t *p = pixel(x, y);
    // Tested before anything is written, so a null colour leaves the pixel as it was.
    if (!p || !color) return NO;
    CGFloat r = 0, g = 0, b = 0, a = 0;
    // Colours without RGB components store transparent black.
    color->getRed_green_blue_alpha(&r, &g, &b, &a);
    p[0] = componentByte(r);
    p[1] = componentByte(g);
    p[2] = componentByte(b);
    p[3] = componentByte(a);
    return YES;
}

BOOL PAVOImageBuffer::setValueAt_y_value(NSUInteger x, NSUInteger y, uint32_t value) {
    uint8_t *p = pixel(x, y);
    if (!p) return NO;
    // The low byte goes to red, undoing valueFrom_G_B_A() on hosts of either byte order:
    // 0xFF0080FF stores 255, 128, 0, 255.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
    return YES;
}

BOOL PAVOImageBuffer::setRGBAt_y_R_G_B_A(NSUInteger x, NSUInteger y, uint8_t red, uint8_t green, uint8_t blue,
                                         uint8_t alpha) {
    uint8_t *p = pixel(x, y);
    if (!p) return NO;
    p[0] = red, p[1] = green, p[2] = blue, p[3] = alpha;
    return YES;
}

Ref<UIImage> PAVOImageBuffer::image() const {
    if (pixels_.empty()) return nullptr;
    CGDataProviderRef provider = CGDataProviderCreateWithData(pixels_.data(), pixels_.size());
    // Declares the alpha as straight, matching what unpremultiply() leaves behind; the two have to
    // change together.
    CGImageRef made = CGImageCreate(width_, height_, 8, 32, width_ * 4, CGColorSpaceCreateDeviceRGB(),
                                    CGBitmapInfo(kCGImageAlphaLast) | kCGBitmapByteOrderDefault, provider,
                                    nullptr, false, kCGRenderingIntentDefault);
    return made ? UIImage::imageWithCGImage(made) : nullptr;
}

Ref<PAVORuntimeInstance> PAVOImageBuffer::runtimeInstance() const {
    std::lock_guard lock(runtimeMutex_);
    return runtimeInstance_;
}

void PAVOImageBuffer::setRuntimeInstance(PAVORuntimeInstance *instance) {
    std::lock_guard lock(runtimeMutex_);
    runtimeInstance_ = instance;
}

void PAVOImageBuffer::registerClass(pavo::objc::ClassBuilder<PAVOImageBuffer> &b) {
    // initWithCGImage: is registered through its pointer form, and it is left out of the exposed
    // list below, as is runtimeInstance.
    b.property("runtimeInstance", &PAVOImageBuffer::runtimeInstance, &PAVOImageBuffer::setRuntimeInstance,
               "&")
        .readonlyProperty("width", &PAVOImageBuffer::width)
        .readonlyProperty("height", &PAVOImageBuffer::height)
        .method("initWithCGImage:", &PAVOImageBuffer::initWithCGImageReference)
        .method("initWithWidth:height:", &PAVOImageBuffer::initWithWidth_height)
        .classMethod("valueFrom:G:B:A:", &PAVOImageBuffer::valueFrom_G_B_A)
        .method("getColorAt:y:", &PAVOImageBuffer::getColorAt_y)
        .method("getValueAt:y:", &PAVOImageBuffer::getValueAt_y)
        .method("setColorAt:y:color:", &PAVOImageBuffer::setColorAt_y_color)
        .method("setValueAt:y:value:", &PAVOImageBuffer::setValueAt_y_value)
        .method("setRGBAt:y:R:G:B:A:", &PAVOImageBuffer::setRGBAt_y_R_G_B_A)
        .readonlyProperty("image", &PAVOImageBuffer::image, "N")
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"initWithWidth:height:", "+valueFrom:G:B:A:", "getColorAt:y:", "getValueAt:y:",
                      "setColorAt:y:color:", "setValueAt:y:value:", "setRGBAt:y:R:G:B:A:", "image", "width",
                      "height"});
}
