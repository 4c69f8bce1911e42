/*
 * Makes images whose pixels live in a Cairo ARGB32 surface, and reads them back. Provider bytes
 * are checked against size, layout and length before importPixels converts them into a new
 * surface; CGImageGetDataProvider goes the other way, rebuilding bytes in the layout the image
 * reports. Masks bypass that conversion and use only the alpha byte. Code that fills a surface
 * directly flushes it first and marks it dirty afterwards, as Cairo requires.
 */
#include "platform/graphics/CGImage.h"

#include "platform/graphics/CGRectFunctions.h"
#include "platform/graphics/PixelFormats.h"

#include <cairo.h>
#include <cmath>
#include <cstring>

namespace pavo::graphics {
// The sides are tested before the area, so the product cannot overflow. 16384 × 4096 is exactly
// 67108864 pixels and passes; one more row is refused.
bool sizeAllowed(size_t width, size_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

namespace {
// A fresh ARGB32 surface, or null when Cairo cannot make one.
cairo_surface_t *newSurface(size_t width, size_t height) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    // Cairo reports failure through an error surface, not a null pointer, so the status has to be
    // tested before the data is touched.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

// A fresh surface holding width × height ARGB32 pixels copied from rows
// stride bytes apart, or null.
cairo_surface_t *surfaceFromRows(const uint8_t *rows, size_t stride, size_t width, size_t height) {
    cairo_surface_t *s = newSurface(width, height);
    if (!s) return nullptr;
    cairo_surface_flush(s);
    uint8_t *dst = cairo_image_surface_get_data(s);
    size_t dstStride = size_t(cairo_image_surface_get_stride(s));
    // Rows are copied one at a time because the two strides may differ. Only width * 4 bytes are
    // read from each, so the source needs no padding after its last row.
    for (size_t y = 0; y < height; ++y)
        std::memcpy(dst + y * dstStride, rows + y * stride, width * 4);
    cairo_surface_mark_dirty(s);
    return s;
}

size_t tightRow(const PixelLayout &layout, size_t width) {
    return width * bytesPerPixel(layout);
}

// Whether size bytes hold height rows of bytesPerRow, the last one only its row bytes.
bool enoughBytes(size_t size, size_t bytesPerRow, size_t height, size_t row) {
    // Dividing avoids the overflow that bytesPerRow * height could hit, and the first test keeps
    // size - row from wrapping. With rows of 8 bytes spaced 10 apart and height 3, 28 bytes
    // suffice: (28 - 8) / 2 is 10. With 27 the result is 9 and the check fails. A single row
    // returns early, before a division by zero.
    if (size < row) return false;
    return height <= 1 || bytesPerRow <= (size - row) / (height - 1);
}
} // namespace

CGImageRef imageFromARGB32(const uint8_t *pixels, size_t width, size_t height, size_t stride,
                           PixelLayout reported, CGColorSpaceRef space) {
    if (!pixels || !sizeAllowed(width, height) || stride < width * 4) return nullptr;
    cairo_surface_t *s = surfaceFromRows(pixels, stride, width, height);
    if (!s) return nullptr;
    return imageAdopting(s, reported, std::move(space));
}

CGImageRef imageAdopting(cairo_surface_t *s, PixelLayout reported, CGColorSpaceRef space) {
    // Without a given space, one is chosen from the reported layout: device grey for monochrome,
    // none for alpha only, as it holds no colour, and device RGB otherwise.
    if (!space)
        space = reported.model == kCGColorSpaceModelMonochrome ? CGColorSpaceCreateDeviceGray()
                : reported.alphaInfo() == kCGImageAlphaOnly    ? nullptr
                                                               : CGColorSpaceCreateDeviceRGB();
    return std::make_shared<CGImage>(s, reported, space, true);
}

uint32_t pixelAt(const CGImageRef &image, size_t x, size_t y) {
    if (!image || x >= image->width() || y >= image->height()) return 0;
    cairo_surface_t *s = image->surface();
    // The stride counts bytes, so the row is found through a byte pointer before being read as
    // 32-bit pixels.
    const uint8_t *row = cairo_image_surface_get_data(s) + y * size_t(cairo_image_surface_get_stride(s));
    return reinterpret_cast<const uint32_t *>(row)[x];
}
} // namespace pavo::graphics

using namespace pavo::graphics;

// Width and height are read from the surface itself, so they cannot disagree with the pixels. The
// caller's surface reference is taken over without adding one.
CGImage::CGImage(cairo_surface_t *surface, PixelLayout layout, CGColorSpaceRef space, bool shouldInterpolate)
    : surface_(surface), width_(size_t(cairo_image_surface_get_width(surface))),
      height_(size_t(cairo_image_surface_get_height(surface))), layout_(layout), space_(std::move(space)),
      interpolate_(shouldInterpolate) {
    // Resolves the 0 placeholder, since CGImageGetDataProvider sizes its buffer from this value:
    // 10 pixels of 32 bits give 40.
    if (layout_.bytesPerRow == 0) layout_.bytesPerRow = tightRow(layout_, width_);
}

CGImage::~CGImage() {
    // Drops the one reference taken over by the constructor; copying is deleted because a second
    // owner would release it again.
    cairo_surface_destroy(surface_);
}

CGDataProviderRef CGDataProviderCreateWithData(const void *data, size_t length) {
    // Null with length 0 is accepted and gives an empty provider.
    if (!data && length) return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    return std::make_shared<CGDataProvider>(std::vector<uint8_t>(p, p + length));
}

CGDataProviderRef CGDataProviderCreateWithBytes(std::vector<uint8_t> bytes) {
    return std::make_shared<CGDataProvider>(std::move(bytes));
}

std::vector<uint8_t> CGDataProviderCopyData(const CGDataProviderRef &provider) {
    return provider ? provider->bytes() : std::vector<uint8_t>{};
}

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, const CGColorSpaceRef &space, CGBitmapInfo bitmapInfo,
                         const CGDataProviderRef &provider, const CGFloat *, bool shouldInterpolate,
                         CGColorRenderingIntent) {
    PixelLayout layout{bitsPerComponent, bitsPerPixel, bitmapInfo, kCGColorSpaceModelUnknown, bytesPerRow};
    if (!provider || !sizeAllowed(width, height) || !checkLayout(layout, space, LayoutUse::Image))
        return nullptr;
    size_t row = tightRow(layout, width);
    if (bytesPerRow < row) return nullptr;
    // The last row needs only its pixels, not the padding after them.
    if (!enoughBytes(provider->bytes().size(), bytesPerRow, height, row)) return nullptr;
    cairo_surface_t *s = newSurface(width, height);
    if (!s) return nullptr;
    cairo_surface_flush(s);
    // The surface has its own stride, while layout keeps the caller's bytesPerRow for later
    // reporting.
    importPixels(provider->bytes().data(), bytesPerRow, layout, cairo_image_surface_get_data(s),
                 size_t(cairo_image_surface_get_stride(s)), width, height);
    cairo_surface_mark_dirty(s);
    // An alpha-only image reports no colour space, even if the caller passed one.
    return std::make_shared<CGImage>(s, layout, layout.alphaInfo() == kCGImageAlphaOnly ? nullptr : space,
                                     shouldInterpolate);
}

CGImageRef CGImageMaskCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                             size_t bytesPerRow, const CGDataProviderRef &provider, const CGFloat *,
                             bool shouldInterpolate) {
    if (!provider || bitsPerComponent != 8 || bitsPerPixel != 8 || !sizeAllowed(width, height) ||
        bytesPerRow < width)
        return nullptr;
    // A mask sample is one byte, so the shortest row is width bytes.
    if (!enoughBytes(provider->bytes().size(), bytesPerRow, height, width)) return nullptr;
    cairo_surface_t *s = newSurface(width, height);
    if (!s) return nullptr;
    cairo_surface_flush(s);
    uint8_t *dst = cairo_image_surface_get_data(s);
    size_t stride = size_t(cairo_image_surface_get_stride(s));
    // Kept as alpha: sample 0 paints fully, 255 not at all.
    for (size_t y = 0; y < height; ++y) {
        const uint8_t *src = provider->bytes().data() + y * bytesPerRow;
        uint32_t *d = reinterpret_cast<uint32_t *>(dst + y * stride);
        // Sample 64 becomes alpha 191, stored as 0xBF000000. The colour bytes stay zero, which is
        // valid premultiplied black.
        for (size_t x = 0; x < width; ++x)
            d[x] = uint32_t(255 - src[x]) << 24;
    }
    cairo_surface_mark_dirty(s);
    PixelLayout layout{8, 8, kCGImageAlphaNone, kCGColorSpaceModelUnknown, bytesPerRow};
    auto image = std::make_shared<CGImage>(s, layout, nullptr, shouldInterpolate);
    // Has to happen here, while the pointer is still non-const; the returned CGImageRef gives only
    // const access.
    image->setMask(true);
    return image;
}

CGImageRef CGImageCreateCopy(const CGImageRef &image) {
    return image; // immutable: the copy is the image
}

CGImageRef CGImageCreateWithImageInRect(const CGImageRef &image, CGRect rect) {
    if (!image) return nullptr;
    CGRect bounds = {{0, 0}, {CGFloat(image->width()), CGFloat(image->height())}};
    CGRect r = CGRectIntersection(CGRectIntegral(rect), bounds);
    // Past this point the rectangle lies within the image and is not empty, so the casts to size_t
    // and the pointer arithmetic below stay in range.
    if (CGRectIsNull(r) || CGRectIsEmpty(r)) return nullptr;
    size_t x = size_t(r.origin.x), y = size_t(r.origin.y), w = size_t(r.size.width),
           h = size_t(r.size.height);
    cairo_surface_t *src = image->surface();
    size_t stride = size_t(cairo_image_surface_get_stride(src));
    // Points at the crop's top left pixel. With stride 400, x 2 and y 3 that is byte 1208;
    // surfaceFromRows then steps by the source stride but copies only w pixels per row.
    const uint8_t *start = cairo_image_surface_get_data(src) + y * stride + x * 4;
    cairo_surface_t *s = surfaceFromRows(start, stride, w, h);
    if (!s) return nullptr;
    // The crop owns its pixels but inherits the reported layout, including bytesPerRow: cutting 10
    // pixels from a row of 400 bytes still reports 400.
    auto out = std::make_shared<CGImage>(s, image->layout(), image->colorSpace(), image->shouldInterpolate());
    out->setMask(image->isMask());
    return out;
}

// This getter and those below accept a null image and answer zero, false, null or no alpha.
size_t CGImageGetWidth(const CGImageRef &image) {
    return image ? image->width() : 0;
}
size_t CGImageGetHeight(const CGImageRef &image) {
    return image ? image->height() : 0;
}
size_t CGImageGetBitsPerComponent(const CGImageRef &image) {
    return image ? image->layout().bitsPerComponent : 0;
}
size_t CGImageGetBitsPerPixel(const CGImageRef &image) {
    return image ? image->layout().bitsPerPixel : 0;
}
size_t CGImageGetBytesPerRow(const CGImageRef &image) {
    // The row length of the reported layout, which can differ from the surface's stride.
    return image ? image->layout().bytesPerRow : 0;
}
CGImageAlphaInfo CGImageGetAlphaInfo(const CGImageRef &image) {
    return image ? image->layout().alphaInfo() : kCGImageAlphaNone;
}
CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef &image) {
    return image ? image->layout().bitmapInfo : 0;
}
CGColorSpaceRef CGImageGetColorSpace(const CGImageRef &image) {
    return image ? image->colorSpace() : nullptr;
}
bool CGImageGetShouldInterpolate(const CGImageRef &image) {
    return image && image->shouldInterpolate();
}
bool CGImageIsMask(const CGImageRef &image) {
    return image && image->isMask();
}

CGDataProviderRef CGImageGetDataProvider(const CGImageRef &image) {
    if (!image) return nullptr;
    const PixelLayout &layout = image->layout();
    size_t w = image->width(), h = image->height(), bpr = layout.bytesPerRow;
    // The vector starts zeroed, so row padding that is not written reads as zero.
    std::vector<uint8_t> bytes(bpr * h);
    cairo_surface_t *s = image->surface();
    const uint8_t *src = cairo_image_surface_get_data(s);
    size_t stride = size_t(cairo_image_surface_get_stride(s));
    // Undoes the inversion made in CGImageMaskCreate: alpha 191 becomes sample 64 again, so mask
    // samples survive the round trip exactly.
    if (image->isMask()) {
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                bytes[y * bpr + x] =
                    uint8_t(255 - (reinterpret_cast<const uint32_t *>(src + y * stride)[x] >> 24));
    } else {
        exportPixels(src, stride, layout, bytes.data(), bpr, w, h);
    }
    return CGDataProviderCreateWithBytes(std::move(bytes));
}
