/*
 * Builds images as stored recipes and runs them when a region is rendered. The factories for
 * bitmaps, colours and row functions end in imageWithExtent, which pairs an extent with a recipe;
 * crop, transform and clamp do the same with a recipe that holds a reference to the image they
 * came from. A call to render therefore walks back through that chain, each step asking its input
 * for the pixels it needs. A row function is kept as well, so a crop can call it band by band.
 */
#include "platform/coreimage/CIImage.h"

#include "platform/foundation/NSString.h"
#include "platform/graphics/CGAffineTransform.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(CIImage)

using pavo::coreimage::Pixels;
using pavo::coreimage::Region;

void CIImage::registerClass(pavo::objc::ClassBuilder<CIImage> &b) {
    b.classMethod("imageWithColor:", &CIImage::imageWithColor)
        .classMethod("emptyImage", &CIImage::emptyImage)
        .readonlyProperty("extent", &CIImage::extent)
        .method("imageByCroppingToRect:", &CIImage::imageByCroppingToRect)
        .method("imageByApplyingTransform:", &CIImage::imageByApplyingTransform)
        .method("imageByClampingToExtent", &CIImage::imageByClampingToExtent);
}

Ref<CIImage> CIImage::imageWithExtent(CGRect extent, pavo::coreimage::Recipe recipe, Pixels::Start start) {
    Ref<CIImage> image = alloc();
    if (CGRectIsEmpty(extent) || !recipe) {
        image->extent_ = CGRectNull;
        return image;
    }
    // A negative size is turned round, origin 10 and width -4 becoming 6 and 4, because
    // Region::covering would make a negative width of it.
    image->extent_ = CGRectIsInfinite(extent) ? CGRectInfinite : CGRectStandardize(extent);
    image->recipe_ = std::move(recipe);
    image->start_ = start;
    return image;
}

Ref<CIImage> CIImage::emptyImage() {
    return imageWithExtent(CGRectNull, nullptr);
}

Ref<CIImage> CIImage::imageWithRows(CGRect extent, RowRecipe rows) {
    if (!rows) return emptyImage();
    // The lambda copies rows before the move further down. The buffer can start unset because a
    // row function has to write every value of its band, transparent ones included.
    Ref<CIImage> image = imageWithExtent(
        extent,
        [rows](Pixels &out) {
            const int64_t y = out.region.y;
            pavo::coreimage::forEachBand(out.region.height, 8,
                                         [&](int64_t begin, int64_t end) { rows(out, y + begin, y + end); });
        },
        Pixels::Start::unset);
    if (!CGRectIsNull(image->extent_)) image->rows_ = std::move(rows);
    return image;
}

namespace {
// One row of ARGB32 as premultiplied RGBA floats; built for AVX2 too.
__attribute__((target_clones("avx2", "default"))) void toFloats(const uint32_t *__restrict row,
                                                                float *__restrict o, size_t n) {
    // Alpha is the top byte and colour is already premultiplied, so scaling is enough: 0x80400000
    // gives alpha 128/255 and red 64/255.
    for (size_t x = 0; x < n; ++x, o += 4) {
        const uint32_t p = row[x];
        o[0] = float((p >> 16) & 0xFF) / 255.0f;
        o[1] = float((p >> 8) & 0xFF) / 255.0f;
        o[2] = float(p & 0xFF) / 255.0f;
        o[3] = float(p >> 24) / 255.0f;
    }
}
} // namespace

Ref<CIImage> CIImage::imageWithCGImage(const CGImageRef &source) {
    if (!source || !source->surface()) return nullptr;
    const auto width = int64_t(source->width()), height = int64_t(source->height());
    CGImageRef kept = source; // shared and immutable: the copy the recipe reads
    Ref<CIImage> image = imageWithRows(
        CGRect{{0, 0}, {double(width), double(height)}},
        [kept, width, height](Pixels &out, int64_t y0, int64_t y1) {
            cairo_surface_t *s = kept->surface();
            const uint8_t *data = cairo_image_surface_get_data(s);
            const auto stride = size_t(cairo_image_surface_get_stride(s));
            const Region &r = out.region;
            // Columns x0 up to x1 are those shared with the bitmap. For a width of 100 and a
            // region from -10 to 40 they are 0 to 40, after 10 cleared pixels; for a region
            // starting at 200 both become 200 and nothing is read.
            const int64_t x0 = std::clamp<int64_t>(0, r.x, r.maxX()), x1 = std::clamp(width, x0, r.maxX());
            for (int64_t y = y0; y < y1; ++y) {
                float *o = out.at(r.x, y), *rowEnd = o + r.width * 4;
                if (y < 0 || y >= height) {
                    std::fill(o, rowEnd, 0.0f);
                    continue;
                }
                // Image space counts rows from the bottom; the bitmap from the top.
                const auto *row = reinterpret_cast<const uint32_t *>(data + size_t(height - 1 - y) * stride);
                o = std::fill_n(o, (x0 - r.x) * 4, 0.0f);
                toFloats(row + x0, o, size_t(x1 - x0));
                std::fill(o + (x1 - x0) * 4, rowEnd, 0.0f);
            }
        });
    // A crop or a non-identity transform makes a new image with no source_, so sourceImage() does
    // not offer a bitmap that differs from the pixels.
    image->source_ = source;
    return image;
}

Ref<CIImage> CIImage::imageWithColor(CIColor *color) {
    if (!color) return nullptr;
    float c[4] = {float(color->red()), float(color->green()), float(color->blue()), float(color->alpha())};
    pavo::coreimage::premultiply(c);
    return imageWithExtent(CGRectInfinite, [c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3]](Pixels &out) {
        for (size_t i = 0; i < out.rgba.size(); i += 4) {
            out.rgba[i] = c0;
            out.rgba[i + 1] = c1;
            out.rgba[i + 2] = c2;
            out.rgba[i + 3] = c3;
        }
    });
}

Pixels CIImage::render(const Region &region) const {
    if (!recipe_ || CGRectIsNull(extent_) || region.empty()) return Pixels(region);
    // Has to come before Region::covering, which throws on an infinite rect. There is also nothing
    // outside to clear.
    if (CGRectIsInfinite(extent_)) {
        Pixels out(region, start_);
        recipe_(out);
        return out;
    }
    // The recipe still runs on the whole region, and the rest is cleared afterwards. With a region
    // of 0 to 100 and an extent of 10 to 60, each row loses its first 10 and last 40 pixels.
    Region inside = region.intersect(Region::covering(extent_));
    if (inside.empty()) return Pixels(region);
    Pixels out(region, start_);
    recipe_(out);
    // A recipe may paint past its extent (a blur's tails are inside it, a
    // source's rows are not): what lies outside reads as transparent.
    if (inside.x == region.x && inside.y == region.y && inside.width == region.width &&
        inside.height == region.height)
        return out;
    for (int64_t y = region.y; y < region.maxY(); ++y) {
        float *row = out.at(region.x, y);
        if (y < inside.y || y >= inside.maxY()) {
            std::fill(row, row + region.width * 4, 0.0f);
            continue;
        }
        std::fill(row, row + (inside.x - region.x) * 4, 0.0f);
        std::fill(row + (inside.maxX() - region.x) * 4, row + region.width * 4, 0.0f);
    }
    return out;
}

Ref<CIImage> CIImage::imageByCroppingToRect(CGRect rect) const {
    Ref<CIImage> self(const_cast<CIImage *>(this));
    CGRect extent = CGRectIntersection(extent_, rect);
    if (CGRectIsEmpty(extent)) return emptyImage();
    // The crop keeps whole pixels, as the render does.
    if (!CGRectIsInfinite(extent)) extent = CGRectIntegral(extent);
    if (rows_ && !CGRectIsInfinite(extent)) {
        // A crop of an image made row by row is made row by row too: the rows
        // inside, cleared outside.
        const Region keep = Region::covering(extent);
        return imageWithRows(extent, [self, keep](Pixels &out, int64_t y0, int64_t y1) {
            const Region &r = out.region;
            // Splits the band at the crop's edges. With keep rows 10 to 20, band 0 to 16 gives 10
            // and 16, while band 24 to 32 gives 24 and 24, so no row is drawn.
            const int64_t in0 = std::clamp(keep.y, y0, y1), in1 = std::clamp(keep.maxY(), in0, y1);
            for (int64_t y = y0; y < y1; ++y)
                if (y < in0 || y >= in1) std::fill(out.at(r.x, y), out.at(r.x, y) + r.width * 4, 0.0f);
            if (in0 == in1) return;
            // Fills rows across the region's full width, so the columns beside the crop can only
            // be cleared after it.
            self->rows_(out, in0, in1);
            const int64_t x0 = std::clamp(keep.x, r.x, r.maxX()), x1 = std::clamp(keep.maxX(), x0, r.maxX());
            for (int64_t y = in0; y < in1; ++y) {
                float *row = out.at(r.x, y);
                std::fill(row, row + (x0 - r.x) * 4, 0.0f);
                std::fill(row + (x1 - r.x) * 4, row + r.width * 4, 0.0f);
            }
        });
    }
    // render() returns a buffer of its own that replaces out, so Start::none avoids allocating one
    // first.
    return imageWithExtent(
        extent, [self](Pixels &out) { out = self->render(out.region); }, Pixels::Start::none);
}

Ref<CIImage> CIImage::imageByApplyingTransform(CGAffineTransform t) const {
    Ref<CIImage> self(const_cast<CIImage *>(this));
    const double det = t.a * t.d - t.b * t.c;
    // Negated so that a NaN determinant is caught too. A nearly singular matrix has no usable
    // inverse: a scale of 1e-7 on both axes gives 1e-14, hence the empty image.
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return emptyImage();
    if (CGAffineTransformIsIdentity(t)) return Ref<CIImage>(const_cast<CIImage *>(this));
    CGRect extent = CGRectIsInfinite(extent_) ? CGRectInfinite : CGRectApplyAffineTransform(extent_, t);
    const CGAffineTransform inverse = CGAffineTransformInvert(t);
    return imageWithExtent(extent, [self, inverse](Pixels &out) {
        // The source pixels the region maps back onto, one pixel wider for the filter.
        CGRect back = CGRectApplyAffineTransform(out.region.rect(), inverse);
        Region need = Region::covering(back).outset(1);
        // Bounds the source buffer when shrinking. At a scale of 0.01 a region 100 wide maps back
        // to 10000 pixels, but a 200-pixel image needs at most 202.
        if (!CGRectIsInfinite(self->extent_))
            need = need.intersect(Region::covering(self->extent_).outset(1));
        Pixels src = self->render(need);
        for (int64_t y = out.region.y; y < out.region.maxY(); ++y)
            for (int64_t x = out.region.x; x < out.region.maxX(); ++x) {
                // At a scale of 2, output pixel 3 has its centre at 3.5, which maps back to 1.75
                // and blends source pixels 1 and 2 at 75% and 25%.
                CGPoint p = CGPointApplyAffineTransform({double(x) + 0.5, double(y) + 0.5}, inverse);
                src.sample(p.x, p.y, out.at(x, y));
            }
    });
}

Ref<CIImage> CIImage::imageByClampingToExtent() const {
    Ref<CIImage> self(const_cast<CIImage *>(this));
    if (CGRectIsInfinite(extent_) || CGRectIsEmpty(extent_)) return Ref<CIImage>(const_cast<CIImage *>(this));
    const Region inside = Region::covering(extent_);
    return imageWithExtent(CGRectInfinite, [self, inside](Pixels &out) {
        // Renders the whole extent however small the region asked for, so an extent over the size
        // limit throws here.
        Pixels src = self->render(inside);
        for (int64_t y = out.region.y; y < out.region.maxY(); ++y)
            for (int64_t x = out.region.x; x < out.region.maxX(); ++x) {
                // With an extent of 0 to 100, column 150 reads column 99 and column -5 reads
                // column 0.
                const float *p = src.clamped(double(x), double(y));
                std::copy(p, p + 4, out.at(x, y));
            }
    });
}

Ref<NSString> CIImage::description() const {
    char text[160];
    if (CGRectIsInfinite(extent_))
        std::snprintf(text, sizeof text, "<CIImage extent [infinite]>");
    else
        std::snprintf(text, sizeof text, "<CIImage extent [%g %g %g %g]>", extent_.origin.x, extent_.origin.y,
                      extent_.size.width, extent_.size.height);
    return NSString::fromUTF8(text);
}
