// The layer's 4x4 transform, laid out as the platform lays it out (row
// vectors, translation in m41..m43). Rendering and geometry use its affine
// part (m11, m12, m21, m22, m41, m42); the other elements are kept so the
// animatable key paths can read and write them.
#pragma once

#include "platform/foundation/CGGeometry.h"

struct CATransform3D {
    CGFloat m11 = 1, m12 = 0, m13 = 0, m14 = 0;
    CGFloat m21 = 0, m22 = 1, m23 = 0, m24 = 0;
    CGFloat m31 = 0, m32 = 0, m33 = 1, m34 = 0;
    CGFloat m41 = 0, m42 = 0, m43 = 0, m44 = 1;
    friend bool operator==(const CATransform3D &, const CATransform3D &) = default;
};

inline constexpr CATransform3D CATransform3DIdentity{};

bool CATransform3DIsIdentity(const CATransform3D &t);
bool CATransform3DEqualToTransform(const CATransform3D &a, const CATransform3D &b);
CATransform3D CATransform3DMakeTranslation(CGFloat tx, CGFloat ty, CGFloat tz);
CATransform3D CATransform3DMakeScale(CGFloat sx, CGFloat sy, CGFloat sz);
// Rotation by angle (radians) about the axis (x, y, z); a zero axis gives identity.
CATransform3D CATransform3DMakeRotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z);
// a then b.
CATransform3D CATransform3DConcat(const CATransform3D &a, const CATransform3D &b);
CATransform3D CATransform3DTranslate(const CATransform3D &t, CGFloat tx, CGFloat ty, CGFloat tz);
CATransform3D CATransform3DScale(const CATransform3D &t, CGFloat sx, CGFloat sy, CGFloat sz);
CATransform3D CATransform3DRotate(const CATransform3D &t, CGFloat angle, CGFloat x, CGFloat y, CGFloat z);
// A singular transform is returned unchanged, as on the platform.
CATransform3D CATransform3DInvert(const CATransform3D &t);
CATransform3D CATransform3DMakeAffineTransform(CGAffineTransform m);
// YES when only the affine elements differ from identity.
bool CATransform3DIsAffine(const CATransform3D &t);
CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D &t);
// The plane z = 0 through `t` and its perspective divide, as the affine map
// that agrees with it at the origin (the layer's anchor) and in its first
// derivatives there: exact for affine transforms, and for perspective it puts
// the anchor where the projection does and shrinks and foreshortens the layer
// around it. A layer turned away from or behind the viewer collapses to its
// anchor point.
CGAffineTransform CATransform3DGetProjectedAffineTransform(const CATransform3D &t);
