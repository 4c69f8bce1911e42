// Rectangle functions with the platform's semantics: most standardise their
// arguments first (negative sizes flip the origin), the null rectangle is
// "no rectangle" (infinite origin) and the infinite one covers every point.
#pragma once

#include "platform/foundation/CGGeometry.h"

#include <cstdint>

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
enum CGRectEdge : int32_t { CGRectMinXEdge = 0, CGRectMinYEdge = 1, CGRectMaxXEdge = 2, CGRectMaxYEdge = 3 };
// Cuts amount (clamped to the rectangle's extent) off the given edge into
// slice; the rest goes to remainder. Either out-parameter may be null.
void CGRectDivide(CGRect r, CGRect *slice, CGRect *remainder, CGFloat amount, CGRectEdge edge);
bool CGPointEqualToPoint(CGPoint a, CGPoint b);
bool CGSizeEqualToSize(CGSize a, CGSize b);
