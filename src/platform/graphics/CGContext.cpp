/*
 * Implements the drawing context on a Cairo surface: graphics state, transparency layers, the
 * current path, and the traffic between surface and pixel buffer. callerMayWrite_ makes prepare
 * read the buffer in before drawing, and pending_ makes sync write the surface out afterwards.
 * state_ with stack_ and Cairo's own saves must move in step, which save, restore and the layer
 * methods see to. Path points are stored in device pixels, so changing the transform later does
 * not move what was already added.
 */
#include "platform/graphics/ContextPrivate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace pavo::graphics;
using pavo::graphics::detail::GState;

// A native context lets Cairo draw in data_ itself. Any other gets a separate surface filled from
// data_, so that pixels already there stay under new drawing. A failure leaves surface_ or cr_
// null instead of throwing.
CGContext::CGContext(size_t width, size_t height, PixelLayout layout, CGColorSpaceRef space, uint8_t *data,
                     pavo::graphics::detail::OwnedPixels owned, bool native)
    : width_(width), height_(height), layout_(layout), space_(std::move(space)), data_(data),
      owned_(std::move(owned)), native_(native) {
    if (native_) {
        surface_ = cairo_image_surface_create_for_data(data_, CAIRO_FORMAT_ARGB32, int(width), int(height),
                                                       int(layout_.bytesPerRow));
    } else {
        // A layout without alpha gets a surface without alpha, so blending treats the background
        // as opaque.
        bool opaque = !hasAlpha(layout_.alphaInfo());
        surface_ = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, int(width),
                                              int(height));
    }
    // Cairo reports failure through an error object, not a null pointer, so the status is tested
    // and the object still released.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        return;
    }
    if (!native_) {
        // Direct access to the pixels needs a flush before, so that no Cairo drawing is
        // outstanding, and a dirty mark after, so that Cairo drops what it had cached.
        cairo_surface_flush(surface_);
        importPixels(data_, layout_.bytesPerRow, layout_, cairo_image_surface_get_data(surface_),
                     size_t(cairo_image_surface_get_stride(surface_)), width, height);
        cairo_surface_mark_dirty(surface_);
    }
    cr_ = cairo_create(surface_);
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr_);
        cr_ = nullptr;
    }
    state_.ctm = CGAffineTransformIdentity;
}

CGContext::~CGContext() {
    if (cr_) {
        // Open layers are composited while cr_ still exists, then sync exports the result before
        // the surface goes. After takeImage cr_ and surface_ are null and nothing is left to do.
        while (!layers_.empty())
            endLayer();
        sync();
        cairo_destroy(cr_);
    }
    if (surface_) cairo_surface_destroy(surface_);
}

void CGContext::makeImageContext(CGFloat scale) {
    imageContext_ = true;
    scale_ = scale;
    // User space starts at the top left with y down. At scale 2 and a height of 200 pixels, the
    // point (10, 20) becomes (20, 160) here, and the flip in userToDevice turns that into pixel
    // row 40.
    state_.ctm = {scale, 0, 0, -scale, 0, CGFloat(height_)};
}

// The ctm leads to a space with y up from the bottom edge, while Cairo counts rows from the top,
// so a flip is appended. With an identity ctm and height 100, y = 0 maps to 100, the bottom edge.
CGAffineTransform CGContext::userToDevice() const {
    return CGAffineTransformConcat(state_.ctm, {1, 0, 0, -1, 0, CGFloat(height_)});
}

// Cairo puts a drawing state into a lasting error when given a matrix without an inverse, so
// callers ask here first. A scale of 0 gives determinant 0; NaN and infinity fail the finite
// tests.
bool CGContext::userSpaceInvertible() const {
    const auto &t = state_.ctm;
    CGFloat det = t.a * t.d - t.b * t.c;
    return det != 0 && std::isfinite(det) && std::isfinite(t.tx) && std::isfinite(t.ty);
}

// Ignores the ctm and has no translation, so it maps offsets and not positions: (3, 4) becomes (6,
// 8) in an image context at scale 2 and (3, -4) in a plain one.
CGAffineTransform CGContext::baseToDevice() const {
    if (imageContext_) return {scale_, 0, 0, scale_, 0, 0};
    return {1, 0, 0, -1, 0, 0};
}

void CGContext::save() {
    stack_.push_back(state_);
    cairo_save(cr_);
}

void CGContext::restore() {
    // Inside a layer only saves made since it began can be undone. A layer begun with two saves
    // open records depth 3, counting its own, so restore works only while more than 3 are stacked.
    // Surplus restores are ignored, since an unmatched cairo_restore would put cr_ into an error
    // state.
    size_t floor = layers_.empty() ? 0 : layers_.back().saveDepth;
    if (stack_.size() <= floor) return;
    state_ = std::move(stack_.back());
    stack_.pop_back();
    cairo_restore(cr_);
}

void CGContext::beginLayer() {
    // Writes by the caller are taken in before the group redirects drawing away from the surface.
    prepare();
    GState at = state_;
    // This save comes before both the recorded depth and the group, so endLayer can return to the
    // outer state once the group is popped.
    save();
    layers_.push_back({at, stack_.size()});
    cairo_push_group(cr_);
    // Inside, drawing is plain; the layer as a whole takes the state above.
    state_.alpha = 1;
    state_.blendMode = kCGBlendModeNormal;
    state_.hasShadow = false;
    state_.mask = nullptr;
}

// Unwinds in the reverse order of beginLayer: inner saves, the group, then the layer's own save.
// That brings back the outer alpha, blend mode, shadow and mask before paint runs, so they act on
// the layer as one picture. Without an open layer it does nothing.
void CGContext::endLayer() {
    if (layers_.empty()) return;
    Layer layer = std::move(layers_.back());
    // Saves left open inside the layer close with it.
    while (stack_.size() > layer.saveDepth) {
        state_ = std::move(stack_.back());
        stack_.pop_back();
        cairo_restore(cr_);
    }
    cairo_pattern_t *group = cairo_pop_group(cr_);
    // Removed before painting, so that layers_ already describes the enclosing level when paint
    // runs.
    layers_.pop_back();
    state_ = std::move(stack_.back());
    stack_.pop_back();
    cairo_restore(cr_);
    detail::Content content;
    // The lambda borrows the group pattern without taking a reference, which is why the pattern is
    // destroyed only after paint returns.
    content.draw = [group](cairo_t *cr, double) {
        cairo_set_source(cr, group);
        cairo_paint(cr);
    };
    paint(content);
    cairo_pattern_destroy(group);
}

void CGContext::prepare() {
    if (!callerMayWrite_) return;
    // Cleared at once, so the buffer is read in a single time and further calls return early until
    // the flag is set again.
    callerMayWrite_ = false;
    if (native_) {
        // The caller wrote straight into the surface's pixels; Cairo only has to be told that they
        // changed.
        cairo_surface_mark_dirty(surface_);
        return;
    }
    // The whole surface is replaced from the buffer, so drawing not yet exported would be lost.
    // CGBitmapContextGetData therefore syncs before it hands the buffer out.
    cairo_surface_flush(surface_);
    importPixels(data_, layout_.bytesPerRow, layout_, cairo_image_surface_get_data(surface_),
                 size_t(cairo_image_surface_get_stride(surface_)), width_, height_);
    cairo_surface_mark_dirty(surface_);
}

void CGContext::sync() {
    // Nothing drawn means nothing to export, which spares a full conversion on repeated calls.
    if (!pending_ || !surface_) return;
    pending_ = false;
    cairo_surface_flush(surface_);
    // A native surface draws in the buffer itself, so the flush is enough.
    if (native_) return;
    exportPixels(cairo_image_surface_get_data(surface_), size_t(cairo_image_surface_get_stride(surface_)),
                 layout_, data_, layout_.bytesPerRow, width_, height_);
}

void CGContext::applyAntialias(cairo_t *cr) const {
    // Both switches must be on; either one alone turns smoothing off.
    bool on = state_.antialias && state_.allowsAntialiasing;
    cairo_set_antialias(cr, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void CGContext::recoverFromError() {
    if (cairo_status(cr_) == CAIRO_STATUS_SUCCESS) return;
    // A failed Cairo state stays failed: start a fresh one (clip and layers are lost).
    cairo_destroy(cr_);
    cr_ = cairo_create(surface_);
    // The fresh cr_ has no saves or groups, so entries kept here would lead to unmatched restores.
    // state_ itself keeps its current values.
    stack_.clear();
    layers_.clear();
}

bool CGContext::appendPath(cairo_t *cr, const CGPath &path) {
    // The whole path is checked before the old one is dropped, so a refused path leaves cr
    // untouched. All three point slots are tested whatever the element type, so unused slots must
    // hold finite values too.
    for (const auto &e : path.elements())
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(e.points[k].x) || !std::isfinite(e.points[k].y)) return false;
    cairo_new_path(cr);
    CGPoint cur;
    for (const auto &e : path.elements()) {
        // Cairo's fixed point wraps beyond about ±8 million pixels.
        CGPoint p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = {std::clamp(e.points[k].x, -4e6, 4e6), std::clamp(e.points[k].y, -4e6, 4e6)};
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            cairo_move_to(cr, p[0].x, p[0].y);
            cur = p[0];
            break;
        case kCGPathElementAddLineToPoint:
            cairo_line_to(cr, p[0].x, p[0].y);
            cur = p[0];
            break;
        case kCGPathElementAddQuadCurveToPoint:
            // Cairo has only cubic curves. Each cubic control point lies two thirds of the way
            // from an end to the quadratic one: for x from 0 to 6 with control 3, they are 2 and
            // 4.
            cairo_curve_to(cr, cur.x + 2.0 / 3 * (p[0].x - cur.x), cur.y + 2.0 / 3 * (p[0].y - cur.y),
                           p[1].x + 2.0 / 3 * (p[0].x - p[1].x), p[1].y + 2.0 / 3 * (p[0].y - p[1].y), p[1].x,
                           p[1].y);
            cur = p[1];
            break;
        case kCGPathElementAddCurveToPoint:
            cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            cur = p[2];
            break;
        case kCGPathElementCloseSubpath: cairo_close_path(cr); break;
        }
    }
    return true;
}

// ---- state ------------------------------------------------------------------

void CGContextSaveGState(const CGContextRef &c) {
    withContext(c, [](CGContext &x) { x.save(); });
}
void CGContextRestoreGState(const CGContextRef &c) {
    withContext(c, [](CGContext &x) { x.restore(); });
}
void CGContextTranslateCTM(const CGContextRef &c, CGFloat tx, CGFloat ty) {
    // The new step acts on user points before the existing ctm: after scaling by 2, a translation
    // of 5 moves drawing by 10 device units.
    withContext(c, [&](CGContext &x) { x.state().ctm = CGAffineTransformTranslate(x.state().ctm, tx, ty); });
}
void CGContextScaleCTM(const CGContextRef &c, CGFloat sx, CGFloat sy) {
    withContext(c, [&](CGContext &x) { x.state().ctm = CGAffineTransformScale(x.state().ctm, sx, sy); });
}
void CGContextRotateCTM(const CGContextRef &c, CGFloat angle) {
    withContext(c, [&](CGContext &x) { x.state().ctm = CGAffineTransformRotate(x.state().ctm, angle); });
}
void CGContextConcatCTM(const CGContextRef &c, CGAffineTransform t) {
    // t comes first in the product, so it applies to user points before the current ctm does.
    withContext(c, [&](CGContext &x) { x.state().ctm = CGAffineTransformConcat(t, x.state().ctm); });
}
CGAffineTransform CGContextGetCTM(const CGContextRef &c) {
    return c && c->valid() ? c->state().ctm : CGAffineTransformIdentity;
}
// Device space here has y up, as the ctm gives it. The row flip in userToDevice is left out, so
// these values are not Cairo pixel coordinates.
CGAffineTransform CGContextGetUserSpaceToDeviceSpaceTransform(const CGContextRef &c) {
    return CGContextGetCTM(c);
}
CGPoint CGContextConvertPointToDeviceSpace(const CGContextRef &c, CGPoint p) {
    return CGPointApplyAffineTransform(p, CGContextGetCTM(c));
}
CGPoint CGContextConvertPointToUserSpace(const CGContextRef &c, CGPoint p) {
    return CGPointApplyAffineTransform(p, CGAffineTransformInvert(CGContextGetCTM(c)));
}
CGRect CGContextConvertRectToDeviceSpace(const CGContextRef &c, CGRect r) {
    return CGRectApplyAffineTransform(r, CGContextGetCTM(c));
}

void CGContextSetFillColorWithColor(const CGContextRef &c, const CGColorComponents &color) {
    withContext(c, [&](CGContext &x) { x.state().fill = color; });
}
void CGContextSetStrokeColorWithColor(const CGContextRef &c, const CGColorComponents &color) {
    withContext(c, [&](CGContext &x) { x.state().stroke = color; });
}
void CGContextSetRGBFillColor(const CGContextRef &c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    CGContextSetFillColorWithColor(c, CGColorMakeRGB(r, g, b, a));
}
void CGContextSetRGBStrokeColor(const CGContextRef &c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    CGContextSetStrokeColorWithColor(c, CGColorMakeRGB(r, g, b, a));
}
void CGContextSetGrayFillColor(const CGContextRef &c, CGFloat gray, CGFloat a) {
    CGContextSetFillColorWithColor(c, CGColorMakeGray(gray, a));
}
void CGContextSetGrayStrokeColor(const CGContextRef &c, CGFloat gray, CGFloat a) {
    CGContextSetStrokeColorWithColor(c, CGColorMakeGray(gray, a));
}
CGColorComponents CGContextGetFillColor(const CGContextRef &c) {
    return c && c->valid() ? c->state().fill : CGColorComponents{};
}
CGColorComponents CGContextGetStrokeColor(const CGContextRef &c) {
    return c && c->valid() ? c->state().stroke : CGColorComponents{};
}
void CGContextSetLineWidth(const CGContextRef &c, CGFloat width) {
    withContext(c, [&](CGContext &x) {
        // NaN or infinity keeps the previous width, and a negative one becomes 0.
        if (std::isfinite(width)) x.state().lineWidth = std::max(width, CGFloat(0));
    });
}
void CGContextSetLineCap(const CGContextRef &c, CGLineCap cap) {
    withContext(c, [&](CGContext &x) {
        // A value outside the enum's range leaves the setting as it was; the join, blend mode and
        // interpolation setters do the same.
        if (cap >= kCGLineCapButt && cap <= kCGLineCapSquare) x.state().lineCap = cap;
    });
}
void CGContextSetLineJoin(const CGContextRef &c, CGLineJoin join) {
    withContext(c, [&](CGContext &x) {
        if (join >= kCGLineJoinMiter && join <= kCGLineJoinBevel) x.state().lineJoin = join;
    });
}
void CGContextSetMiterLimit(const CGContextRef &c, CGFloat limit) {
    withContext(c, [&](CGContext &x) {
        if (std::isfinite(limit)) x.state().miterLimit = limit;
    });
}
void CGContextSetLineDash(const CGContextRef &c, CGFloat phase, const CGFloat *lengths, size_t count) {
    withContext(c, [&](CGContext &x) {
        std::vector<double> dash;
        bool positive = false, valid = true;
        // Null lengths give an empty pattern, whatever count says.
        for (size_t i = 0; lengths && i < count; ++i) {
            // Written as a negation so that NaN counts as invalid too. One bad length discards the
            // whole pattern, and so does a pattern without a positive length: {4, 0} is kept, {0,
            // 0} becomes a solid line.
            if (!(lengths[i] >= 0) || !std::isfinite(lengths[i])) valid = false;
            positive = positive || lengths[i] > 0;
            dash.push_back(lengths[i]);
        }
        // Lengths Cairo would refuse (negative, all zero) draw solid lines.
        if (!valid || !positive) dash.clear();
        x.state().dash = std::move(dash);
        x.state().dashPhase = std::isfinite(phase) ? phase : 0;
    });
}
void CGContextSetFlatness(const CGContextRef &, CGFloat) {}
void CGContextSetAlpha(const CGContextRef &c, CGFloat alpha) {
    // NaN is handled apart because clamp would let it through; it means fully opaque here, while
    // 1.5 becomes 1.
    withContext(c,
                [&](CGContext &x) { x.state().alpha = std::isnan(alpha) ? 1 : std::clamp(alpha, 0.0, 1.0); });
}
void CGContextSetBlendMode(const CGContextRef &c, CGBlendMode mode) {
    withContext(c, [&](CGContext &x) {
        if (mode >= kCGBlendModeNormal && mode <= kCGBlendModePlusLighter) x.state().blendMode = mode;
    });
}
void CGContextSetShadowWithColor(const CGContextRef &c, CGSize offset, CGFloat blur,
                                 const CGColorComponents &color) {
    withContext(c, [&](CGContext &x) {
        auto &s = x.state();
        s.shadowOffset = offset;
        // A blur of -2 becomes 0 and 5000 becomes 1000, which bounds the work a shadow can ask
        // for.
        s.shadowBlur = std::isfinite(blur) ? std::clamp(blur, 0.0, 1000.0) : 0;
        s.shadowColor = color;
        // A fully transparent colour switches the shadow off. A non-finite offset is stored but
        // switches it off as well.
        s.hasShadow = toRGBA(color).a > 0 && std::isfinite(offset.width) && std::isfinite(offset.height);
    });
}
void CGContextSetShadow(const CGContextRef &c, CGSize offset, CGFloat blur) {
    CGContextSetShadowWithColor(c, offset, blur, CGColorMakeGray(0, 1.0 / 3));
}
void CGContextSetShouldAntialias(const CGContextRef &c, bool antialias) {
    withContext(c, [&](CGContext &x) { x.state().antialias = antialias; });
}
void CGContextSetAllowsAntialiasing(const CGContextRef &c, bool allows) {
    withContext(c, [&](CGContext &x) { x.state().allowsAntialiasing = allows; });
}
void CGContextSetInterpolationQuality(const CGContextRef &c, CGInterpolationQuality quality) {
    withContext(c, [&](CGContext &x) {
        if (quality >= kCGInterpolationDefault && quality <= kCGInterpolationMedium)
            x.state().interpolation = quality;
    });
}
CGInterpolationQuality CGContextGetInterpolationQuality(const CGContextRef &c) {
    return c && c->valid() ? c->state().interpolation : kCGInterpolationDefault;
}

// ---- the current path ---------------------------------------------------------

namespace {
// Lends the context's path to f as a shared path, together with the transform that takes user
// points to device pixels. The contents are moved out and back without a copy, so f must not keep
// the pointer: the path behind it is emptied afterwards.
template <typename F> void withPath(const CGContextRef &c, F &&f) {
    withContext(c, [&](CGContext &x) {
        CGAffineTransform m = x.userToDevice();
        // The context's path is a shared path only for the call.
        auto path = std::make_shared<CGPath>(std::move(x.path()));
        f(path, &m);
        x.path() = std::move(*path);
    });
}
} // namespace

void CGContextBeginPath(const CGContextRef &c) {
    withContext(c, [](CGContext &x) { x.path() = CGPath(); });
}
void CGContextMoveToPoint(const CGContextRef &c, CGFloat x, CGFloat y) {
    withPath(c,
             [&](const CGMutablePathRef &p, const CGAffineTransform *m) { CGPathMoveToPoint(p, m, x, y); });
}
void CGContextAddLineToPoint(const CGContextRef &c, CGFloat x, CGFloat y) {
    withPath(
        c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) { CGPathAddLineToPoint(p, m, x, y); });
}
void CGContextAddQuadCurveToPoint(const CGContextRef &c, CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y) {
    withPath(c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) {
        CGPathAddQuadCurveToPoint(p, m, cpx, cpy, x, y);
    });
}
void CGContextAddCurveToPoint(const CGContextRef &c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y,
                              CGFloat x, CGFloat y) {
    withPath(c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) {
        CGPathAddCurveToPoint(p, m, cp1x, cp1y, cp2x, cp2y, x, y);
    });
}
void CGContextAddLines(const CGContextRef &c, const CGPoint *points, size_t count) {
    withPath(c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) {
        CGPathAddLines(p, m, points, count);
    });
}
void CGContextAddRect(const CGContextRef &c, CGRect rect) {
    withPath(c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) { CGPathAddRect(p, m, rect); });
}
void CGContextAddRects(const CGContextRef &c, const CGRect *rects, size_t count) {
    withPath(c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) {
        CGPathAddRects(p, m, rects, count);
    });
}
void CGContextAddEllipseInRect(const CGContextRef &c, CGRect rect) {
    withPath(c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) {
        CGPathAddEllipseInRect(p, m, rect);
    });
}
void CGContextAddArc(const CGContextRef &c, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                     CGFloat endAngle, int clockwise) {
    withPath(c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) {
        CGPathAddArc(p, m, x, y, radius, startAngle, endAngle, clockwise != 0);
    });
}
void CGContextAddArcToPoint(const CGContextRef &c, CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2,
                            CGFloat radius) {
    withPath(c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) {
        CGPathAddArcToPoint(p, m, x1, y1, x2, y2, radius);
    });
}
void CGContextAddPath(const CGContextRef &c, const CGPathRef &path) {
    withPath(c, [&](const CGMutablePathRef &p, const CGAffineTransform *m) { CGPathAddPath(p, m, path); });
}
void CGContextClosePath(const CGContextRef &c) {
    // Closing adds no coordinates, so it needs no transform and works on the path directly.
    withContext(c, [](CGContext &x) { x.path().close(); });
}
bool CGContextIsPathEmpty(const CGContextRef &c) {
    // A null or invalid context counts as empty, so the queries below need no validity test of
    // their own once this returns false.
    return !c || !c->valid() || c->path().elements().empty();
}
CGPathRef CGContextCopyPath(const CGContextRef &c) {
    if (!c || !c->valid()) return nullptr;
    // Goes back through the ctm of this moment, not the one in force when points were added. A
    // point added at x = 10 under a translation of 5 is stored as 15; it reads back as 10 now, or
    // as 15 once the translation is undone.
    CGAffineTransform inverse = CGAffineTransformInvert(c->userToDevice());
    return CGPathCreateCopyByTransformingPath(std::make_shared<const CGPath>(c->path()), &inverse);
}
CGPoint CGContextGetPathCurrentPoint(const CGContextRef &c) {
    if (CGContextIsPathEmpty(c)) return CGPointZero;
    return CGPointApplyAffineTransform(c->path().currentPoint(), CGAffineTransformInvert(c->userToDevice()));
}
CGRect CGContextGetPathBoundingBox(const CGContextRef &c) {
    if (CGContextIsPathEmpty(c)) return CGRectNull;
    // Measured on the copy in user space, because a box taken in device pixels and turned back
    // would be too large under rotation.
    return CGPathGetPathBoundingBox(CGContextCopyPath(c));
}
bool CGContextPathContainsPoint(const CGContextRef &c, CGPoint point, CGPathDrawingMode mode) {
    if (CGContextIsPathEmpty(c)) return false;
    // The stored path is in device pixels, so the user-space point is taken there through m. Only
    // the two even-odd modes use that rule; the others, stroke included, test the winding fill.
    CGAffineTransform m = c->userToDevice();
    auto path = std::make_shared<const CGPath>(c->path());
    return CGPathContainsPoint(path, &m, point, mode == kCGPathEOFill || mode == kCGPathEOFillStroke);
}

// ---- image contexts and Cairo access ---------------------------------------------

namespace pavo::graphics {
CGFloat scaleOf(const CGContextRef &c) {
    return c && c->valid() ? c->scale() : 1;
}
CGFloat alphaOf(const CGContextRef &c) {
    return c && c->valid() ? c->state().alpha : 1;
}
CGBlendMode blendModeOf(const CGContextRef &c) {
    return c && c->valid() ? c->state().blendMode : kCGBlendModeNormal;
}

// Lends out the live Cairo state with user space set up. The context keeps ownership, so the
// caller must not destroy it, and whatever the caller changes in it stays changed.
cairo_t *cairoOf(const CGContextRef &c) {
    if (!c || !c->valid()) return nullptr;
    // The caller's buffer is read in before drawing is announced, since a later read would
    // overwrite the new drawing.
    c->prepare();
    c->drawn(); // the caller is about to draw
    cairo_t *cr = c->cr();
    // With a ctm that has no inverse the previous matrix stays, because setting this one would
    // break the state for later drawing.
    if (c->userSpaceInvertible()) {
        CGAffineTransform t = c->userToDevice();
        cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
        cairo_set_matrix(cr, &m);
    }
    return cr;
}

// Hands the drawing to paint as content, where cairoOf gives out the bare Cairo state. A ctm
// without an inverse draws nothing.
void drawWithCairo(const CGContextRef &c, const std::function<void(cairo_t *)> &draw) {
    if (!c || !c->valid() || !draw || !c->userSpaceInvertible()) return;
    CGAffineTransform t = c->userToDevice();
    detail::Content content;
    // t and draw are captured by reference, so the content must not outlive this call.
    content.draw = [&](cairo_t *cr, double) {
        // The save and restore keep the matrix and any settings made by draw from leaking into
        // what paint does next.
        cairo_save(cr);
        cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
        cairo_set_matrix(cr, &m);
        draw(cr);
        cairo_restore(cr);
    };
    c->paint(content);
}
} // namespace pavo::graphics
