// Painting: every operation becomes a Content that CGContext::paint
// composites with the state's alpha, blend mode, shadow and mask clip.
#include "platform/graphics/ContextPrivate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
        int ox = int(std::lround(off.width)), oy = int(std::lround(off.height));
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

// ---- operations -------------------------------------------------------------

namespace {
template <typename F> void withContext(const CGContextRef &c, F &&f) {
    if (c && c->valid()) f(*c);
}

void setColor(cairo_t *cr, const CGColorComponents &color, double alpha) {
    RGBA c = toRGBA(color);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

void setStroke(cairo_t *cr, const CGContext &x, const GState &s) {
    CGAffineTransform t = x.userToDevice();
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_set_matrix(cr, &m);
    cairo_set_line_width(cr, s.lineWidth);
    cairo_set_line_cap(cr, s.lineCap == kCGLineCapRound    ? CAIRO_LINE_CAP_ROUND
                           : s.lineCap == kCGLineCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, s.lineJoin == kCGLineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                            : s.lineJoin == kCGLineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                             : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, std::max(1.0, double(s.miterLimit)));
    cairo_set_dash(cr, s.dash.data(), int(s.dash.size()), s.dashPhase);
}

// Fills or strokes a device-space path with a colour.
void paintPath(CGContext &x, const CGPath &path, bool stroke, bool evenOdd) {
    if (path.elements().empty()) return;
    if (stroke && (!x.userSpaceInvertible() || x.state().lineWidth <= 0)) return;
    GState s = x.state();
    const CGContext &cx = x;
    auto shape = [&, stroke, evenOdd](cairo_t *cr) {
        if (!CGContext::appendPath(cr, path)) return;
        if (stroke) {
            cairo_save(cr);
            setStroke(cr, cx, s);
            cairo_stroke(cr);
            cairo_restore(cr);
        } else {
            cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        }
    };
    const CGColorComponents &color = stroke ? s.stroke : s.fill;
    Content content;
    content.foldsAlpha = content.alphaInSource = true;
    content.draw = [&](cairo_t *cr, double alpha) {
        setColor(cr, color, alpha);
        shape(cr);
    };
    content.shape = shape;
    content.source = [&](cairo_t *cr) { setColor(cr, color, 1); };
    x.paint(content);
}

void drawCurrentPath(const CGContextRef &c, CGPathDrawingMode mode) {
    withContext(c, [&](CGContext &x) {
        CGPath path = std::move(x.path());
        x.path() = CGPath();
        if (mode == kCGPathFill || mode == kCGPathFillStroke) paintPath(x, path, false, false);
        if (mode == kCGPathEOFill || mode == kCGPathEOFillStroke) paintPath(x, path, false, true);
        if (mode == kCGPathStroke || mode == kCGPathFillStroke || mode == kCGPathEOFillStroke)
            paintPath(x, path, true, false);
    });
}

CGPath devicePath(const CGContext &x,
                  const std::function<void(const CGMutablePathRef &, const CGAffineTransform *)> &f) {
    auto path = CGPathCreateMutable();
    CGAffineTransform m = x.userToDevice();
    f(path, &m);
    return std::move(*path);
}

void clipWith(CGContext &x, const CGPath &path, bool evenOdd) {
    x.prepare();
    cairo_t *cr = x.cr();
    // The clip must outlive this call, so no save/restore around it.
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_identity_matrix(cr);
    x.applyAntialias(cr);
    if (path.elements().empty() || !CGContext::appendPath(cr, path)) {
        cairo_new_path(cr);
        cairo_rectangle(cr, 0, 0, 0, 0);
    }
    cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
    cairo_set_matrix(cr, &saved);
    x.recoverFromError();
}

cairo_filter_t filterOf(CGInterpolationQuality q, bool interpolate) {
    if (!interpolate) return CAIRO_FILTER_NEAREST;
    switch (q) {
    case kCGInterpolationNone: return CAIRO_FILTER_NEAREST;
    case kCGInterpolationLow: return CAIRO_FILTER_BILINEAR;
    // Cairo's BEST samples large enlargements nearly as nearest-neighbour;
    // GOOD filters reductions and interpolates enlargements.
    default: return CAIRO_FILTER_GOOD;
    }
}

// The image's pixels (y down from the top row) drawn upright into rect of a
// y-up user space, as a pattern in device pixels; null when singular.
cairo_pattern_t *imagePattern(const CGContext &x, CGRect rect, const CGImage &image) {
    rect = CGRectStandardize(rect);
    CGFloat w = CGFloat(image.width()), h = CGFloat(image.height());
    CGAffineTransform toUser = {
        rect.size.width / w, 0, 0, -rect.size.height / h, rect.origin.x, rect.origin.y + rect.size.height};
    CGAffineTransform toDevice = CGAffineTransformConcat(toUser, x.userToDevice());
    CGFloat det = toDevice.a * toDevice.d - toDevice.b * toDevice.c;
    if (det == 0 || !std::isfinite(det)) return nullptr;
    CGAffineTransform inv = CGAffineTransformInvert(toDevice);
    cairo_pattern_t *p = cairo_pattern_create_for_surface(image.surface());
    cairo_matrix_t m{inv.a, inv.b, inv.c, inv.d, inv.tx, inv.ty};
    cairo_pattern_set_matrix(p, &m);
    cairo_pattern_set_filter(p, filterOf(x.state().interpolation, image.shouldInterpolate()));
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    return p;
}

struct PatternRef {
    cairo_pattern_t *p;
    explicit PatternRef(cairo_pattern_t *pattern) : p(pattern) {}
    ~PatternRef() {
        if (p) cairo_pattern_destroy(p);
    }
    PatternRef(const PatternRef &) = delete;
    PatternRef &operator=(const PatternRef &) = delete;
};

// Gradients: the pattern in device pixels and, for one-sided extension, the
// region the drawing is limited to.
void addStops(cairo_pattern_t *p, const CGGradient &g) {
    for (const auto &stop : g.stops())
        cairo_pattern_add_color_stop_rgba(p, stop.location, stop.color.r, stop.color.g, stop.color.b,
                                          stop.color.a);
}

void paintGradient(CGContext &x, cairo_pattern_t *pattern, const CGPath *limit, bool limitEvenOdd) {
    CGAffineTransform t = CGAffineTransformInvert(x.userToDevice());
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_pattern_set_matrix(pattern, &m);
    auto shape = [&](cairo_t *cr) {
        if (limit) {
            if (!CGContext::appendPath(cr, *limit)) return;
            cairo_set_fill_rule(cr, limitEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        } else {
            cairo_paint(cr);
        }
    };
    Content content;
    content.foldsAlpha = true;
    content.draw = [&](cairo_t *cr, double alpha) {
        cairo_set_source(cr, pattern);
        if (limit) {
            if (!CGContext::appendPath(cr, *limit)) return;
            cairo_set_fill_rule(cr, limitEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
        }
        cairo_paint_with_alpha(cr, alpha);
        cairo_reset_clip(cr);
    };
    content.shape = shape;
    content.source = [&](cairo_t *cr) { cairo_set_source(cr, pattern); };
    x.paint(content);
}
} // namespace

void CGContextFillPath(const CGContextRef &c) {
    drawCurrentPath(c, kCGPathFill);
}
void CGContextEOFillPath(const CGContextRef &c) {
    drawCurrentPath(c, kCGPathEOFill);
}
void CGContextStrokePath(const CGContextRef &c) {
    drawCurrentPath(c, kCGPathStroke);
}
void CGContextDrawPath(const CGContextRef &c, CGPathDrawingMode mode) {
    drawCurrentPath(c, mode);
}

void CGContextFillRect(const CGContextRef &c, CGRect rect) {
    CGContextFillRects(c, &rect, 1);
}
void CGContextFillRects(const CGContextRef &c, const CGRect *rects, size_t count) {
    withContext(c, [&](CGContext &x) {
        paintPath(x, devicePath(x, [&](auto &p, auto *m) { CGPathAddRects(p, m, rects, count); }), false,
                  false);
    });
}
void CGContextStrokeRect(const CGContextRef &c, CGRect rect) {
    withContext(c, [&](CGContext &x) {
        paintPath(x, devicePath(x, [&](auto &p, auto *m) { CGPathAddRect(p, m, rect); }), true, false);
    });
}
void CGContextStrokeRectWithWidth(const CGContextRef &c, CGRect rect, CGFloat width) {
    withContext(c, [&](CGContext &x) {
        x.save();
        CGContextSetLineWidth(c, width);
        CGContextStrokeRect(c, rect);
        x.restore();
    });
}
void CGContextFillEllipseInRect(const CGContextRef &c, CGRect rect) {
    withContext(c, [&](CGContext &x) {
        paintPath(x, devicePath(x, [&](auto &p, auto *m) { CGPathAddEllipseInRect(p, m, rect); }), false,
                  false);
    });
}
void CGContextStrokeEllipseInRect(const CGContextRef &c, CGRect rect) {
    withContext(c, [&](CGContext &x) {
        paintPath(x, devicePath(x, [&](auto &p, auto *m) { CGPathAddEllipseInRect(p, m, rect); }), true,
                  false);
    });
}
void CGContextStrokeLineSegments(const CGContextRef &c, const CGPoint *points, size_t count) {
    withContext(c, [&](CGContext &x) {
        paintPath(x,
                  devicePath(x,
                             [&](auto &p, auto *m) {
                                 for (size_t i = 0; points && i + 1 < count; i += 2) {
                                     CGPathMoveToPoint(p, m, points[i].x, points[i].y);
                                     CGPathAddLineToPoint(p, m, points[i + 1].x, points[i + 1].y);
                                 }
                             }),
                  true, false);
    });
}

void CGContextClearRect(const CGContextRef &c, CGRect rect) {
    withContext(c, [&](CGContext &x) {
        CGPath path = devicePath(x, [&](auto &p, auto *m) { CGPathAddRect(p, m, rect); });
        x.prepare();
        cairo_t *cr = x.cr();
        cairo_save(cr);
        cairo_identity_matrix(cr);
        x.applyAntialias(cr);
        if (CGContext::appendPath(cr, path)) {
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            if (x.state().mask) {
                cairo_clip(cr);
                cairo_mask_surface(cr, x.state().mask.get(), 0, 0);
            } else {
                cairo_fill(cr);
            }
        }
        cairo_restore(cr);
        x.drawn();
        x.recoverFromError();
    });
}

void CGContextClip(const CGContextRef &c) {
    withContext(c, [](CGContext &x) {
        CGPath path = std::move(x.path());
        x.path() = CGPath();
        clipWith(x, path, false);
    });
}
void CGContextEOClip(const CGContextRef &c) {
    withContext(c, [](CGContext &x) {
        CGPath path = std::move(x.path());
        x.path() = CGPath();
        clipWith(x, path, true);
    });
}
void CGContextClipToRect(const CGContextRef &c, CGRect rect) {
    CGContextClipToRects(c, &rect, 1);
}
void CGContextClipToRects(const CGContextRef &c, const CGRect *rects, size_t count) {
    withContext(c, [&](CGContext &x) {
        clipWith(x, devicePath(x, [&](auto &p, auto *m) { CGPathAddRects(p, m, rects, count); }), false);
    });
}

void CGContextClipToMask(const CGContextRef &c, CGRect rect, const CGImageRef &mask) {
    withContext(c, [&](CGContext &x) {
        if (!mask) return;
        // Coverage of each mask pixel.
        size_t w = mask->width(), h = mask->height();
        cairo_surface_t *cov = cairo_image_surface_create(CAIRO_FORMAT_A8, int(w), int(h));
        cairo_surface_flush(cov);
        uint8_t *cd = cairo_image_surface_get_data(cov);
        size_t cs = size_t(cairo_image_surface_get_stride(cov));
        const uint8_t *md = cairo_image_surface_get_data(mask->surface());
        size_t ms = size_t(cairo_image_surface_get_stride(mask->surface()));
        bool byAlpha = mask->isMask() || hasAlpha(mask->layout().alphaInfo());
        for (size_t y = 0; y < h; ++y)
            for (size_t i = 0; i < w; ++i) {
                uint32_t v = reinterpret_cast<const uint32_t *>(md + y * ms)[i];
                uint8_t r = v >> 16, g = v >> 8, b = v;
                cd[y * cs + i] =
                    byAlpha ? uint8_t(v >> 24) : uint8_t((299u * r + 587u * g + 114u * b + 500) / 1000);
            }
        cairo_surface_mark_dirty(cov);
        CGImage covImage(cov, {}, nullptr, mask->shouldInterpolate()); // owns cov
        PatternRef pattern(imagePattern(x, rect, covImage));
        CGPath shape = devicePath(x, [&](auto &p, auto *m) { CGPathAddRect(p, m, rect); });
        cairo_surface_t *next = cairo_image_surface_create(CAIRO_FORMAT_A8, int(x.width()),
                                                           int(x.height())); // zero: nothing paints
        if (pattern.p) {
            cairo_t *mc = cairo_create(next);
            x.applyAntialias(mc);
            if (CGContext::appendPath(mc, shape)) {
                cairo_clip(mc);
                cairo_set_source(mc, pattern.p);
                cairo_paint(mc);
            }
            cairo_reset_clip(mc);
            if (x.state().mask) {
                cairo_set_operator(mc, CAIRO_OPERATOR_DEST_IN);
                cairo_set_source_surface(mc, x.state().mask.get(), 0, 0);
                cairo_paint(mc);
            }
            cairo_destroy(mc);
        }
        x.state().mask = detail::adoptSurface(next);
    });
}

CGRect CGContextGetClipBoundingBox(const CGContextRef &c) {
    if (!c || !c->valid()) return CGRectNull;
    cairo_t *cr = c->cr();
    cairo_save(cr);
    cairo_identity_matrix(cr);
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    cairo_restore(cr);
    if (x1 <= x0 || y1 <= y0) return CGRectNull;
    CGRect device = {{x0, y0}, {x1 - x0, y1 - y0}};
    return CGRectApplyAffineTransform(device, CGAffineTransformInvert(c->userToDevice()));
}

void CGContextDrawImage(const CGContextRef &c, CGRect rect, const CGImageRef &image) {
    withContext(c, [&](CGContext &x) {
        if (!image || CGRectIsNull(rect) || CGRectIsEmpty(rect)) return;
        PatternRef pattern(imagePattern(x, rect, *image));
        if (!pattern.p) return;
        CGPath shape = devicePath(x, [&](auto &p, auto *m) { CGPathAddRect(p, m, rect); });
        bool isMask = image->isMask();
        CGColorComponents fill = x.state().fill;
        Content content;
        content.foldsAlpha = true;
        content.alphaInSource = isMask;
        auto clipToShape = [&](cairo_t *cr) {
            if (!CGContext::appendPath(cr, shape)) return false;
            cairo_clip(cr);
            return true;
        };
        content.draw = [&](cairo_t *cr, double alpha) {
            if (!clipToShape(cr)) return;
            if (isMask) {
                setColor(cr, fill, alpha);
                cairo_mask(cr, pattern.p);
            } else {
                cairo_set_source(cr, pattern.p);
                cairo_paint_with_alpha(cr, alpha);
            }
            cairo_reset_clip(cr);
        };
        content.shape = [&](cairo_t *cr) {
            if (!clipToShape(cr)) return;
            if (isMask)
                cairo_mask(cr, pattern.p);
            else
                cairo_paint(cr);
            cairo_reset_clip(cr);
        };
        content.source = [&](cairo_t *cr) {
            if (isMask)
                setColor(cr, fill, 1);
            else
                cairo_set_source(cr, pattern.p);
        };
        x.paint(content);
    });
}

void CGContextDrawTiledImage(const CGContextRef &c, CGRect rect, const CGImageRef &image) {
    withContext(c, [&](CGContext &x) {
        if (!image || CGRectIsNull(rect) || CGRectIsEmpty(rect)) return;
        PatternRef pattern(imagePattern(x, rect, *image));
        if (!pattern.p) return;
        cairo_pattern_set_extend(pattern.p, CAIRO_EXTEND_REPEAT);
        Content content;
        content.foldsAlpha = true;
        content.draw = [&](cairo_t *cr, double alpha) {
            cairo_set_source(cr, pattern.p);
            cairo_paint_with_alpha(cr, alpha);
        };
        content.shape = [](cairo_t *cr) { cairo_paint(cr); };
        content.source = [&](cairo_t *cr) { cairo_set_source(cr, pattern.p); };
        x.paint(content);
    });
}

void CGContextDrawLinearGradient(const CGContextRef &c, const CGGradientRef &gradient, CGPoint start,
                                 CGPoint end, CGGradientDrawingOptions options) {
    withContext(c, [&](CGContext &x) {
        if (!gradient || !x.userSpaceInvertible()) return;
        bool before = options & kCGGradientDrawsBeforeStartLocation,
             after = options & kCGGradientDrawsAfterEndLocation;
        CGFloat dx = end.x - start.x, dy = end.y - start.y, len = std::hypot(dx, dy);
        if (len == 0) return; // no direction: nothing to draw
        PatternRef pattern(cairo_pattern_create_linear(start.x, start.y, end.x, end.y));
        addStops(pattern.p, *gradient);
        cairo_pattern_set_extend(pattern.p, before || after ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
        if (before == after) return paintGradient(x, pattern.p, nullptr, false);
        // One side extends: limit the paint to the half plane on that side,
        // built in device pixels (Cairo's fixed point cannot take huge user coordinates).
        CGAffineTransform m = x.userToDevice();
        CGPoint ds = CGPointApplyAffineTransform(start, m), de = CGPointApplyAffineTransform(end, m);
        CGFloat ddx = de.x - ds.x, ddy = de.y - ds.y, dlen = std::hypot(ddx, ddy);
        if (dlen == 0) return;
        CGFloat ux = ddx / dlen, uy = ddy / dlen, big = 4.0 * double(x.width() + x.height()) + 16;
        CGPoint from = before ? de : ds;
        CGFloat dir = before ? -1 : 1;
        // Keep the line itself near the device so the polygon stays small.
        CGPoint centre = {x.width() / 2.0, x.height() / 2.0};
        CGFloat along = (centre.x - from.x) * -uy + (centre.y - from.y) * ux;
        CGPoint mid = {from.x - uy * along, from.y + ux * along};
        CGPoint a = {mid.x - uy * big, mid.y + ux * big}, b = {mid.x + uy * big, mid.y - ux * big};
        CGPath limit;
        limit.moveTo(a);
        limit.lineTo(b);
        limit.lineTo({b.x + dir * ux * big, b.y + dir * uy * big});
        limit.lineTo({a.x + dir * ux * big, a.y + dir * uy * big});
        limit.close();
        paintGradient(x, pattern.p, &limit, false);
    });
}

void CGContextDrawRadialGradient(const CGContextRef &c, const CGGradientRef &gradient, CGPoint startCenter,
                                 CGFloat startRadius, CGPoint endCenter, CGFloat endRadius,
                                 CGGradientDrawingOptions options) {
    withContext(c, [&](CGContext &x) {
        if (!gradient || !x.userSpaceInvertible()) return;
        startRadius = std::max(CGFloat(0), startRadius), endRadius = std::max(CGFloat(0), endRadius);
        if (startRadius == 0 && endRadius == 0) return;
        bool before = options & kCGGradientDrawsBeforeStartLocation,
             after = options & kCGGradientDrawsAfterEndLocation;
        PatternRef pattern(cairo_pattern_create_radial(startCenter.x, startCenter.y, startRadius, endCenter.x,
                                                       endCenter.y, endRadius));
        addStops(pattern.p, *gradient);
        cairo_pattern_set_extend(pattern.p, before || after ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
        if (before == after) return paintGradient(x, pattern.p, nullptr, false);
        if (before) {
            // Inside the end circle only.
            CGPath limit = devicePath(x, [&](auto &p, auto *m) {
                CGPathAddEllipseInRect(
                    p, m,
                    {{endCenter.x - endRadius, endCenter.y - endRadius}, {2 * endRadius, 2 * endRadius}});
            });
            return paintGradient(x, pattern.p, &limit, false);
        }
        // Outside the start circle only.
        CGPath limit = devicePath(x, [&](auto &p, auto *m) {
            CGPathAddEllipseInRect(p, m,
                                   {{startCenter.x - startRadius, startCenter.y - startRadius},
                                    {2 * startRadius, 2 * startRadius}});
        });
        CGFloat w = CGFloat(x.width()), h = CGFloat(x.height());
        limit.moveTo({-1, -1});
        limit.lineTo({w + 1, -1});
        limit.lineTo({w + 1, h + 1});
        limit.lineTo({-1, h + 1});
        limit.close();
        paintGradient(x, pattern.p, &limit, true);
    });
}

void CGContextBeginTransparencyLayer(const CGContextRef &c) {
    withContext(c, [](CGContext &x) { x.beginLayer(); });
}
void CGContextEndTransparencyLayer(const CGContextRef &c) {
    withContext(c, [](CGContext &x) { x.endLayer(); });
}
void CGContextFlush(const CGContextRef &c) {
    withContext(c, [](CGContext &x) { x.sync(); });
}
void CGContextSynchronize(const CGContextRef &c) {
    CGContextFlush(c);
}
