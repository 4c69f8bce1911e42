// Affine transform functions. A transform maps a row vector:
// x' = a x + c y + tx, y' = b x + d y + ty. Concat(t1, t2) applies t1 first.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGRectFunctions.h"

CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy);
// Counter-clockwise in a y-up space, radians.
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);
// Each of these puts the new operation before t (it acts first on points).
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle);
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
// A singular transform is returned unchanged, as on the platform.
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
bool CGAffineTransformIsIdentity(CGAffineTransform t);
bool CGAffineTransformEqualToTransform(CGAffineTransform a, CGAffineTransform b);
CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t);
// Linear part only; the result may be negative.
CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t);
// The bounding box of the transformed corners; null stays null.
CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t);
