// Core Image's image: an immutable recipe for pixels over an extent in image
// space (pixels, y up, origin at the bottom left). Sources are bitmaps copied
// in (a CGImage), constant colours and generators, whose extent may be
// infinite; filters make new images from their inputs without drawing
// anything. Pixels come into being only when a CIContext renders a finite
// rectangle, on whatever thread it runs.
#pragma once

#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIPixels.h"
#include "platform/graphics/CGImage.h"
#include "platform/objc/NSObject.h"

class CIImage : public NSObject {
    PAVO_OBJC_CLASS(CIImage, NSObject)
  public:
    CIImage() = default;
    static void registerClass(pavo::objc::ClassBuilder<CIImage> &b);

    // The bitmap's pixels over (0, 0, width, height); nil for no image.
    static Ref<CIImage> imageWithCGImage(const CGImageRef &image);
    // The colour everywhere (an infinite extent).
    static Ref<CIImage> imageWithColor(CIColor *color);
    static Ref<CIImage> emptyImage();
    // An image whose recipe fills any region asked for; what falls outside
    // the extent is cleared after it runs.
    // `start` says what the recipe needs of its buffer: cleared (the
    // default), unset when it writes every value, none when it replaces it.
    static Ref<CIImage> imageWithExtent(CGRect extent, pavo::coreimage::Recipe recipe,
                                        pavo::coreimage::Pixels::Start start = pavo::coreimage::Pixels::Start::cleared);

    // Images made row by row (sources, and colour filters over them) also
    // fill any band of rows of a region: every pixel of rows y0 ≤ y < y1 of
    // out.region, transparent outside the extent. Chains of them then run
    // band by band in one pass while the band is in cache.
    using RowRecipe = std::function<void(pavo::coreimage::Pixels &out, int64_t y0, int64_t y1)>;
    static Ref<CIImage> imageWithRows(CGRect extent, RowRecipe rows);
    // Empty unless the image is made row by row.
    const RowRecipe &rowRecipe() const { return rows_; }

    // Null for the empty image; CGRectInfinite for generators.
    CGRect extent() const { return extent_; }
    Ref<CIImage> imageByCroppingToRect(CGRect rect) const;
    Ref<CIImage> imageByApplyingTransform(CGAffineTransform transform) const;
    Ref<CIImage> imageByClampingToExtent() const;

    // The region's pixels; raises nothing, but a step over the size limit
    // throws pavo::coreimage::RenderError, which CIContext turns into nil.
    pavo::coreimage::Pixels render(const pavo::coreimage::Region &region) const;
    // The source bitmap when the image is one, unchanged (for renders that
    // copy it straight back).
    const CGImageRef &sourceImage() const { return source_; }

    Ref<NSString> description() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<CIImage *>(this)); }

  private:
    CGRect extent_{};
    pavo::coreimage::Recipe recipe_; // empty for the empty image
    pavo::coreimage::Pixels::Start start_ = pavo::coreimage::Pixels::Start::cleared;
    RowRecipe rows_;
    CGImageRef source_;
};
