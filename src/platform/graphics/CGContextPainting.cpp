// Painting operations: each becomes a Content that CGContext::paint
// composites (CGContextCompositing.cpp).
#include "platform/graphics/ContextPrivate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace pavo::graphics;
using pavo::graphics::detail::Content;
using pavo::graphics::detail::GState;

// ---- operations -------------------------------------------------------------

namespace {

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
