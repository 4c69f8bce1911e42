/*
 * Rectangle arithmetic in which sizes may be negative and two special values, null and infinite,
 * stand for no area and the whole plane. Operations that need ordered edges first pass their input
 * through CGRectStandardize, then work on minimum and maximum edges. Null is tested before any
 * arithmetic where its infinite origin would spoil the result. A null result means there is no
 * such rectangle, which is how CGRectIntersectsRect gets its answer.
 */
#include "platform/graphics/CGRectFunctions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

// The infinite origin is the mark that CGRectIsNull looks for; the zero size plays no part in that
// test.
const CGRect CGRectNull = {
    {std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity()}, {0, 0}};
// Uses finite numbers so the far edge, -DBL_MAX/2 + DBL_MAX = DBL_MAX/2, doesn't overflow and the
// rect isn't mistaken for null.
const CGRect CGRectInfinite = {{-DBL_MAX / 2, -DBL_MAX / 2}, {DBL_MAX, DBL_MAX}};

// Gives the same area with a non-negative size: x 10 with width -4 becomes x 6 with width 4. The
// origin must move before the sign is flipped.
CGRect CGRectStandardize(CGRect r) {
    if (CGRectIsNull(r)) return CGRectNull;
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

CGFloat CGRectGetMinX(CGRect r) {
    return CGRectStandardize(r).origin.x;
}
CGFloat CGRectGetMinY(CGRect r) {
    return CGRectStandardize(r).origin.y;
}
CGFloat CGRectGetMaxX(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.x + r.size.width;
}
CGFloat CGRectGetMaxY(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.y + r.size.height;
}
CGFloat CGRectGetMidX(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.x + r.size.width / 2;
}
CGFloat CGRectGetMidY(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.y + r.size.height / 2;
}
CGFloat CGRectGetWidth(CGRect r) {
    // The absolute value equals the standardized width, so the origin needn't be adjusted.
    return std::fabs(r.size.width);
}
CGFloat CGRectGetHeight(CGRect r) {
    return std::fabs(r.size.height);
}

bool CGRectIsNull(CGRect r) {
    // One infinite coordinate of either sign is enough, whatever the size holds.
    return std::isinf(r.origin.x) || std::isinf(r.origin.y);
}

bool CGRectIsEmpty(CGRect r) {
    // Compares with 0 exactly, so a negative size counts as non-empty.
    return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0;
}

bool CGRectIsInfinite(CGRect r) {
    // Only the exact constant matches; other huge rects are treated as ordinary ones.
    return r == CGRectInfinite;
}

bool CGRectEqualToRect(CGRect a, CGRect b) {
    // Nulls can differ in their stored fields, so they are matched by kind and not by value.
    if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectIsNull(a) && CGRectIsNull(b);
    return CGRectStandardize(a) == CGRectStandardize(b);
}

CGRect CGRectIntersection(CGRect a, CGRect b) {
    if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
    if (CGRectIsInfinite(a)) return CGRectStandardize(b);
    if (CGRectIsInfinite(b)) return CGRectStandardize(a);
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    CGFloat x1 = std::max(a.origin.x, b.origin.x), y1 = std::max(a.origin.y, b.origin.y);
    CGFloat x2 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    CGFloat y2 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // Rects that share only an edge yield null: with x ranges 0 to 10 and 10 to 20, x1 and x2 are
    // both 10.
    if (x2 <= x1 || y2 <= y1) return CGRectNull;
    return {{x1, y1}, {x2 - x1, y2 - y1}};
}

CGRect CGRectUnion(CGRect a, CGRect b) {
    // Null adds nothing to a union, but a zero-size rect still counts as a location: (0,0) with no
    // size joined to a 5 by 5 rect at (10,10) gives 15 by 15 at the origin.
    if (CGRectIsNull(a)) return CGRectStandardize(b);
    if (CGRectIsNull(b)) return CGRectStandardize(a);
    // Returning the constant itself keeps the result recognizable to CGRectIsInfinite, which
    // rounding in the edge arithmetic could prevent.
    if (CGRectIsInfinite(a) || CGRectIsInfinite(b)) return CGRectInfinite;
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    CGFloat x1 = std::min(a.origin.x, b.origin.x), y1 = std::min(a.origin.y, b.origin.y);
    CGFloat x2 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    CGFloat y2 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return {{x1, y1}, {x2 - x1, y2 - y1}};
}

CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r)) return CGRectNull;
    r = CGRectStandardize(r);
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Must be checked before anything standardizes r, which would flip an overshot inset into a
    // real rect. Width 10 with dx 5 leaves a valid width of 0; with dx 6 it is -2 and gives null.
    if (r.size.width < 0 || r.size.height < 0) return CGRectNull;
    return r;
}

CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r)) return CGRectNull;
    r = CGRectStandardize(r);
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

CGRect CGRectIntegral(CGRect r) {
    if (CGRectIsNull(r) || CGRectIsInfinite(r)) return r;
    r = CGRectStandardize(r);
    // Rounds the edges outward, not the size: x 1.5 with width 2 spans 1.5 to 3.5 and becomes 1 to
    // 4, width 3.
    CGFloat x1 = std::floor(r.origin.x), y1 = std::floor(r.origin.y);
    CGFloat x2 = std::ceil(r.origin.x + r.size.width), y2 = std::ceil(r.origin.y + r.size.height);
    return {{x1, y1}, {x2 - x1, y2 - y1}};
}

bool CGRectContainsPoint(CGRect r, CGPoint p) {
    if (CGRectIsNull(r)) return false;
    r = CGRectStandardize(r);
    // Minimum edges are inside and maximum edges outside, so a point on the border between two
    // adjacent rects belongs to one of them. A zero-size rect contains no point.
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

bool CGRectContainsRect(CGRect outer, CGRect inner) {
    if (CGRectIsNull(outer) || CGRectIsNull(inner)) return false;
    outer = CGRectStandardize(outer);
    inner = CGRectStandardize(inner);
    // Edges may coincide here, so a rect contains itself.
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
           inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
           inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

bool CGRectIntersectsRect(CGRect a, CGRect b) {
    return !CGRectIsNull(CGRectIntersection(a, b));
}

bool CGPointEqualToPoint(CGPoint a, CGPoint b) {
    return a == b;
}

bool CGSizeEqualToSize(CGSize a, CGSize b) {
    return a == b;
}

void CGRectDivide(CGRect r, CGRect *slice, CGRect *remainder, CGFloat amount, CGRectEdge edge) {
    // Both outputs stay null when r is null.
    CGRect s = CGRectNull, rest = CGRectNull;
    if (!CGRectIsNull(r)) {
        r = CGRectStandardize(r);
        s = rest = r;
        bool horizontal = edge == CGRectMinXEdge || edge == CGRectMaxXEdge;
        CGFloat extent = horizontal ? r.size.width : r.size.height;
        // Limits the cut to the rect, with NaN taken as 0, so neither part gets a negative size.
        CGFloat cut = std::clamp(std::isnan(amount) ? 0 : amount, CGFloat(0), extent);
        if (horizontal) {
            s.size.width = cut;
            rest.size.width = extent - cut;
            // The part away from the chosen edge keeps r's origin. Cutting 30 from the maximum x
            // edge of a rect 100 wide at x 0 gives a slice at 70, width 30, and a remainder at 0,
            // width 70.
            if (edge == CGRectMinXEdge)
                rest.origin.x += cut;
            else
                s.origin.x += extent - cut;
        } else {
            s.size.height = cut;
            rest.size.height = extent - cut;
            if (edge == CGRectMinYEdge)
                rest.origin.y += cut;
            else
                s.origin.y += extent - cut;
        }
    }
    // Either output may be null when the caller wants just one part.
    if (slice) *slice = s;
    if (remainder) *remainder = rest;
}
