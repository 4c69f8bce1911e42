// The platform's text forms of geometry values: "{x, y}" for points, "{w, h}"
// for sizes, "{{x, y}, {w, h}}" for rectangles and "[a, b, c, d, tx, ty]" for
// affine transforms. Reading takes the numbers in order and is lenient, as on
// the platform: missing or unreadable numbers read as 0 (identity entries for
// a transform given no text at all).
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSString.h"

CGPoint CGPointFromString(NSString *text);
CGSize CGSizeFromString(NSString *text);
CGRect CGRectFromString(NSString *text);
CGAffineTransform CGAffineTransformFromString(NSString *text);
Ref<NSString> NSStringFromCGPoint(CGPoint point);
Ref<NSString> NSStringFromCGSize(CGSize size);
Ref<NSString> NSStringFromCGRect(CGRect rect);
Ref<NSString> NSStringFromCGAffineTransform(CGAffineTransform transform);

namespace pavo::uikit {
// Up to `count` numbers of the text in order, missing ones 0; `none` tells
// when the text held no number at all.
std::vector<double> numbersInText(const std::string &text, size_t count, bool *none = nullptr);
} // namespace pavo::uikit
