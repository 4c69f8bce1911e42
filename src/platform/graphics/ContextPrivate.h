// The context behind CGContextRef: a Cairo surface of the device pixels, the
// graphics state stack and the current path. Shared by the context files.
#pragma once

#include "platform/graphics/CGContext.h"
#include "platform/graphics/PixelFormats.h"

#include <cairo.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace pavo::graphics::detail {

// A bitmap context's own pixels, from calloc.
struct FreePixels {
    void operator()(uint8_t *p) const { std::free(p); }
};
using OwnedPixels = std::unique_ptr<uint8_t[], FreePixels>;

struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::shared_ptr<cairo_surface_t>;
inline SurfacePtr adoptSurface(cairo_surface_t *s) {
    return SurfacePtr(s, SurfaceDeleter{});
}

struct GState {
    CGAffineTransform ctm; // user space to the y-up pixel space
    CGColorComponents fill{kCGColorSpaceModelMonochrome, 2, {0, 1}};
    CGColorComponents stroke{kCGColorSpaceModelMonochrome, 2, {0, 1}};
    CGFloat lineWidth = 1;
    CGLineCap lineCap = kCGLineCapButt;
    CGLineJoin lineJoin = kCGLineJoinMiter;
    CGFloat miterLimit = 10;
    std::vector<double> dash;
    CGFloat dashPhase = 0;
    CGFloat alpha = 1;
    CGBlendMode blendMode = kCGBlendModeNormal;
    bool hasShadow = false;
    CGSize shadowOffset;
    CGFloat shadowBlur = 0;
    CGColorComponents shadowColor;
    bool antialias = true;
    bool allowsAntialiasing = true;
    CGInterpolationQuality interpolation = kCGInterpolationDefault;
    SurfacePtr mask; // A8 over the whole device; null: no mask clip
};

// What one painting operation draws. Coordinates on the cairo_t are device
// pixels (identity matrix); the path is already set when draw runs.
struct Content {
    // Draws the source inside the shape with the operator already set; folds
    // `alpha` in when foldsAlpha, else is called with 1.
    std::function<void(cairo_t *, double alpha)> draw;
    bool foldsAlpha = false;
    // The folded alpha scales the source colour (rather than masking the
    // drawing), which Copy and Clear need to be drawn directly.
    bool alphaInSource = false;
    // Draws the shape alone in opaque white; null: the drawing's alpha is
    // its shape.
    std::function<void(cairo_t *)> shape;
    // Sets the source without the shape; null: the drawing itself.
    std::function<void(cairo_t *)> source;
};

} // namespace pavo::graphics::detail

class CGContext {
  public:
    using GState = pavo::graphics::detail::GState;
    using SurfacePtr = pavo::graphics::detail::SurfacePtr;

    CGContext(size_t width, size_t height, pavo::graphics::PixelLayout layout, CGColorSpaceRef space,
              uint8_t *data, pavo::graphics::detail::OwnedPixels owned, bool native);
    ~CGContext();
    CGContext(const CGContext &) = delete;
    CGContext &operator=(const CGContext &) = delete;
    bool valid() const { return cr_ != nullptr; }

    size_t width() const { return width_; }
    size_t height() const { return height_; }
    const pavo::graphics::PixelLayout &layout() const { return layout_; }
    const CGColorSpaceRef &colorSpace() const { return space_; }
    uint8_t *data() const { return data_; }
    CGFloat scale() const { return scale_; }
    bool isImageContext() const { return imageContext_; }
    void makeImageContext(CGFloat scale);

    GState &state() { return state_; }
    const GState &state() const { return state_; }
    cairo_t *cr() { return cr_; }
    CGPath &path() { return path_; }

    // User space to Cairo device pixels (y down from the top row).
    CGAffineTransform userToDevice() const;
    bool userSpaceInvertible() const;
    // The context's base space (shadow offsets) to device pixels, linear part.
    CGAffineTransform baseToDevice() const;

    void save();
    void restore();
    void beginLayer();
    void endLayer();

    // Brings the surface up to date with caller writes before drawing.
    void prepare();
    // Writes pending drawing into the caller's buffer.
    void sync();
    // After the caller was handed the buffer: its writes count from now.
    void bufferHandedOut() { callerMayWrite_ = true; }
    void drawn() { pending_ = true; }

    void paint(const pavo::graphics::detail::Content &content);
    // Appends the device-space current path (or another) to cr.
    static bool appendPath(cairo_t *cr, const CGPath &path);
    void applyAntialias(cairo_t *cr) const;
    void recoverFromError();

    CGImageRef makeImage();
    // The picture, its pixels moved rather than copied; the context is spent.
    CGImageRef takeImage();
    // The picture over the context's own pixels (see pavo::graphics::shareImage).
    CGImageRef shareImage();
    bool pixelsShared() const;

  private:
    struct Layer {
        GState state;     // composited with at the end
        size_t saveDepth; // stack size after the layer's own save
    };

    cairo_surface_t *surface_ = nullptr;
    cairo_t *cr_ = nullptr;
    size_t width_, height_;
    pavo::graphics::PixelLayout layout_;
    CGColorSpaceRef space_;
    uint8_t *data_;
    pavo::graphics::detail::OwnedPixels owned_;
    bool native_;          // the surface draws straight into data_
    bool pending_ = false; // drawing not yet written to data_
    bool callerMayWrite_ = false;
    bool imageContext_ = false;
    // References to surface_ the context holds itself once an image shares
    // its pixels (0: none shared yet); more means an image or a user of its
    // pixels is still alive.
    unsigned sharedRefs_ = 0;
    CGFloat scale_ = 1;
    GState state_;
    std::vector<GState> stack_;
    std::vector<Layer> layers_;
    CGPath path_;
};

// Drawing calls on a null or failed context do nothing.
template <typename F> void withContext(const CGContextRef &c, F &&f) {
    if (c && c->valid()) f(*c);
}
