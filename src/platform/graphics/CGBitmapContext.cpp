/*
 * Creates pixel-backed drawing contexts, reports their properties and turns their pixels into
 * images. Creation gathers the caller's parameters into a layout, checks it, takes or allocates
 * the buffer and decides whether Cairo can draw straight into it. An image comes from converting
 * the surface, giving it away or sharing it; the last two fall back to converting when their
 * conditions fail. Each route runs prepare, then sync, then a Cairo flush, so the caller's writes
 * are taken in before finished drawing is exported over the same buffer.
 */
#include "platform/graphics/CGBitmapContext.h"

#include "platform/graphics/CGImage.h"
#include "platform/graphics/ContextPrivate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

using namespace pavo::graphics;

namespace {
CGContextRef makeContext(void *data, size_t width, size_t height, PixelLayout layout,
                         const CGColorSpaceRef &space) {
    if (!sizeAllowed(width, height) || !checkLayout(layout, space, LayoutUse::Context)) return nullptr;
    size_t row = width * bytesPerPixel(layout);
    // At 4 bytes per pixel a width of 100 needs 400 bytes: 0 becomes 400, 400 or more is kept, 399
    // is refused.
    if (layout.bytesPerRow == 0) layout.bytesPerRow = row;
    if (layout.bytesPerRow < row) return nullptr;
    pavo::graphics::detail::OwnedPixels owned;
    if (!data) {
        // Our own buffer: refuse row lengths that would make it unreasonably large.
        if (layout.bytesPerRow > row + 4096 || layout.bytesPerRow > SIZE_MAX / height) return nullptr;
        // calloc: a large block comes zeroed from the system, so it is not cleared twice.
        owned.reset(static_cast<uint8_t *>(std::calloc(layout.bytesPerRow * height, 1)));
        if (!owned) return nullptr;
        // owned holds the block and data only points at it; moving owned into the context later
        // does not move the block, so data stays right.
        data = owned.get();
    }
    // Cairo can use the buffer in place only if pixels already have its ARGB32 form and both the
    // start and each row are aligned to 32-bit words. Otherwise the context draws on a separate
    // surface and copies.
    bool native = isNativeARGB32(layout) && layout.bytesPerRow % 4 == 0 &&
                  reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) == 0;
    auto c = std::make_shared<CGContext>(width, height, layout, space, static_cast<uint8_t *>(data),
                                         std::move(owned), native);
    // The constructor cannot return a failure, so a surface or drawing state that Cairo refused
    // shows up here.
    return c->valid() ? c : nullptr;
}
} // namespace

CGContextRef CGBitmapContextCreate(void *data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, const CGColorSpaceRef &space,
                                   CGBitmapInfo bitmapInfo) {
    size_t bpp = 0;
    CGImageAlphaInfo info = CGImageAlphaInfo(bitmapInfo & kCGBitmapAlphaInfoMask);
    // Alpha-only is tested before the space, so it takes one component whatever the space is. Grey
    // also takes one, and the rest take four: 8 bits per component give 32 bits per pixel.
    if (info == kCGImageAlphaOnly)
        bpp = bitsPerComponent;
    else if (CGColorSpaceGetModel(space) == kCGColorSpaceModelMonochrome)
        bpp = bitsPerComponent;
    else
        bpp = bitsPerComponent * 4;
    PixelLayout layout{bitsPerComponent, bpp, bitmapInfo, kCGColorSpaceModelUnknown, bytesPerRow};
    return makeContext(data, width, height, layout, space);
}

CGImageRef CGBitmapContextCreateImage(const CGContextRef &c) {
    if (!c || !c->valid()) return nullptr;
    return c->makeImage();
}

CGImageRef CGContext::makeImage() {
    // Open transparency layers are not part of the picture yet.
    prepare();
    sync();
    cairo_surface_flush(surface_);
    const uint8_t *src = cairo_image_surface_get_data(surface_);
    size_t stride = size_t(cairo_image_surface_get_stride(surface_));
    if (cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_ARGB32)
        return imageFromARGB32(src, width_, height_, stride, layout_, space_);
    // Opaque surfaces leave the top byte undefined: make it opaque.
    std::vector<uint8_t> pixels(width_ * height_ * 4);
    for (size_t y = 0; y < height_; ++y) {
        const uint32_t *s = reinterpret_cast<const uint32_t *>(src + y * stride);
        uint32_t *d = reinterpret_cast<uint32_t *>(pixels.data() + y * width_ * 4);
        // A pixel 0x00112233 becomes 0xFF112233. Source rows step by stride, while the copy is
        // packed at four bytes per pixel.
        for (size_t x = 0; x < width_; ++x)
            d[x] = s[x] | 0xFF000000u;
    }
    return imageFromARGB32(pixels.data(), width_, height_, width_ * 4, layout_, space_);
}

// Gives the surface and its pixels to the image without a copy. This needs a buffer the context
// owns, drawn in place, with no layer open. Afterwards cr_, surface_ and data_ are null, so the
// context can no longer draw.
CGImageRef CGContext::takeImage() {
    if (!owned_ || !native_ || !layers_.empty() || !cr_ ||
        cairo_image_surface_get_format(surface_) != CAIRO_FORMAT_ARGB32)
        return makeImage();
    prepare();
    sync();
    cairo_surface_flush(surface_);
    static const cairo_user_data_key_t kPixels{};
    // Ownership moves only once Cairo has accepted the free callback: on failure owned_ still
    // holds the pixels, and on success release keeps them from being freed twice.
    if (cairo_surface_set_user_data(surface_, &kPixels, owned_.get(), [](void *p) { std::free(p); }) !=
        CAIRO_STATUS_SUCCESS)
        return makeImage();
    owned_.release();
    // cr_ holds its own reference to the surface, so it goes before the surface is passed on.
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_t *s = std::exchange(surface_, nullptr);
    data_ = nullptr;
    return imageAdopting(s, layout_, space_);
}

// Makes an image over the live surface without a copy, while the context keeps the same surface
// for drawing. pixelsShared lets a caller find out whether others still hold it.
CGImageRef CGContext::shareImage() {
    if (!native_ || !layers_.empty() || !cr_ ||
        cairo_image_surface_get_format(surface_) != CAIRO_FORMAT_ARGB32)
        return makeImage();
    // On the first call the pixels pass from owned_ to the surface. On later calls owned_ is empty
    // and a nonzero sharedRefs_ shows that this has already happened.
    if (owned_) {
        // The surface owns the pixels from now on, so they live as long as the last image over them.
        static const cairo_user_data_key_t kPixels{};
        if (cairo_surface_set_user_data(surface_, &kPixels, owned_.get(), [](void *p) { std::free(p); }) !=
            CAIRO_STATUS_SUCCESS)
            return makeImage();
        owned_.release();
    } else if (!sharedRefs_) {
        return makeImage(); // a caller's buffer, which the caller may change
    }
    prepare();
    sync();
    cairo_surface_flush(surface_);
    // The count is read before the image's reference is added: 2 here becomes 3 on the next line,
    // which pixelsShared sees as above the baseline.
    sharedRefs_ = cairo_surface_get_reference_count(surface_);
    return imageAdopting(cairo_surface_reference(surface_), layout_, space_);
}

bool CGContext::pixelsShared() const {
    return sharedRefs_ && surface_ && cairo_surface_get_reference_count(surface_) > sharedRefs_;
}

namespace pavo::graphics {
CGImageRef shareImage(const CGContextRef &context) {
    if (!context || !context->valid()) return nullptr;
    return context->shareImage();
}

bool pixelsShared(const CGContextRef &context) {
    return context && context->pixelsShared();
}

// Consumes the caller's reference when it is the sole one. With other holders the context must
// stay usable, so the image is converted from it and the reference is kept.
CGImageRef takeImage(CGContextRef &context) {
    if (!context || !context->valid()) return nullptr;
    if (context.use_count() != 1) return context->makeImage();
    CGImageRef image = context->takeImage();
    context.reset();
    return image;
}
} // namespace pavo::graphics

void *CGBitmapContextGetData(const CGContextRef &c) {
    if (!c || !c->valid()) return nullptr;
    // Finished drawing must reach the buffer before the caller sees it; the second call then
    // records that the buffer may change from outside.
    c->sync();
    c->bufferHandedOut();
    return c->data();
}
size_t CGBitmapContextGetWidth(const CGContextRef &c) {
    return c && c->valid() ? c->width() : 0;
}
size_t CGBitmapContextGetHeight(const CGContextRef &c) {
    return c && c->valid() ? c->height() : 0;
}
size_t CGBitmapContextGetBytesPerRow(const CGContextRef &c) {
    return c && c->valid() ? c->layout().bytesPerRow : 0;
}
size_t CGBitmapContextGetBitsPerComponent(const CGContextRef &c) {
    return c && c->valid() ? c->layout().bitsPerComponent : 0;
}
size_t CGBitmapContextGetBitsPerPixel(const CGContextRef &c) {
    return c && c->valid() ? c->layout().bitsPerPixel : 0;
}
CGImageAlphaInfo CGBitmapContextGetAlphaInfo(const CGContextRef &c) {
    return c && c->valid() ? c->layout().alphaInfo() : kCGImageAlphaNone;
}
CGBitmapInfo CGBitmapContextGetBitmapInfo(const CGContextRef &c) {
    return c && c->valid() ? c->layout().bitmapInfo : 0;
}
CGColorSpaceRef CGBitmapContextGetColorSpace(const CGContextRef &c) {
    return c && c->valid() ? c->colorSpace() : nullptr;
}

namespace pavo::graphics {
CGContextRef createImageContext(CGSize size, bool opaque, CGFloat scale) {
    // The negated comparisons also reject NaN, which fails every ordered comparison.
    if (!(scale > 0) || !std::isfinite(scale) || !(size.width > 0) || !(size.height > 0)) return nullptr;
    // The small subtraction absorbs rounding noise: 33.0000000005 gives 33 pixels, while 33.2
    // still gives 34.
    double w = std::ceil(size.width * scale - 1e-9), h = std::ceil(size.height * scale - 1e-9);
    // Checked while still a double, because casting an out-of-range double to size_t is undefined.
    if (!(w <= double(kMaxImageSide)) || !(h <= double(kMaxImageSide))) return nullptr;
    CGBitmapInfo info =
        (opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst) | kCGBitmapByteOrder32Little;
    CGContextRef c =
        CGBitmapContextCreate(nullptr, size_t(w), size_t(h), 8, 0, CGColorSpaceCreateDeviceRGB(), info);
    if (c) c->makeImageContext(scale);
    return c;
}
} // namespace pavo::graphics
