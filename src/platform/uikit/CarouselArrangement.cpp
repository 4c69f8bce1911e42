/*
 * Computes where an item stands in 3D from its offset, flattens that placement to a 2D affine
 * transform, and works out a fade alpha. carouselTransform builds the matrix for a horizontal
 * carousel, taking ring size and signed radius from the helpers above it, and swaps the axes last
 * for a vertical one. Its result is what carouselProjection takes in. The functions keep no state
 * between calls, and non-finite geometry values fall back to defaults.
 */
#include "platform/uikit/CarouselArrangement.h"

#include <algorithm>
#include <cmath>

namespace pavo::uikit {
namespace {

constexpr CGFloat kPi = 3.14159265358979323846;

struct Vec {
    CGFloat x = 0, y = 0, z = 0;
};

// Row vectors, as the layer keeps them: the images of the item's x, y and z
// axes, then where its centre goes.
CATransform3D make(Vec ax, Vec ay, Vec az, Vec t) {
    CATransform3D m;
    m.m11 = ax.x, m.m12 = ax.y, m.m13 = ax.z;
    m.m21 = ay.x, m.m22 = ay.y, m.m23 = ay.z;
    m.m31 = az.x, m.m32 = az.y, m.m33 = az.z;
    m.m41 = t.x, m.m42 = t.y, m.m43 = t.z;
    return m;
}

CATransform3D translate(CGFloat x, CGFloat y, CGFloat z) {
    return make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, y, z});
}

// A turn about the y axis by `a`, the centre moved to `t`.
CATransform3D turnY(CGFloat a, Vec t) {
    return make({std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}, t);
}

// Swaps the roles of x and y (a vertical carousel).
CATransform3D swapXY(const CATransform3D &m) {
    // Rows and columns are both exchanged, so a turn about y becomes a turn about x. m33 stays
    // where it is, which keeps the back-facing test in carouselProjection valid for vertical
    // carousels.
    CATransform3D s;
    s.m11 = m.m22, s.m12 = m.m21, s.m13 = m.m23;
    s.m21 = m.m12, s.m22 = m.m11, s.m23 = m.m13;
    s.m31 = m.m32, s.m32 = m.m31, s.m33 = m.m33;
    s.m41 = m.m42, s.m42 = m.m41, s.m43 = m.m43;
    return s;
}

Vec apply(const CATransform3D &m, Vec p) {
    // Takes p as a row vector with an implied w of 1; the fourth column is not read.
    return {p.x * m.m11 + p.y * m.m21 + p.z * m.m31 + m.m41, p.x * m.m12 + p.y * m.m22 + p.z * m.m32 + m.m42,
            p.x * m.m13 + p.y * m.m23 + p.z * m.m33 + m.m43};
}

CGFloat finiteOr(CGFloat v, CGFloat fallback) {
    return std::isfinite(v) ? v : fallback;
}

} // namespace

CGFloat carouselRingCount(const CarouselGeometry &g, CGFloat itemCount) {
    // A usable count option beats the real item count. The floor of 1 below keeps later divisions
    // by the result away from zero.
    const CGFloat n = g.count > 0 && std::isfinite(g.count) ? g.count : itemCount;
    return std::max<CGFloat>(1, finiteOr(n, 1));
}

static CGFloat arcOf(const CarouselGeometry &g) {
    return g.arc > 0 && std::isfinite(g.arc) ? g.arc : 2 * kPi;
}

CGFloat carouselRadius(const CarouselGeometry &g, CGFloat itemCount) {
    const bool inverted = g.type == CarouselType::invertedRotary ||
                          g.type == CarouselType::invertedCylinder || g.type == CarouselType::invertedWheel;
    CGFloat r = 0;
    if (g.radius != 0 && std::isfinite(g.radius)) {
        // The sign of a given radius is dropped because the type alone decides it, at the return.
        r = std::fabs(g.radius);
    } else {
        const CGFloat n = carouselRingCount(g, itemCount), arc = arcOf(g);
        const CGFloat step = std::fabs(finiteOr(g.itemWidth * g.spacing, 0));
        if (g.type == CarouselType::wheel || g.type == CarouselType::invertedWheel) {
            // Neighbours one step apart along the rim.
            r = step * n / arc;
        } else {
            // Neighbours one step apart across the chord.
            const CGFloat t = std::tan(arc / (2 * n));
            // Half a step over the tangent of half the angle between neighbours: eight 100-point
            // items on a full turn give 50 / tan(22.5°), about 120.7. A single item, or a tangent
            // that is not positive, gets half a step.
            r = n > 1 && t > 1e-9 ? step / 2 / t : step / 2;
        }
    }
    return inverted ? -r : r;
}

CATransform3D carouselTransform(const CarouselGeometry &g, CGFloat offset, CGFloat itemCount) {
    offset = finiteOr(offset, 0);
    const CGFloat w = finiteOr(g.itemWidth, 0), spacing = finiteOr(g.spacing, 1), tilt = finiteOr(g.tilt, 0);
    const CGFloat n = carouselRingCount(g, itemCount), arc = arcOf(g);
    const CGFloat angle = offset * arc / n;
    CATransform3D m = CATransform3DIdentity;
    switch (g.type) {
    case CarouselType::linear: m = translate(offset * w * spacing, 0, 0); break;
    case CarouselType::rotary:
    case CarouselType::invertedRotary: {
        const CGFloat r = carouselRadius(g, itemCount);
        // Subtracting r puts the item at offset 0 on the origin with the hub at z = -r, behind it;
        // a negative r puts the hub in front.
        m = translate(r * std::sin(angle), 0, r * std::cos(angle) - r);
        break;
    }
    case CarouselType::cylinder:
    case CarouselType::invertedCylinder: {
        const CGFloat r = carouselRadius(g, itemCount);
        m = turnY(angle, {r * std::sin(angle), 0, r * std::cos(angle) - r});
        break;
    }
    case CarouselType::wheel:
    case CarouselType::invertedWheel: {
        // The wheel's hub lies below the current item, in the screen's plane.
        const CGFloat r = carouselRadius(g, itemCount);
        const CGFloat c = std::cos(angle), s = std::sin(angle);
        // z stays 0 and m33 stays 1, so wheel items share depth 0 and never count as back-facing.
        m = make({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {r * s, r - r * c, 0});
        break;
    }
    case CarouselType::coverFlow:
    case CarouselType::coverFlow2: {
        const bool second = g.type == CarouselType::coverFlow2;
        const CGFloat c = std::clamp<CGFloat>(second ? 2 * offset : offset, -1, 1);
        // The centre moves half a spaced width during the turn, then a quarter per item. With
        // width 100 and spacing 1 the first form gives 50 at offset 1 and 100 at offset 3; the
        // second reaches 50 at offset 0.5.
        const CGFloat x = w * spacing * (0.5 * c + 0.25 * (offset - (second ? c / 2 : c)));
        m = turnY(c * tilt * kPi / 2, {x, 0, -std::fabs(c) * w * 0.5});
        break;
    }
    case CarouselType::timeMachine:
    case CarouselType::invertedTimeMachine: {
        const CGFloat rise = g.type == CarouselType::timeMachine ? -1 : 1;
        // With width 100, spacing 1 and tilt 0.9, offset 2 in timeMachine gives y = -90 and z =
        // -200. Negative offsets come towards the viewer.
        m = translate(0, rise * offset * w * tilt * 0.5, -offset * w * spacing);
        break;
    }
    case CarouselType::custom: break;
    }
    return g.vertical ? swapXY(m) : m;
}

CarouselProjection carouselProjection(const CATransform3D &t, CGFloat perspective, CGSize size) {
    const CGFloat eye = perspective > 0 && std::isfinite(perspective) ? 500 / perspective : 0;
    auto project = [eye](Vec p) {
        if (eye <= 0) return CGPoint{p.x, p.y};
        // Points at or behind the eye are held just in front of it.
        const CGFloat s = eye / std::max<CGFloat>(eye - p.z, eye * 0.05);
        return CGPoint{p.x * s, p.y * s};
    };
    // The tiny floor avoids dividing by zero for an item without width or height.
    const CGFloat hw = std::max<CGFloat>(size.width / 2, 1e-6), hh = std::max<CGFloat>(size.height / 2, 1e-6);
    const Vec centre = apply(t, {0, 0, 0});
    const CGPoint c = project(centre), ex = project(apply(t, {hw, 0, 0})), ey = project(apply(t, {0, hh, 0}));
    CarouselProjection out;
    // Dividing by the half sizes gives the image of one unit along each axis. An affine transform
    // keeps parallel edges parallel, so the taper of true perspective is lost.
    out.transform = CGAffineTransform{
        (ex.x - c.x) / hw, (ex.y - c.y) / hw, (ey.x - c.x) / hh, (ey.y - c.y) / hh, c.x, c.y};
    out.depth = centre.z;
    out.backFacing = t.m33 < 0;
    return out;
}

CGFloat carouselFadeAlpha(CGFloat offset, CGFloat fadeMin, CGFloat fadeMax, CGFloat fadeRange,
                          CGFloat fadeMinAlpha) {
    CGFloat d = 0;
    if (offset > fadeMax)
        d = offset - fadeMax;
    else if (offset < fadeMin)
        d = fadeMin - offset;
    if (d <= 0) return 1;
    // The negated test also catches NaN, and it guards the division below.
    if (!(fadeRange > 0)) return fadeMinAlpha;
    // With fadeMax 1, fadeRange 2 and fadeMinAlpha 0.2, offset 2 is halfway through the fade: 1 -
    // 0.8 * 1 / 2 = 0.6.
    return 1 - (1 - fadeMinAlpha) * std::min(d, fadeRange) / fadeRange;
}

} // namespace pavo::uikit
