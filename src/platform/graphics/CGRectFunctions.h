// Rectangle functions with the platform's semantics: most standardise their
// arguments first (negative sizes flip the origin), the null rectangle is
// "no rectangle" (infinite origin) and the infinite one covers every point.
#pragma once

#include "platform/foundation/CGGeometry.h"

extern const CGRect CGRectNull;
extern const CGRect CGRectInfinite;

CGFloat CGRectGetMinX(CGRect r);
CGFloat CGRectGetMidX(CGRect r);
CGFloat CGRectGetMaxX(CGRect r);
CGFloat CGRectGetMinY(CGRect r);
CGFloat CGRectGetMidY(CGRect r);
CGFloat CGRectGetMaxY(CGRect r);
CGFloat CGRectGetWidth(CGRect r);  // absolute width
CGFloat CGRectGetHeight(CGRect r); // absolute height
CGRect CGRectStandardize(CGRect r);
bool CGRectIsNull(CGRect r);
bool CGRectIsEmpty(CGRect r); // null, or zero width or height
bool CGRectIsInfinite(CGRect r);
bool CGRectEqualToRect(CGRect a, CGRect b);
// Null when the rectangles do not meet (touching edges do not count).
CGRect CGRectIntersection(CGRect a, CGRect b);
CGRect CGRectUnion(CGRect a, CGRect b);
// Null when the inset leaves a negative size.
CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy);
CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy);
// The smallest rectangle with integral corners containing r.
CGRect CGRectIntegral(CGRect r);
// Min edges inclusive, max edges exclusive.
bool CGRectContainsPoint(CGRect r, CGPoint p);
bool CGRectContainsRect(CGRect outer, CGRect inner);
bool CGRectIntersectsRect(CGRect a, CGRect b);
bool CGPointEqualToPoint(CGPoint a, CGPoint b);
bool CGSizeEqualToSize(CGSize a, CGSize b);
