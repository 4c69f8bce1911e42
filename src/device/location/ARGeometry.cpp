/*
 * Places markers for an augmented-reality view from a heading, gravity and coordinates. The
 * bearing less the heading gives a marker's angle; angle and distance decide whether it is in view
 * and give its offset, from which the layer transform is built. The functions keep no state.
 * Angles are in degrees, except the two tilts, which are radians.
 */
#include "device/location/ARGeometry.h"

#include <algorithm>
#include <cmath>

namespace pavo::ar {

double correctedHeading(double trueHeading, Gravity g) {
    // Held upright, gravity (0, -1) gives atan2 = -pi/2, which kHalfPi cancels, so nothing is
    // subtracted.
    return trueHeading - (std::atan2(g.y, g.x) + kHalfPi) * 180 / kPi;
}

double bearing(double fromLatitude, double fromLongitude, double toLatitude, double toLongitude) {
    const double p1 = fromLatitude * kPi / 180, l1 = fromLongitude * kPi / 180;
    const double p2 = toLatitude * kPi / 180, l2 = toLongitude * kPi / 180;
    const double dl = l2 - l1;
    const double y = std::sin(dl) * std::cos(p2);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    return std::atan2(y, x) * 180 / kPi;
}

float angleFromHeading(double bearing, double heading) {
    float a = float(std::fmod(bearing - heading + 1080, 360));
    // A heading more than three turns away would leave the remainder negative.
    if (a < 0) a += 360;
    // A tiny negative remainder plus 360 rounds to 360 as a float; it becomes 0 to keep the range
    // half-open.
    return a >= 360 ? 0 : a;
}

double sideTilt(Gravity g, long interfaceOrientation) {
    double tilt = std::atan2(g.y, g.x) + kHalfPi;
    switch (interfaceOrientation) {
    case 2: tilt += kPi; break;
    case 3: tilt += kHalfPi; break;
    case 4: tilt -= kHalfPi; break;
    default: break;
    }
    return tilt;
}

double forwardTilt(Gravity g) {
    const float sum = float(g.x * g.x + g.y * g.y + g.z * g.z);
    const float length = std::sqrt(sum);
    // No sample yet: upright rather than NaN.
    if (!(length > 0) || !std::isfinite(length)) return 0;
    // Single-precision rounding can push the ratio just past 1, where acos gives NaN.
    const float ratio = std::clamp(float(g.z) / length, -1.0f, 1.0f);
    return double(std::acos(ratio)) + -1.5707963267948966;
}

bool markerInView(double distance, float angle, double radius, double angleWidth) {
    if (std::isnan(distance) || distance > radius) return false;
    const double half = angleWidth / 2;
    // With a width of 40, angles up to 20 and from 340 are in view.
    return !(half < angle && angle < 360 - half);
}

MarkerOffset markerOffset(double distance, float angle, double angleWidth, double spreadWidth,
                          double forwardTilt) {
    MarkerOffset o;
    const float halfWidth = float(spreadWidth / 2);
    const double halfAngle = std::sin(angleWidth * kPi / 180 / 2);
    o.x = halfAngle != 0 ? std::sin(angle * kPi / 180) * halfWidth / halfAngle : 0;
    o.depth = std::min(distance, 1000.0);
    // Before a fix the distance is 0; such a marker sits as if a metre away.
    const double d = o.depth >= 1 ? o.depth : 1;
    // Upright at 100 m, y is 50 - 60 = -10.
    o.y = 50 - 30 * std::log10(d) - 2 * forwardTilt * 180 / kPi;
    if (!std::isfinite(o.x)) o.x = 0;
    if (!std::isfinite(o.y)) o.y = 0;
    return o;
}

CATransform3D markerTransform(const MarkerOffset &offset, float angle, double sideTilt) {
    CATransform3D t = CATransform3DIdentity;
    t.m34 = -0.002;
    // At z = -depth the perspective divides by exactly this factor, so the offset keeps its size
    // on screen.
    const double k = 1 + 0.002 * offset.depth;
    t = CATransform3DRotate(t, -sideTilt, 0, 0, 1);
    t = CATransform3DTranslate(t, offset.x * k, offset.y * k, -offset.depth);
    t = CATransform3DRotate(t, -angle * kPi / 180, 0, 1, 0);
    return t;
}

} // namespace pavo::ar
