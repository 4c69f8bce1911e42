// Compositing: CGContext::paint applies the state's alpha, blend mode,
// shadow and mask clip to one drawing operation.
#include "platform/graphics/ContextPrivate.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace pavo::graphics;
using pavo::graphics::detail::Content;
using pavo::graphics::detail::GState;

namespace {
struct IRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

IRect intersect(IRect a, IRect b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

IRect outset(IRect r, int d) {
    return {r.x - d, r.y - d, r.w + 2 * d, r.h + 2 * d};
}

IRect clipExtents(cairo_t *cr) {
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    auto clampInt = [](double v) { return int(std::clamp(v, -1e8, 1e8)); };
    int ix = clampInt(std::floor(x0)), iy = clampInt(std::floor(y0));
    return {ix, iy, clampInt(std::ceil(x1)) - ix, clampInt(std::ceil(y1)) - iy};
}

cairo_operator_t operatorOf(CGBlendMode mode) {
    switch (mode) {
    case kCGBlendModeMultiply: return CAIRO_OPERATOR_MULTIPLY;
    case kCGBlendModeScreen: return CAIRO_OPERATOR_SCREEN;
    case kCGBlendModeOverlay: return CAIRO_OPERATOR_OVERLAY;
    case kCGBlendModeDarken: return CAIRO_OPERATOR_DARKEN;
    case kCGBlendModeLighten: return CAIRO_OPERATOR_LIGHTEN;
    case kCGBlendModeColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case kCGBlendModeColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case kCGBlendModeSoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case kCGBlendModeHardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case kCGBlendModeDifference: return CAIRO_OPERATOR_DIFFERENCE;
    case kCGBlendModeExclusion: return CAIRO_OPERATOR_EXCLUSION;
    case kCGBlendModeHue: return CAIRO_OPERATOR_HSL_HUE;
    case kCGBlendModeSaturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case kCGBlendModeColor: return CAIRO_OPERATOR_HSL_COLOR;
    case kCGBlendModeLuminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case kCGBlendModeClear: return CAIRO_OPERATOR_CLEAR;
    case kCGBlendModeCopy: return CAIRO_OPERATOR_SOURCE;
    case kCGBlendModeSourceIn: return CAIRO_OPERATOR_IN;
    case kCGBlendModeSourceOut: return CAIRO_OPERATOR_OUT;
    case kCGBlendModeSourceAtop: return CAIRO_OPERATOR_ATOP;
    case kCGBlendModeDestinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case kCGBlendModeDestinationIn: return CAIRO_OPERATOR_DEST_IN;
    case kCGBlendModeDestinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case kCGBlendModeDestinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case kCGBlendModeXOR: return CAIRO_OPERATOR_XOR;
    case kCGBlendModePlusLighter: return CAIRO_OPERATOR_ADD;
    default: return CAIRO_OPERATOR_OVER;
    }
}

// Modes whose result outside the shape is not the destination under Cairo's
// rules; they are composited as lerp(destination, mode(source, destination),
// shape) instead.
bool needsShapeLerp(CGBlendMode mode) {
    switch (mode) {
    case kCGBlendModeClear:
    case kCGBlendModeCopy:
    case kCGBlendModeSourceIn:
    case kCGBlendModeSourceOut:
    case kCGBlendModeDestinationIn:
    case kCGBlendModeDestinationAtop:
    case kCGBlendModePlusDarker: return true;
    default: return false;
    }
}

cairo_surface_t *imageSurface(cairo_format_t format, IRect r) {
    cairo_surface_t *s = cairo_image_surface_create(format, r.w, r.h);
    cairo_surface_set_device_offset(s, -r.x, -r.y);
    return s;
}

// Three box blurs approximate a Gaussian of sigma over the alpha of src.
void blurAlpha(cairo_surface_t *s, double sigma) {
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    uint8_t *data = cairo_image_surface_get_data(s);
    if (sigma < 0.5 || w == 0 || h == 0) return;
    int r = std::max(1, int(std::lround(std::sqrt(12 * sigma * sigma / 3 + 1) / 2)));
    std::vector<uint8_t> tmp(std::max(w, h));
    auto pass = [&](uint8_t *line, int n, int step) {
        for (int i = 0; i < n; ++i)
            tmp[i] = line[i * step];
        int sum = 0, window = 2 * r + 1;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < n) ? tmp[i] : 0;
        for (int i = 0; i < n; ++i) {
            line[i * step] = uint8_t((sum + window / 2) / window);
            int out = i - r, in = i + r + 1;
            sum += (in < n ? tmp[in] : 0) - (out >= 0 ? tmp[out] : 0);
        }
    };
    for (int k = 0; k < 3; ++k) {
        for (int y = 0; y < h; ++y)
            pass(data + y * stride, w, 1);
        for (int x = 0; x < w; ++x)
            pass(data + x, h, stride);
    }
    cairo_surface_mark_dirty(s);
}

// Paints pattern with op and alpha through the state's mask clip.
void composite(cairo_t *cr, cairo_pattern_t *pattern, cairo_operator_t op, double alpha,
               cairo_surface_t *mask) {
    cairo_set_operator(cr, op);
    if (!mask) {
        cairo_set_source(cr, pattern);
        cairo_paint_with_alpha(cr, alpha);
    } else if (alpha >= 1) {
        cairo_set_source(cr, pattern);
        cairo_mask_surface(cr, mask, 0, 0);
    } else {
        cairo_push_group(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source(cr, pattern);
        cairo_paint_with_alpha(cr, alpha);
        cairo_pop_group_to_source(cr);
        cairo_mask_surface(cr, mask, 0, 0);
    }
}

// Plus darker: 1 - ((1 - s) + (1 - d)) per channel, alpha as plus lighter.
void plusDarker(cairo_surface_t *dst, cairo_surface_t *src) {
    cairo_surface_flush(dst);
    cairo_surface_flush(src);
    int w = cairo_image_surface_get_width(dst), h = cairo_image_surface_get_height(dst);
    int ds = cairo_image_surface_get_stride(dst), ss = cairo_image_surface_get_stride(src);
    uint8_t *dd = cairo_image_surface_get_data(dst), *sd = cairo_image_surface_get_data(src);
    for (int y = 0; y < h; ++y) {
        auto *d = reinterpret_cast<uint32_t *>(dd + y * ds);
        auto *s = reinterpret_cast<const uint32_t *>(sd + y * ss);
        for (int x = 0; x < w; ++x) {
            int sa = s[x] >> 24, da = d[x] >> 24;
            int ra = std::min(255, sa + da);
            uint32_t out = uint32_t(ra) << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                int sc = (s[x] >> shift) & 0xFF, dc = (d[x] >> shift) & 0xFF;
                int rc = std::clamp(ra - ((sa - sc) + (da - dc)), 0, ra);
                out |= uint32_t(rc) << shift;
            }
            d[x] = out;
        }
    }
    cairo_surface_mark_dirty(dst);
}
} // namespace

void CGContext::paint(const Content &content) {
    if (!valid()) return;
    prepare();
    const GState &s = state_;
    cairo_t *cr = cr_;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    applyAntialias(cr);
    cairo_operator_t op = operatorOf(s.blendMode);
    bool lerp = needsShapeLerp(s.blendMode);
    RGBA shadowColor = toRGBA(s.shadowColor);
    bool shadow = s.hasShadow && shadowColor.a > 0;
    bool direct = !shadow && !s.mask &&
                  (!lerp || ((s.blendMode == kCGBlendModeCopy || s.blendMode == kCGBlendModeClear) &&
                             (content.alphaInSource || s.alpha >= 1)));
    if (direct) {
        cairo_set_operator(cr, op);
        if (s.alpha >= 1 || content.foldsAlpha) {
            content.draw(cr, s.alpha);
        } else {
            cairo_push_group(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            content.draw(cr, 1);
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, s.alpha);
        }
        cairo_restore(cr);
        drawn();
        recoverFromError();
        return;
    }

    // The drawing alone, recorded so it can be composited, blurred and replayed.
    cairo_surface_t *rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    {
        cairo_t *rc = cairo_create(rec);
        applyAntialias(rc);
        content.draw(rc, 1);
        cairo_destroy(rc);
    }
    cairo_pattern_t *drawing = cairo_pattern_create_for_surface(rec);
    IRect clip = clipExtents(cr);
    cairo_surface_t *mask = s.mask.get();

    if (shadow && !clip.empty()) {
        CGSize off = CGSizeApplyAffineTransform(s.shadowOffset, baseToDevice());
        double sigma = s.shadowBlur / 2 * (imageContext_ ? scale_ : 1);
        int spread = int(std::ceil(3 * sigma)) + 1;
        int ox = int(std::lround(std::clamp(off.width, -1e7, 1e7)));
        int oy = int(std::lround(std::clamp(off.height, -1e7, 1e7)));
        double ix, iy, iw, ih;
        cairo_recording_surface_ink_extents(rec, &ix, &iy, &iw, &ih);
        IRect ink{int(std::floor(std::max(ix, -1e8))), int(std::floor(std::max(iy, -1e8))),
                  int(std::ceil(std::min(iw, 1e8))) + 2, int(std::ceil(std::min(ih, 1e8))) + 2};
        IRect need =
            intersect(outset({clip.x - ox, clip.y - oy, clip.w, clip.h}, spread), outset(ink, spread));
        if (!need.empty()) {
            cairo_surface_t *sh = imageSurface(CAIRO_FORMAT_A8, need);
            cairo_t *sc = cairo_create(sh);
            cairo_set_source(sc, drawing);
            cairo_paint(sc);
            cairo_destroy(sc);
            blurAlpha(sh, sigma);
            cairo_surface_set_device_offset(sh, -(need.x + ox), -(need.y + oy));
            cairo_push_group(cr);
            cairo_set_source_rgba(cr, shadowColor.r, shadowColor.g, shadowColor.b, shadowColor.a);
            cairo_mask_surface(cr, sh, 0, 0);
            cairo_pattern_t *shadowPattern = cairo_pop_group(cr);
            composite(cr, shadowPattern, lerp ? CAIRO_OPERATOR_OVER : op, s.alpha, mask);
            cairo_pattern_destroy(shadowPattern);
            cairo_surface_destroy(sh);
        }
    }

    if (!lerp) {
        composite(cr, drawing, op, s.alpha, mask);
    } else if (!clip.empty()) {
        // Shape coverage, times the mask clip.
        cairo_surface_t *m = imageSurface(CAIRO_FORMAT_A8, clip);
        cairo_t *mc = cairo_create(m);
        applyAntialias(mc);
        if (content.shape) {
            cairo_set_source_rgb(mc, 1, 1, 1);
            content.shape(mc);
        } else {
            cairo_set_source(mc, drawing);
            cairo_paint(mc);
        }
        if (mask) {
            cairo_set_operator(mc, CAIRO_OPERATOR_DEST_IN);
            cairo_set_source_surface(mc, mask, 0, 0);
            cairo_paint(mc);
        }
        cairo_destroy(mc);
        // The blend of the unshaped source with the destination.
        cairo_surface_t *r = imageSurface(CAIRO_FORMAT_ARGB32, clip);
        cairo_t *rc = cairo_create(r);
        cairo_set_operator(rc, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(rc, cairo_get_group_target(cr), 0, 0);
        cairo_paint(rc);
        auto setSource = [&](cairo_t *x) {
            if (content.source)
                content.source(x);
            else
                cairo_set_source(x, drawing);
        };
        if (s.blendMode == kCGBlendModePlusDarker) {
            cairo_surface_t *src = imageSurface(CAIRO_FORMAT_ARGB32, clip);
            cairo_t *xc = cairo_create(src);
            setSource(xc);
            cairo_paint_with_alpha(xc, s.alpha);
            cairo_destroy(xc);
            plusDarker(r, src);
            cairo_surface_destroy(src);
        } else {
            cairo_set_operator(rc, op);
            setSource(rc);
            if (s.alpha < 1) {
                // Painting with alpha under Copy would mix in the destination:
                // make the source × alpha first.
                cairo_push_group(rc);
                cairo_set_operator(rc, CAIRO_OPERATOR_OVER);
                setSource(rc);
                cairo_paint_with_alpha(rc, s.alpha);
                cairo_pop_group_to_source(rc);
            }
            cairo_paint(rc);
        }
        cairo_destroy(rc);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, r, 0, 0);
        cairo_mask_surface(cr, m, 0, 0);
        cairo_surface_destroy(r);
        cairo_surface_destroy(m);
    }
    cairo_pattern_destroy(drawing);
    cairo_surface_destroy(rec);
    cairo_restore(cr);
    drawn();
    recoverFromError();
}
