#include "platform/coreimage/CIContext.h"

#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <cmath>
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
uint32_t byte(float v) {
    return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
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
        std::vector<uint8_t> argb(width * height * 4);
        for (size_t row = 0; row < height; ++row) {
            // The bitmap's top row is the region's top.
            const int64_t y = region.maxY() - 1 - int64_t(row);
            auto *out = reinterpret_cast<uint32_t *>(argb.data() + row * width * 4);
            for (size_t col = 0; col < width; ++col) {
                const float *p = px.at(region.x + int64_t(col), y);
                uint32_t a = byte(p[3]);
                // Rounding may not leave a colour above its alpha.
                uint32_t r = std::min(byte(p[0]), a), g = std::min(byte(p[1]), a),
                         b = std::min(byte(p[2]), a);
                out[col] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
        CGImageRef result = pavo::graphics::imageFromARGB32(argb.data(), width, height, width * 4);
        return result ? result : fail(error, "the bitmap could not be made");
    } catch (const pavo::coreimage::RenderError &e) {
        return fail(error, e.what());
    } catch (const std::bad_alloc &) {
        return fail(error, "not enough memory to render");
    }
}
