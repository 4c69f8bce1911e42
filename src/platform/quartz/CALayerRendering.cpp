// renderInContext: draws a layer tree as the platform composites it. For
// each visible layer, in its own space:
//   shadow (from shadowPath, else from the alpha of everything below),
//   background filling the rounded bounds, contents (or the layer's own
//   drawing when it has none), sublayers by zPosition (clipped to the
//   rounded bounds when masking), the border inside the bounds,
// the whole masked by the mask layer and composited at the layer's opacity.
// Drawing goes straight to Cairo; shadows are blurred in device pixels.
#include "platform/quartz/CALayer.h"

#include "platform/graphics/CGAffineTransform.h"
#include "platform/graphics/CGRectFunctions.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Both sides list the numbers in the same order, so a, b, c, d, tx, ty become xx, yx, xy, yy, x0,
// y0. ownDrawing relies on the same pairing in the other direction.
cairo_matrix_t toCairo(CGAffineTransform t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

// Cairo's state breaks for good on a singular or non-finite matrix.
bool usable(CGAffineTransform t) {
    // The determinant is tested for finiteness too, since finite entries can still overflow when
    // multiplied. A uniform scale of 1e-7 gives 1e-14 and is refused, as is a layer flattened to
    // zero width.
    const CGFloat det = t.a * t.d - t.b * t.c;
    return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
           std::isfinite(t.tx) && std::isfinite(t.ty) && std::isfinite(det) && std::fabs(det) > 1e-12;
}

bool finiteRect(CGRect r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

void setColor(cairo_t *cr, const CGColorComponents &color, double alpha = 1) {
    auto c = pavo::graphics::toRGBA(color);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

// Callers dereference the colour only after this returns true, so it has to reject an absent
// colour as well as a fully transparent one.
bool visibleColor(const std::optional<CGColorComponents> &color) {
    return color && pavo::graphics::toRGBA(*color).a > 0;
}

// Adds to the current path without starting a new one, which lets border() combine two outlines.
// Callers that need a fresh path call cairo_new_path first.
void appendPath(cairo_t *cr, const CGPath &path) {
    CGPoint current{};
    for (const auto &e : path.elements()) {
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            cairo_move_to(cr, e.points[0].x, e.points[0].y);
            current = e.points[0];
            break;
        case kCGPathElementAddLineToPoint:
            cairo_line_to(cr, e.points[0].x, e.points[0].y);
            current = e.points[0];
            break;
        case kCGPathElementAddQuadCurveToPoint: {
            const CGPoint c = e.points[0], p = e.points[1];
            // Cairo has no quadratic curves, so each control point of the cubic sits two thirds of
            // the way from an end to the quadratic's control point. From (0,0) with control (3,3)
            // to (6,0), the cubic's controls are (2,2) and (4,2).
            cairo_curve_to(cr, current.x + 2.0 / 3 * (c.x - current.x),
                           current.y + 2.0 / 3 * (c.y - current.y), p.x + 2.0 / 3 * (c.x - p.x),
                           p.y + 2.0 / 3 * (c.y - p.y), p.x, p.y);
            current = p;
            break;
        }
        case kCGPathElementAddCurveToPoint:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            current = e.points[2];
            break;
        case kCGPathElementCloseSubpath:
            cairo_close_path(cr);
            double x, y;
            // Closing moves the current point back to the start of the subpath. It is read back
            // because a quadratic curve that follows directly needs it as its starting point.
            cairo_get_current_point(cr, &x, &y);
            current = {x, y};
            break;
        }
    }
}

// --- Gaussian blur of an A8 buffer, as three box blurs

std::vector<int> boxSizes(double sigma) {
    // Picks three odd widths whose combined variance comes near sigma squared. For sigma 2, ideal
    // is about 4.12, so wl is 3 and wu is 5; mIdeal is 1.5, which rounds to 2, giving widths 3, 3
    // and 5.
    const int n = 3;
    double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(ideal));
    // An even box has no middle sample and would shift the image by half a pixel.
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
    const int m = int(std::lround(mIdeal));
    std::vector<int> sizes;
    for (int i = 0; i < n; ++i)
        sizes.push_back(i < m ? wl : wu);
    return sizes;
}

// One box pass along a line of `count` samples `step` apart; outside is 0.
void boxLine(uint8_t *line, size_t count, size_t step, int radius, std::vector<uint32_t> &scratch) {
    // The line is overwritten in place, so the sums must come from a copy of the unblurred
    // samples.
    scratch.assign(count, 0);
    for (size_t i = 0; i < count; ++i)
        scratch[i] = line[i * step];
    const uint32_t width = uint32_t(2 * radius + 1);
    // The window of the first sample holds samples 0 to radius, the part to its left being
    // outside. From there each step adds one sample and drops one, so the cost does not grow with
    // the radius.
    uint64_t sum = 0;
    for (int i = 0; i <= radius && size_t(i) < count; ++i)
        sum += scratch[size_t(i)];
    for (size_t i = 0; i < count; ++i) {
        // Adding half the width rounds to nearest. With radius 1, the samples 0 0 90 0 0 become 0
        // 30 30 30 0.
        line[i * step] = uint8_t((sum + width / 2) / width);
        const ptrdiff_t add = ptrdiff_t(i) + radius + 1, drop = ptrdiff_t(i) - radius;
        if (add < ptrdiff_t(count)) sum += scratch[size_t(add)];
        if (drop >= 0) sum -= scratch[size_t(drop)];
    }
}

// Expects an A8 image surface, one byte per pixel. Each box runs over all rows and then all
// columns, which equals a square box at far less cost.
void blurA8(cairo_surface_t *surface, double sigma) {
    if (sigma < 0.3) return;
    // Cairo must finish pending drawing before the bytes are touched directly, and must be told
    // afterwards through cairo_surface_mark_dirty that they changed.
    cairo_surface_flush(surface);
    uint8_t *data = cairo_image_surface_get_data(surface);
    const size_t w = size_t(cairo_image_surface_get_width(surface));
    const size_t h = size_t(cairo_image_surface_get_height(surface));
    const size_t stride = size_t(cairo_image_surface_get_stride(surface));
    std::vector<uint32_t> scratch;
    for (int size : boxSizes(sigma)) {
        const int radius = (size - 1) / 2;
        if (radius <= 0) continue;
        for (size_t y = 0; y < h; ++y)
            boxLine(data + y * stride, w, 1, radius, scratch);
        for (size_t x = 0; x < w; ++x)
            boxLine(data + x, h, stride, radius, scratch);
    }
    cairo_surface_mark_dirty(surface);
}

// Walks the tree for one render. layer() handles opacity and shadow, masked() the mask, body() the
// layer's own parts, and placed() moves into a sublayer's or mask's space and calls layer() again.
// The pointers passed between them are shown layers, so tree, mask and drawing are looked up
// through model().
class Renderer {
  public:
    Renderer(cairo_t *cr, const CGContextRef &context) : cr_(cr), context_(context) {
        // Taken before any layer transform is applied, because ownDrawing measures every later
        // matrix against it.
        cairo_get_matrix(cr, &entry_);
    }

    void layer(CALayer *l) {
        l = shown(l);
        // Returning here drops the sublayers too, since they are reached only through body().
        if (l->isHidden() || !finiteRect(l->bounds())) return;
        const double opacity = std::clamp(double(l->opacity()), 0.0, 1.0);
        if (!(opacity > 0)) return;
        // Below full opacity everything, shadow included, is drawn opaque into a group and faded
        // once. Fading each part separately would let a background show through the contents above
        // it.
        const bool group = opacity < 1;
        if (group) cairo_push_group(cr_);
        const bool shadow = l->shadowOpacity() > 0 && visibleColor(l->shadowColor());
        // A given path needs no look at the content, so the shadow is painted first and the layer
        // drawn straight over it.
        if (shadow && l->shadowPath()) {
            shadowFromPath(l);
            masked(l);
        } else if (shadow) {
            // Without a path the shadow depends on the finished content, yet must lie beneath it.
            // The content is therefore drawn once into a group, used for its alpha, and then
            // painted on top. The popped pattern is owned here and destroyed after its last use.
            cairo_push_group(cr_);
            masked(l);
            cairo_pattern_t *content = cairo_pop_group(cr_);
            shadowFromPattern(l, content);
            cairo_set_source(cr_, content);
            cairo_paint(cr_);
            cairo_pattern_destroy(content);
        } else {
            masked(l);
        }
        if (group) {
            cairo_pop_group_to_source(cr_);
            cairo_paint_with_alpha(cr_, opacity);
        }
    }

  private:
    // What a layer shows now: itself, or its presentation while it carries
    // animations (made once per render); and back to the model, whose
    // tree, mask and delegate the presentation does not have.
    CALayer *shown(CALayer *l) {
        // The presentation is cached so that repeated calls for one layer give the same values and
        // the same pointer. The Ref in presented_ keeps it alive while raw pointers to it are in
        // use.
        if (!l->hasAnimations()) return l;
        Ref<CALayer> &p = presented_[l];
        if (!p) {
            p = l->presentationLayer();
            modelOf_[p.get()] = l;
        }
        return p.get();
    }
    CALayer *model(CALayer *l) {
        // A layer without an entry is its own model, as only presentations are registered.
        auto it = modelOf_.find(l);
        return it == modelOf_.end() ? l : it->second;
    }

    void placed(CALayer *l, CGAffineTransform toParent) {
        // Skipping an unusable matrix leaves out this layer and everything below it, while
        // siblings still draw. The test comes before cairo_save, so save and restore stay paired.
        if (!usable(toParent)) return;
        cairo_save(cr_);
        cairo_matrix_t m = toCairo(toParent);
        cairo_transform(cr_, &m);
        layer(l);
        cairo_restore(cr_);
    }

    void masked(CALayer *l) {
        CALayer *mask = model(l)->mask();
        if (!mask) {
            body(l);
            return;
        }
        // Content and mask are drawn into separate groups, and only the mask's alpha is used to
        // combine them.
        cairo_push_group(cr_);
        body(l);
        cairo_pattern_t *content = cairo_pop_group(cr_);
        cairo_push_group(cr_);
        // The mask is drawn as a full layer placed in this layer's space, so its own sublayers,
        // opacity and animations count. A hidden mask leaves an empty group, and then nothing of
        // the content shows.
        placed(mask, mask->transformToSuperlayerWithValues(*shown(mask)));
        cairo_pattern_t *alpha = cairo_pop_group(cr_);
        cairo_set_source(cr_, content);
        cairo_mask(cr_, alpha);
        cairo_pattern_destroy(alpha);
        cairo_pattern_destroy(content);
    }

    void outline(CALayer *l) {
        // Cairo's path is not part of the state that cairo_save keeps, so leftovers from earlier
        // drawing are cleared first.
        cairo_new_path(cr_);
        appendPath(cr_, *l->boundsOutline());
    }

    void body(CALayer *l) {
        if (visibleColor(l->backgroundColor())) {
            outline(l);
            setColor(cr_, *l->backgroundColor());
            cairo_fill(cr_);
        }
        // The save confines the clip to contents and sublayers. The border comes after the
        // restore, so it lies above the sublayers and is not cut by the clip.
        cairo_save(cr_);
        if (l->masksToBounds()) {
            outline(l);
            cairo_clip(cr_);
        }
        if (l->contents())
            contents(l);
        else
            ownDrawing(l);
        // The children come from the model's tree, but each is positioned with its shown values,
        // so a moving sublayer appears where its animation has it.
        for (CALayer *sub : model(l)->sublayersInDrawingOrder())
            placed(sub, sub->transformToSuperlayerWithValues(*shown(sub), l));
        cairo_restore(cr_);
        border(l);
    }

    void ownDrawing(CALayer *l) {
        if (!context_) return;
        // The context keeps its own CTM: bring it to where the layer is drawn.
        cairo_matrix_t now, back = entry_;
        cairo_get_matrix(cr_, &now);
        if (cairo_matrix_invert(&back) != CAIRO_STATUS_SUCCESS) return;
        cairo_matrix_t relative;
        // The first matrix applies first: layer space to device, then device back to the space at
        // entry. With an entry scale of 2 and a layer at (10,5), now has offset (20,10) and
        // relative becomes a plain move by (10,5).
        cairo_matrix_multiply(&relative, &now, &back);
        cairo_save(cr_);
        cairo_new_path(cr_);
        CGContextSaveGState(context_);
        CGContextConcatCTM(context_,
                           {relative.xx, relative.yx, relative.xy, relative.yy, relative.x0, relative.y0});
        // The context may carry alpha, blend mode or shadow from its caller. They are reset so
        // that the layer starts from plain settings; its opacity and shadow are handled in
        // layer(). The restore below brings the caller's settings back.
        CGContextSetAlpha(context_, 1);
        CGContextSetBlendMode(context_, kCGBlendModeNormal);
        CGContextSetShadowWithColor(context_, CGSizeZero, 0, CGColorComponents{});
        // The layer draws in its model bounds; while they animate, that
        // drawing lands in the shown bounds by gravity, as a backing store
        // drawn at the model's size would.
        CALayer *m = model(l);
        const CGRect drawn = CGRectStandardize(m->bounds());
        if (m != l) {
            const CGRect to = gravityRect(l, drawn.size);
            // An empty size on either side would divide by zero or give a singular matrix. Both
            // saved states have to be undone before leaving.
            if (!(drawn.size.width > 0) || !(drawn.size.height > 0) || !(to.size.width > 0) ||
                !(to.size.height > 0)) {
                CGContextRestoreGState(context_);
                cairo_restore(cr_);
                return;
            }
            // The last call applies first: the model's origin goes to zero, then comes the scale,
            // then the move. With drawn at (10,0) sized 100x50 and to at (0,0) sized 200x100, the
            // centre (60,25) lands on (100,50).
            CGContextTranslateCTM(context_, to.origin.x, to.origin.y);
            CGContextScaleCTM(context_, to.size.width / drawn.size.width, to.size.height / drawn.size.height);
            CGContextTranslateCTM(context_, -drawn.origin.x, -drawn.origin.y);
        }
        // What a backing store would have kept of the drawing: its bounds.
        if (m->drawsDirectly()) CGContextClipToRect(context_, drawn);
        m->drawInContext(context_);
        CGContextRestoreGState(context_);
        cairo_restore(cr_);
    }

    void border(CALayer *l) {
        const CGFloat width = l->borderWidth();
        if (!(width > 0) || !std::isfinite(width) || !visibleColor(l->borderColor())) return;
        CGRect outer = CGRectStandardize(l->bounds());
        cairo_new_path(cr_);
        appendPath(cr_, *l->boundsOutline());
        // Under the even-odd rule the inner outline cuts a hole in the outer one, leaving a ring.
        // When the border is too wide for any hole, as 20 on a 40x40 layer, no inner path is added
        // and the whole shape is filled.
        CGRect inner = CGRectInset(outer, width, width);
        if (!CGRectIsNull(inner) && !CGRectIsEmpty(inner)) {
            // Subtracting the width keeps the two curves concentric. The radius is first held to
            // half the shorter side: a cornerRadius of 50 on 40x40 bounds with width 5 gives 20 -
            // 5 = 15. A border wider than the radius gets square inner corners.
            CGFloat radius = std::max(
                CGFloat(0),
                std::min(l->cornerRadius(), std::min(outer.size.width, outer.size.height) / 2) - width);
            appendPath(cr_, *pavo::quartz::roundedRectPath(inner, radius, l->maskedCorners()));
        }
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        setColor(cr_, *l->borderColor());
        cairo_fill(cr_);
        // No save surrounds this fill, so the rule is put back by hand; later fills and clips
        // count on winding.
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    }

    // Where the image's shown part lands in the bounds, by gravity.
    static CGRect gravityRect(CALayer *l, CGSize shown) {
        const CGRect b = CGRectStandardize(l->bounds());
        const std::string g = l->contentsGravity()->UTF8String();
        if (g == "resize" || shown.width <= 0 || shown.height <= 0) return b;
        if (g == "resizeAspect" || g == "resizeAspectFill") {
            const CGFloat sx = b.size.width / shown.width, sy = b.size.height / shown.height;
            // The smaller scale fits the whole image, the larger covers the bounds. For 100x50 in
            // 200x200 the scales are 2 and 4: resizeAspect gives 200x100 at y 50, resizeAspectFill
            // 400x200 at x -100.
            const CGFloat s = g == "resizeAspect" ? std::min(sx, sy) : std::max(sx, sy);
            const CGSize size{shown.width * s, shown.height * s};
            return {{b.origin.x + (b.size.width - size.width) / 2,
                     b.origin.y + (b.size.height - size.height) / 2},
                    size};
        }
        // The remaining gravities keep the natural size. Each axis starts centred and moves only
        // if the name mentions one of its edges, so "top" stays centred across and an unknown name
        // is centred both ways.
        CGFloat x = b.origin.x + (b.size.width - shown.width) / 2;
        CGFloat y = b.origin.y + (b.size.height - shown.height) / 2;
        if (g == "left" || g == "topLeft" || g == "bottomLeft") x = b.origin.x;
        if (g == "right" || g == "topRight" || g == "bottomRight")
            x = b.origin.x + b.size.width - shown.width;
        if (g == "top" || g == "topLeft" || g == "topRight") y = b.origin.y;
        if (g == "bottom" || g == "bottomLeft" || g == "bottomRight")
            y = b.origin.y + b.size.height - shown.height;
        return {{x, y}, shown};
    }

    void contents(CALayer *l) {
        const CGImageRef &image = l->contents();
        cairo_surface_t *surface = image->surface();
        if (!surface) return;
        const double w = double(image->width()), h = double(image->height());
        // contentsRect is in fractions of the image, and parts outside the image are cut away. A
        // 200x100 image with {0.5, 0, 0.5, 1} gives a source of 100x100 pixels starting at x 100.
        CGRect unit = CGRectIntersection(CGRectStandardize(l->contentsRect()), CGRectMake(0, 0, 1, 1));
        if (CGRectIsNull(unit) || CGRectIsEmpty(unit) || w <= 0 || h <= 0) return;
        const CGRect source{{unit.origin.x * w, unit.origin.y * h},
                            {unit.size.width * w, unit.size.height * h}};
        const CGFloat scale = l->contentsScale();
        // Dividing by contentsScale turns pixels into layer units, so 100 pixels at scale 2 have a
        // natural size of 50.
        const CGRect dest = gravityRect(l, {source.size.width / scale, source.size.height / scale});
        if (!(dest.size.width > 0) || !(dest.size.height > 0)) return;
        cairo_save(cr_);
        // Limits the unbounded paint below to the landing rectangle. That rectangle may reach past
        // the bounds with resizeAspectFill; only the clip set in body() for masksToBounds trims it
        // there.
        cairo_rectangle(cr_, dest.origin.x, dest.origin.y, dest.size.width, dest.size.height);
        cairo_clip(cr_);
        cairo_translate(cr_, dest.origin.x, dest.origin.y);
        cairo_scale(cr_, dest.size.width / source.size.width, dest.size.height / source.size.height);
        // After the scale, one unit is one image pixel, so the negative offset puts the corner of
        // the wanted part at the origin.
        cairo_set_source_surface(cr_, surface, -source.origin.x, -source.origin.y);
        // Repeats the edge pixels outwards, since filtering against transparent surroundings would
        // fade the borders of a scaled image. Extend and filter belong to the current source, so
        // they must follow the call that sets it.
        cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }

    // --- Shadows: an A8 image over the visible device area, blurred, then
    // painted in the shadow colour.

    struct ShadowCanvas {
        // Null means that no shadow can be drawn, and callers then return. Otherwise paintShadow
        // takes the surface over and destroys it.
        cairo_surface_t *surface = nullptr;
        double x0 = 0, y0 = 0;
    };

    ShadowCanvas shadowCanvas() {
        cairo_save(cr_);
        // With the identity matrix the clip extents come back in device pixels, which is what the
        // canvas and the blur work in.
        cairo_identity_matrix(cr_);
        double x1, y1, x2, y2;
        cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
        cairo_restore(cr_);
        ShadowCanvas canvas;
        if (!(x2 > x1) || !(y2 > y1) || !std::isfinite(x2 - x1) || !std::isfinite(y2 - y1)) return canvas;
        // Rounding outwards covers partly touched pixels: a clip from 10.4 to 20.2 starts at 10
        // and is 11 wide.
        canvas.x0 = std::floor(x1);
        canvas.y0 = std::floor(y1);
        const double w = std::ceil(x2) - canvas.x0, h = std::ceil(y2) - canvas.y0;
        // The limits are checked while the sizes are still doubles, before the conversion to int.
        if (w > double(pavo::graphics::kMaxImageSide) || h > double(pavo::graphics::kMaxImageSide) ||
            w * h > double(pavo::graphics::kMaxImagePixels))
            return canvas;
        canvas.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, int(w), int(h));
        if (cairo_surface_status(canvas.surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(canvas.surface);
            canvas.surface = nullptr;
            return canvas;
        }
        // Lets the canvas be addressed in device coordinates: with x0 at 10, device x 10 falls on
        // its first column. The same offset lets paintShadow mask at 0, 0.
        cairo_surface_set_device_offset(canvas.surface, -canvas.x0, -canvas.y0);
        return canvas;
    }

    double deviceSigma(CALayer *l) {
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        // The root of the determinant is the average scale, as the blur is equally wide in both
        // directions. Scales of 2 and 8 give 4, so a shadowRadius of 3 becomes a sigma of 12.
        const double scale = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
        const double r = l->shadowRadius();
        return std::isfinite(r) && r > 0 ? r * scale : 0;
    }

    void paintShadow(CALayer *l, ShadowCanvas &canvas) {
        blurA8(canvas.surface, deviceSigma(l));
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        // The canvas supplies only coverage. A colour alpha of 0.5 with a shadowOpacity of 0.5
        // gives at most 0.25.
        setColor(cr_, *l->shadowColor(), std::clamp(double(l->shadowOpacity()), 0.0, 1.0));
        cairo_mask_surface(cr_, canvas.surface, 0, 0);
        cairo_restore(cr_);
        cairo_surface_destroy(canvas.surface);
    }

    void shadowFromPattern(CALayer *l, cairo_pattern_t *content) {
        ShadowCanvas canvas = shadowCanvas();
        if (!canvas.surface) return;
        double dx = l->shadowOffset().width, dy = l->shadowOffset().height;
        if (!std::isfinite(dx) || !std::isfinite(dy)) dx = dy = 0;
        // The canvas is in device pixels, so the offset is converted with the current matrix and
        // turns and scales with the layer.
        cairo_user_to_device_distance(cr_, &dx, &dy);
        cairo_matrix_t saved, shifted;
        cairo_pattern_get_matrix(content, &saved);
        // A pattern matrix maps from the drawing space to the pattern, hence the minus signs: with
        // dx 5, canvas x 15 reads the content at 10. The old matrix is put back afterwards because
        // layer() still paints the same pattern in its proper place.
        cairo_matrix_init_translate(&shifted, -dx, -dy);
        cairo_pattern_set_matrix(content, &shifted);
        cairo_t *s = cairo_create(canvas.surface);
        cairo_set_source(s, content);
        cairo_paint(s);
        cairo_destroy(s);
        cairo_pattern_set_matrix(content, &saved);
        paintShadow(l, canvas);
    }

    void shadowFromPath(CALayer *l) {
        ShadowCanvas canvas = shadowCanvas();
        if (!canvas.surface) return;
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        double dx = l->shadowOffset().width, dy = l->shadowOffset().height;
        if (!std::isfinite(dx) || !std::isfinite(dy)) dx = dy = 0;
        cairo_t *s = cairo_create(canvas.surface);
        // With the layer's matrix on the canvas, both path and offset stay in layer units and need
        // no conversion. The black fill only records coverage; the colour comes in paintShadow.
        cairo_set_matrix(s, &m);
        cairo_translate(s, dx, dy);
        appendPath(s, *l->shadowPath());
        cairo_set_source_rgba(s, 0, 0, 0, 1);
        cairo_fill(s);
        cairo_destroy(s);
        paintShadow(l, canvas);
    }

    cairo_t *cr_;
    // A reference to the caller's context, which must outlive the renderer.
    const CGContextRef &context_;
    cairo_matrix_t entry_; // user to device when rendering began: the context's own CTM
    std::unordered_map<CALayer *, Ref<CALayer>> presented_;
    std::unordered_map<CALayer *, CALayer *> modelOf_;
};

} // namespace

void CALayer::renderInContext(const CGContextRef &context) {
    if (!context) return;
    // Keeps the layer alive even if code run while drawing releases the last other reference.
    Ref<CALayer> keep(this);
    pavo::graphics::drawWithCairo(context, [&](cairo_t *cr) {
        cairo_save(cr);
        // Calls layer() and not placed(), so the root's own position and transform are not
        // applied: it is drawn in its own space at the context's current matrix.
        Renderer(cr, context).layer(this);
        cairo_restore(cr);
    });
}
