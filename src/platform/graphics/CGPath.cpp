/*
 * Builds, compares, measures and hit-tests paths stored as a flat list of move, line, quad, cubic
 * and close elements. The C-style functions check their handles, map the caller's points through
 * the optional matrix and pass them to the CGPath builder methods, so stored coordinates are
 * already in path space. Arcs, ellipses and rounded corners are turned into cubics on the way in.
 * The builders keep one rule the readers lean on: a non-empty list begins with a move, and drawing
 * after a close first gets a new move. Hit testing works on polygons that flattenPath derives from
 * the elements.
 */
#include "platform/graphics/CGPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr CGFloat kTwoPi = 2 * std::numbers::pi;
// Control point distance of a quarter circle of radius 1 drawn as a cubic.
constexpr CGFloat kKappa = 0.5522847498307936;

// Mapping only the control points is enough, because an affine map of a Bézier curve equals the
// curve of the mapped points.
CGPoint apply(const CGAffineTransform *m, CGPoint p) {
    return m ? CGPointApplyAffineTransform(p, *m) : p;
}

// An arc of the unit-free circle from angle a0 sweeping delta, in cubics of
// at most a quarter turn; the start is joined (line) or moved to.
void addArcSegments(CGPath &path, const CGAffineTransform *m, CGPoint c, CGFloat r, CGFloat a0,
                    CGFloat delta) {
    // The start is computed in the caller's space and mapped by m only when it is handed to the
    // path, as are the control points below.
    CGPoint start = {c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
    if (path.hasCurrentPoint())
        path.lineTo(apply(m, start));
    else
        path.moveTo(apply(m, start));
    // An arc with no sweep or no radius still leaves its start point in the path, so later
    // segments connect from there.
    if (delta == 0 || r == 0) return;
    // The 1e-9 keeps rounding noise from adding a piece when the sweep is a whole number of
    // quarters: a half turn gives 2 pieces, not 3. A sweep of 3π/4 gives 1.5 and so 2 pieces, and
    // the max keeps a tiny sweep at 1 instead of 0.
    int n = std::max(1, int(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    CGFloat step = delta / n;
    // Handle length for radius 1. For a quarter turn this is 4/3 · tan(π/8) ≈ 0.5523, the same as
    // kKappa. It takes the sign of step, which turns the handles round for a negative sweep.
    CGFloat k = 4.0 / 3.0 * std::tan(step / 4);
    CGFloat a = a0;
    for (int i = 0; i < n; ++i) {
        // The last piece ends on a0 + delta itself, so the rounding gathered by adding step
        // repeatedly doesn't shift the arc's end.
        CGFloat b = (i == n - 1) ? a0 + delta : a + step;
        CGFloat ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        CGPoint p0 = {c.x + r * ca, c.y + r * sa}, p3 = {c.x + r * cb, c.y + r * sb};
        // The handles lie along the tangents, which are perpendicular to the radius: forward from
        // p0 and backward from p3.
        CGPoint p1 = {p0.x - k * r * sa, p0.y + k * r * ca};
        CGPoint p2 = {p3.x + k * r * sb, p3.y - k * r * cb};
        path.curveTo(apply(m, p1), apply(m, p2), apply(m, p3));
        a = b;
    }
}

// The curves run from the right middle to maxY, minX, minY and back, which is counter-clockwise in
// a y-up space. The direction matters to the non-zero fill rule when shapes overlap.
void addEllipse(CGPath &path, const CGAffineTransform *m, CGRect rect) {
    rect = CGRectStandardize(rect);
    CGFloat minX = rect.origin.x, minY = rect.origin.y, maxX = minX + rect.size.width,
            maxY = minY + rect.size.height;
    CGFloat midX = (minX + maxX) / 2, midY = (minY + maxY) / 2;
    // Each half axis gets its own handle length, which makes a circle's quarter arcs fit an
    // ellipse.
    CGFloat kx = rect.size.width / 2 * kKappa, ky = rect.size.height / 2 * kKappa;
    path.moveTo(apply(m, {maxX, midY}));
    path.curveTo(apply(m, {maxX, midY + ky}), apply(m, {midX + kx, maxY}), apply(m, {midX, maxY}));
    path.curveTo(apply(m, {midX - kx, maxY}), apply(m, {minX, midY + ky}), apply(m, {minX, midY}));
    path.curveTo(apply(m, {minX, midY - ky}), apply(m, {midX - kx, minY}), apply(m, {midX, minY}));
    path.curveTo(apply(m, {midX + kx, minY}), apply(m, {maxX, midY - ky}), apply(m, {maxX, midY}));
    path.close();
}

void addRect(CGPath &path, const CGAffineTransform *m, CGRect r) {
    // Making the size non-negative first keeps the winding direction the same for rects given with
    // negative sizes.
    r = CGRectStandardize(r);
    CGFloat x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    path.moveTo(apply(m, {x0, y0}));
    path.lineTo(apply(m, {x1, y0}));
    path.lineTo(apply(m, {x1, y1}));
    path.lineTo(apply(m, {x0, y1}));
    path.close();
}

void addRoundedRect(CGPath &path, const CGAffineTransform *m, CGRect r, CGFloat cw, CGFloat ch) {
    r = CGRectStandardize(r);
    // The limits rely on the standardized size being non-negative. A 100 by 40 rect with 30 by 30
    // corners gets cw = 30 and ch = 20, so its left and right sides shrink to zero-length lines.
    cw = std::clamp(cw, CGFloat(0), r.size.width / 2);
    ch = std::clamp(ch, CGFloat(0), r.size.height / 2);
    // Corners need both radii, so if either is 0 the result is the plain rect, which also starts
    // at the corner instead of cw past it.
    if (cw == 0 || ch == 0) return addRect(path, m, r);
    CGFloat x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    CGFloat kx = cw * kKappa, ky = ch * kKappa;
    // Starts after the first corner, so that corner is the last curve drawn and ends where the
    // subpath began.
    path.moveTo(apply(m, {x0 + cw, y0}));
    path.lineTo(apply(m, {x1 - cw, y0}));
    path.curveTo(apply(m, {x1 - cw + kx, y0}), apply(m, {x1, y0 + ch - ky}), apply(m, {x1, y0 + ch}));
    path.lineTo(apply(m, {x1, y1 - ch}));
    path.curveTo(apply(m, {x1, y1 - ch + ky}), apply(m, {x1 - cw + kx, y1}), apply(m, {x1 - cw, y1}));
    path.lineTo(apply(m, {x0 + cw, y1}));
    path.curveTo(apply(m, {x0 + cw - kx, y1}), apply(m, {x0, y1 - ch + ky}), apply(m, {x0, y1 - ch}));
    path.lineTo(apply(m, {x0, y0 + ch}));
    path.curveTo(apply(m, {x0, y0 + ch - ky}), apply(m, {x0 + cw - kx, y0}), apply(m, {x0 + cw, y0}));
    path.close();
}

// Number of slots in Element::points that hold data for a type; a close uses none. Loops over
// points must stop here, as the remaining slots carry no meaning.
int pointCount(CGPathElementType type) {
    switch (type) {
    case kCGPathElementMoveToPoint:
    case kCGPathElementAddLineToPoint: return 1;
    case kCGPathElementAddQuadCurveToPoint: return 2;
    case kCGPathElementAddCurveToPoint: return 3;
    default: return 0;
    }
}

// Extremes of one coordinate of a cubic (or a quad raised to a cubic) within (0, 1).
void cubicExtrema(CGFloat p0, CGFloat p1, CGFloat p2, CGFloat p3, CGFloat &lo, CGFloat &hi) {
    // Coefficients of the derivative divided by 3, a·t² + b·t + c, whose roots are the turning
    // points. With 0, 1, 1, 0 they are a = 0, b = -2, c = 1, so t = 0.5 and the extreme is 0.75.
    CGFloat a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
    auto consider = [&](CGFloat t) {
        // Ends are excluded because the caller adds them itself. Written as a negated test, it
        // also turns away a NaN t.
        if (!(t > 0 && t < 1)) return;
        CGFloat u = 1 - t;
        CGFloat v = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    // With a near 0 the quadratic formula would divide by almost nothing, so the linear equation
    // is solved. This is the usual route for a raised quad, whose cubic term cancels. If b
    // vanishes too, the coordinate has no single turning point.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) consider(-c / b);
        return;
    }
    CGFloat disc = b * b - 4 * a * c;
    // No real root means the coordinate runs one way along the whole curve, so the end points
    // already bound it.
    if (disc < 0) return;
    CGFloat s = std::sqrt(disc);
    consider((-b + s) / (2 * a));
    consider((-b - s) / (2 * a));
}
} // namespace

void CGPath::moveTo(CGPoint p) {
    // A move right after a move replaces it, as the platform keeps only the last.
    if (!elements_.empty() && elements_.back().type == kCGPathElementMoveToPoint)
        elements_.back().points[0] = p;
    else
        elements_.push_back({kCGPathElementMoveToPoint, {p}});
    // start_ is where close returns to and where drawing after a close resumes, so it must follow
    // a replaced move as well.
    start_ = current_ = p;
}

void CGPath::lineTo(CGPoint p) {
    // With nothing to draw from, the target itself becomes the start of a subpath and no line is
    // stored.
    if (!hasCurrentPoint()) return moveTo(p);
    // After a close the pen is back at start_. Storing that as an explicit move keeps each subpath
    // headed by its own move, which flattenPath needs to start a new polygon.
    if (elements_.back().type == kCGPathElementCloseSubpath)
        elements_.push_back({kCGPathElementMoveToPoint, {start_}});
    elements_.push_back({kCGPathElementAddLineToPoint, {p}});
    current_ = p;
}

void CGPath::quadTo(CGPoint c, CGPoint p) {
    // The first control point stands in for the missing start. It also makes the list non-empty,
    // which the back() call below requires.
    if (!hasCurrentPoint()) moveTo(c);
    if (elements_.back().type == kCGPathElementCloseSubpath)
        elements_.push_back({kCGPathElementMoveToPoint, {start_}});
    elements_.push_back({kCGPathElementAddQuadCurveToPoint, {c, p}});
    current_ = p;
}

void CGPath::curveTo(CGPoint c1, CGPoint c2, CGPoint p) {
    // Starts at c1 when the path is empty, by the same rule as quadTo.
    if (!hasCurrentPoint()) moveTo(c1);
    if (elements_.back().type == kCGPathElementCloseSubpath)
        elements_.push_back({kCGPathElementMoveToPoint, {start_}});
    elements_.push_back({kCGPathElementAddCurveToPoint, {c1, c2, p}});
    current_ = p;
}

void CGPath::close() {
    // Closing an empty path or closing twice adds nothing, so two close elements never stand side
    // by side.
    if (!hasCurrentPoint() || elements_.back().type == kCGPathElementCloseSubpath) return;
    elements_.push_back({kCGPathElementCloseSubpath, {}});
    current_ = start_;
}

// Compares the recorded elements, not the shapes: the same square begun at another corner is
// unequal. start_ and current_ are left out because they follow from the elements.
bool operator==(const CGPath &a, const CGPath &b) {
    if (a.elements_.size() != b.elements_.size()) return false;
    for (size_t i = 0; i < a.elements_.size(); ++i) {
        const auto &x = a.elements_[i], &y = b.elements_[i];
        if (x.type != y.type) return false;
        for (int k = 0; k < pointCount(x.type); ++k)
            if (x.points[k] != y.points[k]) return false;
    }
    return true;
}

CGMutablePathRef CGPathCreateMutable() {
    return std::make_shared<CGPath>();
}

// Copies the elements instead of sharing the handle, since a CGPathRef may refer to a path that
// someone still edits through a CGMutablePathRef.
CGPathRef CGPathCreateCopy(const CGPathRef &path) {
    return path ? std::make_shared<const CGPath>(*path) : nullptr;
}

CGMutablePathRef CGPathCreateMutableCopy(const CGPathRef &path) {
    return path ? std::make_shared<CGPath>(*path) : nullptr;
}

CGPathRef CGPathCreateCopyByTransformingPath(const CGPathRef &path, const CGAffineTransform *m) {
    if (!path) return nullptr;
    auto copy = CGPathCreateMutable();
    // Replaying into an empty path maps each point once; with a null m the result is a plain copy.
    CGPathAddPath(copy, m, path);
    return copy;
}

CGPathRef CGPathCreateWithRect(CGRect rect, const CGAffineTransform *m) {
    auto path = CGPathCreateMutable();
    CGPathAddRect(path, m, rect);
    return path;
}

CGPathRef CGPathCreateWithEllipseInRect(CGRect rect, const CGAffineTransform *m) {
    auto path = CGPathCreateMutable();
    CGPathAddEllipseInRect(path, m, rect);
    return path;
}

CGPathRef CGPathCreateWithRoundedRect(CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight,
                                      const CGAffineTransform *m) {
    auto path = CGPathCreateMutable();
    CGPathAddRoundedRect(path, m, rect, cornerWidth, cornerHeight);
    return path;
}

bool CGPathEqualToPath(const CGPathRef &a, const CGPathRef &b) {
    // Two null handles are equal, while a null handle and an empty path are not.
    if (!a || !b) return a == b;
    return *a == *b;
}

void CGPathMoveToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x, CGFloat y) {
    if (path) path->moveTo(apply(m, {x, y}));
}

void CGPathAddLineToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x, CGFloat y) {
    if (path) path->lineTo(apply(m, {x, y}));
}

void CGPathAddQuadCurveToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat cpx,
                               CGFloat cpy, CGFloat x, CGFloat y) {
    if (path) path->quadTo(apply(m, {cpx, cpy}), apply(m, {x, y}));
}

void CGPathAddCurveToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat cp1x,
                           CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y) {
    if (path) path->curveTo(apply(m, {cp1x, cp1y}), apply(m, {cp2x, cp2y}), apply(m, {x, y}));
}

void CGPathCloseSubpath(const CGMutablePathRef &path) {
    if (path) path->close();
}

void CGPathAddLines(const CGMutablePathRef &path, const CGAffineTransform *m, const CGPoint *points,
                    size_t count) {
    if (!path || !points || count == 0) return;
    // The points need at most count elements, one move and count - 1 lines, so a following close
    // fits without another allocation.
    path->reserve(count + 1);
    // The first point always begins a new subpath; it is not joined to the current point.
    path->moveTo(apply(m, points[0]));
    for (size_t i = 1; i < count; ++i)
        path->lineTo(apply(m, points[i]));
}

void CGPathAddRect(const CGMutablePathRef &path, const CGAffineTransform *m, CGRect rect) {
    // A null rect has an infinite origin, which would put unusable coordinates into the path, so
    // it is skipped.
    if (path && !CGRectIsNull(rect)) addRect(*path, m, rect);
}

void CGPathAddRects(const CGMutablePathRef &path, const CGAffineTransform *m, const CGRect *rects,
                    size_t count) {
    // Each rect becomes a closed subpath of its own, and null rects among them are passed over by
    // CGPathAddRect.
    for (size_t i = 0; rects && i < count; ++i)
        CGPathAddRect(path, m, rects[i]);
}

void CGPathAddEllipseInRect(const CGMutablePathRef &path, const CGAffineTransform *m, CGRect rect) {
    if (path && !CGRectIsNull(rect)) addEllipse(*path, m, rect);
}

void CGPathAddRoundedRect(const CGMutablePathRef &path, const CGAffineTransform *m, CGRect rect,
                          CGFloat cornerWidth, CGFloat cornerHeight) {
    if (path && !CGRectIsNull(rect)) addRoundedRect(*path, m, rect, cornerWidth, cornerHeight);
}

void CGPathAddArc(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x, CGFloat y,
                  CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise) {
    // Infinite or NaN angles have no usable sine, cosine or remainder, so the call leaves the path
    // unchanged.
    if (!path || !std::isfinite(startAngle) || !std::isfinite(endAngle)) return;
    CGFloat delta = endAngle - startAngle;
    if (clockwise) {
        // Clockwise in y-up space: angles decrease.
        if (delta <= -kTwoPi)
            delta = -kTwoPi;
        else if (delta > 0) {
            // A positive difference must be travelled the other way round. From 0 to π/2
            // clockwise, the remainder π/2 minus 2π gives -3π/2, three quarters of a turn. A
            // remainder of exactly 0 stays 0, so only the start point is added.
            delta = std::fmod(delta, kTwoPi);
            if (delta > 0) delta -= kTwoPi;
        }
    } else {
        if (delta >= kTwoPi)
            delta = kTwoPi;
        else if (delta < 0) {
            // Mirror of the clockwise case: from π/2 to 0 the remainder is -π/2, and adding 2π
            // gives a sweep of 3π/2.
            delta = std::fmod(delta, kTwoPi);
            if (delta < 0) delta += kTwoPi;
        }
    }
    addArcSegments(*path, m, {x, y}, std::fabs(radius), startAngle, delta);
}

void CGPathAddRelativeArc(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x, CGFloat y,
                          CGFloat radius, CGFloat startAngle, CGFloat delta) {
    if (!path || !std::isfinite(startAngle) || !std::isfinite(delta)) return;
    // The sign still chooses the direction, but the sweep stops after one full turn: 3π becomes 2π
    // and ends back at the start point.
    delta = std::clamp(delta, -kTwoPi, kTwoPi);
    addArcSegments(*path, m, {x, y}, std::fabs(radius), startAngle, delta);
}

void CGPathAddArcToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x1, CGFloat y1,
                         CGFloat x2, CGFloat y2, CGFloat radius) {
    if (!path) return;
    // Without a current point there is no first leg to be tangent to, so the subpath just starts
    // at the corner.
    if (!path->hasCurrentPoint()) {
        path->moveTo(apply(m, {x1, y1}));
        return;
    }
    // The current point is in path space; the construction is in the caller's space.
    CGPoint p0 = path->currentPoint();
    // Lengths and angles have to be measured where the arc is a true circle, which is before m is
    // applied. This needs m to be invertible.
    if (m) p0 = CGPointApplyAffineTransform(p0, CGAffineTransformInvert(*m));
    CGFloat d0x = p0.x - x1, d0y = p0.y - y1, d2x = x2 - x1, d2y = y2 - y1;
    CGFloat l0 = std::hypot(d0x, d0y), l2 = std::hypot(d2x, d2y);
    CGFloat cross = d0x * d2y - d0y * d2x;
    // |cross| is l0 · l2 · sin of the angle between the legs, so scaling the limit by the lengths
    // makes it a test of angle alone. Legs in line, folded back or of zero length admit no tangent
    // circle, and a plain line to the corner is drawn.
    if (radius <= 0 || l0 == 0 || l2 == 0 || std::fabs(cross) < 1e-12 * l0 * l2) {
        path->lineTo(apply(m, {x1, y1}));
        return;
    }
    d0x /= l0, d0y /= l0, d2x /= l2, d2y /= l2;
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN.
    CGFloat cosTheta = std::clamp(d0x * d2x + d0y * d2y, CGFloat(-1), CGFloat(1));
    CGFloat theta = std::acos(cosTheta); // angle between the two legs
    // Distance from the corner to both tangent points. With the current point (0,0), corner
    // (10,0), end (10,10) and radius 2, theta is π/2 and dist is 2, giving tangent points (8,0)
    // and (10,2). It isn't limited to the leg lengths, so a large radius puts them beyond the
    // legs.
    CGFloat dist = radius / std::tan(theta / 2);
    CGPoint t0 = {x1 + d0x * dist, y1 + d0y * dist};
    // The centre lies on the bisector of the legs. Its length bl can't be 0 here, as opposite legs
    // were turned away by the cross test. In the example cd is 2.83 and the centre is (8,2).
    CGFloat bx = d0x + d2x, by = d0y + d2y, bl = std::hypot(bx, by);
    CGFloat cd = radius / std::sin(theta / 2);
    CGPoint c = {x1 + bx / bl * cd, y1 + by / bl * cd};
    CGFloat a0 = std::atan2(t0.y - c.y, t0.x - c.x);
    CGPoint t2 = {x1 + d2x * dist, y1 + d2y * dist};
    CGFloat a1 = std::atan2(t2.y - c.y, t2.x - c.x);
    // atan2 jumps at ±π, so the raw difference may go the long way round. From 3π/4 to -3π/4 it is
    // -3π/2, and adding 2π gives the short sweep π/2.
    CGFloat delta = a1 - a0;
    while (delta > std::numbers::pi)
        delta -= kTwoPi;
    while (delta < -std::numbers::pi)
        delta += kTwoPi;
    // The line from the current point to the first tangent point is added by addArcSegments.
    addArcSegments(*path, m, c, radius, a0, delta);
}

// Replays the elements through the builder methods instead of appending them, so a leading move
// replaces a trailing one in path just as a direct call would.
void CGPathAddPath(const CGMutablePathRef &path, const CGAffineTransform *m, const CGPathRef &other) {
    if (!path || !other) return;
    // Adding to a vector while iterating over it could reallocate it and leave the loop with
    // dangling references.
    std::vector<CGPath::Element> elements = other->elements(); // other may be path itself
    for (const auto &e : elements) {
        switch (e.type) {
        case kCGPathElementMoveToPoint: path->moveTo(apply(m, e.points[0])); break;
        case kCGPathElementAddLineToPoint: path->lineTo(apply(m, e.points[0])); break;
        case kCGPathElementAddQuadCurveToPoint:
            path->quadTo(apply(m, e.points[0]), apply(m, e.points[1]));
            break;
        case kCGPathElementAddCurveToPoint:
            path->curveTo(apply(m, e.points[0]), apply(m, e.points[1]), apply(m, e.points[2]));
            break;
        case kCGPathElementCloseSubpath: path->close(); break;
        }
    }
}

// The callback gets a temporary copy of the points: changes to it don't reach the path, and the
// pointers are valid only during the call. It must not add to this same path, because the loop
// walks the live element list.
void CGPathApply(const CGPathRef &path, void *info, CGPathApplierFunction function) {
    if (!path || !function) return;
    for (const auto &e : path->elements()) {
        CGPoint points[3] = {e.points[0], e.points[1], e.points[2]};
        CGPathElement element{e.type, points};
        function(info, &element);
    }
}

void CGPathApplyWithBlock(const CGPathRef &path, const std::function<void(const CGPathElement *)> &block) {
    if (!path || !block) return;
    for (const auto &e : path->elements()) {
        CGPoint points[3] = {e.points[0], e.points[1], e.points[2]};
        CGPathElement element{e.type, points};
        block(&element);
    }
}

bool CGPathIsEmpty(const CGPathRef &path) {
    return !path || path->elements().empty();
}

// Recognizes one axis-aligned rectangle drawn with lines, in either direction and from any corner.
// rect is written only on success and may be null.
bool CGPathIsRect(const CGPathRef &path, CGRect *rect) {
    if (!path) return false;
    const auto &e = path->elements();
    // Four elements are a move and three lines without a close; six are a move, four lines and a
    // close.
    if (e.size() < 4 || e.size() > 6 || e[0].type != kCGPathElementMoveToPoint) return false;
    std::vector<CGPoint> pts{e[0].points[0]};
    size_t i = 1;
    for (; i < e.size() && e[i].type == kCGPathElementAddLineToPoint; ++i)
        pts.push_back(e[i].points[0]);
    for (; i < e.size(); ++i)
        if (e[i].type != kCGPathElementCloseSubpath) return false;
    // A final line drawn back to the start repeats the first corner, so it is dropped to leave
    // four.
    if (pts.size() == 5 && pts[4] == pts[0]) pts.pop_back();
    if (pts.size() != 4) return false;
    // Each side, including the one from the last corner to the first, must keep x or y exactly;
    // there is no tolerance for rounding.
    for (int k = 0; k < 4; ++k) {
        CGPoint a = pts[k], b = pts[(k + 1) % 4];
        if (a.x != b.x && a.y != b.y) return false;
    }
    // Of the first two sides exactly one may be vertical, which rejects a path that goes on in the
    // same direction instead of turning.
    if (!((pts[0].x == pts[1].x) != (pts[1].x == pts[2].x))) return false;
    // Corners 0 and 2 are opposite each other, so together they give the extent whichever corner
    // came first.
    CGFloat x0 = std::min({pts[0].x, pts[2].x}), x1 = std::max({pts[0].x, pts[2].x});
    CGFloat y0 = std::min({pts[0].y, pts[2].y}), y1 = std::max({pts[0].y, pts[2].y});
    if (rect) *rect = {{x0, y0}, {x1 - x0, y1 - y0}};
    return true;
}

CGPoint CGPathGetCurrentPoint(const CGPathRef &path) {
    return path && path->hasCurrentPoint() ? path->currentPoint() : CGPointZero;
}

CGRect CGPathGetBoundingBox(const CGPathRef &path) {
    if (CGPathIsEmpty(path)) return CGRectNull;
    // The first point seeds the box. Starting from the zeros would pull the origin into the box of
    // a path that lies far from it.
    bool any = false;
    CGFloat x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const auto &e : path->elements())
        for (int k = 0; k < pointCount(e.type); ++k) {
            CGPoint p = e.points[k];
            if (!any) {
                x0 = x1 = p.x, y0 = y1 = p.y, any = true;
                continue;
            }
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

CGRect CGPathGetPathBoundingBox(const CGPathRef &path) {
    if (CGPathIsEmpty(path)) return CGRectNull;
    bool any = false;
    CGFloat x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    CGPoint cur;
    auto add = [&](CGPoint p) {
        if (!any) {
            x0 = x1 = p.x, y0 = y1 = p.y, any = true;
            return;
        }
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    };
    CGPoint start;
    for (const auto &e : path->elements()) {
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            cur = start = e.points[0];
            add(cur);
            break;
        case kCGPathElementAddLineToPoint:
            cur = e.points[0];
            add(cur);
            break;
        case kCGPathElementAddQuadCurveToPoint:
        case kCGPathElementAddCurveToPoint: {
            CGPoint c1, c2, p;
            if (e.type == kCGPathElementAddQuadCurveToPoint) {
                p = e.points[1];
                // Raises the quad to an equal cubic by placing each handle two thirds of the way
                // to the control point. For y values 0, 2, 0 both handles are 4/3 and the extreme
                // is 1, while CGPathGetBoundingBox reaches to 2.
                c1 = {cur.x + 2.0 / 3 * (e.points[0].x - cur.x), cur.y + 2.0 / 3 * (e.points[0].y - cur.y)};
                c2 = {p.x + 2.0 / 3 * (e.points[0].x - p.x), p.y + 2.0 / 3 * (e.points[0].y - p.y)};
            } else {
                c1 = e.points[0], c2 = e.points[1], p = e.points[2];
            }
            // Must come before cubicExtrema, which looks only strictly between the ends. The
            // curve's start is in the box already from the element before.
            add(p);
            // x and y turn at different places along the curve, so each is solved alone and widens
            // its own pair of limits.
            cubicExtrema(cur.x, c1.x, c2.x, p.x, x0, x1);
            cubicExtrema(cur.y, c1.y, c2.y, p.y, y0, y1);
            cur = p;
            break;
        }
        case kCGPathElementCloseSubpath: cur = start; break;
        }
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// Counts signed crossings of a ray going from the point towards larger x, over all subpaths
// together.
bool CGPathContainsPoint(const CGPathRef &path, const CGAffineTransform *m, CGPoint point, bool eoFill) {
    if (CGPathIsEmpty(path)) return false;
    if (m) point = CGPointApplyAffineTransform(point, *m);
    int winding = 0;
    // Curves are tested as polygons within 0.05 units, so the answer for a point that close to a
    // curved edge is approximate.
    for (const auto &poly : pavo::graphics::flattenPath(*path, 0.05)) {
        size_t n = poly.size();
        for (size_t i = 0; i < n; ++i) {
            // The wrap to index 0 closes each polygon, so open subpaths are tested as if closed.
            CGPoint a = poly[i], b = poly[(i + 1) % n];
            // An edge includes its lower end and excludes its upper one, so a ray through a shared
            // vertex doesn't count it twice and horizontal edges never count. The cross product's
            // sign tells whether the crossing lies to the right of the point.
            if (a.y <= point.y) {
                if (b.y > point.y && (b.x - a.x) * (point.y - a.y) - (point.x - a.x) * (b.y - a.y) > 0)
                    ++winding;
            } else if (b.y <= point.y && (b.x - a.x) * (point.y - a.y) - (point.x - a.x) * (b.y - a.y) < 0) {
                --winding;
            }
        }
    }
    // Inside two nested squares drawn in the same direction winding is 2: filled by the non-zero
    // rule, a hole by even-odd.
    return eoFill ? (winding & 1) != 0 : winding != 0;
}

namespace pavo::graphics {
std::vector<std::vector<CGPoint>> flattenPath(const CGPath &path, CGFloat tolerance) {
    std::vector<std::vector<CGPoint>> out;
    // Keeps the division below away from zero and negative values.
    tolerance = std::max(tolerance, CGFloat(1e-6));
    CGPoint cur;
    // Equal steps in t cut the chord error by n², so n is the square root of the one-piece error
    // over the tolerance. factor turns the control points' second difference into that error: 1/4
    // for a quad, 3/4 for a cubic. A quad (0,0), (5,10), (10,0) deviates by 20, so at tolerance
    // 0.1 n is √50 rounded up to 8.
    auto segments = [&](CGFloat deviation, CGFloat factor) {
        CGFloat n = std::ceil(std::sqrt(factor * deviation / tolerance));
        // A straight curve gives 0 and still needs one piece; a non-finite count also falls back
        // to 1, before the cast to int. The cap of 1000 bounds the output and takes precedence
        // over the tolerance.
        return int(std::clamp(std::isfinite(n) ? n : 1.0, 1.0, 1000.0));
    };
    for (const auto &e : path.elements()) {
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            out.push_back({e.points[0]});
            cur = e.points[0];
            break;
        case kCGPathElementAddLineToPoint:
            if (out.empty()) out.push_back({cur});
            out.back().push_back(e.points[0]);
            cur = e.points[0];
            break;
        case kCGPathElementAddQuadCurveToPoint: {
            if (out.empty()) out.push_back({cur});
            CGPoint c = e.points[0], p = e.points[1];
            int n = segments(std::hypot(cur.x - 2 * c.x + p.x, cur.y - 2 * c.y + p.y), 0.25);
            // Starts at 1 because the curve's start is already the polygon's last point. At i = n,
            // t is exactly 1 and the point lands on p.
            for (int i = 1; i <= n; ++i) {
                CGFloat t = CGFloat(i) / n, u = 1 - t;
                out.back().push_back({u * u * cur.x + 2 * u * t * c.x + t * t * p.x,
                                      u * u * cur.y + 2 * u * t * c.y + t * t * p.y});
            }
            cur = p;
            break;
        }
        case kCGPathElementAddCurveToPoint: {
            if (out.empty()) out.push_back({cur});
            CGPoint c1 = e.points[0], c2 = e.points[1], p = e.points[2];
            // A cubic's second derivative is bounded by the larger of its two second differences,
            // so the larger one sets the step count.
            CGFloat dd = std::max(std::hypot(cur.x - 2 * c1.x + c2.x, cur.y - 2 * c1.y + c2.y),
                                  std::hypot(c1.x - 2 * c2.x + p.x, c1.y - 2 * c2.y + p.y));
            int n = segments(dd, 0.75);
            for (int i = 1; i <= n; ++i) {
                CGFloat t = CGFloat(i) / n, u = 1 - t;
                out.back().push_back(
                    {u * u * u * cur.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p.x,
                     u * u * u * cur.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p.y});
            }
            cur = p;
            break;
        }
        case kCGPathElementCloseSubpath:
            // The first point isn't repeated, since users of the polygons wrap round to it; only
            // the pen goes back.
            if (!out.empty() && !out.back().empty()) cur = out.back().front();
            break;
        }
    }
    return out;
}
} // namespace pavo::graphics
