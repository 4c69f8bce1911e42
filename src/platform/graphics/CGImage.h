// Immutable images. Pixels are kept in one form (premultiplied 32-bit ARGB in
// native order, top row first, as Cairo's ARGB32); the layout an image was
// made with (bits, alpha info, byte order, colour space) is what it reports,
// and what its data provider answers.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGColorSpace.h"

#include <cstdint>
#include <memory>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

enum CGImageAlphaInfo : uint32_t {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
};

using CGBitmapInfo = uint32_t;
// Plain constants rather than an enum, so they combine with CGImageAlphaInfo.
inline constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
inline constexpr CGBitmapInfo kCGBitmapFloatComponents = 1u << 8;
inline constexpr CGBitmapInfo kCGBitmapByteOrderMask = 0x7000;
inline constexpr CGBitmapInfo kCGBitmapByteOrderDefault = 0;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Little = 1u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Big = 3u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Big = 4u << 12;

enum CGColorRenderingIntent : int32_t {
    kCGRenderingIntentDefault = 0,
    kCGRenderingIntentAbsoluteColorimetric = 1,
    kCGRenderingIntentRelativeColorimetric = 2,
    kCGRenderingIntentPerceptual = 3,
    kCGRenderingIntentSaturation = 4,
};

// Bytes an image is made from or answers with.
class CGDataProvider {
  public:
    explicit CGDataProvider(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    const std::vector<uint8_t> &bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};
using CGDataProviderRef = std::shared_ptr<const CGDataProvider>;

CGDataProviderRef CGDataProviderCreateWithData(const void *data, size_t length); // copies
CGDataProviderRef CGDataProviderCreateWithBytes(std::vector<uint8_t> bytes);
std::vector<uint8_t> CGDataProviderCopyData(const CGDataProviderRef &provider);

namespace pavo::graphics {
// Pixel layouts drawing accepts: 8 bits per component, and
//   RGB: 32 bits per pixel, alpha info one of premultiplied first/last,
//        none-skip first/last, first/last (straight alpha, images only),
//        byte order default (= big), 32Big or 32Little; or 24 bits per
//        pixel with alpha none (images only);
//   grey: 8 bits per pixel, alpha none; or 16 with alpha (premultiplied)last;
//   alpha only: 8 bits per pixel, null or any colour space.
struct PixelLayout {
    size_t bitsPerComponent = 8;
    size_t bitsPerPixel = 32;
    CGBitmapInfo bitmapInfo = kCGImageAlphaPremultipliedFirst;
    CGColorSpaceModel model = kCGColorSpaceModelRGB;
    size_t bytesPerRow = 0; // 0: width × bytes per pixel
    CGImageAlphaInfo alphaInfo() const { return CGImageAlphaInfo(bitmapInfo & kCGBitmapAlphaInfoMask); }
};
// Largest image or bitmap context: area and either side.
inline constexpr size_t kMaxImagePixels = size_t(64) << 20;
inline constexpr size_t kMaxImageSide = 16384;
bool sizeAllowed(size_t width, size_t height);
} // namespace pavo::graphics

class CGImage {
  public:
    // Takes an ARGB32 surface (premultiplied, stride any) as the pixels.
    CGImage(cairo_surface_t *surface, pavo::graphics::PixelLayout layout, CGColorSpaceRef space,
            bool shouldInterpolate);
    ~CGImage();
    CGImage(const CGImage &) = delete;
    CGImage &operator=(const CGImage &) = delete;

    size_t width() const { return width_; }
    size_t height() const { return height_; }
    const pavo::graphics::PixelLayout &layout() const { return layout_; }
    const CGColorSpaceRef &colorSpace() const { return space_; }
    bool shouldInterpolate() const { return interpolate_; }
    bool isMask() const { return mask_; }
    void setMask(bool mask) { mask_ = mask; }
    // The pixels; the surface must not be drawn into.
    cairo_surface_t *surface() const { return surface_; }

  private:
    cairo_surface_t *surface_;
    size_t width_, height_;
    pavo::graphics::PixelLayout layout_;
    CGColorSpaceRef space_;
    bool interpolate_;
    bool mask_ = false;
};
using CGImageRef = std::shared_ptr<const CGImage>;

// Null on a layout drawing does not accept, a size above the limits, a row
// length below width × bytes per pixel, or too few bytes.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, const CGColorSpaceRef &space, CGBitmapInfo bitmapInfo,
                         const CGDataProviderRef &provider, const CGFloat *decode, bool shouldInterpolate,
                         CGColorRenderingIntent intent);
// An 8-bit grey mask: sample 0 paints, 255 masks out (platform image masks).
CGImageRef CGImageMaskCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                             size_t bytesPerRow, const CGDataProviderRef &provider, const CGFloat *decode,
                             bool shouldInterpolate);
CGImageRef CGImageCreateCopy(const CGImageRef &image);
// The part of the image inside rect (in pixels, y down from the top row),
// rect made integral and clipped to the image; null when nothing is left.
CGImageRef CGImageCreateWithImageInRect(const CGImageRef &image, CGRect rect);

size_t CGImageGetWidth(const CGImageRef &image);
size_t CGImageGetHeight(const CGImageRef &image);
size_t CGImageGetBitsPerComponent(const CGImageRef &image);
size_t CGImageGetBitsPerPixel(const CGImageRef &image);
size_t CGImageGetBytesPerRow(const CGImageRef &image);
CGImageAlphaInfo CGImageGetAlphaInfo(const CGImageRef &image);
CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef &image);
CGColorSpaceRef CGImageGetColorSpace(const CGImageRef &image);
bool CGImageGetShouldInterpolate(const CGImageRef &image);
bool CGImageIsMask(const CGImageRef &image);
// The pixels in the image's reported layout, rows packed at bytesPerRow.
CGDataProviderRef CGImageGetDataProvider(const CGImageRef &image);

namespace pavo::graphics {
// An image over a copy of ARGB32 pixels (premultiplied, native order, top
// row first); null above the size limits.
CGImageRef imageFromARGB32(const uint8_t *pixels, size_t width, size_t height, size_t stride,
                           PixelLayout reported = {}, CGColorSpaceRef space = nullptr);
// An image over ARGB32 surface s, adopted (its reference is the image's).
CGImageRef imageAdopting(cairo_surface_t *s, PixelLayout reported, CGColorSpaceRef space);
// The premultiplied colour of pixel (x, y), y down from the top row, as
// 0xAARRGGBB; 0 outside the image.
uint32_t pixelAt(const CGImageRef &image, size_t x, size_t y);
} // namespace pavo::graphics
