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

// One row of premultiplied floats as ARGB32.
__attribute__((target_clones("avx2", "default"))) void toBytes(const float *__restrict p,
                                                               uint32_t *__restrict out, size_t width) {
    for (size_t col = 0; col < width; ++col, p += 4) {
        uint32_t a = byte(p[3]);
        // Rounding may not leave a colour above its alpha.
        uint32_t r = std::min(byte(p[0]), a), g = std::min(byte(p[1]), a), b = std::min(byte(p[2]), a);
        out[col] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

// A bitmap for every pixel to be written. Its bytes come from the render
// buffers' pool and go back when the last holder lets the surface go: frames
// of one size (a camera feed) then reuse pages already mapped instead of
// faulting in fresh zeroed ones each frame.
cairo_surface_t *bitmap(size_t width, size_t height) {
    static const cairo_user_data_key_t kPooled{};
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(width));
    if (stride <= 0) return nullptr;
    const size_t bytes = size_t(stride) * height;
    struct Pooled {
        void *data;
        size_t bytes;
    };
    auto *pooled = new Pooled{pavo::coreimage::takeRenderBuffer(bytes), bytes};
    cairo_surface_t *surface = cairo_image_surface_create_for_data(
        static_cast<unsigned char *>(pooled->data), CAIRO_FORMAT_ARGB32, int(width), int(height), stride);
    auto give = [](void *p) {
        auto *b = static_cast<Pooled *>(p);
        pavo::coreimage::giveRenderBuffer(b->data, b->bytes);
        delete b;
    };
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &kPooled, pooled, give) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        give(pooled);
        return nullptr;
    }
    return surface;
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
        // An image made row by row is made band by band into the bitmap, each
        // band's floats still in cache when they become bytes; others whole.
        const bool byRows = bool(image->rowRecipe());
        Pixels px = byRows ? Pixels(Region{}, Pixels::Start::none) : image->render(region);
        // Written straight into the bitmap's own surface: no second copy.
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owned(bitmap(width, height),
                                                                                 cairo_surface_destroy);
        if (!owned) return fail(error, "the bitmap could not be made");
        cairo_surface_t *surface = owned.get(); // a band may still fail: let go of it then
        uint8_t *data = cairo_image_surface_get_data(surface);
        const auto stride = size_t(cairo_image_surface_get_stride(surface));
        pavo::coreimage::forEachBand(int64_t(height), 8, [&](int64_t begin, int64_t end) {
            constexpr int64_t kRows = 8;
            for (int64_t first = begin; first < end; first += kRows) {
                const int64_t last = std::min(end, first + kRows);
                // Bitmap rows first..last-1 are image rows top-down from the region's top.
                const int64_t yLow = region.maxY() - last, yHigh = region.maxY() - first;
                Pixels band(Region{}, Pixels::Start::none);
                if (byRows) {
                    band = Pixels(Region{region.x, yLow, region.width, yHigh - yLow}, Pixels::Start::unset);
                    image->rowRecipe()(band, yLow, yHigh);
                }
                const Pixels &src = byRows ? band : px;
                for (auto row = size_t(first); row < size_t(last); ++row)
                    toBytes(src.at(region.x, region.maxY() - 1 - int64_t(row)),
                            reinterpret_cast<uint32_t *>(data + row * stride), width);
            }
        });
        cairo_surface_mark_dirty(surface);
        owned.release();
        CGImageRef result = std::make_shared<CGImage>(surface, pavo::graphics::PixelLayout{},
                                                      CGColorSpaceCreateDeviceRGB(), true);
        return result ? result : fail(error, "the bitmap could not be made");
    } catch (const pavo::coreimage::RenderError &e) {
        return fail(error, e.what());
    } catch (const std::bad_alloc &) {
        return fail(error, "not enough memory to render");
    }
}
