#include "platform/coreimage/CIContext.h"

#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

PAVO_OBJC_REGISTER(CIContext)

using pavo::coreimage::Pixels;
using pavo::coreimage::Region;

void CIContext::registerClass(pavo::objc::ClassBuilder<CIContext> &b) {
    b.classMethod("contextWithOptions:", &CIContext::contextWithOptions);
}

Ref<CIContext> CIContext::contextWithOptions(NSDictionary *) {
    return alloc();
}

namespace {
// Rounds half away from zero as lround does, in a form the loop over a row
// vectorises: for 0.5 <= x <= 255 the truncated x + 0.5 is lround(x) (a sum
// that rounds never lands on the next whole number); below, only the float
// just under 0.5 would round up, so it is answered apart.
uint32_t byte(float v) {
    const float x = std::clamp(v, 0.0f, 1.0f) * 255.0f;
    return x < 0.5f ? 0u : uint32_t(x + 0.5f);
}

CGImageRef fail(std::string *error, std::string message) {
    if (error) *error = std::move(message);
    return nullptr;
}
} // namespace

CGImageRef CIContext::createCGImage_fromRect(CIImage *image, CGRect rect, std::string *error) const {
    if (!image) return fail(error, "no image to render");
    if (CGRectIsNull(rect) || CGRectIsInfinite(rect) || CGRectIsEmpty(rect))
        return fail(error, "the rectangle to render is empty or infinite");
    rect = CGRectIntegral(rect);
    if (!(std::fabs(rect.origin.x) < 1e12 && std::fabs(rect.origin.y) < 1e12))
        return fail(error, "the rectangle to render is out of range");
    const auto width = size_t(rect.size.width), height = size_t(rect.size.height);
    if (!pavo::graphics::sizeAllowed(width, height))
        return fail(error, "the rectangle to render is larger than an image may be");
    try {
        const Region region = Region::covering(rect);
        Pixels px = image->render(region);
        // Written straight into the bitmap's own surface: no second copy.
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return fail(error, "the bitmap could not be made");
        }
        cairo_surface_flush(surface);
        uint8_t *data = cairo_image_surface_get_data(surface);
        const auto stride = size_t(cairo_image_surface_get_stride(surface));
        pavo::coreimage::forEachBand(int64_t(height), 8, [&](int64_t begin, int64_t end) {
            for (auto row = size_t(begin); row < size_t(end); ++row) {
                // The bitmap's top row is the region's top.
                const int64_t y = region.maxY() - 1 - int64_t(row);
                auto *out = reinterpret_cast<uint32_t *>(data + row * stride);
                const float *p = px.at(region.x, y);
                for (size_t col = 0; col < width; ++col, p += 4) {
                    uint32_t a = byte(p[3]);
                    // Rounding may not leave a colour above its alpha.
                    uint32_t r = std::min(byte(p[0]), a), g = std::min(byte(p[1]), a),
                             b = std::min(byte(p[2]), a);
                    out[col] = (a << 24) | (r << 16) | (g << 8) | b;
                }
            }
        });
        cairo_surface_mark_dirty(surface);
        CGImageRef result =
            std::make_shared<CGImage>(surface, pavo::graphics::PixelLayout{}, CGColorSpaceCreateDeviceRGB(), true);
        return result ? result : fail(error, "the bitmap could not be made");
    } catch (const pavo::coreimage::RenderError &e) {
        return fail(error, e.what());
    } catch (const std::bad_alloc &) {
        return fail(error, "not enough memory to render");
    }
}
